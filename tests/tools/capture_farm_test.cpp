// Runs scripts/capture-farm.sh for real: an sshd of the test's own on a
// loopback port (throw-away host and user keys) stands for the machines, GNU
// parallel spreads the segments over two logins to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kFarm = FARM_SCRIPT;
const std::string kCapture = CAPTURE_BINARY;
const std::string kMusic = MUSIC_FILE;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Outcome {
  int status = -1;  // exit code, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

fs::path outFileFor(const fs::path& dir) {
  return dir.parent_path() / (dir.filename().string() + ".out");
}
fs::path errFileFor(const fs::path& dir) {
  return dir.parent_path() / (dir.filename().string() + ".err");
}

// Starts argv[0] (a full path) in dir, in a process group of its own (as a
// terminal's foreground job), stdout and stderr to files beside dir.
pid_t start(const std::vector<std::string>& argv, const fs::path& dir,
            const std::map<std::string, std::string>& env) {
  const fs::path outFile = outFileFor(dir), errFile = errFileFor(dir);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr))
      _exit(121);
    if (!std::freopen("/dev/null", "r", stdin)) _exit(122);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for a process from start(); killed after limit so that a hang fails
// the test instead of stopping the suite.
Outcome finish(pid_t pid, const fs::path& dir, std::chrono::seconds limit) {
  const fs::path outFile = outFileFor(dir), errFile = errFileFor(dir);
  Outcome result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool hung = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      hung = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  result.status = hung ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  if (hung) result.err += "(still running after " + std::to_string(limit.count()) + " s: killed)\n";
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

Outcome run(const std::vector<std::string>& argv, const fs::path& dir,
            const std::map<std::string, std::string>& env = {},
            std::chrono::seconds limit = std::chrono::seconds(600)) {
  return finish(start(argv, dir, env), dir, limit);
}

std::string found(const std::string& program) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return dir + program;
  return std::string();
}

fs::path scratchRoot() {
  return fs::temp_directory_path() / ("capture-farm-test-" + std::to_string(getpid()));
}

// Removes the scratch folders when the tests are done.
class ScratchCleanup : public testing::Environment {
 public:
  void TearDown() override { fs::remove_all(scratchRoot()); }
};
testing::Environment* const kCleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

fs::path scratch(const std::string& name) {
  fs::path dir = scratchRoot() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Scratch folders the farm makes here and, through ssh, "remotely".
std::set<std::string> farmLeftovers() {
  std::set<std::string> names;
  for (const std::string& n : listing("/tmp"))
    if (n.rfind("capture-farm.", 0) == 0) names.insert("/tmp/" + n);
  // parallel's job folders: under $HOME here, and under the account's home
  // from the password database where sshd starts the "remote" side.
  std::set<fs::path> homes;
  if (const char* home = std::getenv("HOME")) homes.insert(home);
  if (const passwd* account = getpwuid(getuid())) homes.insert(account->pw_dir);
  for (const fs::path& home : homes) {
    const fs::path jobs = home / ".parallel" / "tmp";
    for (const std::string& n : listing(jobs))
      if (n != "sshlogin") names.insert((jobs / n).string());
  }
  return names;
}

int freePort() {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(sock, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
  close(sock);
  return ntohs(address.sin_port);
}

bool accepting(int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return ok;
}

std::string framesOf(const fs::path& video) {
  Outcome decoded = run({found("ffmpeg"), "-v", "error", "-nostdin", "-i", "file:" + video.string(),
                         "-map", "0:v", "-f", "framemd5", "-"},
                        video.parent_path());
  std::string sums;
  std::istringstream lines(decoded.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
  return sums;
}

std::string streams(const fs::path& video) {
  return run({found("ffprobe"), "-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
              "csv=p=0", "file:" + video.string()},
             video.parent_path())
      .out;
}

class CaptureFarm : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      skipReason_ = "the farm test logs in as root through an sshd of its own: run it as root";
      return;
    }
    for (const char* program : {"sshd", "ssh", "ssh-keygen", "parallel", "rsync"})
      if (found(program).empty()) {
        failure_ = std::string(program) +
                   " is missing (scripts/setup.sh test installs openssh-server, "
                   "openssh-client, parallel and rsync)";
        return;
      }
    keys_ = scratch("keys");
    for (const char* key : {"host", "user"})
      if (run({found("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", (keys_ / key).string()},
              keys_)
              .status != 0) {
        failure_ = "ssh-keygen failed";
        return;
      }
    fs::copy_file(keys_ / "user.pub", keys_ / "authorized_keys");
    port_ = freePort();
    deadPort_ = freePort();
    std::ofstream(keys_ / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
        << "HostKey " << (keys_ / "host").string() << "\n"
        << "AuthorizedKeysFile " << (keys_ / "authorized_keys").string() << "\n"
        << "PidFile none\nStrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nLogLevel ERROR\n";
    const std::string hostKey = readFile(keys_ / "host.pub");
    const std::string keyText = hostKey.substr(0, hostKey.find(' ', hostKey.find(' ') + 1));
    std::ofstream(keys_ / "known_hosts")
        << "[127.0.0.1]:" << port_ << " " << keyText << "\n"
        << "[localhost]:" << port_ << " " << keyText << "\n";
    fs::create_directories("/run/sshd");  // sshd's privilege-separation folder

    sshd_ = fork();
    if (sshd_ == 0) {
      std::string sshd = found("sshd"), config = (keys_ / "sshd_config").string(),
                  log = (keys_ / "sshd.log").string();
      execl(sshd.c_str(), sshd.c_str(), "-D", "-f", config.c_str(), "-E", log.c_str(), nullptr);
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepting(port_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!accepting(port_)) failure_ = "sshd did not start: " + readFile(keys_ / "sshd.log");
  }

  static void TearDownTestSuite() {
    if (sshd_ > 0) {
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // One line of the login file: ssh with the throw-away keys to host:port.
  static std::string login(const std::string& host, int port) {
    return "ssh -F /dev/null -p " + std::to_string(port) + " -i " + (keys_ / "user").string() +
           " -o IdentitiesOnly=yes -o UserKnownHostsFile=" + (keys_ / "known_hosts").string() +
           " -o StrictHostKeyChecking=yes -o BatchMode=yes root@" + host;
  }

  static fs::path loginFile(const fs::path& dir, const std::vector<std::string>& logins) {
    std::ofstream file(dir / "logins");
    file << "# machines\n";
    for (const std::string& l : logins) file << l << "\n";
    return dir / "logins";
  }

  static Outcome farm(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/bash", kFarm});
    return run(args, dir, {{"CAPTURE_BINARY", kCapture}});
  }

  static inline fs::path keys_;
  static inline int port_ = 0, deadPort_ = 0;
  static inline pid_t sshd_ = -1;
  static inline std::string skipReason_, failure_;
};

TEST_F(CaptureFarm, JoinedVideoEqualsASingleCaptureFrameForFrame) {
  fs::path dir = scratch("joined");
  const std::set<std::string> before = farmLeftovers();
  fs::path logins = loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  // Nine frames at 4 fps, in segments of 2, 2, 2 and 3 frames.
  const std::vector<std::string> range = {"--size", "64x36", "--fps", "4", "--from", "10",
                                          "--to", "12.1", "--lossless", "--audio", kMusic};
  std::vector<std::string> args = {"--hosts", "logins", "--segments", "4", "--out", "farm video.mp4"};
  args.insert(args.end(), range.begin(), range.end());
  Outcome farmed = farm(dir, args);
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  EXPECT_NE(farmed.err.find("9 frames (40 to 48) in 4 segments on 2 machine(s)"), std::string::npos)
      << farmed.err;
  EXPECT_EQ(listing(dir), (std::set<std::string>{"farm video.mp4", "logins"}));
  EXPECT_EQ(farmLeftovers(), before);

  std::vector<std::string> single = {kCapture, "--out", "single.mp4"};
  single.insert(single.end(), range.begin(), range.end());
  Outcome whole = run(single, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;

  const std::string joined = framesOf(dir / "farm video.mp4");
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 9) << joined;
  EXPECT_EQ(joined, framesOf(dir / "single.mp4"));
  // The music laid over once, as long as the picture.
  EXPECT_EQ(streams(dir / "farm video.mp4"), "video,2.250000\naudio,2.250000\n");
}

TEST_F(CaptureFarm, AMachineThatFailsLeavesItsSegmentsToTheOthers) {
  fs::path dir = scratch("one-down");
  const std::set<std::string> before = farmLeftovers();
  // Nothing listens on the first login's port; ":" is this machine, no ssh.
  loginFile(dir, {login("127.0.0.1", deadPort_), ":"});
  Outcome farmed = farm(dir, {"--hosts", "logins", "--segments", "2", "--size", "64x36", "--fps",
                              "2", "--from", "20", "--to", "21.5", "--audio", kMusic, "--out",
                              "demo.mp4"});
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  EXPECT_NE(farmed.err.find("3 frames at 64x36 from 2 segments"), std::string::npos) << farmed.err;
  EXPECT_EQ(streams(dir / "demo.mp4"), "video,1.500000\naudio,1.500000\n");
  EXPECT_EQ(listing(dir), (std::set<std::string>{"demo.mp4", "logins"}));
  EXPECT_EQ(farmLeftovers(), before);
}

TEST_F(CaptureFarm, ASegmentThatFailsEverywhereFailsTheRun) {
  fs::path dir = scratch("all-down");
  const std::set<std::string> before = farmLeftovers();
  loginFile(dir, {login("127.0.0.1", deadPort_), login("localhost", deadPort_)});
  Outcome farmed = farm(dir, {"--hosts", "logins", "--segments", "2", "--size", "64x36", "--fps",
                              "2", "--from", "20", "--to", "21.5", "--audio", kMusic, "--out",
                              "demo.mp4"});
  EXPECT_EQ(farmed.status, 1) << farmed.err;
  EXPECT_NE(farmed.err.find("capture-farm: segment(s) 0 1 of 0 to 1 failed on every machine"),
            std::string::npos)
      << farmed.err;
  EXPECT_NE(farmed.err.find("nothing written"), std::string::npos) << farmed.err;
  EXPECT_EQ(listing(dir), std::set<std::string>{"logins"});
  EXPECT_EQ(farmLeftovers(), before);
}

TEST_F(CaptureFarm, CtrlCStopsEveryMachineAndLeavesNothing) {
  fs::path dir = scratch("interrupt");
  const std::set<std::string> before = farmLeftovers();
  loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  pid_t pid = start({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size", "64x36",
                     "--fps", "1000", "--from", "10", "--to", "20", "--audio", kMusic, "--out",
                     "demo.mp4"},
                    dir, {{"CAPTURE_BINARY", kCapture}});
  // Once a segment is rendering on a machine, Ctrl-C at the terminal.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  auto rendering = [&] {
    for (const std::string& f : farmLeftovers())
      if (!before.count(f) && f.find("/.parallel/tmp/") != std::string::npos) return true;
    return false;
  };
  while (!rendering() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(rendering());
  kill(-pid, SIGINT);
  Outcome farmed = finish(pid, dir, std::chrono::seconds(180));
  EXPECT_EQ(farmed.status, 130) << farmed.err;
  EXPECT_EQ(listing(dir), std::set<std::string>{"logins"});
  EXPECT_EQ(farmLeftovers(), before);
}

// Mistakes found before any machine is asked: no ssh needed.
TEST(CaptureFarmArguments, MistakesAreReportedBeforeAnythingRuns) {
  fs::path dir = scratch("arguments");
  std::ofstream(dir / "logins") << ":\n";
  std::ofstream(dir / "empty") << "# nothing yet\n\n";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no login file", {"--out", "x.mp4"}, 2, "--hosts is required"},
      {"no output", {"--hosts", "logins"}, 2, "--out is required"},
      {"unknown option", {"--hosts", "logins", "--speed", "2", "--out", "x.mp4"}, 2,
       "unknown argument '--speed'"},
      {"PNG output", {"--hosts", "logins", "--out", "frames/"}, 2, "names a video file"},
      {"size out of range", {"--hosts", "logins", "--size", "8x8", "--out", "x.mp4"}, 2,
       "capture: size 8x8 is outside 16x16"},
      {"range outside the timeline", {"--hosts", "logins", "--from", "200", "--out", "x.mp4"}, 2,
       "--from lies outside"},
      {"login file a FIFO", {"--hosts", "fifo", "--out", "x.mp4"}, 1, "not a readable regular file"},
      {"login file without logins", {"--hosts", "empty", "--out", "x.mp4"}, 1, "lists no machine"},
      {"music missing", {"--hosts", "logins", "--audio", "none.mp3", "--out", "x.mp4"}, 1,
       "cannot read the music none.mp3"},
      {"music a FIFO", {"--hosts", "logins", "--audio", "fifo", "--out", "x.mp4"}, 1,
       "not a regular file"},
      {"bad segment count", {"--hosts", "logins", "--segments", "0", "--out", "x.mp4"}, 2,
       "--segments takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = listing(dir);
    std::vector<std::string> args = {"/bin/bash", kFarm};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome farmed = run(args, dir, {{"CAPTURE_BINARY", kCapture}}, std::chrono::seconds(60));
    EXPECT_EQ(farmed.status, c.status) << farmed.err;
    EXPECT_NE(farmed.err.find(c.message), std::string::npos) << farmed.err;
    EXPECT_EQ(listing(dir), before);
  }
}

}  // namespace
