// Reference pictures of the whole demo at 160x90: one frame in every shot, the
// white fade-in and the black end, plus samples of the two textures made at
// load and of one G-buffer attachment. Any change to what a pixel shows (a
// constant, a formula, a pass's inputs) fails here.
//
// Regenerate only for a deliberate change of the picture, named in the commit:
//   scripts/regenerate-golden.sh
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content_tables.h"
#include "golden_data.h"
#include "png_writer.h"
#include "runtime.h"

namespace {

using golden::dataPath;
using golden::kHeight;
using golden::kWidth;
using golden::readFloats;
using golden::readPng;

bool regenerating() {
  const char* value = std::getenv("DEMO_GOLDEN_WRITE");
  return value && std::strcmp(value, "1") == 0;
}

bool runningInCi() {
  const char* value = std::getenv("CI");
  return value && std::strcmp(value, "true") == 0;
}

void writeFloats(const std::string& path, const std::vector<float>& values) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(values.data(), sizeof(float), values.size(), file), values.size());
  std::fclose(file);
}

class Golden : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    loaded_ = render::startOffscreen(kWidth, kHeight, "golden", error);
    if (!loaded_) loadError_ = error;
  }

  // A machine without OpenGL may skip; CI has one, so there a missing
  // context is a failure rather than a quiet pass.
  void SetUp() override {
    if (loaded_) return;
    if (runningInCi()) FAIL() << "no OpenGL in CI: " << loadError_;
    GTEST_SKIP() << "no OpenGL: " << loadError_;
  }

  // The picture after drawing the frame at t.
  static std::vector<uint8_t> frameAt(float t) {
    EXPECT_GE(render::drawFrame(render::FrameRequest::at(t)).shot, 0);
    std::vector<uint8_t> rgba;
    render::readBack(content::shippedContent(), 0, 0, kWidth, kHeight, rgba);
    return rgba;
  }

  static bool loaded_;
  static std::string loadError_;
};

bool Golden::loaded_ = false;
std::string Golden::loadError_;

// Rounding differences between builds may flip a channel by one step in a
// few pixels; a changed constant moves many pixels or moves them further.
TEST_F(Golden, FramesMatchTheReferencePictures) {
  for (const golden::FrameCase& c : golden::kFrames) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> got = frameAt(c.time);
    const std::string path = dataPath(std::string(c.name) + ".png");
    if (regenerating()) {
      std::string error;
      ASSERT_TRUE(capture::writePng(path, kWidth, kHeight, got.data(), error)) << error;
      continue;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(readPng(path, w, h, want)) << "cannot read " << path;
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    const golden::Difference d = golden::compare(got, want);
    EXPECT_GE(d.psnr, 60.0) << d.differing << " channel values differ, largest by " << d.largest;
    EXPECT_LE(d.largest, 2);
  }
}

// The reference pictures are what the frames are compared with: they must
// show what their names say.
TEST_F(Golden, ReferenceFadesAreWhiteAndBlack) {
  if (regenerating()) GTEST_SKIP();
  int w = 0, h = 0;
  std::vector<uint8_t> start, end;
  ASSERT_TRUE(readPng(dataPath("fade_in_0.5s.png"), w, h, start));
  ASSERT_TRUE(readPng(dataPath("end_127.9s.png"), w, h, end));
  double startMean = 0, endMean = 0;
  for (size_t i = 0; i < start.size(); ++i) {
    if (i % 4 == 3) continue;
    startMean += start[i];
    endMean += end[i];
  }
  startMean /= double(w) * h * 3;
  endMean /= double(w) * h * 3;
  EXPECT_GT(startMean, 200.0);
  EXPECT_LT(endMean, 30.0);
}

// Float data: the same values within float rounding, relative to the
// largest magnitude in the sample set.
TEST_F(Golden, TexturesMatchTheReferenceSamples) {
  const golden::TextureCase cases[] = {
      golden::kLoadTimeTextures[0],
      golden::kLoadTimeTextures[1],
      // G-buffer colour and ray distance of the scene pass, before the image
      // chain reuses the target.
      {"gbuffer0_shot1_36s", 3, 0, 5, 36.0f},
  };
  for (const golden::TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.time >= 0.0f) {
      render::FrameRequest upToTheScene = render::FrameRequest::at(c.time);
      upToTheScene.lastPass = content::pass::GBuffer;
      ASSERT_EQ(render::drawFrame(upToTheScene).lastPassDrawn, content::pass::GBuffer);
    }
    const std::vector<float> got = golden::textureSamples(c.target, c.attachment, c.step);
    const std::string path = dataPath(std::string(c.name) + ".f32");
    if (regenerating()) {
      writeFloats(path, got);
      continue;
    }
    std::vector<float> want;
    ASSERT_TRUE(readFloats(path, want)) << "cannot read " << path;
    ASSERT_EQ(got.size(), want.size());
    float scale = 0.0f;
    for (float v : want)
      if (std::isfinite(v)) scale = std::max(scale, std::fabs(v));
    int bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const bool same = got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])) ||
                        std::fabs(got[i] - want[i]) <= 1e-5f * scale;
      if (!same && ++bad <= 5)
        ADD_FAILURE() << "sample " << i << ": " << got[i] << " instead of " << want[i];
    }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
