// Depth of field: the vertical gather (program 10) and the diagonal pair
// (program 11) on llvmpipe, against a CPU reference of the gather.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_support.h"

namespace {

using namespace imagetest;

// Default focus is sharp only at distance 15 (no sharp band). The blur grows linearly over the
// next 50 units up to a radius of 8, and seconds feeds the per-tap jitter.
struct Focus {
  float sharpDist = 15, sharpRange = 0, blurFalloff = 50, maxBlur = 8, seconds = 3.25f;
};

// Builds the five focus uniforms. render appends uResolution itself, so callers never pass it.
std::vector<gltest::Uniform> focusUniforms(const Focus& f) {
  return {uniform("uSharpDist", {f.sharpDist}), uniform("uSharpRange", {f.sharpRange}),
          uniform("uBlurFalloff", {f.blurFalloff}), uniform("uMaxBlur", {f.maxBlur}),
          uniform("uSeconds", {f.seconds})};
}

// Loaded once into a function-local static, so every test reuses the same source string.
const std::string& vertical() {
  static const std::string s = gltest::programSource(10);
  return s;
}
const std::string& diagonal() {
  static const std::string s = gltest::programSource(11);
  return s;
}

// Colour with negative components, distances spread over near and far.
gltest::Image scene(int w, int h) {
  return makeImage(w, h, [](int x, int y) {
    return Rgba{noise(x, y, 1) * 2.0f - 0.5f, noise(x, y, 2) - 0.7f, noise(x, y, 3) * 3.0f,
                noise(x, y, 4) * 120.0f};
  });
}

// With maxBlur 0, every circle is 0, so all 16 taps read the centre texel exactly. Their average
// is the texel itself, and the final max with 0 raises negative channels. The 2e-6 tolerance
// covers summing and dividing 16 copies.
TEST(DepthOfField, NoBlurReturnsInputWithNegativesRaised) {
  const int w = 17, h = 11;
  gltest::Image in = scene(w, h);
  Focus focus;
  focus.maxBlur = 0;
  for (const std::string* program : {&vertical(), &diagonal()}) {
    gltest::Image out = render(*program, w, h, {input(in)}, focusUniforms(focus));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(out.at(x, y)[k], std::max(in.at(x, y)[k], 0.0f), 2e-6f) << x << "," << y;
        // The distance channel is passed through untouched, so it must match bit for bit.
        ASSERT_EQ(bits(out.at(x, y)[3]), bits(in.at(x, y)[3])) << x << "," << y;
      }
  }
}

// Pixels at the focus distance keep their colour even when every neighbour
// is nearer (and so blurred) and differently coloured.
TEST(DepthOfField, PixelInFocusIsUnchanged) {
  const int w = 16, h = 16;
  Focus focus;
  focus.sharpRange = 2;
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    // Focused texels sit at distance 15 or 16.5, both within sharpRange 2 of sharpDist 15, so
    // their circle is 0. All others are at 4 to 6, nearer and blurred.
    bool focused = (x % 4 == 1 && y % 3 == 2);
    float distance = focused ? ((x + y) % 2 ? 15.0f : 16.5f) : 4.0f + (x % 3);
    return Rgba{noise(x, y, 5), noise(x, y, 6) * 4.0f, noise(x, y, 7), distance};
  });
  for (const std::string* program : {&vertical(), &diagonal()}) {
    gltest::Image out = render(*program, w, h, {input(in)}, focusUniforms(focus));
    int checked = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Only focused texels exceed 14, since unfocused ones are at most 6.
        if (in.at(x, y)[3] > 14.0f) {
          ++checked;
          for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], in.at(x, y)[k], 2e-6f) << x << "," << y;
        }
      }
    // x in {1,5,9,13} times y in {2,5,8,11,14} gives 20 focused texels.
    EXPECT_GT(checked, 10);
  }
}

// CPU reference of the gather, in single precision like the shader.
float circle(float t, const Focus& f) {
  // Distance outside the sharp band, as a fraction of blurFalloff capped at 1. With the defaults,
  // t = 40 gives 25/50 and a radius of 4, while t = 80 caps at 8.
  float x = std::max(std::fabs(t - f.sharpDist) - f.sharpRange, 0.0f);
  return f.maxBlur * std::min(1.0f, x / f.blurFalloff);
}

// Position hash; returns only the fractional part, so the result lies in [0, 1).
float jitter(float px, float py) {
  px = px * 5.3987f;
  py = py * 5.4421f;
  px -= std::floor(px);
  py -= std::floor(py);
  float s = py * (px + 21.5351f) + px * (py + 14.3137f);
  px += s;
  py += s;
  float v = px * py * 95.4307f;
  return v - std::floor(v);
}

std::array<float, 3> gather(const gltest::Image& in, float a, float b, float gx, float gy, float hx, float hy,
                            const Focus& f) {
  std::array<float, 3> sum = {0, 0, 0};
  // Tap i's offset r runs from about -0.53 at i = 0 to +0.53 at i = 15. The taps therefore span
  // roughly one circle diameter along (hx, hy), with the jitter shifting each tap within its slot.
  for (int i = 0; i < 16; ++i) {
    float j = jitter(gx + (static_cast<float>(i) + f.seconds), gy + (static_cast<float>(i) + f.seconds));
    float r = (static_cast<float>(i) + j - 0.5f) / 15.0f - 0.5f;
    Rgba t = sampleLinear(in, gx + r * b * hx, gy + r * b * hy);
    // A tap nearer than the centre is read again at its own, larger radius, so foreground blur
    // spills over sharper pixels behind it.
    if (t[3] < a) {
      float c = circle(t[3], f);
      t = sampleLinear(in, gx + r * c * hx, gy + r * c * hy);
    }
    for (int k = 0; k < 3; ++k) sum[k] += t[k];
  }
  // Negative averages are clamped to zero, matching the raising seen in the no-blur test.
  for (float& v : sum) v = std::max(v / 16.0f, 0.0f);
  return sum;
}

// Smooth colour, distances from foreground to far so that some taps are
// nearer than their centre and get re-sampled.
TEST(DepthOfField, GathersMatchReference) {
  const int w = 40, h = 40;
  Focus focus;
  gltest::Image in = makeImage(w, h, [](int x, int y) {
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Distance grows by 3 per row. Over the checked rows it runs from 44 to 93.5, giving circles
    // of about 4.6 to 8, and taps upwards are nearer than their centre.
    return Rgba{0.0008f * fy * fy, 0.3f * std::sin(0.5f * fy) + 0.03f * fx, 0.02f * (fx + fy), 2.0f + 3.0f * fy + 0.5f * fx};
  });
  gltest::Image outV = render(vertical(), w, h, {input(in)}, focusUniforms(focus));
  gltest::Image outD = render(diagonal(), w, h, {input(in)}, focusUniforms(focus));
  // One texel in normalised units, so (hx, hy) steps are measured in texels.
  const float rw = 1.0f / w, rh = 1.0f / h;
  int blurred = 0;
  // A margin of 12 texels keeps taps (at most about 8 × 0.53 ≈ 4.3 texels away) clear of the
  // clamped border.
  for (int y = 12; y < h - 12; y += 2)
    for (int x = 12; x < w - 12; x += 3) {
      float gx = (x + 0.5f) / w, gy = (y + 0.5f) / h;
      float a = in.at(x, y)[3];
      float b = circle(a, focus);
      auto v = gather(in, a, b, gx, gy, 0.0f, rh, focus);
      // The two directions mirror each other about the vertical; the diagonal program keeps the
      // channel-wise minimum of the two gathers.
      auto d1 = gather(in, a, b, gx, gy, .866f * rw, .5f * rh, focus);
      auto d2 = gather(in, a, b, gx, gy, -.866f * rw, .5f * rh, focus);
      for (int k = 0; k < 3; ++k) {
        ASSERT_NEAR(outV.at(x, y)[k], v[k], 4e-3f) << "vertical " << x << "," << y << " channel " << k;
        ASSERT_NEAR(outD.at(x, y)[k], std::min(d1[k], d2[k]), 4e-3f) << "diagonal " << x << "," << y << " channel " << k;
      }
      // Requires that green visibly changed somewhere, so the comparison is not passed by
      // unblurred output.
      if (std::fabs(outV.at(x, y)[1] - in.at(x, y)[1]) > 0.01f) ++blurred;
    }
  EXPECT_GT(blurred, 5);  // the case does blur
}

}  // namespace
