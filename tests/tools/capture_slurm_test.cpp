// Runs scripts/capture-farm.sh --slurm against a real one-node Slurm cluster
// that the test starts on loopback in a scratch folder (munged, slurmctld,
// slurmd) and stops completely afterwards, jobs first.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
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
using testsupport::runProgram;

namespace {

// The script, cluster helper, capture binary and music file paths come from preprocessor
// definitions, so the test runs whatever the build points these at.
const std::string kFarm = FARM_SCRIPT;
const std::string kCluster = SLURM_CLUSTER_SCRIPT;
const std::string kCapture = CAPTURE_BINARY;
const std::string kMusic = MUSIC_FILE;
const char kPrefix[] = "capture-slurm-test";

// Registered during static initialisation; gtest takes ownership of the environment and runs its
// hooks around the whole program. The constant exists only to hold that registration.
testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup(kPrefix));

fs::path scratch(const std::string& name) { return testsupport::scratchFolder(kPrefix, name); }

// Processes working anywhere under this test's scratch folders: the tasks
// run in the farm's work folder there.
std::vector<std::string> processesUnder(const fs::path& root) {
  // Scans every numeric /proc entry and keeps those whose working folder starts with root, e.g.
  // "4711 in <root>/.capture-farm.x".
  std::vector<std::string> found;
  for (const std::string& n : listing("/proc")) {
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can exit or be unreadable between listing and reading its cwd link; the error code
    // makes such entries drop out instead of throwing.
    std::error_code error;
    const std::string cwd = fs::read_symlink("/proc/" + n + "/cwd", error).string();
    if (!error && cwd.rfind(root.string(), 0) == 0) found.push_back(n + " in " + cwd);
  }
  return found;
}

// One cluster serves every test of this suite; its folder and any start problem live in static
// members that SetUp reads before each test.
class CaptureSlurm : public testing::Test {
 protected:
  // startCluster records problems instead of asserting, because suite hooks cannot fail or skip a
  // test; SetUp reports them per test.
  static void SetUpTestSuite() { startCluster(0); }
  static void TearDownTestSuite() { stopCluster(); }

  // Starts the cluster with a node of `cpus` processors (0: this machine's).
  static void startCluster(int cpus) {
    // Both are cleared so that a restart by the node-size suite does not inherit an earlier case's
    // skip or failure.
    skipReason_.clear();
    failure_.clear();
    // Without root the whole suite is skipped, not failed.
    if (geteuid() != 0) {
      skipReason_ = "the one-node cluster runs its daemons as root: run the test as root";
      return;
    }
    // A missing Slurm or munge program is a failure, not a skip, and names the setup step that
    // installs it.
    for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel"})
      if (testsupport::findProgram(program).empty()) {
        failure_ = std::string(program) +
                   " is missing (scripts/setup.sh test installs munge, slurmctld, slurmd and "
                   "slurm-client)";
        return;
      }
    cluster_ = testsupport::scratchRoot(kPrefix) / "cluster";
    fs::create_directories(cluster_.parent_path());
    // The controller and node ports are drawn separately and redrawn until they differ.
    const int controller = testsupport::freePort();
    int node = testsupport::freePort();
    while (node == controller) node = testsupport::freePort();
    std::vector<std::string> up = {"/bin/bash", kCluster, "up", cluster_.string(),
                                   std::to_string(controller), std::to_string(node)};
    // The CPU count is passed only when positive; 0 leaves it to the helper.
    if (cpus > 0) up.push_back(std::to_string(cpus));
    Outcome started = runProgram(up, cluster_.parent_path(), {}, std::chrono::seconds(60));
    if (started.status != 0) failure_ = "the Slurm cluster did not start: " + started.err;
  }

  static void stopCluster() {
    // An empty path means the cluster was never set up or is already down, so a second call does
    // nothing.
    if (cluster_.empty()) return;
    runProgram({"/bin/bash", kCluster, "down", cluster_.string()}, cluster_.parent_path(), {},
               std::chrono::seconds(120));
    cluster_.clear();
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // SLURM_CONF points the Slurm client commands at this scratch cluster. CAPTURE_BINARY chooses
  // the capture the tasks run: the real one by default, or a wrapper in the failure and node-size
  // tests.
  static std::map<std::string, std::string> env(const std::string& capture = kCapture) {
    return {{"CAPTURE_BINARY", capture}, {"SLURM_CONF", (cluster_ / "slurm.conf").string()}};
  }

  static std::vector<std::string> farmCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/bash", kFarm, "--slurm"});
    return args;
  }

  // The jobs the controller still has pending or running.
  static std::string queue() {
    // Has no header (-h), one "id state name" line per job, and an empty string when nothing is
    // queued, which the tests compare against "".
    return runProgram({testsupport::findProgram("squeue"), "-h", "-o", "%i %T %j"},
                      cluster_.parent_path(), env(), std::chrono::seconds(30))
        .out;
  }

  // The id of a running job (an array task's, as 12_1).
  static std::string firstRunning() {
    const std::string jobs = queue();
    // For "12_0 PENDING a\n12_1 RUNNING a\n" this finds " RUNNING" on line two and backs up to the
    // newline before it. The id between them, "12_1", is returned. It gives "" when nothing runs.
    const size_t at = jobs.find(" RUNNING");
    if (at == std::string::npos) return "";
    const size_t start = jobs.rfind('\n', at);
    return jobs.substr(start == std::string::npos ? 0 : start + 1,
                       at - (start == std::string::npos ? 0 : start + 1));
  }

  // Three frames in two segments, rendered by the given capture binary.
  static Outcome farmThreeFrames(const fs::path& dir, const fs::path& capture) {
    return runProgram(farmCommand({"--segments", "2", "--size", "64x36", "--fps", "2", "--from",
                                   "20", "--to", "21.5", "--no-audio", "--out", "demo.mp4"}),
                      dir, env(capture.string()), std::chrono::seconds(300));
  }

  // Static and inline, so the fixture and the node-size subclass share one cluster path and one
  // status.
  static inline fs::path cluster_;
  static inline std::string skipReason_, failure_;
};

TEST_F(CaptureSlurm, JoinedVideoEqualsASingleCaptureFrameForFrame) {
  fs::path dir = scratch("joined");
  fs::create_directory(dir / "shared");
  // Nine frames at 4 fps, in segments of 3.
  const std::vector<std::string> range = {"--size", "64x36", "--fps", "4", "--from", "10",
                                          "--to", "12.1", "--lossless", "--audio", kMusic};
  // The output name has a space, and the work folder is named, so the farm must quote paths and
  // empty "shared" afterwards.
  std::vector<std::string> args = {"--segments", "3", "--workdir", "shared", "--out", "farm video.mp4"};
  args.insert(args.end(), range.begin(), range.end());
  Outcome farmed = runProgram(farmCommand(args), dir, env(), std::chrono::seconds(300));
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  // 10 s at 4 fps is frame 40. 12.1 s is 48.4, so frames 40 to 48 are the nine split into three
  // segments.
  EXPECT_NE(farmed.err.find("9 frames (40 to 48) in 3 segments: job array"), std::string::npos)
      << farmed.err;
  EXPECT_NE(farmed.err.find("segments: 3 done, 0 running, 0 pending"), std::string::npos)
      << farmed.err;
  // The work folder is emptied again; nothing is left queued.
  EXPECT_EQ(listing(dir), (std::set<std::string>{"farm video.mp4", "shared"}));
  EXPECT_EQ(listing(dir / "shared"), std::set<std::string>{});
  EXPECT_EQ(queue(), "");

  // The same range rendered in one process is the reference the joined video must equal frame for
  // frame.
  std::vector<std::string> single = {kCapture, "--out", "single.mp4"};
  single.insert(single.end(), range.begin(), range.end());
  Outcome whole = runProgram(single, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string joined = testsupport::framesOf(dir / "farm video.mp4");
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 9) << joined;
  EXPECT_EQ(joined, testsupport::framesOf(dir / "single.mp4"));
  // Nine frames at 4 fps make 2.25 s, and the audio must be trimmed to the same length.
  EXPECT_EQ(testsupport::streams(dir / "farm video.mp4"), "video,2.250000\naudio,2.250000\n");
  EXPECT_TRUE(testsupport::indexBeforeData(dir / "farm video.mp4"));
}

// The join depends on each task: when a failed task's retry succeeds, the
// join runs all the same.
TEST_F(CaptureSlurm, ATaskThatFailsOnceIsRetriedAndTheRunSucceeds) {
  fs::path dir = scratch("retried");
  // With true the wrapper's task fails once and then succeeds, as the expected retry message
  // shows. The next test passes false, and there it fails again.
  const fs::path wrapper = testsupport::failingCapture(dir, kCapture, true);
  Outcome farmed = farmThreeFrames(dir, wrapper);
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  EXPECT_NE(farmed.err.find("segment 001 failed on node node0 (FAILED); submitting it once more"),
            std::string::npos)
      << farmed.err;
  EXPECT_NE(farmed.err.find("    capture: injected failure"), std::string::npos) << farmed.err;
  // Three frames at 2 fps is 1.5 s, so the retried segment is in the joined video.
  EXPECT_EQ(testsupport::streams(dir / "demo.mp4"), "video,1.500000\n");
  EXPECT_EQ(listing(dir), (std::set<std::string>{"demo.mp4", "failed", "failing-capture"}));
  EXPECT_EQ(queue(), "");
}

TEST_F(CaptureSlurm, ATaskThatAlwaysFailsFailsTheRunWithNoVideo) {
  fs::path dir = scratch("failing");
  const fs::path wrapper = testsupport::failingCapture(dir, kCapture, false);
  Outcome farmed = farmThreeFrames(dir, wrapper);
  // A second failure of one segment ends the run with status 1. Only the wrapper stays in the
  // folder: no video and no work folder.
  EXPECT_EQ(farmed.status, 1) << farmed.err;
  EXPECT_NE(farmed.err.find("segment 001 failed again on node node0 (FAILED)"), std::string::npos)
      << farmed.err;
  EXPECT_NE(farmed.err.find("capture-farm: segment 001 failed twice; nothing written"),
            std::string::npos)
      << farmed.err;
  EXPECT_EQ(listing(dir), std::set<std::string>{"failing-capture"});
  EXPECT_EQ(queue(), "");
  // No capture may be left running in a work folder under dir after the failed run.
  EXPECT_EQ(processesUnder(dir), std::vector<std::string>{});
}

TEST_F(CaptureSlurm, CtrlCCancelsTheJobsAndLeavesNothing) {
  fs::path dir = scratch("interrupted");
  // 1000 fps over 10 s is 10000 frames, so tasks are still rendering when the signal comes.
  ChildProcess farm(farmCommand({"--segments", "2", "--size", "64x36", "--fps", "1000", "--from",
                                 "10", "--to", "20", "--no-audio", "--out", "demo.mp4"}),
                    dir, env());
  // Once a task renders, Ctrl-C at the terminal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The loop also stops if the farm exits early, so a farm that failed at once cannot keep it
  // polling until the deadline.
  while (queue().find("RUNNING") == std::string::npos && farm.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(queue().find("RUNNING"), std::string::npos);
  // Sent to the whole process group, as a terminal's Ctrl-C reaches the script and its children
  // alike. 130 is 128 + SIGINT.
  farm.signalGroup(SIGINT);
  Outcome farmed = farm.finish(std::chrono::seconds(120));
  EXPECT_EQ(farmed.status, 130) << farmed.err;
  EXPECT_EQ(queue(), "");
  EXPECT_EQ(processesUnder(dir), std::vector<std::string>{});
  EXPECT_EQ(listing(dir), std::set<std::string>{});
}

// What happens around a run while its tasks render: a user's scancel, the
// work folder removed, the controller gone silent, the script killed
// outright. Each ends the run with a sentence (or, killed, through its
// guard), and no job, process or scratch file outlives it.
TEST_F(CaptureSlurm, EventsAroundARunEndItAndLeaveNothing) {
  struct Case {
    const char* what;
    // The case lambdas capture nothing, so they convert to plain function pointers. They reach the
    // cluster only through the static members.
    void (*act)(const fs::path& dir, ChildProcess& farm);
    int status;
    std::vector<const char*> err;
  };
  const std::vector<Case> cases = {
      {"a task cancelled by its user",
       [](const fs::path&, ChildProcess&) {
         runProgram({testsupport::findProgram("scancel"), firstRunning()}, cluster_.parent_path(),
                    env(), std::chrono::seconds(30));
       },
       1, {"was cancelled (scancel); the run stops; nothing written"}},
      {"the work folder removed",
       [](const fs::path& dir, ChildProcess&) {
         // Only the farm's own work folders, those named ".capture-farm." at the start, are
         // removed.
         for (const std::string& name : listing(dir))
           if (name.rfind(".capture-farm.", 0) == 0) fs::remove_all(dir / name);
       },
       1, {"was removed while the jobs ran; nothing written"}},
      {"the controller silent",
       [](const fs::path&, ChildProcess& farm) {
         const pid_t controller = std::stoi(testsupport::readFile(cluster_ / "run" / "slurmctld.pid"));
         // SIGSTOP freezes the controller without killing it. SIGCONT must follow so later cases
         // and teardown find it answering. The 180 s loop bounds how long it stays frozen if the
         // farm never gives up.
         kill(controller, SIGSTOP);
         const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         while (farm.running() && std::chrono::steady_clock::now() < limit)
           std::this_thread::sleep_for(std::chrono::milliseconds(200));
         kill(controller, SIGCONT);
       },
       1, {"the Slurm controller has not answered for", "may still be queued"}},
      {"the script killed outright",
       [](const fs::path&, ChildProcess& farm) { farm.signal(SIGKILL); }, 128 + SIGKILL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch("events");
    ChildProcess farm(farmCommand({"--segments", "2", "--size", "64x36", "--fps", "1000", "--from",
                                   "10", "--to", "20", "--no-audio", "--out", "demo.mp4"}),
                      dir, [] {
                        auto e = env();
                        // Set to 15 for every case. The silent-controller case's expected message
                        // comes from the script's controller wait.
                        e["CAPTURE_FARM_CONTROLLER_WAIT"] = "15";
                        return e;
                      }());
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (queue().find("RUNNING") == std::string::npos && farm.running() &&
           std::chrono::steady_clock::now() < started)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(queue().find("RUNNING"), std::string::npos);
    c.act(dir, farm);
    Outcome farmed = farm.finish(std::chrono::seconds(240));
    EXPECT_EQ(farmed.status, c.status) << farmed.err;
    for (const char* text : c.err) EXPECT_NE(farmed.err.find(text), std::string::npos) << farmed.err;
    // The run's jobs end and its scratch goes, by the script or its guard;
    // what a silent controller kept is cancelled here.
    if (c.status != 128 + SIGKILL && !queue().empty())
      runProgram({testsupport::findProgram("scancel"), "--user=root"}, cluster_.parent_path(),
                 env(), std::chrono::seconds(30));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Cancellation and the guard's cleanup finish asynchronously, so this polls for up to 120 s
    // before asserting that all three are empty.
    while ((!queue().empty() || !listing(dir).empty() || !processesUnder(dir).empty()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(queue(), "");
    EXPECT_EQ(listing(dir), std::set<std::string>{});
    EXPECT_EQ(processesUnder(dir), std::vector<std::string>{});
    // Each case's folder is removed so the next case starts without this one's files.
    fs::remove_all(dir);
  }
}

// A node declared larger than this machine: each task asks for --threads
// CPUs and its capture runs that many llvmpipe threads, so that as many tasks
// run at once as the node has room for. Each case starts a cluster of its size.
struct NodeSize {
  const char* what;
  int cpus, threads;
  int atOnce;  // tasks the node holds at once
};

// Makes gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const NodeSize& size, std::ostream* out) { *out << size.what; }

class CaptureSlurmNodeSize : public CaptureSlurm, public testing::WithParamInterface<NodeSize> {
 protected:
  // Empty hooks hide the base's, so no shared cluster starts for this suite. SetUp starts one
  // sized to each parameter, and TearDown stops it.
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  void SetUp() override {
    startCluster(GetParam().cpus);
    // The cluster starts before the base SetUp, so its skip or failure check sees this start's
    // result.
    CaptureSlurm::SetUp();
  }
  void TearDown() override { stopCluster(); }
};

TEST_P(CaptureSlurmNodeSize, TasksFillTheNodeWithTheirThreads) {
  const NodeSize& size = GetParam();
  fs::path dir = scratch("node-size");
  const fs::path wrapper = testsupport::observingCapture(dir, kCapture, size.atOnce);
  // Twelve frames: enough for the default of 3 segments per slot.
  Outcome farmed = runProgram(
      farmCommand({"--threads", std::to_string(size.threads), "--size", "32x18", "--fps", "4",
                   "--from", "20", "--to", "23", "--no-audio", "--out", "demo.mp4"}),
      dir, env(wrapper.string()), std::chrono::seconds(300));
  ASSERT_EQ(farmed.status, 0) << farmed.err;
  // Three segments per slot: with 4 tasks at once that is 12 segments, one frame each.
  const int segments = 3 * size.atOnce;
  // 20 s at 4 fps is frame 80. 23 s is 92 and is not included, so frames 80 to 91 make twelve.
  EXPECT_NE(farmed.err.find("12 frames (80 to 91) in " + std::to_string(segments) + " segments"),
            std::string::npos)
      << farmed.err;
  testsupport::expectSegmentsObserved(dir, segments, size.threads, size.atOnce,
                                      "cpus=" + std::to_string(size.threads));
  // Twelve frames at 4 fps make 3 s.
  EXPECT_EQ(testsupport::streams(dir / "demo.mp4"), "video,3.000000\n");
  EXPECT_EQ(queue(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, CaptureSlurmNodeSize,
    testing::Values(NodeSize{"EightCpusTwoThreads", 8, 2, 4},
                    NodeSize{"ThirtyTwoCpusEightThreads", 32, 8, 4}),
    [](const testing::TestParamInfo<NodeSize>& param) { return std::string(param.param.what); });

}  // namespace
