// The size of the pictures drawn while the time moves, from frame times.
#include <gtest/gtest.h>

#include <string>

#include "preview_size.h"

namespace {

using studio::PictureSize;
using studio::PreviewSizer;

// One full frame measured, then the choice: the largest whole division of
// the full size that fits 150 ms, a quarter of the pixels at most, never
// under 64 rows or columns.
TEST(PreviewSize, LargestDivisionThatFitsTheBudget) {
  struct Case {
    const char* what;
    int width, height;
    double fullMs;  // 0: nothing measured
    PictureSize expected;
  };
  const Case cases[] = {
      {"nothing measured: a quarter", 1280, 720, 0.0, {640, 360}},
      {"nothing measured, too small to divide", 160, 90, 0.0, {160, 90}},
      {"a full frame within the budget", 640, 360, 100.0, {640, 360}},
      {"a half would take 157 ms", 640, 360, 630.0, {213, 120}},
      {"an eighth would take 155 ms", 1280, 720, 9900.0, {128, 72}},
      {"nothing fits: the smallest allowed", 1920, 1080, 100000.0, {120, 67}},
      {"slow, but a half is under 64 rows", 200, 120, 5000.0, {200, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewSizer sizer;
    if (c.fullMs > 0.0) sizer.observe(c.width, c.height, c.fullMs);
    EXPECT_EQ(sizer.choose(c.width, c.height), c.expected);
  }
}

// A larger picture is taken only when it fits well within the budget (each
// new size makes the demo's targets again); a slower machine shrinks it at
// once.
TEST(PreviewSize, GrowsOnlyWellWithinTheBudgetAndShrinksAtOnce) {
  PreviewSizer sizer;
  sizer.observe(640, 360, 630.0);
  ASSERT_EQ(sizer.choose(640, 360), (PictureSize{213, 120}));
  sizer.observe(213, 120, 60.0);  // a half now predicted at 146 ms: too close
  EXPECT_EQ(sizer.choose(640, 360), (PictureSize{213, 120}));
  sizer.observe(213, 120, 20.0);  // a half at 96 ms
  EXPECT_EQ(sizer.choose(640, 360), (PictureSize{320, 180}));
  sizer.observe(320, 180, 600.0);  // a third at 154 ms
  EXPECT_EQ(sizer.choose(640, 360), (PictureSize{160, 90}));
}

}  // namespace
