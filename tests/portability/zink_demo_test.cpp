// The whole demo on a second OpenGL, Mesa's zink (see zink_driver.h), against
// the reference pictures drawn on llvmpipe. Another driver compiles the
// shaders differently and rounds floats differently, so frames may differ in
// their last bits; they must not differ in what they show. Then the tools a
// user runs: the capture tool's check of the whole timeline, and the studio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "content_tables.h"
#include "gl.h"
#include "golden_data.h"
#include "png_reading.h"
#include "runtime.h"
#include "scratch_folder.h"
#include "zink_driver.h"

namespace fs = std::filesystem;

namespace {

// 40 dB: one hundredth of the full range, in amplitude.
constexpr double kLeastDecibels = 40.0;

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("zink-demo-test"));

class OnZink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loaded_ = render::startOffscreen(golden::kWidth, golden::kHeight, "zink", error_);
    if (loaded_) error_ = testsupport::wrongDriver(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  }
  void SetUp() override { ASSERT_TRUE(loaded_ && error_.empty()) << error_; }

  static bool loaded_;
  static std::string error_;
};
bool OnZink::loaded_ = false;
std::string OnZink::error_;

// Mean, standard deviation and range per channel of RGBA values.
struct ChannelStatistics {
  double mean[4] = {}, spread[4] = {}, low[4] = {}, high[4] = {};
};

template <typename T>
ChannelStatistics statistics(const std::vector<T>& rgba) {
  ChannelStatistics s;
  const size_t n = rgba.size() / 4;
  for (int c = 0; c < 4; ++c) {
    double sum = 0, squares = 0;
    s.low[c] = s.high[c] = double(rgba[c]);
    for (size_t i = 0; i < n; ++i) {
      const double v = double(rgba[i * 4 + c]);
      sum += v;
      squares += v * v;
      s.low[c] = std::min(s.low[c], v);
      s.high[c] = std::max(s.high[c], v);
    }
    s.mean[c] = sum / double(n);
    s.spread[c] = std::sqrt(std::max(0.0, squares / double(n) - s.mean[c] * s.mean[c]));
  }
  return s;
}

// How far a statistic may move: 40 dB below the full range.
double allowedShift(double range) { return range * std::pow(10.0, -kLeastDecibels / 20.0); }

// Pixel for pixel, and as a whole: the level and contrast of each colour.
TEST_F(OnZink, FramesShowWhatTheReferencePicturesShow) {
  for (const golden::FrameCase& c : golden::kFrames) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(render::drawFrame(render::FrameRequest::at(c.time)).shot, 0);
    std::vector<uint8_t> got;
    render::readBack(content::shippedContent(), 0, 0, golden::kWidth, golden::kHeight, got);
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    const std::string path = golden::dataPath(std::string(c.name) + ".png");
    ASSERT_TRUE(golden::readPng(path, w, h, want)) << "cannot read " << path;
    ASSERT_EQ(got.size(), want.size());
    const golden::Difference d = golden::compare(got, want);
    std::printf("%-14s %5.1f dB against llvmpipe\n", c.name, d.psnr);
    // The tulip field at 60 s is the exception: its stalks are a pixel wide
    // at 160x90 and its normals come from differences of the field a hair
    // apart at coordinates near 100, so the last bit of any float moves
    // pixels. On llvmpipe itself, the frame one float step of time later is
    // 33 dB away; zink's rounding gives 28 dB. A driver that reads the wrong
    // texel or loses a pass gives 10 dB or less.
    const double least = c.time == 60.0f ? 25.0 : kLeastDecibels;
    EXPECT_GE(d.psnr, least) << d.differing << " channel values differ, largest by " << d.largest;
    const ChannelStatistics z = statistics(got), l = statistics(want);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_LE(std::fabs(z.mean[ch] - l.mean[ch]), allowedShift(255.0)) << "channel " << ch;
      EXPECT_LE(std::fabs(z.spread[ch] - l.spread[ch]), allowedShift(255.0)) << "channel " << ch;
    }
  }
}

// The textures made at load come from hash noise that takes fract() of large
// products, so single texels differ between drivers by up to a quarter of
// their range; the texture as a whole must keep its level and its contrast.
TEST_F(OnZink, LoadTimeTexturesKeepTheirMeanAndSpread) {
  for (const golden::TextureCase& c : golden::kLoadTimeTextures) {
    SCOPED_TRACE(c.name);
    const std::vector<float> got = golden::textureSamples(c.target, c.attachment, c.step);
    std::vector<float> want;
    const std::string path = golden::dataPath(std::string(c.name) + ".f32");
    ASSERT_TRUE(golden::readFloats(path, want)) << "cannot read " << path;
    ASSERT_EQ(got.size(), want.size());
    for (float v : got) ASSERT_TRUE(std::isfinite(v));
    const ChannelStatistics z = statistics(got), l = statistics(want);
    for (int ch = 0; ch < 4; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const double range = l.high[ch] - l.low[ch];
      ASSERT_GT(range, 0.0);
      const double meanOff = std::fabs(z.mean[ch] - l.mean[ch]);
      const double spreadOff = std::fabs(z.spread[ch] - l.spread[ch]);
      std::printf("%-12s channel %d: mean %.4f (llvmpipe %.4f), spread %.4f (llvmpipe %.4f)\n",
                  c.name, ch, z.mean[ch], l.mean[ch], z.spread[ch], l.spread[ch]);
      EXPECT_LE(meanOff, allowedShift(range));
      EXPECT_LE(spreadOff, allowedShift(range));
    }
  }
}

// A user's check of the shaders on their own driver: every pass of the whole
// timeline at 2 frames a second, free of NaN and infinity.
TEST(ZinkTools, CaptureCheckFindsNoNonFiniteValueOverTheTimeline) {
  const fs::path dir = testsupport::scratchFolder("zink-demo-test", "check");
  const testsupport::Outcome out = testsupport::runProgram(
      {CAPTURE_BINARY, "--check", "--size", "320x180", "--fps", "2"}, dir,
      testsupport::driverLoadLogging(), std::chrono::seconds(1700));
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_EQ(testsupport::wrongDriverInLog(out.err), "");
  EXPECT_NE(out.err.find("capture: 0 passes and times with non-finite values"), std::string::npos)
      << out.out << out.err;
}

// The studio starts, draws a frame in a shot and writes what it shows.
TEST(ZinkTools, StudioStartsAndShowsTheDemo) {
  const fs::path dir = testsupport::scratchFolder("zink-demo-test", "studio");
  std::ofstream(dir / "script.txt") << "seek 36\nredraw\ndump view.png\nquit\n";
  std::map<std::string, std::string> environment = testsupport::driverLoadLogging();
  environment["SDL_VIDEODRIVER"] = "offscreen";
  environment["SDL_AUDIODRIVER"] = "dummy";
  const testsupport::Outcome out = testsupport::runProgram(
      {STUDIO_BINARY, "--size", "160x90", "--window", "800x450", "--script", "script.txt"}, dir,
      environment, std::chrono::seconds(600));
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_EQ(testsupport::wrongDriverInLog(out.err), "");
  const testsupport::Picture view = testsupport::readPng(dir / "view.png");
  ASSERT_TRUE(view.valid()) << out.out << out.err;
  double sum = 0, squares = 0;
  for (uint8_t v : view.rgb) {
    sum += v;
    squares += double(v) * v;
  }
  const double n = double(view.rgb.size());
  const double mean = sum / n;
  const double spread = std::sqrt(squares / n - mean * mean);
  // Not a flat colour: the landscape has sky, ground and the mill.
  EXPECT_GT(spread, 20.0) << "mean " << mean;
}

}  // namespace
