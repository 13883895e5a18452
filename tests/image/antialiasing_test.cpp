// Edge anti-aliasing (program 20) on llvmpipe, against a CPU reference of
// the whole per-pixel procedure.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_support.h"

namespace {

using namespace imagetest;

float luma(const Rgba& c) { return c[0] * .299f + c[1] * .587f + c[2] * .114f; }

// One output pixel, step by step in single precision.
Rgba reference(const gltest::Image& in, int x, int y) {
  const float tx = 1.0f / in.width, ty = 1.0f / in.height;
  float px = (x + 0.5f) * tx, py = (y + 0.5f) * ty;
  auto L = [&](float u, float v) { return luma(sampleLinear(in, u, v)); };
  auto at = [&](float dx, float dy) { return L(px + dx * tx, py + dy * ty); };

  Rgba centre = sampleLinear(in, px, py);
  float M = luma(centre);
  float N = at(0, 1), E = at(1, 0), S = at(0, -1), W = at(-1, 0);
  float lumaMax = std::max({M, N, E, S, W});
  float range = lumaMax - std::min({M, N, E, S, W});
  if (range < std::max(.0833f, lumaMax * .166f)) return centre;

  float SW = at(-1, -1), NE = at(1, 1), SE = at(1, -1), NW = at(-1, 1);
  float H = std::fabs(SW + NW - 2 * W) + 2 * std::fabs(S + N - 2 * M) + std::fabs(SE + NE - 2 * E);
  float V = std::fabs(NW + NE - 2 * N) + 2 * std::fabs(W + E - 2 * M) + std::fabs(SW + SE - 2 * S);
  bool horizontal = H >= V;
  float q1 = horizontal ? S : W, q2 = horizontal ? N : E;
  float stepLength = horizontal ? ty : tx;
  float g1 = q1 - M, g2 = q2 - M;
  float G = std::max(std::fabs(g1), std::fabs(g2));
  float C = std::clamp(std::fabs((2 * (N + S + W + E) + SW + NE + SE + NW) / 12 - M) / range, 0.0f, 1.0f);
  float Z;
  if (std::fabs(g2) < std::fabs(g1)) {
    stepLength = -stepLength;
    Z = q1 + M;
  } else {
    Z = q2 + M;
  }
  float bx = px, by = py;
  (horizontal ? by : bx) += 0.5f * stepLength;
  float sx = horizontal ? tx : 0, sy = horizontal ? 0 : ty;
  float nx = bx - sx, ny = by - sy, qx = bx + sx, qy = by + sy;
  float valueN = L(nx, ny) - Z / 2, valueP = L(qx, qy) - Z / 2;
  float threshold = G / 4;
  bool centreNegative = M - Z / 2 < 0;
  const float multipliers[4] = {1.5f, 2, 4, 12};
  for (int k = 0; k < 4; ++k) {
    bool doneN = std::fabs(valueN) >= threshold, doneP = std::fabs(valueP) >= threshold;
    if (!doneN) nx -= multipliers[k] * sx, ny -= multipliers[k] * sy;
    if (!doneP) qx += multipliers[k] * sx, qy += multipliers[k] * sy;
    if (doneN && doneP) break;
    if (k < 3) {
      if (!doneN) valueN = L(nx, ny) - Z / 2;
      if (!doneP) valueP = L(qx, qy) - Z / 2;
    }
  }
  float dN = horizontal ? px - nx : py - ny;
  float dP = horizontal ? qx - px : qy - py;
  bool good = dN < dP ? (valueN < 0) != centreNegative : (valueP < 0) != centreNegative;
  float edgeOffset = good ? 0.5f - std::min(dN, dP) / (dN + dP) : 0.0f;
  float s = C * C * (3 - 2 * C);
  float subpixelOffset = s * s * .75f;
  float offset = std::max(edgeOffset, subpixelOffset) * stepLength;
  (horizontal ? py : px) += offset;
  return sampleLinear(in, px, py);
}

const std::string& program() {
  static const std::string s = gltest::programSource(20);
  return s;
}

TEST(AntiAliasing, LowContrastComesBackUnchanged) {
  const int w = 37, h = 23;
  for (float spread : {0.0f, 0.06f}) {  // flat, then below the contrast threshold
    SCOPED_TRACE("spread " + std::to_string(spread));
    // Unchanged up to the rounding of a filtered read at the texel centre.
    gltest::Image in = makeImage(w, h, [&](int x, int y) {
      float v = 0.5f + spread * (noise(x, y, 1) - 0.5f);
      return Rgba{v, v * 0.9f, v * 1.1f, noise(x, y, 2)};
    });
    gltest::Image out = render(program(), w, h, {input(in)});
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x)
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], in.at(x, y)[k], 1e-5f) << x << "," << y;
  }
}

// A hard step is softened on both sides by the same amount, and an edge
// turned by 90 degrees gives the turned result. The rows checked are those
// whose edge search stays inside the image (the border colour would end it).
TEST(AntiAliasing, HardEdgesSoftenSymmetrically) {
  const int n = 40, c = n / 2;
  gltest::Image vertical = makeImage(n, n, [&](int x, int) { return x < c ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1}; });
  gltest::Image horizontal = makeImage(n, n, [&](int, int y) { return y < c ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1}; });
  gltest::Image outV = render(program(), n, n, {input(vertical)});
  gltest::Image outH = render(program(), n, n, {input(horizontal)});
  for (int i = 10; i < n - 10; ++i) {
    float dark = outV.at(c - 1, i)[0], light = outV.at(c, i)[0];
    EXPECT_GT(dark, 0.03f) << i;
    EXPECT_LT(light, 0.97f) << i;
    EXPECT_NEAR(dark, 1.0f - light, 1e-5f) << i;
    EXPECT_EQ(outV.at(c - 3, i)[0], 0.0f);
    EXPECT_EQ(outV.at(c + 2, i)[0], 1.0f);
    EXPECT_NEAR(outH.at(i, c - 1)[0], dark, 1e-5f) << i;
    EXPECT_NEAR(outH.at(i, c)[0], light, 1e-5f) << i;
  }
}

// Shapes that exercise the edge search: a shallow slope, a disc and a thin
// line, compared with the reference away from the borders.
TEST(AntiAliasing, MatchesReference) {
  const int w = 48, h = 32;
  std::vector<std::pair<std::string, gltest::Image>> cases;
  cases.emplace_back("slope", makeImage(w, h, [](int x, int y) {
    float v = static_cast<float>(y) > 0.27f * static_cast<float>(x) + 6.3f ? 0.9f : 0.1f;
    return Rgba{v, v * 0.8f, 0.2f, 7.0f};
  }));
  cases.emplace_back("disc", makeImage(w, h, [](int x, int y) {
    float dx = static_cast<float>(x) - 23.3f, dy = static_cast<float>(y) - 15.6f;
    return dx * dx + dy * dy < 90.0f ? Rgba{1.0f, 0.6f, 0.2f, 1} : Rgba{0.05f, 0.1f, 0.3f, 2};
  }));
  cases.emplace_back("line", makeImage(w, h, [](int x, int y) {
    bool on = y == 16 + x / 9 || (x == 30 && y > 4 && y < 13);
    return on ? Rgba{0.95f, 0.9f, 0.85f, 3} : Rgba{0.2f, 0.25f, 0.1f, 4};
  }));
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    gltest::Image out = render(program(), w, h, {input(in)});
    int moved = 0;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        Rgba expected = reference(in, x, y);
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], expected[k], 1e-4f) << x << "," << y << " channel " << k;
        if (std::fabs(expected[0] - in.at(x, y)[0]) > 1e-3f) ++moved;
      }
    EXPECT_GT(moved, 10);
  }
}

// A picture of two lumas, 0 and exactly 0.5, at a power-of-two size: every
// luma, sum and sample position of the procedure is exact, so the ties that
// the procedure decides (H = V, equal gradients, equal end distances) happen
// for real on the GPU and in the reference alike.
TEST(AntiAliasing, TiesGoTheChosenWay) {
  float green = 0.5f / .587f;
  while (green * .587f < 0.5f) green = std::nextafter(green, 1.0f);
  while (green * .587f > 0.5f) green = std::nextafter(green, 0.0f);
  ASSERT_EQ(green * .587f, 0.5f);
  // Scattered texels, isolated dots, and bars of many lengths (long edges
  // run the search to its last step).
  const int n = 64;
  gltest::Image in = makeImage(n, n, [&](int x, int y) {
    bool dot = (x == 8 && y == 8) || (x == 20 && y == 9) || (x == 21 && y == 10);
    bool scattered = y < 24 && x > 12 && noise(x, y, 9) < 0.3f;
    int row = y - 26, length = 4 + (row / 3) * 5;
    bool bar = row >= 0 && row % 3 == 0 && x >= 4 && x < 4 + length && y < 60;
    int column = x - 36, height = 3 + (column / 4) * 4;
    bool pillar = column >= 0 && column % 4 == 0 && y >= 28 && y < 28 + height;
    bool bright = dot || scattered || bar || pillar;
    return Rgba{0.0f, bright ? green : 0.0f, 0.0f, static_cast<float>(x + n * y)};
  });
  gltest::Image out = render(program(), n, n, {input(in)});
  int moved = 0;
  for (int y = 2; y < n - 2; ++y)
    for (int x = 2; x < n - 2; ++x) {
      Rgba expected = reference(in, x, y);
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.at(x, y)[k], expected[k], 1e-4f * std::max(1.0f, std::fabs(expected[k]))) << x << "," << y << " channel " << k;
      if (std::fabs(expected[3] - in.at(x, y)[3]) > 1e-3f) ++moved;
    }
  EXPECT_GT(moved, 50);
}

}  // namespace
