// The loading bar's shader and draw, rendered on Mesa's software renderer into
// a 1920 x 1080 window of the headless backend.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <utility>
#include <vector>

#include "loading_bar.h"
#include "platform.h"
#include "startup.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using Runs = std::vector<std::pair<int, int>>;  // first and last index of each lit run

class LoadingBarGl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* error = nullptr;
    ready = platform::createWindow("bar", kWidth, kHeight, false, &error) &&
            platform::createGlContext(&error);
    if (ready) render::compileLoadingBarProgram();
  }
  static void TearDownTestSuite() { platform::shutdown(); }
  void SetUp() override { ASSERT_TRUE(ready) << "no headless OpenGL context"; }

  // Fills the window with white first, so the bar frame has to cover it all.
  std::vector<unsigned char> draw(float progress, float brightness) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render::drawLoadingBarFrame(progress, brightness, kWidth, kHeight);
    std::vector<unsigned char> pixels(size_t{kWidth} * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  static unsigned char grey(const std::vector<unsigned char>& p, int x, int y) {
    return p[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
  }

  static Runs rowRuns(const std::vector<unsigned char>& p, int y) {
    Runs runs;
    for (int x = 0; x < kWidth; ++x) {
      if (grey(p, x, y) == 0) continue;
      if (!runs.empty() && runs.back().second == x - 1) runs.back().second = x;
      else runs.push_back({x, x});
    }
    return runs;
  }
  static Runs columnRuns(const std::vector<unsigned char>& p, int x) {
    Runs runs;
    for (int y = 0; y < kHeight; ++y) {
      if (grey(p, x, y) == 0) continue;
      if (!runs.empty() && runs.back().second == y - 1) runs.back().second = y;
      else runs.push_back({y, y});
    }
    return runs;
  }

  // Every pixel against the bar's definition worked out here; pixels within a
  // hair of an edge are left out.
  static void expectMatchesDefinition(const std::vector<unsigned char>& p, float progress,
                                      float brightness) {
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double tx = (2.0 * (x + 0.5) - kWidth) / kHeight;
        const double ty = (2.0 * (y + 0.5) - kHeight) / kHeight;
        const double d = std::max(std::abs(tx) - 0.99, std::abs(ty) - 0.1);
        const double fillEdge = std::max(tx - 2.0 * progress + 1.0, d + 0.01);
        const double outlineEdge = 0.003 - std::abs(d);
        if (std::abs(fillEdge) < 1e-4 || std::abs(outlineEdge) < 1e-4) continue;
        const double lit = (fillEdge <= 0 ? 1.0 : 0.0) + (outlineEdge >= 0 ? 1.0 : 0.0);
        const int expected = static_cast<int>(std::lround(brightness * lit * 255.0));
        if (std::abs(grey(p, x, y) - expected) > 1 && ++mismatches < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(grey(p, x, y))
                        << ", expected " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  static inline bool ready = false;
};

float progressAfter(int steps) {
  float progress = 0.0f;
  for (int i = 0; i < steps; ++i) progress += player::kLoadingStep;
  return progress;
}

TEST_F(LoadingBarGl, FirstFrameIsBlack) {
  const auto p = draw(0.0f, 0.0f);
  for (size_t i = 0; i < p.size(); i += 4) ASSERT_EQ(p[i] | p[i + 1] | p[i + 2], 0) << i / 4;
}

TEST_F(LoadingBarGl, OutlineOnlyWhileFadingIn) {
  const auto p = draw(0.0f, 0.5f);
  expectMatchesDefinition(p, 0.0f, 0.5f);
  EXPECT_EQ(rowRuns(p, 540), (Runs{{424, 426}, {1493, 1495}}));
  EXPECT_NEAR(grey(p, 425, 540), 128, 1);
}

TEST_F(LoadingBarGl, AfterTheFirstStep) {
  const float progress = progressAfter(1);
  const auto p = draw(progress, 1.0f);
  expectMatchesDefinition(p, progress, 1.0f);
  // Centre row: left outline (3 px), a 4 px gap, the fill up to
  // t.x = 2/26 - 1, then the right outline. The box is 0.99 * 1080 = 1069.2
  // px wide, centred.
  EXPECT_EQ(rowRuns(p, 540), (Runs{{424, 426}, {431, 461}, {1493, 1495}}));
  EXPECT_EQ(grey(p, 440, 540), 255);
  // The centre column: only the outline (108 px apart, centred) so far.
  EXPECT_EQ(columnRuns(p, 960), (Runs{{484, 487}, {592, 595}}));
}

TEST_F(LoadingBarGl, AfterTheLastStep) {
  const float progress = progressAfter(25);
  const auto p = draw(progress, 1.0f);
  expectMatchesDefinition(p, progress, 1.0f);
  // The fill stops at t.x = 24/26, short of the inner edge at 0.98.
  EXPECT_EQ(rowRuns(p, 540), (Runs{{424, 426}, {431, 1457}, {1493, 1495}}));
  EXPECT_EQ(columnRuns(p, 960), (Runs{{484, 487}, {491, 588}, {592, 595}}));
  // Nothing outside the box.
  EXPECT_EQ(rowRuns(p, 100), Runs{});
  EXPECT_EQ(columnRuns(p, 100), Runs{});
}

}  // namespace
