// The player's faults as a user meets them: a real sound server that stops
// taking data (a PulseAudio daemon with a null sink, in a scratch runtime
// folder), real signals while it loads, and a FIFO in place of the music. The
// player has its own Xvfb; the dialog is driven by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    fs::copy_file(kFullTrack, dir / "play" / "audio.mp3");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Confirms the setup dialog: native size, windowed.
  void confirmDialog(const Xvfb& x, const PlayerRun& player) {
    const std::string dialog = x.waitForWindow("^Setup$", 60);
    ASSERT_FALSE(dialog.empty()) << "no setup dialog; the player said: "
                                 << readFile(player.stderrPath);
    x.x("xdotool windowfocus --sync " + dialog);
    x.x("xdotool key --delay 100 Tab space Return");
  }

  fs::path dir;
};

// However the server stalls, before playback or during it, the player ends
// within seconds with exit code 0 (the 130-s track would take far longer),
// also when asked to quit while the device hangs.
TEST_F(SoundServer, PlayerEndsSoonAfterTheServerStalls) {
  enum class Stall { SuspendSink, StopServer };
  enum class Then { Nothing, Terminate, Interrupt, Escape };
  struct Case {
    const char* name;
    Stall stall;
    bool beforePlayback;
    Then then;
  };
  const Case cases[] = {
      {"sink suspended while playing", Stall::SuspendSink, false, Then::Nothing},
      {"server stopped while playing", Stall::StopServer, false, Then::Nothing},
      {"sink suspended before playing", Stall::SuspendSink, true, Then::Nothing},
      {"server stopped before playing", Stall::StopServer, true, Then::Nothing},
      {"SIGTERM after the server stopped", Stall::StopServer, false, Then::Terminate},
      {"SIGINT after the server stopped", Stall::StopServer, false, Then::Interrupt},
      {"Escape after the sink was suspended", Stall::SuspendSink, false, Then::Escape},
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
      if (c.stall == Stall::SuspendSink) {
        server.pactl("suspend-sink nullsink 1");
      } else {
        kill(server.pid(), SIGSTOP);
      }
    };
    if (c.beforePlayback) stall();
    confirmDialog(x, player);
    const std::string window = x.waitForWindow("^Made with Dravelin$", 60);
    ASSERT_FALSE(window.empty()) << readFile(player.stderrPath);
    if (!c.beforePlayback) {
      ASSERT_TRUE(server.waitForPlayback(60)) << readFile(player.stderrPath);
      sleepSeconds(1.0);
      stall();
    }
    switch (c.then) {
      case Then::Nothing:
        break;
      case Then::Terminate:
        kill(player.pid, SIGTERM);
        break;
      case Then::Interrupt:
        kill(player.pid, SIGINT);
        break;
      case Then::Escape:
        x.x("xdotool key Escape");
        break;
    }
    // Loading (before playback), then at most the device's time limits.
    EXPECT_EQ(waitExit(player, c.beforePlayback ? 40 : 15), 0) << readFile(player.stderrPath);
  }
}

// A close request or signal during the loading screen ends the player there:
// the music never starts (the disk driver would create its file).
TEST_F(SoundServer, SignalsWhileLoadingEndThePlayer) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const fs::path played = dir / "played.raw";
    fs::remove(played);
    const PlayerRun player =
        startPlayer(dir / "play", x.display(),
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string()});
    confirmDialog(x, player);
    ASSERT_FALSE(x.waitForWindow("^Made with Dravelin$", 60).empty())
        << readFile(player.stderrPath);
    kill(player.pid, signal);
    EXPECT_EQ(waitExit(player, 30), 0) << readFile(player.stderrPath);
    EXPECT_FALSE(fs::exists(played)) << "the music started";
  }
}

// A FIFO named audio.mp3 is reported at once instead of waiting for a writer
// (no display is needed: the music is opened before the dialog).
TEST(PlayerFiles, FifoInPlaceOfTheMusicIsReported) {
  const fs::path dir = fs::path(testing::TempDir()) / ("player_fifo_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "audio.mp3").c_str(), 0600), 0);
  const PlayerRun player = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(player, 30), 1);
  EXPECT_EQ(readFile(player.stderrPath), "audio.mp3: not a regular file\n");
  fs::remove_all(dir);
}

}  // namespace
