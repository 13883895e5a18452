// The player's faults as a user meets them: a real sound server that stops
// taking data or dies (a PulseAudio daemon with a null sink, in a scratch
// runtime folder), real signals at every stage, an X server that dies or a
// display that never answers, no sound card, and damaged or odd music files.
// The player has its own Xvfb; the dialog is driven by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pulse_server.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using namespace soundtest;

const std::string kPlayer = PLAYER_PATH;
const std::string kFullTrack = FULL_TRACK;
const std::string kTwelveSeconds = TWELVE_SECOND_TRACK;
const std::string kShortTrack = SHORT_TRACK;  // 4 s

// The shared X server, with the xdotool helpers these tests use.
class Xvfb : public testsupport::Xvfb {
 public:
  Xvfb() : testsupport::Xvfb("320x180x24") {}

  std::string x(const std::string& command) const { return run("DISPLAY=" + display() + " " + command); }

  // The first window whose name matches, waiting up to timeout seconds.
  std::string waitForWindow(const std::string& name, double timeout) const {
    const auto start = Clock::now();
    while (secondsSince(start) < timeout) {
      std::istringstream ids(x("xdotool search --name '" + name + "'"));
      std::string id;
      if (ids >> id) return id;
      sleepSeconds(0.1);
    }
    return {};
  }
};

struct PlayerRun {
  pid_t pid = -1;
  fs::path stderrPath;
};

// Starts the player in dir on display (none when empty) with these extra
// environment entries.
PlayerRun startPlayer(const fs::path& dir, const std::string& display,
                      const std::vector<std::string>& env) {
  PlayerRun player;
  player.stderrPath = dir / "stderr.txt";
  player.pid = fork();
  if (player.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return player;
}

// Exit code; -1 when it had not ended after timeout seconds (it is killed)
// or did not exit normally.
int waitExit(const PlayerRun& player, double timeout) {
  const auto start = Clock::now();
  int status = 0;
  while (waitpid(player.pid, &status, WNOHANG) == 0) {
    if (secondsSince(start) > timeout) {
      kill(player.pid, SIGKILL);
      waitpid(player.pid, &status, 0);
      return -1;
    }
    sleepSeconds(0.05);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to timeout seconds for text on the player's standard error.
bool waitForText(const PlayerRun& player, const std::string& text, double timeout) {
  const auto start = Clock::now();
  while (secondsSince(start) < timeout) {
    if (readFile(player.stderrPath).find(text) != std::string::npos) return true;
    sleepSeconds(0.05);
  }
  return false;
}

// Standard error without the notice SDL's disk audio driver prints.
std::string playerLines(const PlayerRun& player) {
  std::istringstream in(readFile(player.stderrPath));
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("CRITICAL: ", 0) != 0) kept += line + "\n";
  return kept;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool haveTools() {
  return std::system("{ command -v Xvfb && command -v xdotool && command -v pulseaudio && "
                     "command -v pactl; } >/dev/null") == 0;
}

class SoundServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "Xvfb, xdotool, pulseaudio and pactl are needed";
    dir = fs::path(testing::TempDir()) /
          ("sound_server_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "play");
    fs::copy_file(kTwelveSeconds, dir / "play" / "audio.mp3");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Confirms the setup dialog: native size, windowed.
  void confirmDialog(const Xvfb& x, const PlayerRun& player) {
    const std::string dialog = x.waitForWindow("^Setup$", 120);
    ASSERT_FALSE(dialog.empty()) << "no setup dialog; the player said: "
                                 << readFile(player.stderrPath);
    x.x("xdotool windowfocus --sync " + dialog);
    x.x("xdotool key --delay 100 Tab space Return");
  }

  enum class Stage { Dialog, Loading, Playing };

  // Starts the player on SDL's disk driver (the file appears when the music
  // starts) and waits until it has reached stage.
  PlayerRun startUntil(const Xvfb& x, Stage stage, const fs::path& played) {
    fs::remove(played);
    const PlayerRun player =
        startPlayer(dir / "play", x.display(),
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string()});
    if (stage == Stage::Dialog) {
      EXPECT_FALSE(x.waitForWindow("^Setup$", 120).empty()) << readFile(player.stderrPath);
      return player;
    }
    confirmDialog(x, player);
    EXPECT_FALSE(x.waitForWindow("^Made with Dravelin$", 60).empty())
        << readFile(player.stderrPath);
    if (stage == Stage::Playing) {
      const auto start = Clock::now();
      while (!fs::exists(played) && secondsSince(start) < 120) sleepSeconds(0.1);
      EXPECT_TRUE(fs::exists(played)) << readFile(player.stderrPath);
    }
    return player;
  }

  fs::path dir;
};

// However the sound server stalls or dies, before playback or during it, the
// demo goes on silently on the real-time clock from the position heard so
// far, says so in one line, and ends with the 12-s music, exit code 0.
TEST_F(SoundServer, DemoGoesOnSilentlyWhenTheServerStalls) {
  enum class Stall { SuspendSink, StopServer, KillServer };
  struct Case {
    const char* name;
    Stall stall;
    bool beforePlayback;
    const char* line;  // nullptr: any or none
  };
  const Case cases[] = {
      {"sink suspended while playing", Stall::SuspendSink, false,
       "player: the sound device stopped answering; playing on silently\n"},
      {"server stopped while playing", Stall::StopServer, false,
       "player: the sound device stopped answering; playing on silently\n"},
      {"server stopped before playing", Stall::StopServer, true,
       "player: the sound device does not answer; playing silently\n"},
      {"server killed while playing", Stall::KillServer, false, nullptr},
  };
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(dir / ("pulse" + std::to_string(index++)));
    ASSERT_TRUE(server.ready()) << server.log();
    const PlayerRun player = startPlayer(dir / "play", x.display(), server.clientEnvironment());
    const auto stall = [&] {
      switch (c.stall) {
        case Stall::SuspendSink:
          server.pactl("suspend-sink nullsink 1");
          break;
        case Stall::StopServer:
          kill(server.pid(), SIGSTOP);
          break;
        case Stall::KillServer:
          kill(server.pid(), SIGKILL);
          break;
      }
    };
    if (c.beforePlayback) stall();
    confirmDialog(x, player);
    ASSERT_FALSE(x.waitForWindow("^Made with Dravelin$", 60).empty())
        << readFile(player.stderrPath);
    Clock::time_point from;
    if (c.beforePlayback) {
      // Loading, then the time limit for opening the device.
      ASSERT_TRUE(waitForText(player, "does not answer", 120)) << readFile(player.stderrPath);
      from = Clock::now();
    } else {
      ASSERT_TRUE(server.waitForPlayback(120)) << readFile(player.stderrPath);
      sleepSeconds(1.0);
      stall();
      from = Clock::now();
    }
    // About 11 s of music were still to come, on the silent clock.
    EXPECT_EQ(waitExit(player, 90), 0) << readFile(player.stderrPath);
    EXPECT_GT(secondsSince(from), 9.0) << readFile(player.stderrPath);
    const std::string errors = readFile(player.stderrPath);
    if (c.line) {
      EXPECT_EQ(errors, c.line);
    }
  }
}

// Escape, SIGTERM and SIGINT still end the player at once while the device
// hangs, each with its exit code.
TEST_F(SoundServer, QuitRequestsEndThePlayerWhileTheServerHangs) {
  struct Case {
    const char* name;
    bool suspendSink;  // else the server is stopped
    int signal;        // 0: Escape
    int code;
  };
  const Case cases[] = {
      {"SIGTERM after the server stopped", false, SIGTERM, 143},
      {"SIGINT after the server stopped", false, SIGINT, 130},
      {"Escape after the sink was suspended", true, 0, 0},
  };
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(dir / ("pulse" + std::to_string(index++)));
    ASSERT_TRUE(server.ready()) << server.log();
    const PlayerRun player = startPlayer(dir / "play", x.display(), server.clientEnvironment());
    confirmDialog(x, player);
    const std::string window = x.waitForWindow("^Made with Dravelin$", 60);
    ASSERT_FALSE(window.empty()) << readFile(player.stderrPath);
    ASSERT_TRUE(server.waitForPlayback(120)) << readFile(player.stderrPath);
    sleepSeconds(1.0);
    if (c.suspendSink) {
      server.pactl("suspend-sink nullsink 1");
    } else {
      kill(server.pid(), SIGSTOP);
    }
    if (c.signal) {
      kill(player.pid, c.signal);
    } else {
      x.x("xdotool key Escape");
    }
    // At most the device's time limits.
    EXPECT_EQ(waitExit(player, 15), c.code) << readFile(player.stderrPath);
  }
}

// SIGTERM and SIGINT end the player with 128 + the signal at every stage: in
// the dialog, while loading (the music never starts: the disk driver would
// create its file) and while playing.
TEST_F(SoundServer, QuitSignalsGiveTheShellsExitCodeAtEveryStage) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  for (const Stage stage : {Stage::Dialog, Stage::Loading, Stage::Playing}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stage)) + " " + std::to_string(signal));
      const fs::path played = dir / "played.raw";
      const PlayerRun player = startUntil(x, stage, played);
      if (HasFailure()) return;
      kill(player.pid, signal);
      EXPECT_EQ(waitExit(player, 30), 128 + signal) << readFile(player.stderrPath);
      if (stage != Stage::Playing) {
        EXPECT_FALSE(fs::exists(played)) << "the music started";
      }
    }
  }
}

// With no sound card and no sound server the player says in its own line
// that it plays silently, with none of the sound library's noise before it.
TEST_F(SoundServer, NoSoundCardIsOneLineOfThePlayersOwn) {
  fs::copy_file(kShortTrack, dir / "play" / "audio.mp3", fs::copy_options::overwrite_existing);
  fs::create_directories(dir / "empty");
  fs::permissions(dir / "empty", fs::perms::owner_all, fs::perm_options::replace);
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  const PlayerRun player =
      startPlayer(dir / "play", x.display(),
                  {"XDG_RUNTIME_DIR=" + (dir / "empty").string(), "HOME=" + (dir / "empty").string(),
                   "PULSE_SERVER=unix:" + (dir / "empty" / "none").string()});
  confirmDialog(x, player);
  EXPECT_EQ(waitExit(player, 300), 0);
  const std::string errors = readFile(player.stderrPath);
  EXPECT_EQ(errors.find("ALSA lib"), std::string::npos) << errors;
  EXPECT_EQ(errors.rfind("player: no audio device (", 0), 0u) << errors;
  EXPECT_EQ(countOf(errors, "\n"), 1u) << errors;
}

// The X server dies during the dialog, while loading or while playing: the
// player says in one line that the display was lost and exits with 1.
TEST_F(SoundServer, LostDisplayIsSaid) {
  for (const Stage stage : {Stage::Dialog, Stage::Loading, Stage::Playing}) {
    SCOPED_TRACE(static_cast<int>(stage));
    Xvfb x;
    ASSERT_FALSE(x.display().empty());
    const PlayerRun player = startUntil(x, stage, dir / "played.raw");
    if (HasFailure()) return;
    kill(x.pid(), SIGKILL);
    EXPECT_EQ(waitExit(player, 30), 1);
    EXPECT_EQ(playerLines(player), "player: the display was lost\n");
  }
}

// DISPLAY names a server that takes the connection and never answers (a
// listening socket nobody serves): the wait is bounded and the player says
// so, with exit code 1, unless Ctrl-C comes first. Without a display at all
// it is a failure too.
TEST(PlayerDisplay, UnansweringOrMissingDisplayIsAFailure) {
  const fs::path dir = fs::path(testing::TempDir()) / ("player_display_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(kShortTrack, dir / "audio.mp3");
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  ASSERT_GT(port, 6000);
  const std::string silent = "127.0.0.1:" + std::to_string(port - 6000);

  struct Case {
    std::string display;
    std::string errors;
  };
  const std::string noDisplay = "player: cannot show the setup dialog: no display available\n";
  for (const Case& c : {Case{silent, "player: the display " + silent + " does not answer\n" + noDisplay},
                        Case{"", noDisplay}}) {
    SCOPED_TRACE(c.display);
    const PlayerRun player = startPlayer(dir, c.display, {});
    EXPECT_EQ(waitExit(player, 60), 1);
    EXPECT_EQ(readFile(player.stderrPath), c.errors);
  }
  // Ctrl-C need not wait for the display's time limit (15 s).
  const PlayerRun player = startPlayer(dir, silent, {});
  sleepSeconds(1.0);
  kill(player.pid, SIGINT);
  EXPECT_EQ(waitExit(player, 8), 130);
  EXPECT_EQ(readFile(player.stderrPath), "");
  close(listener);
  fs::remove_all(dir);
}

// The shipped track with 10 KB of random bytes in its middle plays, with one
// warning; a file of zeros is refused at once, as is a FIFO (which would
// block an open() until a writer came). No display is needed for a refusal:
// the music is opened before the dialog.
TEST(PlayerFiles, DamagedMusicPlaysAndUnplayableMusicIsRefused) {
  const fs::path dir = fs::path(testing::TempDir()) / ("player_files_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path music = dir / "audio.mp3";

  // Refused: a FIFO, and 64 MB of zeros (sparse).
  ASSERT_EQ(mkfifo(music.c_str(), 0600), 0);
  PlayerRun player = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(player, 30), 1);
  EXPECT_EQ(readFile(player.stderrPath), "audio.mp3: not a regular file\n");
  fs::remove(music);
  { std::ofstream(music, std::ios::binary); }
  fs::resize_file(music, 64 << 20);
  player = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(player, 30), 1);
  EXPECT_EQ(readFile(player.stderrPath), "audio.mp3: no MPEG audio data found\n");

  // Damaged: gets as far as the dialog (none without a display).
  std::ifstream in(kFullTrack, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::mt19937 random(7);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 10240; ++i)
    bytes[i] = static_cast<char>(random());
  fs::remove(music);
  std::ofstream(music, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  player = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(player, 30), 1);
  const std::string errors = readFile(player.stderrPath);
  EXPECT_EQ(errors.rfind("player: audio.mp3: damaged; skipping ", 0), 0u) << errors;
  EXPECT_NE(errors.find("\nplayer: cannot show the setup dialog"), std::string::npos) << errors;
  EXPECT_EQ(countOf(errors, "\n"), 2u) << errors;
  fs::remove_all(dir);
}

}  // namespace
