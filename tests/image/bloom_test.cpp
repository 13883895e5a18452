// Bloom pyramid downsample, bloom and lens-dirt combine, and the two texture
// generators (lens dirt, tiling noise), on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_support.h"

namespace {

using namespace imagetest;

// Texel (x, y) of the source holds x and y, so the average names its block.
gltest::Image ramp(int w, int h) {
  return makeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x * y), 1.0f};
  });
}

TEST(Downsample, AveragesTheBlockOneTexelFurtherOut) {
  const std::string program = gltest::programSource(12);
  // Odd sources cover the shifted block completely; even ones run one texel
  // past the last column and row, which repeats the edge texel.
  for (auto [sw, sh] : {std::pair{19, 13}, std::pair{18, 12}}) {
    SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh));
    const int w = sw / 2, h = sh / 2;
    gltest::Image source = ramp(sw, sh);
    gltest::Image out = render(program, w, h, {input(source)});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgba expected = {0, 0, 0, 0};
        for (int dy = 1; dy <= 2; ++dy)
          for (int dx = 1; dx <= 2; ++dx) {
            const float* t = source.at(std::min(2 * x + dx, sw - 1), std::min(2 * y + dy, sh - 1));
            for (int k = 0; k < 4; ++k) expected[k] += 0.25f * t[k];
          }
        for (int k = 0; k < 4; ++k) ASSERT_FLOAT_EQ(out.at(x, y)[k], expected[k]) << x << "," << y << " channel " << k;
      }
  }
}

// Raw weights of the six levels in the bloom and in the lens-dirt term.
constexpr float kBloomWeight[6] = {.5f / 2.2f, .36f / 2.2f, .18f / 2.2f, .45f / 2.2f, .35f / 2.2f, .23f / 2.2f};
constexpr float kDirtWeight[6] = {1.0f / 3.2f, .48f / 3.2f, .18f / 3.2f, .45f / 3.2f, .35f / 3.2f, .23f / 3.2f};

struct CombineCase {
  Rgba base;
  Rgba levels[6];
  Rgba dirt;
  float bloom;
};

gltest::Image combine(const CombineCase& c, int w, int h) {
  std::vector<gltest::InputTexture> inputs;
  inputs.push_back(input(makeImage(w, h, [&](int x, int y) {
    return Rgba{c.base[0], c.base[1], c.base[2], c.base[3] + static_cast<float>(x + 10 * y) * 0.37f};
  })));
  for (const Rgba& level : c.levels) inputs.push_back(input(constantImage(w, h, level)));
  inputs.push_back(input(constantImage(w, h, c.dirt)));
  return render(gltest::programSource(17), w, h, std::move(inputs),
                {uniform("uBloom", {c.bloom}), uniform("uLensDirt", {0.1f})});
}

TEST(Combine, BloomAndLensDirtTerms) {
  const int w = 37, h = 23;
  const Rgba base = {0.7f, -0.2f, 3.0f, 12.5f};
  // One level at a time: its weight in the bloom (uBloom 1, no dirt) and in
  // the lens-dirt term (dirt texel 20 in red and 10 in blue: replaced; 5 in
  // green: half-way).
  for (int level = 0; level < 6; ++level) {
    SCOPED_TRACE("level " + std::to_string(level + 1));
    CombineCase c{base, {}, {0, 0, 0, 0}, 1.0f};
    c.levels[level] = {1.0f, 2.0f, 4.0f, 99.0f};
    gltest::Image bloomOnly = combine(c, w, h);
    c.dirt = {20.0f, 5.0f, 10.0f, 0.0f};
    c.bloom = 0.0f;
    gltest::Image withDirt = combine(c, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float alpha = base[3] + static_cast<float>(x + 10 * y) * 0.37f;
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(bloomOnly.at(x, y)[k], c.levels[level][k] * kBloomWeight[level], 1e-5f);
        ASSERT_NEAR(withDirt.at(x, y)[0], kDirtWeight[level], 1e-5f);
        ASSERT_NEAR(withDirt.at(x, y)[1], 0.5f * (base[1] + 2.0f * kDirtWeight[level]), 1e-5f);
        ASSERT_NEAR(withDirt.at(x, y)[2], 4.0f * kDirtWeight[level], 1e-5f);
        // The distance passes on, up to the rounding of a filtered read.
        ASSERT_NEAR(bloomOnly.at(x, y)[3], alpha, 1e-4f);
        ASSERT_NEAR(withDirt.at(x, y)[3], alpha, 1e-4f);
      }
  }

  // A constant image V in every input.
  const float V = 0.8f;
  const Rgba v = {V, V, V, 1.0f};
  CombineCase flat{{V, V, V, 7.0f}, {v, v, v, v, v, v}, {0, 0, 0, 0}, 1.0f};
  gltest::Image full = combine(flat, w, h);
  EXPECT_NEAR(full.at(3, 3)[1], V * 2.07f / 2.2f, 1e-5f);
  flat.bloom = 0.0f;
  gltest::Image none = combine(flat, w, h);
  EXPECT_EQ(none.at(3, 3)[1], V);
  flat.dirt = {10.0f, 10.0f, 10.0f, 10.0f};
  gltest::Image dirty = combine(flat, w, h);
  EXPECT_NEAR(dirty.at(3, 3)[1], V * 2.69f / 3.2f, 1e-5f);
}

TEST(Generators, NoiseTilesWithPeriodOne) {
  // uResolution is half the target, so pixel x + w sits one period after x.
  const int w = 48, h = 40;
  gltest::RunSpec job;
  job.sources = {gltest::programSource(1)};
  job.width = 2 * w;
  job.height = 2 * h;
  job.uniforms = {uniform("uResolution", {static_cast<float>(w), static_cast<float>(h)})};
  ASSERT_TRUE(gltest::ensureContext());
  gltest::RunResult result = gltest::run(job);
  ASSERT_TRUE(result.linked) << result.log;
  const gltest::Image& out = result.outputs[0];
  float lo = 1, hi = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) {
        float v = out.at(x, y)[k];
        ASSERT_NEAR(out.at(x + w, y)[k], v, 1e-4f) << x << "," << y;
        ASSERT_NEAR(out.at(x, y + h)[k], v, 1e-4f) << x << "," << y;
        ASSERT_NEAR(out.at(x + w, y + h)[k], v, 1e-4f) << x << "," << y;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LT(hi, 1.0f);
  EXPECT_GT(hi - lo, 0.2f);
  // The four channels are four different noises.
  EXPECT_NE(out.at(5, 5)[0], out.at(5, 5)[1]);
  EXPECT_NE(out.at(5, 5)[2], out.at(5, 5)[3]);
}

TEST(Generators, NoiseSeamMatchesItsNeighbours) {
  // At the texture's own size the last column runs into the first.
  const int w = 64, h = 64;
  gltest::Image out = render(gltest::programSource(1), w, h, {});
  float seam = 0, inner = 0;
  for (int i = 0; i < h; ++i)
    for (int k = 0; k < 4; ++k) {
      seam = std::max(seam, std::fabs(out.at(w - 1, i)[k] - out.at(0, i)[k]));
      seam = std::max(seam, std::fabs(out.at(i, h - 1)[k] - out.at(i, 0)[k]));
      for (int x = 1; x < w; ++x) inner = std::max(inner, std::fabs(out.at(x, i)[k] - out.at(x - 1, i)[k]));
    }
  EXPECT_LE(seam, inner);
}

TEST(Generators, LensDirtDrawsShapesOverBackground) {
  const int w = 32, h = 18;
  gltest::Image out = render(gltest::programSource(0), w, h, {});
  float lo = 1e9f, hi = -1e9f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = out.at(x, y);
      for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(p[k]));
      // Alpha is 1 plus the background term v^8, with v below .7 + .35.
      ASSERT_GE(p[3], 1.0f);
      ASSERT_LT(p[3], 1.0f + std::pow(1.05f, 8.0f));
      lo = std::min(lo, p[0] + p[1] + p[2]);
      hi = std::max(hi, p[0] + p[1] + p[2]);
    }
  EXPECT_GT(hi - lo, 0.05f);  // shapes vary the picture
}

}  // namespace
