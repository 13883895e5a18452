#pragma once

// Runs a program as a user would: in a folder, in a process group of its own
// (as a terminal's foreground job, so a test can send it Ctrl-C), stdin from
// /dev/null, stdout and stderr collected. A hang fails the test instead of
// stopping the suite.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"

namespace testsupport {

struct Outcome {
  int status = -1;  // exit code, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

// The full path of a program in the usual system folders; empty if absent.
inline std::string findProgram(const std::string& program) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return dir + program;
  return std::string();
}

class ChildProcess {
 public:
  // argv[0] is a full path. The output goes to files beside dir.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
               const std::map<std::string, std::string>& env = {})
      : out_(dir.parent_path() / (dir.filename().string() + ".out")),
        err_(dir.parent_path() / (dir.filename().string() + ".err")) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(dir.c_str()) != 0) _exit(120);
      if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr))
        _exit(121);
      if (!std::freopen("/dev/null", "r", stdin)) _exit(122);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // also here: no signal may race the child's own call
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) finish(std::chrono::seconds(0));
  }

  pid_t pid() const { return pid_; }
  // Where its output goes while it runs (removed by finish).
  const std::filesystem::path& outPath() const { return out_; }
  const std::filesystem::path& errPath() const { return err_; }
  bool running() {
    if (reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }
  // A signal to the whole group, as a terminal sends Ctrl-C.
  void signalGroup(int signal) const { kill(-pid_, signal); }
  void signal(int signal) const { kill(pid_, signal); }

  // Waits up to limit, then kills the group and reports the hang.
  Outcome finish(std::chrono::seconds limit) {
    Outcome result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool hung = false;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        hung = true;
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = hung                  ? -1
                    : WIFEXITED(status_) ? WEXITSTATUS(status_)
                                         : 128 + WTERMSIG(status_);
    result.out = readFile(out_);
    result.err = readFile(err_);
    if (hung)
      result.err += "(still running after " + std::to_string(limit.count()) + " s: killed)\n";
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
    return result;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

inline Outcome runProgram(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(600)) {
  ChildProcess child(argv, dir, env);
  return child.finish(limit);
}

}  // namespace testsupport
