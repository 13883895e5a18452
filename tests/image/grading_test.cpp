// Chromatic aberration (program 18) and grading with tone mapping (program
// 19) on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_support.h"

namespace {

using namespace imagetest;

// Spectral weight at tap position t, with f running from -1.5 to 1.5. For example, t = 0.5 gives
// (0, 1, 0) and t = 1 gives (0, 0, 1); red dominates small t.
std::array<float, 3> aberrationColor(float t) {
  float f = 3.0f * t - 1.5f;
  return {std::clamp(-f, 0.0f, 1.0f), std::clamp(1.0f - std::fabs(f), 0.0f, 1.0f), std::clamp(f, 0.0f, 1.0f)};
}

TEST(ChromaticAberration, ZeroRadiusScalesEachChannelByItsWeightSum) {
  std::array<float, 3> weightSum = {0, 0, 0};
  // Sums the weights of the 50 taps the shader uses (t = j/50). Each channel's sum is checked to
  // lie between 16 and 18.
  for (int j = 1; j <= 50; ++j) {
    auto w = aberrationColor(static_cast<float>(j) / 50.0f);
    for (int k = 0; k < 3; ++k) weightSum[k] += w[k];
  }
  for (float s : weightSum) {
    EXPECT_GT(s, 16.0f);
    EXPECT_LT(s, 18.0f);
  }
  const int w = 37, h = 23;
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    return Rgba{noise(x, y, 1) * 4.0f, noise(x, y, 2), noise(x, y, 3) * 0.1f, noise(x, y, 4) * 400.0f};
  });
  // With radius 0, every tap reads the centre, so each channel becomes colour × sum / (sum +
  // 0.001), the 0.001 being the shader's starting weight.
  gltest::Image out = render(gltest::programSource(18), w, h, {input(in)}, {uniform("uChromaticAberrationRadius", {0.0f})});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        // With a sum near 17, the factor is about 1 - 6e-5, which the 1.5e-5 relative tolerance
        // can resolve.
        float expected = in.at(x, y)[k] * weightSum[k] / (weightSum[k] + 0.001f);
        // Tight enough to see the 0.001 in the weights (6e-5 relative).
        ASSERT_NEAR(out.at(x, y)[k], expected, 1.5e-5f * std::max(1.0f, expected)) << x << "," << y;
      }
      // Filtered read at the texel centre: equal up to rounding.
      ASSERT_NEAR(out.at(x, y)[3], in.at(x, y)[3], 1e-3f);
    }
}

// With a radius the taps spread towards the image centre; the exact centre
// has no direction and only gets the same scaling.
TEST(ChromaticAberration, RadiusSpreadsTapsTowardsTheCentre) {
  const int w = 33, h = 33;
  const float radius = 0.6f;
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Constant alpha: any bilinear blend of interior texels returns exactly 42, hence the exact
    // check below.
    return Rgba{0.02f * fx * fx / 33.0f, 0.5f + 0.01f * fy, 0.03f * (fx + fy), 42.0f};
  });
  gltest::Image out = render(gltest::programSource(18), w, h, {input(in)}, {uniform("uChromaticAberrationRadius", {radius})});
  // (16, 16) is the exact centre of 33 × 33, where cx = cy = 0 and every tap lands on the centre.
  for (auto [x, y] : {std::pair{16, 16}, std::pair{6, 25}, std::pair{28, 9}, std::pair{22, 22}}) {
    float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
    float cx = 2 * u - 1, cy = 2 * v - 1;
    // Distance from the centre raised to the power 1/4. For (6, 25), cx ≈ -0.61 and cy ≈ 0.55, so
    // the squared distance is ≈ 0.66 and the scale ≈ 0.95.
    float scale = std::pow(cx * cx + cy * cy, 0.125f);
    std::array<float, 3> sum = {0, 0, 0}, weight = {0.001f, 0.001f, 0.001f};
    for (int j = 1; j <= 50; ++j) {
      float t = static_cast<float>(j) / 50.0f;
      // At t = 1 the offset is 0.6 × 0.125 = 0.075 of the image, about 2.5 texels before scaling.
      float offset = t * radius * 0.125f;
      auto wt = aberrationColor(t);
      // (cx, cy) points outwards, so subtracting it moves each tap towards the centre.
      Rgba s = sampleLinear(in, u - cx * scale * offset, v - cy * scale * offset);
      for (int k = 0; k < 3; ++k) {
        weight[k] += wt[k];
        sum[k] += s[k] * wt[k];
      }
    }
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.at(x, y)[k], sum[k] / weight[k], 1e-4f) << x << "," << y;
    ASSERT_EQ(out.at(x, y)[3], 42.0f);
  }
}

// ---- grading ----

const std::string& grading() {
  static const std::string s = gltest::programSource(19);
  return s;
}

// Defaults are the neutral grade. seconds is sent as both uSeconds and uBeats.
struct Grade {
  float black = 0, white = 0, mirrorX = 0, saturation = 1, exposure = 0, gamma = 1, vignetting = 0;
  std::vector<float> vignetteColor = {0, 0, 0};
  float glitchA = 0;
  std::vector<float> glitchB = {9, 16, 0, 9};
  float grain = 0;
  float seconds = 37.25f;
};

// Programs are cached across runs, so every case sets every uniform.
std::vector<gltest::Uniform> gradeUniforms(const Grade& g) {
  return {uniform("uBlack", {g.black}),           uniform("uWhite", {g.white}),
          uniform("uMirrorX", {g.mirrorX}),       uniform("uSaturation", {g.saturation}),
          uniform("uExposure", {g.exposure}),     uniform("uGamma", {g.gamma}),
          uniform("uVignetting", {g.vignetting}), uniform("uVignetteColor", g.vignetteColor),
          uniform("uGlitchAmountA", {g.glitchA}), uniform("uGlitchAmountB", g.glitchB),
          uniform("uFilmGrain", {g.grain}),       uniform("uSeconds", {g.seconds}),
          uniform("uBeats", {g.seconds})};
}

// CPU reference of tone mapping: the ACES filmic fit clamped to [0, 1], then sRGB-style encoding
// with exponent 1/2.4 and no linear segment. For example, x = 1 maps to aces ≈ 0.804 and an output
// of ≈ 0.908.
float toneMap(float x) {
  x = std::max(x, 0.0f);
  float aces = std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
  return std::max(1.055f * std::pow(aces, 0.416666667f) - 0.055f, 0.0f);
}

gltest::Image colourfulInput(int w, int h) {
  return makeImage(w, h, [](int x, int y) {
    return Rgba{noise(x, y, 1) * 3.0f, noise(x, y, 2), noise(x, y, 3) * 0.2f, noise(x, y, 4) * 400.0f};
  });
}

// Every pixel must have all three colour channels at value and alpha exactly 1, whatever the input
// alpha.
void expectUniform(const gltest::Image& out, float value, float tolerance) {
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.at(x, y)[k], value, tolerance) << x << "," << y;
      ASSERT_EQ(out.at(x, y)[3], 1.0f);
    }
}

TEST(Grading, FadesToBlackAndWhite) {
  const int w = 10, h = 8;
  gltest::Image in = colourfulInput(w, h);
  for (float exposure : {0.0f, 1.0f}) {
    SCOPED_TRACE("exposure " + std::to_string(exposure));
    Grade black;
    black.black = 1;
    black.exposure = exposure;
    // A full black fade must be exactly zero, so the tolerance is 0.
    expectUniform(render(grading(), w, h, {input(in)}, gradeUniforms(black)), 0.0f, 0.0f);

    Grade white;
    white.white = 1;
    white.exposure = exposure;
    // A full white fade replaces colour by 1 before exposure multiplies it by 2^exposure. Exposure
    // 1 gives toneMap(2) ≈ 0.96.
    expectUniform(render(grading(), w, h, {input(in)}, gradeUniforms(white)), toneMap(std::exp2(exposure)), 2e-5f);
  }
  // Half-way fades follow their curves: black keeps (1 - black)^2 of the
  // colour, white mixes in white^2.
  Grade halfBlack;
  halfBlack.black = 0.5f;
  Grade halfWhite;
  halfWhite.white = 0.5f;
  gltest::Image darker = render(grading(), w, h, {input(in)}, gradeUniforms(halfBlack));
  gltest::Image lighter = render(grading(), w, h, {input(in)}, gradeUniforms(halfWhite));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        float c = in.at(x, y)[k];
        // black 0.5 scales colour by (1 - 0.5)^2 = 0.25, and white 0.5 mixes a quarter of the way
        // towards 1.
        ASSERT_NEAR(darker.at(x, y)[k], toneMap(0.25f * c), 2e-4f) << x << "," << y;
        ASSERT_NEAR(lighter.at(x, y)[k], toneMap(c + (1.0f - c) * 0.25f), 2e-4f) << x << "," << y;
      }
  // Anchors the CPU curve itself, so a wrong toneMap cannot agree with a wrong shader.
  EXPECT_NEAR(toneMap(1.0f), 0.91f, 0.005f);
  EXPECT_NEAR(toneMap(2.0f), 0.96f, 0.005f);
}

// With every undriven uniform at its declared value, grading is exposure
// followed by tone mapping and encoding, whatever the time.
TEST(Grading, NeutralSettingsOnlyApplyExposure) {
  const int w = 14, h = 10;
  gltest::Image in = colourfulInput(w, h);
  for (float exposure : {0.0f, 0.5f}) {
    SCOPED_TRACE("exposure " + std::to_string(exposure));
    Grade g;
    g.exposure = exposure;
    gltest::Image out = render(grading(), w, h, {input(in)}, gradeUniforms(g));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(out.at(x, y)[k], toneMap(in.at(x, y)[k] * std::exp2(exposure)), 2e-4f) << x << "," << y;
        ASSERT_EQ(out.at(x, y)[3], 1.0f);
      }
  }
}

TEST(Grading, SaturationGammaMirrorAndVignette) {
  // The centre pixel is (4, 4), where the vignette factor is exactly 1.
  const int w = 9, h = 9;  // odd, so one pixel sits exactly at the centre
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    return Rgba{0.1f + 0.05f * static_cast<float>(x), 0.4f, 0.2f + 0.01f * static_cast<float>(y), 0};
  });
  Grade neutral;
  gltest::Image plain = render(grading(), w, h, {input(in)}, gradeUniforms(neutral));

  Grade grey;
  grey.saturation = 0;
  grey.gamma = 2;
  gltest::Image greyOut = render(grading(), w, h, {input(in)}, gradeUniforms(grey));
  for (auto [x, y] : {std::pair{1, 1}, std::pair{7, 3}}) {
    const float* c = in.at(x, y);
    // Saturation 0 turns colour into its largest channel, and gamma 2 squares it. For (1, 1), the
    // colour (0.15, 0.4, 0.21) gives toneMap(0.16).
    float value = std::max({c[0], c[1], c[2]});
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(greyOut.at(x, y)[k], toneMap(value * value), 1e-4f);
  }

  Grade mirror;
  mirror.mirrorX = 1;
  gltest::Image mirrored = render(grading(), w, h, {input(in)}, gradeUniforms(mirror));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(mirrored.at(x, y)[k], plain.at(w - 1 - x, y)[k], 1e-5f);

  Grade vignette;
  vignette.vignetting = 1;
  vignette.vignetteColor = {1, 0, 0.5f};
  gltest::Image vignetted = render(grading(), w, h, {input(in)}, gradeUniforms(vignette));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(vignetted.at(4, 4)[k], plain.at(4, 4)[k], 1e-6f);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{8, 2}, std::pair{3, 6}}) {
    float qx = (x + 0.5f) / w, qy = (y + 0.5f) / h;
    // The vignette factor is 1 at the centre and falls towards 0 at the edges. For (0, 0), q =
    // 1/18 gives v ≈ 0.46, so the corner keeps about 46 % of its graded colour. The blend is
    // applied to the tone-mapped neutral output.
    float v = std::pow(16 * qx * qy * (1 - qx) * (1 - qy), 0.25f);
    for (int k = 0; k < 3; ++k) {
      float expected = vignette.vignetteColor[k] + (plain.at(x, y)[k] - vignette.vignetteColor[k]) * v;
      ASSERT_NEAR(vignetted.at(x, y)[k], expected, 1e-5f) << x << "," << y;
    }
  }
}

// The glitches and the grain only act when switched on.
TEST(Grading, GlitchesAndGrainWhenEnabled) {
  const int w = 32, h = 24;
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    return Rgba{0.02f * static_cast<float>(x), 0.3f, 0.01f * static_cast<float>(y), 0};
  });
  Grade neutral;
  gltest::Image plain = render(grading(), w, h, {input(in)}, gradeUniforms(neutral));
  // Counts pixels whose red moved by more than 1e-3 from the neutral render.
  auto differing = [&](const Grade& g) {
    gltest::Image out = render(grading(), w, h, {input(in)}, gradeUniforms(g));
    int count = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::fabs(out.at(x, y)[0] - plain.at(x, y)[0]) > 1e-3f) ++count;
    return count;
  };
  Grade lines;
  lines.glitchA = 0.5f;
  EXPECT_GT(differing(lines), 0);
  Grade blocks;
  // Only uGlitchAmountB changes here; glitchA and grain stay at zero, so any difference comes from
  // the block glitch.
  blocks.glitchB = {4, 3, 1, 9};
  EXPECT_GT(differing(blocks), 0);
  Grade grain;
  grain.grain = 1;
  // Grain alone, with both glitches off, must also change some pixels.
  EXPECT_GT(differing(grain), 0);
}

}  // namespace
