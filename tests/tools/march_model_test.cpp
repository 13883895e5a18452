// The arithmetic of build/march_stats: group-max sums as a lock-step
// rasteriser pays a loop, the pre-pass's tile image, percentiles, and the
// saving's bookkeeping.
#include <gtest/gtest.h>

#include <vector>

#include "march_model.h"

namespace {

march::Grid grid(int w, int h, std::vector<float> values) { return {w, h, std::move(values)}; }

TEST(MarchModel, GroupMaxSumPaysEachGroupItsSlowestPixel) {
  // 5 x 3: one slow pixel (9) at (1, 1), one (4) on the cut right edge.
  const march::Grid g = grid(5, 3, {1, 1, 1, 1, 4,  //
                                    1, 9, 1, 1, 1,  //
                                    1, 1, 1, 1, 1});
  struct Case {
    int gw, gh;
    double want;
  } cases[] = {
      {1, 1, 1 * 13 + 9 + 4},  // every pixel its own
      // Blocks at x 0, 2, 4 and y 0, 2: (9, 1, 4) in the first row of
      // blocks, (1, 1, 1) in the cut last row.
      {2, 2, 9 + 1 + 4 + 1 + 1 + 1},
      {4, 2, 9 + 4 + 1 + 1},
      {8, 8, 9},  // one group larger than the image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gw) + "x" + std::to_string(c.gh));
    EXPECT_DOUBLE_EQ(march::groupMaxSum(g, c.gw, c.gh), c.want);
  }
}

TEST(MarchModel, TileCornersTakeEachTilesFirstPixelAndTheCutEdges) {
  const march::Grid g = grid(5, 3, {0, 1, 2, 3, 4,  //
                                    5, 6, 7, 8, 9,  //
                                    10, 11, 12, 13, 14});
  const march::Grid t = march::tileCorners(g, 2);
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.values, (std::vector<float>{0, 2, 4, 10, 12, 14}));
}

TEST(MarchModel, DistributionTakesNearestRankPercentiles) {
  std::vector<float> v;
  for (int i = 100; i >= 1; --i) v.push_back(static_cast<float>(i));  // unsorted on purpose
  const march::Distribution d = march::distribution(v);
  EXPECT_DOUBLE_EQ(d.mean, 50.5);
  EXPECT_DOUBLE_EQ(d.p50, 50);
  EXPECT_DOUBLE_EQ(d.p90, 90);
  EXPECT_DOUBLE_EQ(d.p99, 99);
  EXPECT_DOUBLE_EQ(d.max, 100);
  // Ranks that fall between values round up: of 1..7 the median is 4 and
  // the 90th percentile 7.
  const march::Distribution seven = march::distribution({7, 1, 6, 2, 5, 3, 4});
  EXPECT_DOUBLE_EQ(seven.p50, 4);
  EXPECT_DOUBLE_EQ(seven.p90, 7);
  const march::Distribution one = march::distribution({7});
  EXPECT_DOUBLE_EQ(one.p50, 7);
  EXPECT_DOUBLE_EQ(one.p99, 7);
  EXPECT_DOUBLE_EQ(march::distribution({}).max, 0);
}

TEST(MarchModel, SavedShareCountsThePrepassAgainstTheSteps) {
  // Half the pass is the march; the pre-pass takes the march from 100 to 40
  // group-steps and costs 10 of its own, plus 1% of the pass fixed.
  const march::PrepassModel m{100, 40, 10};
  EXPECT_DOUBLE_EQ(m.savedShare(0.5, 0.01), 0.5 * 0.5 - 0.01);
  // A pre-pass that spares nothing only costs.
  EXPECT_LT((march::PrepassModel{100, 100, 10}).savedShare(0.5, 0.0), 0.0);
  EXPECT_DOUBLE_EQ((march::PrepassModel{0, 0, 0}).savedShare(0.5, 0.01), -0.01);
}

}  // namespace
