// Bloom pyramid downsample, bloom and lens-dirt combine, and the two texture
// generators (lens dirt, tiling noise), on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../scene/reference.h"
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

// The lens-dirt generator's output at window pixel (x, y) of a w x h target,
// computed on the CPU the way the generator is defined. The hashes reach the
// thousands before their fract, so the GPU's differ from these by about 1e-3;
// moved by that much, a shape's edge can change a pixel by 0.05. `robust`
// tells whether every shape lies well clear of its edge at this pixel (its
// clamped coverage term below -1 or above 2), whichever way a hash that sits
// near a shape-kind threshold falls.
struct LensDirtPixel {
  Rgba colour;
  bool robust = true;
  int shapesCovering = 0;
};

LensDirtPixel lensDirtReference(int x, int y, int w, int h) {
  const float px = (2.0f * (static_cast<float>(x) + 0.5f) - static_cast<float>(w)) / static_cast<float>(h);
  const float py = (2.0f * (static_cast<float>(y) + 0.5f) - static_cast<float>(h)) / static_cast<float>(h);
  const auto background = [&](float scale) {
    const float shift = ref::snoise<2>({scale * px, scale * py});
    return ref::perlin<2>({16.0f * px + shift, 16.0f * py + shift}, 8, 2.0f, 0.5f);
  };
  const float v = 0.7f * background(8.0f) + 0.35f * background(16.0f);
  const auto cub = [](float a) { return a * a * a; };
  const float pi = 3.1415926535897f;
  const float hashError = 5e-3f;
  LensDirtPixel out;
  float sum[3] = {0, 0, 0};
  for (int n = 0; n < 1000; ++n) {
    const float i = static_cast<float>(n);
    const float r = cub(ref::h1(2.2f * i - 1000.0f) + 0.2f) * 0.1f + 0.05f;
    const ref::V2 centre = ref::h2(0.8f * i + 2000.0f);
    const ref::V2 q = {px - (centre[0] * 4.0f - 2.0f), py - (centre[1] * 4.0f - 2.0f)};
    const float sharpness = 30.0f + 30.0f * ref::h1(i * pi - 2000.0f);
    const auto coverage = [&](bool hexagon, bool ring) {
      float s;
      if (hexagon) {
        const float a = ref::h1(i);
        const ref::V2 turned = {std::cos(a) * q[0] + std::sin(a) * q[1], std::cos(a) * q[1] - std::sin(a) * q[0]};
        s = -ref::fHexagon(turned, r);
      } else {
        s = r - std::sqrt(q[0] * q[0] + q[1] * q[1]);
      }
      if (ring) s = (0.1f * r - std::fabs(s)) * 2.0f;
      return s * sharpness;
    };
    const float hexagonHash = ref::h1(0.22f * i + 1500.0f);
    const float ringHash = ref::h1(0.12f * i + 40.0f);
    const float raw = coverage(hexagonHash > 0.8f, ringHash > 0.75f);
    const bool hexagonUnsure = std::fabs(hexagonHash - 0.8f) < hashError;
    const bool ringUnsure = std::fabs(ringHash - 0.75f) < hashError;
    for (int kind = 0; kind < 4; ++kind) {
      const bool hexagon = (kind & 1) ? !(hexagonHash > 0.8f) : hexagonHash > 0.8f;
      const bool ring = (kind & 2) ? !(ringHash > 0.75f) : ringHash > 0.75f;
      if (((kind & 1) && !hexagonUnsure) || ((kind & 2) && !ringUnsure)) continue;
      const float other = coverage(hexagon, ring);
      if (other > -1.0f && (kind != 0 || other < 2.0f)) out.robust = false;
    }
    if (raw <= 0.0f) continue;
    ++out.shapesCovering;
    const ref::V4 c = ref::h4(ref::widen(i));
    const ref::V3 colour =
        ref::hsv2rgb({ref::fract(cub(0.8f * c[0]) + 0.1f), 0.6f * c[1] * c[2], cub(c[3]) / (0.5f + 80.0f * r)});
    for (int k = 0; k < 3; ++k) sum[k] += ref::clamp01(raw) * colour[k];
  }
  const float background8 = std::pow(v, 8.0f);
  out.colour = {sum[0] + background8 + 0.02f * (0.5f - 0.5f * sum[0]),
                sum[1] + background8 + 0.01f * (0.5f - 0.5f * sum[1]),
                sum[2] + background8 + 0.05f * (0.5f - 0.5f * sum[1]) + 0.01f * (0.5f - 0.5f * sum[0]),
                1.0f + background8};
  return out;
}

TEST(Generators, LensDirtMatchesItsDefinition) {
  const int w = 48, h = 27;
  gltest::Image out = render(gltest::programSource(0), w, h, {});
  int inShapes = 0, bare = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const LensDirtPixel want = lensDirtReference(x, y, w, h);
      const float* got = out.at(x, y);
      // Alpha is 1 plus the background term v^8, which every channel has
      // too. v sums eight octaves of value noise up to 2048 cells a unit, so
      // the hashes' rounding moves it by up to about 0.01.
      ASSERT_GE(got[3], 1.0f);
      ASSERT_NEAR(std::pow(got[3] - 1.0f, 0.125f), std::pow(want.colour[3] - 1.0f, 0.125f), 0.03f);
      if (!want.robust) continue;
      (want.shapesCovering > 0 ? inShapes : bare) += 1;
      // The shapes and the tint, without the background term.
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(got[k] - got[3], want.colour[k] - want.colour[3], 1e-3f) << "channel " << k;
    }
  // Enough pixels inside shapes and outside them, away from their edges.
  EXPECT_GT(inShapes, 50);
  EXPECT_GT(bare, 50);
}

}  // namespace
