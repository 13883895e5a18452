/*
 * Helpers for march-step statistics. They charge each lock-step block its slowest pixel, sample a
 * grid at tile corners for a reduced pass, and summarise values by mean and nearest-rank
 * percentiles. They also turn group-step sums into the net share of a pass's time saved.
 */
#include "march_model.h"

#include <algorithm>
#include <cmath>

namespace march {

double groupMaxSum(const Grid& grid, int groupW, int groupH) {
  double sum = 0;
  for (int y0 = 0; y0 < grid.height; y0 += groupH)
    for (int x0 = 0; x0 < grid.width; x0 += groupW) {
      // Seeded from the block's first pixel. At width 10 with groupW 8, the block at x0 8 spans
      // only 2 columns.
      float worst = grid.at(x0, y0);
      for (int y = y0; y < std::min(y0 + groupH, grid.height); ++y)
        for (int x = x0; x < std::min(x0 + groupW, grid.width); ++x)
          worst = std::max(worst, grid.at(x, y));
      sum += worst;
    }
  return sum;
}

Grid tileCorners(const Grid& grid, int tile) {
  Grid out;
  // Rounds up: width 10 with tile 4 gives 3 columns, the last sampled at x 8.
  out.width = (grid.width + tile - 1) / tile;
  out.height = (grid.height + tile - 1) / tile;
  out.values.reserve(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.values.push_back(grid.at(x * tile, y * tile));
  return out;
}

Distribution distribution(std::vector<float> values) {
  Distribution d;
  if (values.empty()) return d;
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (float v : values) sum += v;
  d.mean = sum / static_cast<double>(values.size());
  auto rank = [&](double q) {
    const size_t n = values.size();
    // Nearest rank: with n 10, q 0.9 gives i 9, which is values[8]. An i of 0 is clamped to 1.
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(n)));
    return static_cast<double>(values[std::min(n, std::max<size_t>(i, 1)) - 1]);
  };
  d.p50 = rank(0.5);
  d.p90 = rank(0.9);
  d.p99 = rank(0.99);
  d.max = values.back();
  return d;
}

double PrepassModel::savedShare(double marchShare, double fixedCostShare) const {
  // With no full steps there is nothing to save, so only the fixed cost counts.
  if (fullGroupSteps <= 0) return -fixedCostShare;
  return marchShare * (fullGroupSteps - afterGroupSteps - prepassGroupSteps) / fullGroupSteps -
         fixedCostShare;
}

}  // namespace march
