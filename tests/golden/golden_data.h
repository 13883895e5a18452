#pragma once

// The reference pictures and float samples in tests/golden/data, and how a
// frame is compared with them: shared by the golden test on llvmpipe and the
// checks of the same times on a second OpenGL.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "content_tables.h"
#include "runtime.h"

namespace golden {

constexpr int kWidth = 160;
constexpr int kHeight = 90;

struct FrameCase {
  const char* name;
  float time;
};

// One frame inside every shot, the fade from white at the start and the
// fade to black at the end.
inline constexpr FrameCase kFrames[] = {
    {"fade_in_0.5s", 0.5f}, {"shot0_12s", 12.0f},  {"shot1_36s", 36.0f},
    {"shot2_60s", 60.0f},   {"shot3_100s", 100.0f}, {"end_127.9s", 127.9f},
};

// The two textures made at load: every step-th texel of target 1 and 2.
struct TextureCase {
  const char* name;
  int target;
  int attachment;
  int step;
  float time;  // < 0: as made at load
};

inline constexpr TextureCase kLoadTimeTextures[] = {
    {"lens_dirt", 1, 0, 5, -1.0f},
    {"tiling_noise", 2, 0, 32, -1.0f},
};

inline std::string dataPath(const std::string& name) {
  return std::string(GOLDEN_DIR) + "/" + name;
}

// 8-bit RGB PNG into RGBA, bottom row first (as glReadPixels gives it).
inline bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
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

inline bool readFloats(const std::string& path, std::vector<float>& values) {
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

// Every step-th texel of a target's attachment at the reference size, in
// both directions: 4 floats each.
inline std::vector<float> textureSamples(int target, int attachment, int step) {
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

// How far two RGBA pictures of one size differ in their colour channels.
struct Difference {
  double psnr = 99.0;  // dB; 99 when identical
  int largest = 0;     // the largest difference of one channel value
  int differing = 0;   // channel values that differ
};

inline Difference compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  Difference d;
  double squared = 0.0;
  size_t count = 0;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (i % 4 == 3) continue;  // the PNG holds no alpha
    const int delta = std::abs(int(got[i]) - int(want[i]));
    squared += double(delta) * delta;
    d.largest = std::max(d.largest, delta);
    if (delta > 0) ++d.differing;
    ++count;
  }
  const double mse = count ? squared / double(count) : 0.0;
  d.psnr = mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return d;
}

}  // namespace golden
