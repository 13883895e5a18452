#pragma once

// Test support: child processes with time limits, and a PulseAudio daemon
// with one null sink in a scratch runtime folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace soundtest {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Ends a child, waiting at most timeout seconds before SIGKILL.
inline void endChild(pid_t pid, int signal, double timeout) {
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

// A PulseAudio daemon with one null sink, for one test.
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

}  // namespace soundtest
