#pragma once

// The size the demo is drawn at while the time moves (scrubbing, flying,
// playing): a frame at full size takes seconds on a software renderer, so
// the studio draws a smaller picture, upscaled in the view, and the full one
// once the time rests.
namespace studio {

struct PictureSize {
  int width = 0, height = 0;
  bool operator==(const PictureSize&) const = default;
};

class PreviewSizer {
 public:
  // What a picture drawn while the time moves may take.
  static constexpr double kBudgetMs = 150.0;
  // Below this many rows or columns the smallest pyramid levels of the
  // demo's targets would be empty: no smaller picture than that.
  static constexpr int kSmallestSide = 64;

  // A finished frame of width x height that took ms from request to picture.
  void observe(int width, int height, double ms);

  // The size to draw at while the time moves, for the full size width x
  // height: the full size divided by a whole number, a quarter of its pixels
  // or fewer, the largest the measured frame times say fits the budget (the
  // smallest allowed when none does). The full size itself when a full frame
  // fits the budget or no smaller size is allowed. A choice is kept until the
  // times say a smaller one is needed, or that a larger one fits well within
  // the budget, so that the size does not flip between two (each new size
  // makes the demo's render targets again).
  PictureSize choose(int width, int height);

 private:
  double msPerPixel_ = 0.0;  // 0: nothing measured yet
  int divisor_ = 0;          // of the last choice; 0: none yet
};

}  // namespace studio
