// Separable seven-tap blur family, reflection composite and overlay copy,
// run on llvmpipe through the GPU harness.
#include <gtest/gtest.h>

#include "image_support.h"

namespace {

using namespace imagetest;

constexpr float kWeights[7] = {0.0205f, .0855f, .232f, .324f, .232f, .0855f, .0205f};

struct BlurProgram {
  int program;
  std::string source;
  int dx, dy;  // direction
  int step;    // texels between taps
  bool useAlpha;
};

std::vector<BlurProgram> blurPrograms() {
  return {
      {4, gltest::programSource(4), 1, 0, 2, true},
      {5, gltest::programSource(5), 0, 1, 2, true},
      {6, gltest::programSource(6), 1, 0, 3, true},
      {7, gltest::programSource(7), 0, 1, 3, true},
      {13, gltest::programSource(13), 1, 0, 2, false},
      {14, gltest::programSource(14), 0, 1, 2, false},
      {15, gltest::programSource(15), 1, 0, 3, false},
      {16, gltest::programSource(16), 0, 1, 3, false},
  };
}

constexpr int kSize = 48;

TEST(Blur, ConstantImageStaysConstantAwayFromBorders) {
  const Rgba value = {0.3f, 0.6f, 0.9f, 1.0f};  // alpha 1: full step for the alpha-scaled ones
  for (const BlurProgram& b : blurPrograms()) {
    SCOPED_TRACE("program " + std::to_string(b.program));
    gltest::Image out = render(b.source, kSize, kSize, {input(constantImage(kSize, kSize, value))});
    for (int y = 10; y < kSize - 10; ++y)
      for (int x = 10; x < kSize - 10; ++x)
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], value[k], 1e-5f) << x << "," << y;
  }
}

// A single bright texel spreads into the weight table along the program's
// direction, at multiples of its step, and nowhere else.
TEST(Blur, ImpulseShowsDirectionStepAndWeights) {
  const int c = kSize / 2;
  gltest::Image impulse = makeImage(kSize, kSize, [&](int x, int y) {
    return Rgba{x == c && y == c ? 1.0f : 0.0f, 0.0f, 0.0f, 1.0f};
  });
  for (const BlurProgram& b : blurPrograms()) {
    SCOPED_TRACE("program " + std::to_string(b.program));
    gltest::Image out = render(b.source, kSize, kSize, {input(impulse)});
    for (int y = c - 12; y <= c + 12; ++y)
      for (int x = c - 12; x <= c + 12; ++x) {
        float expected = 0.0f;
        for (int i = 0; i < 7; ++i) {
          int ox = x + (i - 3) * b.step * b.dx;
          int oy = y + (i - 3) * b.step * b.dy;
          if (ox == c && oy == c) expected = kWeights[i];
        }
        ASSERT_NEAR(out.at(x, y)[0], expected, 1e-6f) << x << "," << y;
        ASSERT_NEAR(out.at(x, y)[3], 1.0f, 1e-5f) << x << "," << y;
      }
  }
}

TEST(Blur, AlphaScalesTheStep) {
  // Colour varies along both axes so any blur changes it; alpha 0 marks the
  // pixels that must come back as they went in.
  gltest::Image picture = makeImage(kSize, kSize, [](int x, int y) {
    float a = ((x + y) % 3 == 0) ? 0.0f : 0.5f;
    return Rgba{noise(x, y, 1), noise(x, y, 2), static_cast<float>(x * x) * 0.01f, a};
  });
  for (const BlurProgram& b : blurPrograms()) {
    if (!b.useAlpha) continue;
    SCOPED_TRACE("program " + std::to_string(b.program));
    gltest::Image out = render(b.source, kSize, kSize, {input(picture)});
    for (int y = 12; y < kSize - 12; ++y)
      for (int x = 12; x < kSize - 12; ++x) {
        const float* in = picture.at(x, y);
        if (in[3] != 0.0f) continue;
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], in[k], 1e-5f) << x << "," << y;
      }
  }

  // Alpha 0.5 everywhere at step 2 puts the taps one texel apart; on a
  // quadratic ramp the result is the weighted sum of the neighbours.
  gltest::Image ramp = makeImage(kSize, kSize, [](int x, int y) {
    return Rgba{static_cast<float>(x * x) * 0.01f, static_cast<float>(y * y) * 0.01f, 0.0f, 0.5f};
  });
  for (const BlurProgram& b : blurPrograms()) {
    if (!b.useAlpha || b.step != 2) continue;
    SCOPED_TRACE("program " + std::to_string(b.program));
    gltest::Image out = render(b.source, kSize, kSize, {input(ramp)});
    for (int y = 10; y < kSize - 10; y += 3)
      for (int x = 10; x < kSize - 10; x += 3) {
        float expected[2] = {0, 0};
        for (int i = 0; i < 7; ++i) {
          const float* t = ramp.at(x + (i - 3) * b.dx, y + (i - 3) * b.dy);
          expected[0] += kWeights[i] * t[0];
          expected[1] += kWeights[i] * t[1];
        }
        ASSERT_NEAR(out.at(x, y)[0], expected[0], 1e-4f) << x << "," << y;
        ASSERT_NEAR(out.at(x, y)[1], expected[1], 1e-4f) << x << "," << y;
        ASSERT_NEAR(out.at(x, y)[3], 0.5f, 1e-6f);
      }
  }
}

// Bit patterns that arithmetic would disturb: negative zero, denormals,
// huge values and arbitrary payloads, in alpha as well as in colour.
gltest::Image awkwardBits(int width, int height) {
  const uint32_t specials[] = {0x80000000u, 0x00000001u, 0x007FFFFFu, 0x7F7FFFFFu, 0xC3C80000u, 0x43C80000u};
  return makeImage(width, height, [&](int x, int y) {
    Rgba v;
    for (int k = 0; k < 4; ++k) {
      int n = (x * 7 + y * 13 + k * 5) % 9;
      v[k] = n < 6 ? fromBits(specials[n]) : (noise(x, y, k) - 0.5f) * 1000.0f;
    }
    return v;
  });
}

void expectSameBits(const gltest::Image& out, const gltest::Image& in) {
  ASSERT_EQ(out.rgba.size(), in.rgba.size());
  for (size_t i = 0; i < in.rgba.size(); ++i)
    ASSERT_EQ(bits(out.rgba[i]), bits(in.rgba[i])) << "float " << i;
}

TEST(CompositeAndCopy, CopyBitForBit) {
  const int w = 13, h = 7;
  gltest::Image gbuffer = awkwardBits(w, h);
  gltest::Image reflections = constantImage(w, h, {5, 5, 5, 5});
  gltest::Image composite =
      render(gltest::programSource(8), w, h, {input(gbuffer), input(reflections)});
  expectSameBits(composite, gbuffer);
  gltest::Image copy = render(gltest::programSource(9), w, h, {input(composite)});
  expectSameBits(copy, gbuffer);
}

// The disabled reflection branch still compiles once switched on, and adds
// the reflections faded by distance.
TEST(CompositeAndCopy, ReflectionBranchCompilesWhenEnabled) {
  const int w = 8, h = 8;
  std::string source = gltest::programLibrary(8) + "#define REFL_FACTOR 2.0\n" +
                       gltest::snippet(gltest::programSnippets(8).back());
  gltest::Image gbuffer = makeImage(w, h, [](int x, int) {
    return Rgba{0.1f, 0.2f, 0.3f, x < 4 ? 0.0f : 400.0f};  // near, and nothing hit
  });
  gltest::Image out = render(source, w, h, {input(gbuffer), input(constantImage(w, h, {0.5f, 0.5f, 0.5f, 0}))});
  // Near pixels of the lower-left quarter read the inside of the reflections.
  EXPECT_NEAR(out.at(2, 2)[0], 0.6f, 1e-5f);
  EXPECT_NEAR(out.at(2, 2)[2], 0.8f, 1e-5f);
  // Fully fogged pixels get no reflection.
  EXPECT_FLOAT_EQ(out.at(6, 2)[0], 0.1f);
  EXPECT_EQ(out.at(6, 2)[3], 400.0f);
}

}  // namespace
