// The player against a real sound server that stops taking data (a
// PulseAudio daemon with a null sink, in a scratch runtime folder), and real
// signals while it loads. The player has its own Xvfb; the dialog is driven by
// xdotool.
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
const std::string kFullTrack = FULL_TRACK;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Ends a child, waiting at most timeout seconds before SIGKILL.
void endChild(pid_t pid, int signal, double timeout) {
  if (pid <= 0) return;
  kill(pid, signal);
  const auto start = Clock::now();
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (secondsSince(start) > timeout) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    sleepSeconds(0.02);
  }
}

// An X server on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x180x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() { endChild(pid_, SIGTERM, 10); }
  const std::string& display() const { return display_; }

  std::string x(const std::string& command) const { return run("DISPLAY=" + display_ + " " + command); }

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

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A PulseAudio daemon with one null sink, for this test alone.
class PulseServer {
 public:
  explicit PulseServer(const fs::path& runtime) : runtime_(runtime) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      setenv("HOME", runtime_.c_str(), 1);
      const int log = open((runtime_ / "pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=no", "-L",
             "module-null-sink sink_name=nullsink rate=44100", "-L",
             "module-native-protocol-unix auth-anonymous=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto start = Clock::now();
    while (secondsSince(start) < 20) {
      if (run(pactlCommand("info")).find("Server Name") != std::string::npos) {
        ready_ = true;
        break;
      }
      sleepSeconds(0.1);
    }
  }
  ~PulseServer() {
    kill(pid_, SIGCONT);
    endChild(pid_, SIGTERM, 10);
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string log() const { return readFile(runtime_ / "pulse.log"); }

  std::string pactl(const std::string& args) const { return run(pactlCommand(args)); }

  // What a client needs to find this server.
  std::vector<std::string> clientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + runtime_.string(),
            "SDL_AUDIODRIVER=pulseaudio"};
  }

  // True once some client plays into the sink, waiting up to timeout seconds.
  bool waitForPlayback(double timeout) const {
    const auto start = Clock::now();
    while (secondsSince(start) < timeout) {
      if (!pactl("list short sink-inputs").empty()) return true;
      sleepSeconds(0.1);
    }
    return false;
  }

 private:
  std::string pactlCommand(const std::string& args) const {
    return "XDG_RUNTIME_DIR=" + runtime_.string() + " HOME=" + runtime_.string() +
           " timeout 5 pactl " + args;
  }

  fs::path runtime_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct PlayerRun {
  pid_t pid = -1;
  fs::path stderrPath;
};

// Starts the player in dir on display with these extra environment entries.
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
    setenv("DISPLAY", display.c_str(), 1);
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
  return std::system("command -v Xvfb && command -v xdotool && command -v pulseaudio && "
                     "command -v pactl >/dev/null") == 0;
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

}  // namespace
