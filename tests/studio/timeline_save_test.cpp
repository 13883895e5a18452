// Timeline edits driven through build/studio's script mode, saved, and
// compiled: the written file gives the tables the studio drew from, and a
// rebuilt capture tool draws the studio's frame bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "content_tables.h"
#include "scratch_folder.h"
#include "timeline_edit.h"
#include "timeline_source.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Outcome;
using testsupport::readFile;
using Environment = std::map<std::string, std::string>;

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("timeline-save-test"));

const Environment kHeadless = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};

// A grading change in shot 0 (its exposure curve is shared with two other
// channels), a camera move and an added key in shot 3.
const char* const kEdits =
    "setkey 0 uExposure 0 1 0.25\n"
    "setkey 0 uOrigin 0 0 -70.5\n"
    "addkey 3 uOrigin 1 20 3.5\n"
    "settangents 3 uOrigin 1 1 2 -1\n";

// The same edits on the model, as the studio makes them.
void applyEdits(studio::TimelineEdit& edit) {
  studio::CurvePlace p;
  std::string error;
  ASSERT_TRUE(edit.find(0, "uExposure", 0, p, error));
  studio::EditedKey k = edit.keys(p)[1];
  k.value = 0.25f;
  ASSERT_TRUE(edit.setKey(p, 1, k, error)) << error;
  ASSERT_TRUE(edit.find(0, "uOrigin", 0, p, error));
  k = edit.keys(p)[0];
  k.value = -70.5f;
  ASSERT_TRUE(edit.setKey(p, 0, k, error)) << error;
  ASSERT_TRUE(edit.find(3, "uOrigin", 1, p, error));
  ASSERT_TRUE(edit.addKey(p, 20.0f, 3.5f, error)) << error;
  k = edit.keys(p)[1];
  k.inTangent = 2.0f;
  k.outTangent = -1.0f;
  ASSERT_TRUE(edit.setKey(p, 1, k, error)) << error;
}

// Prints the packed pool and channel rows as hexadecimal words.
const char* const kTablePrinter = R"cpp(
#include <cstdio>
#include <cstring>
#include "content_tables.h"
int main() {
  std::printf("pool %d\n", content::kCurvePoolSize);
  for (int i = 0; i < content::kCurvePoolSize; ++i) {
    unsigned bits;
    std::memcpy(&bits, &content::kCurvePool[i], 4);
    std::printf("%08x\n", bits);
  }
  const int* words = reinterpret_cast<const int*>(content::kChannelTable);
  for (int i = 0; i < content::kChannelRecordCount * content::kChannelRecordWords; ++i)
    std::printf("%d\n", words[i]);
}
)cpp";

std::string printedTables(const content::ContentTables& t) {
  std::string out = "pool " + std::to_string(t.curvePoolSize) + "\n";
  char word[16];
  for (int i = 0; i < t.curvePoolSize; ++i) {
    std::snprintf(word, sizeof word, "%08x\n", std::bit_cast<uint32_t>(t.curvePool[i]));
    out += word;
  }
  const auto* words = reinterpret_cast<const int32_t*>(t.channels);
  for (int i = 0; i < t.channelRecordCount * content::kChannelRecordWords; ++i)
    out += std::to_string(words[i]) + "\n";
  return out;
}

Outcome run(const fs::path& dir, const std::vector<std::string>& argv, const Environment& env,
            int seconds) {
  return testsupport::runProgram(argv, dir, env, std::chrono::seconds(seconds));
}

}  // namespace

// The studio's save, compiled on its own, holds exactly the tables of the
// same edits made on the model (and the text the model writes for them).
TEST(TimelineRoundTrip, SavedFileCompilesToTheEditedTables) {
  const fs::path dir = testsupport::scratchFolder("timeline-save-test", "compiled");
  std::ofstream(dir / "script.txt") << kEdits << "save\n";
  const Outcome studio = run(dir,
                             {STUDIO_BINARY, "--size", "32x18", "--window", "640x360", "--timeline",
                              (dir / "timeline_data.cpp").string(), "--script", "script.txt"},
                             kHeadless, 300);
  ASSERT_EQ(studio.status, 0) << studio.err << studio.out;

  studio::TimelineEdit edit(content::shippedContent());
  applyEdits(edit);
  EXPECT_EQ(readFile(dir / "timeline_data.cpp"), studio::timelineSourceText(edit.timeline()));

  std::ofstream(dir / "print_tables.cpp") << kTablePrinter;
  const Outcome compiled =
      run(dir,
          {CXX_COMPILER, "-std=c++20", "-I", SOURCE_DIR "/content", "-I", SOURCE_DIR "/shaders",
           "-I", SHADERS_BINARY_DIR, "timeline_data.cpp", "print_tables.cpp", "-o", "print_tables"},
          {}, 300);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  const Outcome printed = run(dir, {(dir / "print_tables").string()}, {}, 30);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, printedTables(*edit.snapshot()));
  EXPECT_NE(printed.out, printedTables(content::shippedContent()));
}

// Edit, save, rebuild a copy of the source tree: its capture tool draws what
// the studio showed after the edits, and not what the shipped one draws.
TEST(TimelineRoundTrip, RebuiltCaptureDrawsTheStudiosFrame) {
  const fs::path root = testsupport::scratchFolder("timeline-save-test", "rebuild");
  const fs::path source = root / "source";
  fs::create_directories(source);
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("build", 0) == 0 || name[0] == '.' || name == "tests" || name == "docs") continue;
    fs::copy(entry.path(), source / name, fs::copy_options::recursive);
  }
  const std::vector<double> times = {10.0, 95.0};  // shot 0, shot 3
  std::string script = kEdits;
  for (size_t i = 0; i < times.size(); ++i)
    script += "seek " + std::to_string(times[i]) + "\ndump studio" + std::to_string(i) + ".png\n";
  std::ofstream(root / "script.txt") << script << "save\n";
  const Outcome studio =
      run(root,
          {STUDIO_BINARY, "--size", "96x54", "--window", "900x600", "--timeline",
           (source / "content" / "timeline_data.cpp").string(), "--script", "script.txt"},
          kHeadless, 300);
  ASSERT_EQ(studio.status, 0) << studio.err << studio.out;

  // ccache, when there is one, keeps the rebuild short.
  std::vector<std::string> configure = {CMAKE_COMMAND, "-S", source.string(), "-B",
                                        (source / "build").string(), "-DDEMO_TESTS=OFF"};
  const std::string ccache = testsupport::findProgram("ccache");
  if (!ccache.empty()) {
    configure.push_back("-DCMAKE_CXX_COMPILER_LAUNCHER=" + ccache);
    configure.push_back("-DCMAKE_C_COMPILER_LAUNCHER=" + ccache);
  }
  const Environment buildEnv = {{"CCACHE_BASEDIR", root.string()}};
  const Outcome configured = run(root, configure, buildEnv, 300);
  ASSERT_EQ(configured.status, 0) << configured.err << configured.out;
  const Outcome built = run(root,
                            {CMAKE_COMMAND, "--build", (source / "build").string(), "--target",
                             "capture", "-j2"},
                            buildEnv, 1500);
  ASSERT_EQ(built.status, 0) << built.err << built.out;

  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE("at " + std::to_string(times[i]));
    const std::string at = std::to_string(times[i]);
    const std::string n = std::to_string(i);
    const Outcome rebuilt = run(root,
                                {(source / "build" / "capture").string(), "--size", "96x54", "--at",
                                 at, "--out", "rebuilt" + n + ".png"},
                                {}, 120);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    const Outcome shipped =
        run(root, {CAPTURE_BINARY, "--size", "96x54", "--at", at, "--out", "shipped" + n + ".png"},
            {}, 120);
    ASSERT_EQ(shipped.status, 0) << shipped.err;
    const std::string studioFrame = readFile(root / ("studio" + n + ".png"));
    ASSERT_FALSE(studioFrame.empty());
    EXPECT_TRUE(studioFrame == readFile(root / ("rebuilt" + n + ".png")))
        << "the rebuilt capture differs from the studio's frame";
    EXPECT_FALSE(studioFrame == readFile(root / ("shipped" + n + ".png")))
        << "the edits did not change the frame";
  }
}
