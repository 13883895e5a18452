/*
 * Runs external programs for the capture tool without a shell. findInPath turns a program name
 * into an executable path, and ChildProcess starts it with posix_spawn in its own process group,
 * with stdout and stderr sent to an unlinked temporary log file. A caller calls start, then write
 * as often as needed when stdin is a pipe, then finish, which closes the pipe and polls for the
 * exit status. kill ends the child at any point, and the destructor calls it. write and finish
 * check interruptSignal between steps and kill the child when it reports a stop; their error
 * messages end with lastLogLine, taken from the log's last 2000 bytes.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "interrupt.h"

extern char** environ;

namespace capture {
namespace {

// How long write waits in poll for a full pipe to drain before it checks for an interrupt again.
constexpr int kPollMs = 100;

// The sleep between the non-blocking waitpid calls in finish, so the loop does not spin and still
// sees an interrupt within about 10 ms.
void pause10ms() {
  struct timespec step = {0, 10 * 1000 * 1000};
  nanosleep(&step, nullptr);
}

}  // namespace

// A name that contains '/' is taken as a path and returned unchanged when it is executable.
// Otherwise each PATH entry is tried in order, with a fixed list when PATH is unset, and the first
// regular executable file wins. E.g. PATH "/opt/bin::/usr/bin" tries /opt/bin/prog, then ./prog,
// then /usr/bin/prog.
std::string findInPath(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t begin = 0;
  // The loop runs while begin <= size, so a trailing ':' still yields a final empty entry. After
  // the last entry, begin becomes size + 1 and the loop ends.
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current directory.
    const std::string candidate =
        (end > begin ? dirs.substr(begin, end - begin) : std::string(".")) + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return std::string();
}

// Kills and reaps any child still running, then closes the log, so a ChildProcess going out of
// scope leaves no process behind.
ChildProcess::~ChildProcess() {
  kill();
  if (log_ >= 0) close(log_);
}

bool ChildProcess::start(const std::vector<std::string>& argv, bool withInput,
                         std::string& error, int extraFile) {
  // Only the part after the last '/' is used in messages. When there is no '/', rfind gives npos,
  // npos + 1 wraps to 0, and the whole string is kept.
  name_ = argv.at(0).substr(argv[0].rfind('/') + 1);
  // mkostemp fills in the X's in place, so the template must be a writable array. The name is
  // unlinked at once, and the log then lives only as the open descriptor that logTail reads.
  char logTemplate[] = "/tmp/capture-log-XXXXXX";
  log_ = mkostemp(logTemplate, O_CLOEXEC);
  if (log_ < 0) {
    error = std::string("cannot create a log file in /tmp: ") + std::strerror(errno);
    return false;
  }
  unlink(logTemplate);

  // Every descriptor opened here is close-on-exec. The file actions dup2 them onto 0, 1 and 2 in
  // the child, and only those copies lose the flag, so the originals do not stay open in the
  // child.
  int pipeFds[2] = {-1, -1};
  int nullFd = -1;
  if (withInput) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      error = std::string("cannot create a pipe: ") + std::strerror(errno);
      return false;
    }
  } else {
    nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, withInput ? pipeFds[0] : nullFd, 0);
  posix_spawn_file_actions_adddup2(&actions, log_, 1);
  posix_spawn_file_actions_adddup2(&actions, log_, 2);
  // dup2 onto 3 clears close-on-exec; a descriptor already numbered 3 would
  // keep it, so the file is handed over from a higher number.
  int extraCopy = -1;
  if (extraFile >= 0) {
    extraCopy = fcntl(extraFile, F_DUPFD_CLOEXEC, 10);
    // On this failure everything opened so far is closed except log_, which the destructor closes.
    if (extraCopy < 0) {
      error = std::string("cannot pass a file to ") + name_ + ": " + std::strerror(errno);
      posix_spawn_file_actions_destroy(&actions);
      if (withInput) {
        close(pipeFds[0]);
        close(pipeFds[1]);
      } else if (nullFd >= 0) {
        close(nullFd);
      }
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, extraCopy, 3);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group with its own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The child starts with default signal handling whatever we ignore.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn returns an error number instead of setting errno, so status is what goes to
  // strerror below.
  int status = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copies of what the child received are closed whether the spawn worked or not.
  // Only the pipe's write end stays open, as input_.
  if (extraCopy >= 0) close(extraCopy);
  if (withInput) {
    close(pipeFds[0]);
    input_ = pipeFds[1];
    // Non-blocking, so that a child that stops reading cannot hold us past Ctrl-C.
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  } else if (nullFd >= 0) {
    close(nullFd);
  }
  if (status != 0) {
    pid_ = -1;
    if (input_ >= 0) close(input_);
    input_ = -1;
    error = "cannot start " + argv[0] + ": " + std::strerror(status);
    return false;
  }
  return true;
}

// Loops until every byte is written, since a non-blocking pipe may take part of a buffer. EAGAIN
// means the pipe is full: it polls for up to kPollMs and then checks for an interrupt again. Any
// other error ends the write, with the child's last log line added to the message.
bool ChildProcess::write(const void* data, size_t size, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (interruptSignal()) {
      error = "interrupted";
      kill();
      return false;
    }
    ssize_t n = ::write(input_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd ready = {input_, POLLOUT, 0};
        poll(&ready, 1, kPollMs);
        continue;
      }
      error = name_ + " stopped taking input (" + std::strerror(errno) + ")";
      std::string line = lastLogLine();
      if (!line.empty()) error += ": " + line;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closing stdin first lets a child that reads to the end of its input finish. waitpid with WNOHANG
// every 10 ms, instead of a blocking wait, keeps the loop able to react to interruptSignal.
bool ChildProcess::finish(std::string& error) {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ < 0) {
    error = name_ + " is not running";
    return false;
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // done is 0 while the child is still running, and the loop waits on.
    if (done < 0 && errno != EINTR) {
      error = "lost track of " + name_ + ": " + std::strerror(errno);
      pid_ = -1;
      return false;
    }
    if (interruptSignal()) {
      error = "interrupted";
      kill();
      return false;
    }
    pause10ms();
  }
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    error = name_ + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  else
    error = name_ + " was stopped by signal " + std::to_string(WTERMSIG(status));
  std::string line = lastLogLine();
  if (!line.empty()) error += ": " + line;
  return false;
}

// A second call finds input_ and pid_ already at -1 and returns without signalling.
void ChildProcess::kill() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Retried on EINTR, so the killed child is reaped and not left as a zombie.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Reads at most the last 2000 bytes with pread at an explicit position. E.g. a 5000-byte log gives
// bytes 3000 to 4999, with trailing newlines removed.
std::string ChildProcess::logTail() const {
  if (log_ < 0) return std::string();
  off_t size = lseek(log_, 0, SEEK_END);
  if (size <= 0) return std::string();
  const off_t keep = 2000;
  off_t from = size > keep ? size - keep : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  ssize_t n = pread(log_, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Walks the lines backwards from the end of logTail and returns the first one that passes the
// filters. E.g. "[enc @ 0x1] bad value" becomes "bad value". "speed=2.1x" has a lowercase key
// ending at '=' and is skipped.
std::string ChildProcess::lastLogLine() const {
  std::string text = logTail();
  size_t end = text.size();
  while (end > 0) {
    size_t begin = text.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string line = text.substr(begin, end - begin);
    // end moves to the '\n' before this line, so the next rfind searches earlier. Once begin is 0,
    // end becomes 0 and the loop stops.
    end = begin > 0 ? begin - 1 : 0;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Skipped: blank lines, ffmpeg's repeat notes and its -progress key=value lines.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    size_t key = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
    if (key != std::string::npos && key > 0 && line[key] == '=') continue;
    if (line[0] == '[') {
      size_t close = line.find("] ");
      if (close != std::string::npos && line.find(" @ ") < close) line.erase(0, close + 2);
    }
    return line;
  }
  return std::string();
}

}  // namespace capture
