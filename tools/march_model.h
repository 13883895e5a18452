#pragma once

#include <cstddef>
#include <vector>

// Arithmetic behind build/march_stats: how a frame's march steps add up when
// a rasteriser runs pixels in lock-step groups, where a loop costs every pixel
// of a group as many iterations as the group's slowest pixel takes.
namespace march {

// Per-pixel values of a width x height image, one float a pixel, row after row.
struct Grid {
  int width = 0;
  int height = 0;
  std::vector<float> values;
  float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

// Sum over groupW x groupH blocks (aligned at 0, 0; blocks cut by the image's
// edge count as whole groups) of the largest value in the block.
double groupMaxSum(const Grid& grid, int groupW, int groupH);

// The image of every tile x tile block's first pixel, (width + tile - 1) / tile
// wide: what a pass at 1 / tile of the size computes once per tile.
Grid tileCorners(const Grid& grid, int tile);

struct Distribution {
  double mean = 0;
  double p50 = 0, p90 = 0, p99 = 0;
  double max = 0;
};

// Mean and nearest-rank percentiles; all zero for no values.
Distribution distribution(std::vector<float> values);

// What a depth pre-pass promises for one frame, in the G-buffer's loop cost.
struct PrepassModel {
  double fullGroupSteps;     // the march as it is: group-max steps summed
  double afterGroupSteps;    // the march started at the pre-pass's depth
  double prepassGroupSteps;  // the pre-pass's own march, in its own groups
  // Share of the G-buffer pass's time saved: the loop's share of the pass
  // scaled by the steps saved net of the pre-pass, less the pre-pass's fixed
  // cost. Negative when the pre-pass costs more than it saves.
  double savedShare(double marchShare, double fixedCostShare) const;
};

}  // namespace march
