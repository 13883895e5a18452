#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace capture {

// The full path of an executable found in PATH, or "" when there is none.
std::string findInPath(const std::string& program);

// A program started from an argument vector (never through a shell), in a
// process group of its own so that Ctrl-C at the terminal reaches only us.
// Its stdout and stderr go to an anonymous log file; errors quote its last
// line. Writing and waiting give up (error "interrupted", child killed) as
// soon as the capture tool is asked to stop.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // argv[0] is the full path. withInput: the child's stdin is a pipe fed by
  // write(); otherwise /dev/null. extraFile, when not -1, is open in the
  // child as descriptor 3 (e.g. a file it reads as /dev/fd/3).
  bool start(const std::vector<std::string>& argv, bool withInput, std::string& error,
             int extraFile = -1);

  // Writes all of data to the child's stdin.
  bool write(const void* data, size_t size, std::string& error);

  // Closes stdin and waits. True when the child exited with status 0;
  // otherwise error holds the reason and the last line of its log.
  bool finish(std::string& error);

  // Stops the child at once (SIGKILL) and reaps it.
  void kill();

  std::string logTail() const;

  // The last line of the log that says something, without ffmpeg's
  // "[component @ address]" prefix.
  std::string lastLogLine() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int log_ = -1;
  std::string name_;
};

}  // namespace capture
