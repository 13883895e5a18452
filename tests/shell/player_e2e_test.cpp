// The real player, end to end: its own Xvfb, the setup dialog driven by
// xdotool, SDL's dummy or disk audio driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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

namespace fs = std::filesystem;

namespace {

const std::string kPlayer = PLAYER_PATH;
const std::string kShortTrack = SHORT_TRACK;
const std::string kFullTrack = FULL_TRACK;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An X server of a given screen size, on a display number it picks itself.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Output of a shell command run with DISPLAY set.
std::string x(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The first window whose name matches, waiting up to timeout seconds.
std::string waitForWindow(const std::string& display, const std::string& name, double timeout) {
  const auto start = Clock::now();
  while (secondsSince(start) < timeout) {
    std::istringstream ids(x(display, "xdotool search --name '" + name + "'"));
    std::string id;
    if (ids >> id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

struct PlayerRun {
  pid_t pid = -1;
  std::string stderrPath;
};

// Starts the player in dir with these extra environment entries; DISPLAY is
// removed when display is empty.
PlayerRun startPlayer(const fs::path& dir, const std::string& display,
                const std::vector<std::string>& env) {
  PlayerRun run;
  run.stderrPath = (dir / "stderr.txt").string();
  run.pid = fork();
  if (run.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // Keeps GTK from waiting for an accessibility bus that a bare X server
    // does not have.
    setenv("NO_AT_BRIDGE", "1", 1);
    if (display.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", display.c_str(), 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return run;
}

// Exit code, or -1 when it had not ended after timeout seconds (it is killed).
int waitExit(const PlayerRun& run, double timeout) {
  const auto start = Clock::now();
  int status = 0;
  while (waitpid(run.pid, &status, WNOHANG) == 0) {
    if (secondsSince(start) > timeout) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PlayerE2E : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) /
          ("player_e2e_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void withMusic(const std::string& track) { fs::copy_file(track, dir / "audio.mp3"); }

  // Confirms the dialog with the given keys pressed first on the combo box.
  static void confirmDialog(const PlayerRun& run, const std::string& display,
                            const std::string& keys) {
    const std::string dialog = waitForWindow(display, "^Setup$", 60);
    ASSERT_FALSE(dialog.empty()) << "no setup dialog; the player said: "
                                 << readFile(run.stderrPath);
    x(display, "xdotool windowfocus --sync " + dialog);
    // Tab leaves the combo box for the check box, where Return means OK.
    x(display, "xdotool key --delay 100 " + keys + " Tab space Return");
  }

  fs::path dir;
};

bool haveXvfb() { return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0; }

TEST_F(PlayerE2E, MissingMusicIsAnErrorBeforeAnythingIsShown) {
  const PlayerRun run = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(run, 30), 1);
  EXPECT_EQ(readFile(run.stderrPath), "audio.mp3: No such file or directory\n");
}

TEST_F(PlayerE2E, NoDialogPossibleExitsLikeCancel) {
  withMusic(kShortTrack);
  const PlayerRun run = startPlayer(dir, "", {});
  EXPECT_EQ(waitExit(run, 30), 0);
  EXPECT_EQ(readFile(run.stderrPath),
            "player: cannot show the setup dialog: no display available\n");
}

TEST_F(PlayerE2E, CancelExitsWithoutAWindow) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("640x360x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kShortTrack);
  const PlayerRun run = startPlayer(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  const std::string dialog = waitForWindow(server.display(), "^Setup$", 60);
  ASSERT_FALSE(dialog.empty());
  x(server.display(), "xdotool windowfocus --sync " + dialog + " key Escape");
  EXPECT_EQ(waitExit(run, 30), 0);
  EXPECT_EQ(x(server.display(), "xdotool search --name '^Made with Dravelin$'"), "");
}

// Native size on a small screen; the music is a few seconds long and the
// player ends with it.
TEST_F(PlayerE2E, PlaysToTheEndOfTheMusic) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kShortTrack);
  const PlayerRun run = startPlayer(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  confirmDialog(run, server.display(), "");
  ASSERT_FALSE(waitForWindow(server.display(), "^Made with Dravelin$", 60).empty());
  const auto shown = Clock::now();
  EXPECT_EQ(waitExit(run, 240), 0) << readFile(run.stderrPath);
  // The loading screen and then four seconds of music.
  EXPECT_GT(secondsSince(shown), 3.5);
}

// The disk driver with no delay takes the music far faster than real time:
// the timeline (128 s) ends before the 130-s track does.
TEST_F(PlayerE2E, FastClockEndsAtTheTimelineEnd) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  const std::string out = (dir / "played.raw").string();
  const PlayerRun run = startPlayer(dir, server.display(),
                              {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=0",
                               "SDL_DISKAUDIOFILE=" + out});
  confirmDialog(run, server.display(), "");
  EXPECT_EQ(waitExit(run, 240), 0) << readFile(run.stderrPath);
}

// A request to close (SIGTERM here; a window manager's close request takes the
// same way through SDL's quit event) ends playback long before the music does.
TEST_F(PlayerE2E, CloseRequestEndsPlayback) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  const PlayerRun run = startPlayer(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  confirmDialog(run, server.display(), "");
  ASSERT_FALSE(waitForWindow(server.display(), "^Made with Dravelin$", 60).empty());
  kill(run.pid, SIGTERM);
  EXPECT_EQ(waitExit(run, 60), 0) << readFile(run.stderrPath);
}

TEST_F(PlayerE2E, DialogChoiceGivesTheWindowAndEscapeEndsIt) {
  if (!haveXvfb()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1920x1080x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  const PlayerRun run = startPlayer(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  confirmDialog(run, server.display(), "Down");  // "1280 x 720", windowed
  const std::string window = waitForWindow(server.display(), "^Made with Dravelin$", 60);
  ASSERT_FALSE(window.empty());
  const std::string geometry = x(server.display(), "xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.find("Position: 0,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 1280x720"), std::string::npos) << geometry;
  // Pressed during the loading screen, it is taken from the queue before the
  // first frame and ends playback once that frame is presented.
  x(server.display(), "xdotool keydown Escape sleep 0.1 keyup Escape");
  EXPECT_EQ(waitExit(run, 240), 0) << readFile(run.stderrPath);
}

}  // namespace
