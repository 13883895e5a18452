#pragma once

// Small helpers for the image-pass tests: synthetic inputs, one-call runs of
// a program on the GPU harness, and a CPU bilinear sampler that reproduces
// the frame targets' legacy clamp with linear filtering (the border colour,
// zero, blends into edge samples) for reference computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_harness.h"

namespace imagetest {

using Rgba = std::array<float, 4>;

inline gltest::Image makeImage(int width, int height, const std::function<Rgba(int, int)>& texel) {
  gltest::Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba v = texel(x, y);
      std::memcpy(image.at(x, y), v.data(), sizeof(v));
    }
  return image;
}

inline gltest::Image constantImage(int width, int height, Rgba value) {
  return makeImage(width, height, [&](int, int) { return value; });
}

inline gltest::InputTexture input(gltest::Image image) {
  gltest::InputTexture t;
  t.image = std::move(image);
  return t;
}

inline gltest::Uniform uniform(const std::string& name, std::vector<float> values) {
  return gltest::Uniform{name, std::move(values), false};
}

// Runs one program into a single RGBA32F target of the given size with
// uResolution set to that size (plus any extra uniforms), and returns the
// target. Fails the calling test when the program does not link.
inline gltest::Image render(const std::string& source, int width, int height,
                            std::vector<gltest::InputTexture> inputs,
                            std::vector<gltest::Uniform> uniforms = {}) {
  std::string error;
  EXPECT_TRUE(gltest::ensureContext(&error)) << error;
  gltest::RunSpec job;
  job.sources = {source};
  job.width = width;
  job.height = height;
  job.inputs = std::move(inputs);
  job.uniforms = std::move(uniforms);
  job.uniforms.push_back(uniform("uResolution", {static_cast<float>(width), static_cast<float>(height)}));
  gltest::RunResult result = gltest::run(job);
  EXPECT_TRUE(result.linked) << result.log;
  EXPECT_EQ(result.glError, 0u);
  if (result.outputs.empty()) return gltest::Image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4, NAN)};
  return result.outputs[0];
}

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

inline float fromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}

// A cheap deterministic value in [0, 1) for test pictures.
inline float noise(int x, int y, int salt = 0) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xFFFFFF) / 16777216.0f;
}

// Bilinear sample at normalised position (u, v) with the legacy clamp: the position
// is clamped to [0, 1], and texels outside the image read as the zero border
// colour, so edge samples take half of it.
inline Rgba sampleLinear(const gltest::Image& image, float u, float v) {
  u = std::clamp(u, 0.0f, 1.0f);
  v = std::clamp(v, 0.0f, 1.0f);
  float fx = u * image.width - 0.5f;
  float fy = v * image.height - 0.5f;
  float x0 = std::floor(fx);
  float y0 = std::floor(fy);
  float ax = fx - x0;
  float ay = fy - y0;
  auto texel = [&](int x, int y) -> Rgba {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {0, 0, 0, 0};
    const float* p = image.at(x, y);
    return {p[0], p[1], p[2], p[3]};
  };
  int ix = static_cast<int>(x0);
  int iy = static_cast<int>(y0);
  Rgba a = texel(ix, iy), b = texel(ix + 1, iy), c = texel(ix, iy + 1), d = texel(ix + 1, iy + 1);
  Rgba out;
  for (int k = 0; k < 4; ++k) {
    float bottom = a[k] + (b[k] - a[k]) * ax;
    float top = c[k] + (d[k] - c[k]) * ax;
    out[k] = bottom + (top - bottom) * ay;
  }
  return out;
}

}  // namespace imagetest
