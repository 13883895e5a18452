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
#include "png_writer.h"
#include "runtime.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;

bool regenerating() {
  const char* value = std::getenv("DEMO_GOLDEN_WRITE");
  return value && std::strcmp(value, "1") == 0;
}

bool runningInCi() {
  const char* value = std::getenv("CI");
  return value && std::strcmp(value, "true") == 0;
}

std::string dataPath(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name; }

// 8-bit RGB PNG into RGBA, bottom row first (as glReadPixels gives it).
bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  // A negative stride reads the bottom row first.
  const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  return png_image_finish_read(&image, nullptr, rgba.data(), stride, nullptr) != 0;
}

bool readFloats(const std::string& path, std::vector<float>& values) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  values.clear();
  float chunk[1024];
  size_t got = 0;
  while ((got = std::fread(chunk, sizeof(float), 1024, file)) > 0)
    values.insert(values.end(), chunk, chunk + got);
  std::fclose(file);
  return true;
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
    EXPECT_TRUE(render::drawFrame(kWidth, kHeight, t));
    std::vector<uint8_t> rgba;
    render::readBack(content::shippedContent(), 0, 0, kWidth, kHeight, rgba);
    return rgba;
  }

  // Every step-th texel of a target's attachment, in both directions.
  static std::vector<float> textureSamples(int target, int attachment, int step) {
    std::vector<float> all;
    const content::TargetSize size =
        render::readBack(content::shippedContent(), target, attachment, kWidth, kHeight, all);
    const int w = size.width, h = size.height;
    std::vector<float> picked;
    for (int y = 0; y < h; y += step)
      for (int x = 0; x < w; x += step)
        for (int c = 0; c < 4; ++c) picked.push_back(all[(static_cast<size_t>(y) * w + x) * 4 + c]);
    return picked;
  }

  static bool loaded_;
  static std::string loadError_;
};

bool Golden::loaded_ = false;
std::string Golden::loadError_;

struct FrameCase {
  const char* name;
  float time;
};

// One frame inside every shot, the fade from white at the start and the
// fade to black at the end.
const FrameCase kFrames[] = {
    {"fade_in_0.5s", 0.5f}, {"shot0_12s", 12.0f},  {"shot1_36s", 36.0f},
    {"shot2_60s", 60.0f},   {"shot3_100s", 100.0f}, {"end_127.9s", 127.9f},
};

// Rounding differences between builds may flip a channel by one step in a
// few pixels; a changed constant moves many pixels or moves them further.
TEST_F(Golden, FramesMatchTheReferencePictures) {
  for (const FrameCase& c : kFrames) {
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
    double squared = 0.0;
    int largest = 0;
    int differing = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3) continue;  // the PNG holds no alpha
      const int d = std::abs(int(got[i]) - int(want[i]));
      squared += double(d) * d;
      largest = std::max(largest, d);
      if (d > 0) ++differing;
    }
    const double mse = squared / (double(kWidth) * kHeight * 3);
    const double psnr = mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 60.0) << differing << " channel values differ, largest by " << largest;
    EXPECT_LE(largest, 2);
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

struct TextureCase {
  const char* name;
  int target;
  int attachment;
  int step;
  float time;  // < 0: as made at load
};

// Float data: the same values within float rounding, relative to the
// largest magnitude in the sample set.
TEST_F(Golden, TexturesMatchTheReferenceSamples) {
  const TextureCase cases[] = {
      {"lens_dirt", 1, 0, 5, -1.0f},
      {"tiling_noise", 2, 0, 32, -1.0f},
      // G-buffer colour and ray distance of the scene pass, before the image
      // chain reuses the target.
      {"gbuffer0_shot1_36s", 3, 0, 5, 36.0f},
  };
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.time >= 0.0f) {
      ASSERT_TRUE(render::drawPassesUpTo(kWidth, kHeight, c.time, 2));
    }
    const std::vector<float> got = textureSamples(c.target, c.attachment, c.step);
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
