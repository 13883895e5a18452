// The comparison's numbers and heat map, measured on plain arrays.
#include "difference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Texel = std::array<float, 4>;

// Flattens texels into one float array of four channels each, in the order given, which is the
// layout measureDifference reads.
std::vector<float> image(std::initializer_list<Texel> texels) {
  std::vector<float> out;
  for (const Texel& t : texels) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Reads texel i's four heat bytes, widened to int so that a failed comparison prints numbers
// rather than characters.
std::array<int, 4> heatAt(const std::vector<unsigned char>& heat, size_t i) {
  return {heat[i * 4], heat[i * 4 + 1], heat[i * 4 + 2], heat[i * 4 + 3]};
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Difference, LargestPsnrAndHeat) {
  struct Case {
    const char* what;
    std::vector<float> mine, theirs;
    // In "one channel off" the one difference of 1 is averaged over 12 colour channels (alpha
    // ignored), so mse is 1/12 and psnr is 10·log10(1/(1/12)). In the next case the differences 3
    // and 1 give mse 10/6 over 6 channels, and a peak of 4 gives the 16 in the numerator. The
    // largest difference maps to white, and a third of it maps to red.
    double largest, psnr;  // psnr < 0: infinite
    std::vector<std::array<int, 4>> heat;
  };
  const Case cases[] = {
      {"equal, alpha ignored", image({{1, 2, 3, 7}, {0, 0, 0, 1}}),
       image({{1, 2, 3, 0}, {0, 0, 0, 9}}), 0.0, -1.0, {{0, 0, 0, 255}, {0, 0, 0, 255}}},
      // One channel of four texels off by 1: mse 1/12, peak 1 (at least 1).
      {"one channel off", image({{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       image({{-0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}), 1.0,
       10.0 * std::log10(12.0),
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}},
      // The peak is the reference's largest finite value: 4 here.
      {"peak from the reference, a third of the largest is red",
       image({{1, 0, 0, 0}, {1, 0, 0, 0}}), image({{4, 0, 0, 0}, {0, 0, 0, 0}}), 3.0,
       10.0 * std::log10(16.0 / ((9.0 + 1.0) / 6.0)), {{255, 255, 255, 255}, {255, 0, 0, 255}}},
      {"NaN against NaN is equal", image({{kNaN, 0, 0, 0}}), image({{kNaN, 0, 0, 0}}), 0.0, -1.0,
       {{0, 0, 0, 255}}},
      {"NaN against a number is infinitely far", image({{kNaN, 0, 0, 0}, {0.5f, 0, 0, 0}}),
       image({{0, 0, 0, 0}, {0, 0, 0, 0}}), HUGE_VAL, 10.0 * std::log10(0.0),
       {{255, 255, 255, 255}, {255, 255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> heat;
    const studio::Difference d = studio::measureDifference(c.mine, c.theirs, heat);
    EXPECT_TRUE(d.made);
    EXPECT_EQ(d.largest, c.largest);
    // Both a negative expected value and 10·log10(0), which is minus infinity, call for an
    // infinite result, and only isinf can check that.
    if (c.psnr < 0.0 || std::isinf(c.psnr))
      EXPECT_TRUE(std::isinf(d.psnr)) << d.psnr;
    else
      EXPECT_NEAR(d.psnr, c.psnr, 1e-9);
    // The heat map holds four bytes per texel, with alpha always 255 in these cases.
    ASSERT_EQ(heat.size(), c.heat.size() * 4);
    for (size_t i = 0; i < c.heat.size(); ++i) EXPECT_EQ(heatAt(heat, i), c.heat[i]) << "texel " << i;
  }
}

}  // namespace
