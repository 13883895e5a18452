// Runs scripts/capture-farm.sh for real: an sshd of the test's own on a
// loopback port (throw-away host and user keys) stands for the machines, GNU
// parallel spreads the segments over two logins to it.
#include <gtest/gtest.h>
#include <signal.h>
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

#include "child_process.h"
#include "failing_capture.h"
#include "free_port.h"
#include "observing_capture.h"
#include "scratch_folder.h"
#include "video_checks.h"

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::listing;
using testsupport::Outcome;
using testsupport::readFile;
using testsupport::boxes;
using testsupport::failingCapture;
using testsupport::framesOf;
using testsupport::freePort;
using testsupport::accepting;
using testsupport::indexBeforeData;
using testsupport::streams;

namespace {

// Paths baked in by the build; kPrefix names this binary's scratch root, which kCleanup removes
// once every test has run.
const std::string kFarm = FARM_SCRIPT;
const std::string kCapture = CAPTURE_BINARY;
const std::string kMusic = MUSIC_FILE;
const char kPrefix[] = "capture-farm-test";

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup(kPrefix));

fs::path scratch(const std::string& name) { return testsupport::scratchFolder(kPrefix, name); }
std::string found(const std::string& program) { return testsupport::findProgram(program); }

// Every child gets ten minutes unless the caller passes a limit, as the argument checks do with 60
// s.
Outcome run(const std::vector<std::string>& argv, const fs::path& dir,
            const std::map<std::string, std::string>& env = {},
            std::chrono::seconds limit = std::chrono::seconds(600)) {
  return testsupport::runProgram(argv, dir, env, limit);
}

// Scratch folders the farm makes here and, through ssh, "remotely".
std::set<std::string> farmLeftovers() {
  // Full paths of /tmp entries starting with capture-farm.; tests compare a snapshot taken before
  // a run with one taken after, so folders already there do not count against the run.
  std::set<std::string> names;
  for (const std::string& n : listing("/tmp"))
    if (n.rfind("capture-farm.", 0) == 0) names.insert("/tmp/" + n);
  // parallel's job folders: under $HOME here, and under the account's home
  // from the password database where sshd starts the "remote" side.
  std::set<fs::path> homes;
  // Both homes go into a set, so when HOME and the password database agree, the folder is read
  // only once.
  if (const char* home = std::getenv("HOME")) homes.insert(home);
  if (const passwd* account = getpwuid(getuid())) homes.insert(account->pw_dir);
  for (const fs::path& home : homes) {
    const fs::path jobs = home / ".parallel" / "tmp";
    // Every entry except one named sshlogin is counted, so that entry on its own never makes a run
    // look as if it left something behind.
    for (const std::string& n : listing(jobs))
      if (n != "sshlogin") names.insert((jobs / n).string());
  }
  return names;
}

// Processes of a farm run on this machine, which stands for every machine:
// segment renders (in any folder, also a deleted one) and anything working in
// a farm scratch or parallel job folder.
std::vector<std::string> farmProcesses() {
  std::vector<std::string> found;
  for (const std::string& n : listing("/proc")) {
    // Only numeric /proc entries are processes; one that exits mid-scan reads as empty text and an
    // empty cwd, because read_symlink gets an error code here instead of throwing.
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = readFile("/proc/" + n + "/cmdline");
    // cmdline separates arguments with NUL bytes; turning them into spaces makes substrings such
    // as "--out seg-" findable.
    std::replace(command.begin(), command.end(), '\0', ' ');
    std::error_code error;
    const std::string cwd = fs::read_symlink("/proc/" + n + "/cwd", error).string();
    // A process counts when its command writes a segment or its working folder is a farm scratch
    // or parallel job folder; each is reported as "pid in cwd: command", with the command cut to
    // 160 characters.
    if (command.find("--out seg-") != std::string::npos ||
        cwd.rfind("/tmp/capture-farm.", 0) == 0 || cwd.find("/.parallel/tmp/") != std::string::npos)
      found.push_back(n + " in " + cwd + ": " + command.substr(0, 160));
  }
  return found;
}

// SetUpTestSuite runs once for each suite built on this fixture, the two parameterized ones
// included, so each suite gets fresh keys and its own sshd, which TearDownTestSuite stops. It
// records a skip reason or a failure, and SetUp turns that into a skip or a failed assertion for
// every test of the suite.
class CaptureFarm : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Logins go in as root@ (see login()), so a run as any other user is skipped, not failed.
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
    // Three ed25519 key pairs with an empty passphrase: the host key for sshd, a plain user key,
    // and a key whose logins see four cores.
    for (const char* key : {"host", "user", "four-cores"})
      if (run({found("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", (keys_ / key).string()},
              keys_)
              .status != 0) {
        failure_ = "ssh-keygen failed";
        return;
      }
    // The plain user key becomes the first authorized line, without options.
    fs::copy_file(keys_ / "user.pub", keys_ / "authorized_keys");
    // Logins with the "four-cores" key find an nproc that answers 4 first on
    // their PATH: a machine with more cores than this one.
    fs::create_directories(keys_ / "four-cores-bin");
    std::ofstream(keys_ / "four-cores-bin" / "nproc") << "#!/bin/sh\necho 4\n";
    fs::permissions(keys_ / "four-cores-bin" / "nproc", fs::perms::owner_all);
    // The environment= option takes effect only because sshd_config permits PermitUserEnvironment
    // PATH; it puts the fake nproc ahead of the system folders, and only for that key.
    std::ofstream(keys_ / "authorized_keys", std::ios::app)
        << "environment=\"PATH=" << (keys_ / "four-cores-bin").string()
        << ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\" "
        << readFile(keys_ / "four-cores.pub");
    // deadPort_ is never given to sshd, so logins to it are refused, which the tests for failing
    // machines expect.
    port_ = freePort();
    deadPort_ = freePort();
    // sshd listens on loopback only and accepts keys only; StrictModes no lets it use key files in
    // the scratch folder whatever their modes, and LogLevel ERROR keeps sshd.log short for a
    // failure message.
    std::ofstream(keys_ / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
        << "HostKey " << (keys_ / "host").string() << "\n"
        << "AuthorizedKeysFile " << (keys_ / "authorized_keys").string() << "\n"
        << "PidFile none\nStrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
        << "PermitUserEnvironment PATH\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nLogLevel ERROR\n";
    const std::string hostKey = readFile(keys_ / "host.pub");
    // Keeps the first two space-separated fields of host.pub, the key type and the key, and drops
    // the trailing comment.
    const std::string keyText = hostKey.substr(0, hostKey.find(' ', hostKey.find(' ') + 1));
    std::ofstream(keys_ / "known_hosts")
        << "[127.0.0.1]:" << port_ << " " << keyText << "\n"
        << "[localhost]:" << port_ << " " << keyText << "\n";
    fs::create_directories("/run/sshd");  // sshd's privilege-separation folder

    // -D keeps sshd in the foreground, so sshd_ is the server itself and TearDownTestSuite can
    // signal and reap it; -E sends its log to the file a failed start quotes. If exec fails, the
    // child exits with 127 and the port never opens.
    sshd_ = fork();
    if (sshd_ == 0) {
      std::string sshd = found("sshd"), config = (keys_ / "sshd_config").string(),
                  log = (keys_ / "sshd.log").string();
      execl(sshd.c_str(), sshd.c_str(), "-D", "-f", config.c_str(), "-E", log.c_str(), nullptr);
      _exit(127);
    }
    // Polls every 50 ms for up to 30 s; the check after the loop decides, so a server that comes
    // up right at the deadline still counts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepting(port_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!accepting(port_)) failure_ = "sshd did not start: " + readFile(keys_ / "sshd.log");
  }

  static void TearDownTestSuite() {
    if (sshd_ > 0) {
      // Waiting for the exit ensures no sshd outlives the suite.
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
  }

  // A skip reason takes precedence over a failure; either one stops the test before it uses ssh.
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // One line of the login file: ssh with the throw-away keys to host:port.
  static std::string login(const std::string& host, int port, const std::string& key = "user") {
    // -F /dev/null ignores the user's ssh config, IdentitiesOnly stops ssh from offering other
    // keys, and BatchMode fails instead of prompting; the tests expect the farm's messages to
    // quote this exact string.
    return "ssh -F /dev/null -p " + std::to_string(port) + " -i " + (keys_ / key).string() +
           " -o IdentitiesOnly=yes -o UserKnownHostsFile=" + (keys_ / "known_hosts").string() +
           " -o StrictHostKeyChecking=yes -o BatchMode=yes root@" + host;
  }

  // The file opens with a comment line that the farm has to skip; the argument test's "empty" file
  // holds only a comment and a blank line and is reported as listing no machine.
  static fs::path loginFile(const fs::path& dir, const std::vector<std::string>& logins) {
    std::ofstream file(dir / "logins");
    file << "# machines\n";
    for (const std::string& l : logins) file << l << "\n";
    return dir / "logins";
  }

  static Outcome farm(const fs::path& dir, std::vector<std::string> args) {
    // Runs the script through bash inside dir, with CAPTURE_BINARY pointing at the real capture
    // tool.
    args.insert(args.begin(), {"/bin/bash", kFarm});
    return run(args, dir, {{"CAPTURE_BINARY", kCapture}});
  }

  // Static inline, so the helpers and every test of a suite see what SetUpTestSuite set up.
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
  // The output name contains a space, so the farm must pass it through intact.
  std::vector<std::string> args = {"--hosts", "logins", "--segments", "4", "--out", "farm video.mp4"};
  args.insert(args.end(), range.begin(), range.end());
  Outcome farmed = farm(dir, args);
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  // Frames start at 10 × 4 = 40 and stop before 12.1 × 4 = 48.4, so they run 40 to 48: nine
  // frames, 2.25 s at 4 fps, which the stream durations below repeat.
  EXPECT_NE(farmed.err.find("9 frames (40 to 48) in 4 segments on 2 machine(s)"), std::string::npos)
      << farmed.err;
  // Only the joined video and the login file remain; no segment or work file is left in the
  // folder.
  EXPECT_EQ(listing(dir), (std::set<std::string>{"farm video.mp4", "logins"}));
  EXPECT_EQ(farmLeftovers(), before);

  std::vector<std::string> single = {kCapture, "--out", "single.mp4"};
  single.insert(single.end(), range.begin(), range.end());
  // The same range captured in one run is the reference; both runs use --lossless, and the joined
  // video must match it checksum for checksum.
  Outcome whole = run(single, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;

  const std::string joined = framesOf(dir / "farm video.mp4");
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 9) << joined;
  EXPECT_EQ(joined, framesOf(dir / "single.mp4"));
  // The music laid over once, as long as the picture.
  EXPECT_EQ(streams(dir / "farm video.mp4"), "video,2.250000\naudio,2.250000\n");
  // The index first, so that a browser can play it before it has it all.
  EXPECT_TRUE(indexBeforeData(dir / "farm video.mp4")) << testing::PrintToString(boxes(dir / "farm video.mp4"));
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
  // 20 to 21.5 s at 2 fps covers frames 40, 41 and 42 (21.5 × 2 = 43 is the end, not a frame),
  // which gives three frames and 1.5 s.
  EXPECT_NE(farmed.err.find("3 frames at 64x36 from 2 segments"), std::string::npos) << farmed.err;
  // The login that failed is named, with the reason, although the run succeeded.
  EXPECT_NE(farmed.err.find("capture-farm: login \"" + login("127.0.0.1", deadPort_) +
                            "\" does not answer: ssh: connect to host 127.0.0.1 port " +
                            std::to_string(deadPort_) + ": Connection refused"),
            std::string::npos)
      << farmed.err;
  EXPECT_EQ(streams(dir / "demo.mp4"), "video,1.500000\naudio,1.500000\n");
  EXPECT_EQ(listing(dir), (std::set<std::string>{"demo.mp4", "logins"}));
  EXPECT_EQ(farmLeftovers(), before);
}

TEST_F(CaptureFarm, NoMachineThatAnswersFailsBeforeRendering) {
  fs::path dir = scratch("all-down");
  const std::set<std::string> before = farmLeftovers();
  loginFile(dir, {login("127.0.0.1", deadPort_), login("localhost", deadPort_)});
  Outcome farmed = farm(dir, {"--hosts", "logins", "--segments", "2", "--size", "64x36", "--fps",
                              "2", "--from", "20", "--to", "21.5", "--audio", kMusic, "--out",
                              "demo.mp4"});
  // Exit status 1 here, while the argument test gets 2 for malformed arguments.
  EXPECT_EQ(farmed.status, 1) << farmed.err;
  for (const char* host : {"127.0.0.1", "localhost"})
    EXPECT_NE(farmed.err.find("login \"" + login(host, deadPort_) + "\" does not answer"),
              std::string::npos)
        << farmed.err;
  EXPECT_NE(farmed.err.find("capture-farm: no machine in " + (dir / "logins").string() +
                            " answers; nothing rendered"),
            std::string::npos)
      << farmed.err;
  // Nothing was rendered, so the folder holds only the login file.
  EXPECT_EQ(listing(dir), std::set<std::string>{"logins"});
  EXPECT_EQ(farmLeftovers(), before);
}

TEST_F(CaptureFarm, ASegmentThatFailsOnALoginIsRenderedOnAnotherAndTheLoginNamed) {
  fs::path dir = scratch("fails-once");
  loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  // CAPTURE_BINARY points at the wrapper rather than the real tool; with true, the assertions
  // expect segment 001 to fail once with exit status 3 and the run to succeed anyway.
  const fs::path wrapper = failingCapture(dir, kCapture, true);
  Outcome farmed = run({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size",
                        "64x36", "--fps", "2", "--from", "20", "--to", "21.5", "--no-audio",
                        "--out", "demo.mp4"},
                       dir, {{"CAPTURE_BINARY", wrapper.string()}});
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  EXPECT_NE(farmed.err.find("capture-farm: segment 001 failed on login \""), std::string::npos)
      << farmed.err;
  EXPECT_NE(farmed.err.find("\": the capture tool failed (exit status 3)"), std::string::npos)
      << farmed.err;
  // --no-audio: the result has a video stream only.
  EXPECT_EQ(streams(dir / "demo.mp4"), "video,1.500000\n");
}

TEST_F(CaptureFarm, ASegmentThatFailsEverywhereFailsTheRun) {
  fs::path dir = scratch("fails-always");
  const std::set<std::string> before = farmLeftovers();
  loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  // With false, the assertions expect segment 001 to fail on both logins with exit status 3 and
  // the run to write nothing.
  const fs::path wrapper = failingCapture(dir, kCapture, false);
  Outcome farmed = run({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size",
                        "64x36", "--fps", "2", "--from", "20", "--to", "21.5", "--no-audio",
                        "--out", "demo.mp4"},
                       dir, {{"CAPTURE_BINARY", wrapper.string()}});
  EXPECT_EQ(farmed.status, 1) << farmed.err;
  EXPECT_NE(farmed.err.find("capture-farm: segment(s) 1 of 0 to 1 failed on every machine"),
            std::string::npos)
      << farmed.err;
  for (const char* host : {"127.0.0.1", "localhost"})
    EXPECT_NE(farmed.err.find("segment 001 failed on login \"" + login(host, port_) +
                              "\": the capture tool failed (exit status 3)"),
              std::string::npos)
        << farmed.err;
  EXPECT_NE(farmed.err.find("nothing written"), std::string::npos) << farmed.err;
  // The wrapper stays, because the test made it, not the run.
  EXPECT_EQ(listing(dir), (std::set<std::string>{"failing-capture", "logins"}));
  EXPECT_EQ(farmLeftovers(), before);
}

// A login written as a whole ssh command gets the same keep-alive and
// time-out limits as a plain host name; when its ssh dies mid-segment the
// login, not the capture tool, is blamed, and the segment goes to the other.
TEST_F(CaptureFarm, ALostLoginIsToldFromAFailingToolAndEveryLoginHasLimits) {
  fs::path dir = scratch("lost-login");
  loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  // Started in the background so the test can watch its processes: 10 to 12 s at 1000 fps is 2000
  // frames, 1000 per segment, long enough to catch both segments rendering.
  ChildProcess farm({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size", "64x36",
                     "--fps", "1000", "--from", "10", "--to", "12", "--no-audio", "--out",
                     "demo.mp4"},
                    dir, {{"CAPTURE_BINARY", kCapture}});
  // This run's renders: their ranges are its own (other farms may run here).
  auto renders = [] {
    // The first segment's frames 10000 to 10999 carry --to 10.999500000 and the second ends at the
    // run's --to 12; matching those strings keeps out renders of other farm runs on this machine.
    std::vector<std::string> ours;
    for (const std::string& p : farmProcesses())
      if (p.find("--to 10.999500000 ") != std::string::npos || p.find("--to 12 ") != std::string::npos)
        ours.push_back(p);
    return ours;
  };
  // The ssh clients that run segments, once both segments render.
  auto jobClients = [&renders] {
    // Empty until two renders work in parallel job folders; after that, it lists every ssh process
    // aimed at port_ except those running rsync, an nproc probe or an exec mkdir, which leaves the
    // clients that run segments.
    std::vector<std::pair<pid_t, std::string>> clients;
    int rendering = 0;
    for (const std::string& p : renders())
      if (p.find("/.parallel/tmp/") != std::string::npos && p.find(": ./capture ") != std::string::npos)
        ++rendering;
    if (rendering < 2) return clients;
    for (const std::string& n : listing("/proc")) {
      if (n.find_first_not_of("0123456789") != std::string::npos) continue;
      // comm holds the process name followed by a newline.
      if (readFile("/proc/" + n + "/comm") != "ssh\n") continue;
      std::string command = readFile("/proc/" + n + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find("-p " + std::to_string(port_)) == std::string::npos ||
          command.find("rsync") != std::string::npos || command.find(" nproc") != std::string::npos ||
          command.find("exec mkdir") != std::string::npos)
        continue;
      clients.emplace_back(std::stoi(n), command);
    }
    return clients;
  };
  // Waits up to 180 s and stops early if the farm ends first, so the assertion after it fails
  // instead of hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (jobClients().empty() && farm.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto clients = jobClients();
  ASSERT_FALSE(clients.empty());
  for (const auto& [pid, command] : clients)
    for (const char* limit : {"-o ConnectTimeout=20", "-o ServerAliveInterval=15",
                              "-o ServerAliveCountMax=4"})
      EXPECT_NE(command.find(limit), std::string::npos) << command;
  // SIGKILL drops one segment's ssh while its capture is still running at the other end, so the
  // farm has to blame the login and render the segment on the other login.
  kill(clients.front().first, SIGKILL);
  Outcome farmed = farm.finish(std::chrono::seconds(300));
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  EXPECT_NE(farmed.err.find("\": the ssh login ended before the capture tool did ("),
            std::string::npos)
      << farmed.err;
  // The tool itself did not fail, so that wording must not appear anywhere in the output.
  EXPECT_EQ(farmed.err.find("the capture tool failed"), std::string::npos) << farmed.err;
  // Messages name the login as the file writes it.
  EXPECT_TRUE(farmed.err.find("failed on login \"" + login("127.0.0.1", port_) + "\"") !=
                  std::string::npos ||
              farmed.err.find("failed on login \"" + login("localhost", port_) + "\"") !=
                  std::string::npos)
      << farmed.err;
  // After the rerun, 2000 frames at 1000 fps make 2 s of video.
  EXPECT_EQ(streams(dir / "demo.mp4"), "video,2.000000\n");
  // The render its lost login left ends (parallel's remote side stops it, or
  // it finishes).
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The render that the lost login left behind has 120 s to end, polled every 200 ms.
  while (!renders().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(renders(), std::vector<std::string>{});
}

// Ctrl-C (SIGINT to the whole process group, as a terminal sends it), once
// or twice in quick succession, and SIGTERM to the script alone, at several
// moments of a run over two ssh logins.
enum class Moment { Checking, JobFolderMade, Rendering };
struct Stop {
  const char* what;
  Moment moment;
  // 0 sends one SIGTERM to the script alone; any other count sends that many SIGINTs to its
  // process group, gapMs apart.
  int presses;  // 0: one SIGTERM to the script
  int gapMs;
};

// gtest prints a parameter by its name instead of its bytes.
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.what; }

class CaptureFarmStop : public CaptureFarm, public testing::WithParamInterface<Stop> {};

TEST_P(CaptureFarmStop, NothingOutlivesTheFarm) {
  const Stop& stop = GetParam();
  fs::path dir = scratch("stop");
  const std::set<std::string> before = farmLeftovers();
  // No farm process may run beforehand, so the empty check after the stop can only be about this
  // run.
  ASSERT_EQ(farmProcesses(), std::vector<std::string>{});
  loginFile(dir, {login("127.0.0.1", port_), login("localhost", port_)});
  // 10 to 20 s at 1000 fps keeps the renders busy long enough to be stopped at every moment.
  ChildProcess farm({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size", "64x36",
                     "--fps", "1000", "--from", "10", "--to", "20", "--audio", kMusic, "--out",
                     "demo.mp4"},
                    dir, {{"CAPTURE_BINARY", kCapture}});
  auto reached = [&] {
    switch (stop.moment) {
      // Reached as soon as the script starts; the 300 ms sleep below lets it get into its checks
      // before the signal arrives.
      case Moment::Checking:
        return true;
      // A job folder under .parallel/tmp that the snapshot taken before the run did not contain.
      case Moment::JobFolderMade:
        for (const std::string& f : farmLeftovers())
          if (!before.count(f) && f.find("/.parallel/tmp/") != std::string::npos) return true;
        return false;
      // A segment render already working inside a job folder.
      case Moment::Rendering:
        for (const std::string& p : farmProcesses())
          if (p.find("--out seg-") != std::string::npos && p.find("/.parallel/tmp/") != std::string::npos)
            return true;
        return false;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!reached() && farm.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Fails instead of signalling at the wrong moment when the farm ended first or 180 s passed.
  ASSERT_TRUE(reached());
  if (stop.moment == Moment::Checking) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (stop.presses == 0) {
    farm.signal(SIGTERM);
  } else {
    farm.signalGroup(SIGINT);
    for (int press = 1; press < stop.presses; ++press) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stop.gapMs));
      farm.signalGroup(SIGINT);
    }
  }
  Outcome farmed = farm.finish(std::chrono::seconds(180));
  // 128 plus the signal number: 143 for SIGTERM (15) and 130 for SIGINT (2).
  EXPECT_EQ(farmed.status, stop.presses == 0 ? 143 : 130) << farmed.err;
  EXPECT_EQ(farmProcesses(), std::vector<std::string>{});
  // Neither a partial video nor work files may be left, only the login file.
  EXPECT_EQ(listing(dir), std::set<std::string>{"logins"});
  EXPECT_EQ(farmLeftovers(), before);
}

// The two Rendering cases with two presses differ only in the gap, 20 ms against 500 ms, so the
// second Ctrl-C lands at different points after the first.
INSTANTIATE_TEST_SUITE_P(
    Moments, CaptureFarmStop,
    testing::Values(Stop{"CtrlCWhileChecking", Moment::Checking, 1, 0},
                    Stop{"CtrlCTwiceWhileChecking", Moment::Checking, 2, 20},
                    Stop{"CtrlCAsAJobStarts", Moment::JobFolderMade, 1, 0},
                    Stop{"CtrlCTwiceAsAJobStarts", Moment::JobFolderMade, 2, 20},
                    Stop{"CtrlCWhileRendering", Moment::Rendering, 1, 0},
                    Stop{"CtrlCTwiceQuicklyWhileRendering", Moment::Rendering, 2, 20},
                    Stop{"CtrlCTwiceWhileRendering", Moment::Rendering, 2, 500},
                    Stop{"TermWhileRendering", Moment::Rendering, 0, 0}),
    [](const testing::TestParamInfo<Stop>& param) { return std::string(param.param.what); });

// Killed outright, the script runs no cleanup of its own; its renders still
// end (parallel runs outside its process group, so a guard stops it).
TEST_F(CaptureFarm, KilledOutrightItsRendersStillEnd) {
  fs::path dir = scratch("killed");
  const std::set<std::string> before = farmLeftovers();
  // ":" is this machine itself, so the renders run here without ssh.
  loginFile(dir, {":"});
  ChildProcess farm({"/bin/bash", kFarm, "--hosts", "logins", "--segments", "2", "--size", "64x36",
                     "--fps", "1000", "--from", "10", "--to", "20", "--no-audio", "--out",
                     "demo.mp4"},
                    dir, {{"CAPTURE_BINARY", kCapture}});
  auto rendering = [] {
    for (const std::string& p : farmProcesses())
      if (p.find(": ./capture ") != std::string::npos) return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!rendering() && farm.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(rendering());
  // SIGKILL to the whole group cannot be trapped, so the script does no cleanup, and its status
  // must be 128 + 9 = 137.
  farm.signalGroup(SIGKILL);
  EXPECT_EQ(farm.finish(std::chrono::seconds(10)).status, 128 + SIGKILL);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The renders get 30 s to end, checked every 100 ms.
  while (!farmProcesses().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(farmProcesses(), std::vector<std::string>{});
  // Its scratch folder stays (nothing ran to remove it): removed here.
  for (const std::string& left : farmLeftovers())
    if (!before.count(left)) fs::remove_all(left);
}

// A login with more cores than --threads asks runs several segments at once,
// each capture with that many llvmpipe threads.
struct LoginSize {
  const char* what;
  int threads;
  int atOnce;    // of the login's 4 cores
  int segments;  // 0: the default, 3 per slot
};

void PrintTo(const LoginSize& size, std::ostream* out) { *out << size.what; }

class CaptureFarmLoginSize : public CaptureFarm, public testing::WithParamInterface<LoginSize> {};

TEST_P(CaptureFarmLoginSize, ALoginRunsAsManySegmentsAsItsCoresHold) {
  const LoginSize& size = GetParam();
  fs::path dir = scratch("login-size");
  const std::set<std::string> before = farmLeftovers();
  // The four-cores key makes nproc answer 4 for this login, so 4 / threads segments run at once: 2
  // with two threads, 4 with one.
  loginFile(dir, {login("127.0.0.1", port_, "four-cores")});
  const fs::path wrapper = testsupport::observingCapture(dir, kCapture, size.atOnce);
  // Twelve frames: enough for the default of 3 segments per slot.
  std::vector<std::string> args = {"/bin/bash", kFarm, "--hosts", "logins", "--threads",
                                   std::to_string(size.threads), "--size", "32x18", "--fps", "4",
                                   "--from", "20", "--to", "23", "--no-audio", "--out", "demo.mp4"};
  if (size.segments > 0) args.insert(args.end(), {"--segments", std::to_string(size.segments)});
  Outcome farmed = run(args, dir, {{"CAPTURE_BINARY", wrapper.string()}});
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  // Without --segments, the farm makes 3 per slot, so 3 × 2 = 6 in the two-thread case; the
  // one-thread case asks for 4.
  const int segments = size.segments > 0 ? size.segments : 3 * size.atOnce;
  // 20 to 23 s at 4 fps is frames 80 to 91, twelve of them, which makes 3 s of video.
  EXPECT_NE(farmed.err.find("12 frames (80 to 91) in " + std::to_string(segments) +
                            " segments on 1 machine(s), up to " + std::to_string(size.atOnce) +
                            " at once"),
            std::string::npos)
      << farmed.err;
  // The wrapper was made with atOnce, and expectSegmentsObserved receives the same expected counts
  // for this run.
  testsupport::expectSegmentsObserved(dir, segments, size.threads, size.atOnce);
  EXPECT_EQ(streams(dir / "demo.mp4"), "video,3.000000\n");
  EXPECT_EQ(farmLeftovers(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cores, CaptureFarmLoginSize,
    testing::Values(LoginSize{"TwoThreadsTwoAtOnce", 2, 2, 0},
                    LoginSize{"OneThreadFourAtOnce", 1, 4, 4}),
    [](const testing::TestParamInfo<LoginSize>& param) { return std::string(param.param.what); });

// Mistakes found before any machine is asked: no ssh needed.
TEST(CaptureFarmArguments, MistakesAreReportedBeforeAnythingRuns) {
  fs::path dir = scratch("arguments");
  // A single login, this machine, so no ssh is needed; empty holds only a comment and a blank
  // line.
  std::ofstream(dir / "logins") << ":\n";
  std::ofstream(dir / "empty") << "# nothing yet\n\n";
  // The FIFO serves as a file that is not regular, which the farm must refuse both as a login file
  // and as music.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  // A folder with a video name, which the farm must refuse to write over.
  fs::create_directory(dir / "folder.mp4");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 marks malformed arguments and 1 marks files or folders that do not fit; message is a
  // substring that the error output must contain.
  const Case cases[] = {
      {"no login file", {"--out", "x.mp4"}, 2, "--hosts or --slurm is required"},
      {"logins and Slurm", {"--hosts", "logins", "--slurm", "--out", "x.mp4"}, 2,
       "--hosts and --slurm exclude each other"},
      {"Slurm option with logins", {"--hosts", "logins", "--workdir", ".", "--out", "x.mp4"}, 2,
       "go with --slurm"},
      {"work folder missing", {"--slurm", "--workdir", "none", "--out", "x.mp4"}, 1,
       "the work folder none does not exist"},
      {"output a folder", {"--hosts", "logins", "--out", "folder.mp4"}, 1,
       "cannot write folder.mp4: it is a folder; nothing rendered"},
      // The capture tool's own check of the container comes first.
      {"container without H.264 and AAC", {"--hosts", "logins", "--audio", kMusic, "--out", "x.gif"}, 2,
       "cannot write H.264 video with AAC sound as a .gif file"},
      {"container that ffmpeg does not know", {"--hosts", "logins", "--no-audio", "--out", "x.xyz"},
       2, "as a .xyz file"},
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
      {"no threads", {"--hosts", "logins", "--threads", "0", "--out", "x.mp4"}, 2,
       "--threads takes a whole number from 1 to 32 (llvmpipe's most), not '0'"},
      {"more threads than llvmpipe starts", {"--hosts", "logins", "--threads", "33", "--out", "x.mp4"},
       2, "not '33'"},
      {"threads not a number", {"--hosts", "logins", "--threads", "2; rm", "--out", "x.mp4"}, 2,
       "not '2; rm'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = listing(dir);
    std::vector<std::string> args = {"/bin/bash", kFarm};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // 60 s is enough, since every case fails before anything renders.
    Outcome farmed = run(args, dir, {{"CAPTURE_BINARY", kCapture}}, std::chrono::seconds(60));
    EXPECT_EQ(farmed.status, c.status) << farmed.err;
    EXPECT_NE(farmed.err.find(c.message), std::string::npos) << farmed.err;
    // No mistake may leave anything new in dir, neither a partial output nor a work folder.
    EXPECT_EQ(listing(dir), before);
  }
}

}  // namespace
