#include "preview_size.h"

namespace studio {

namespace {

// Whole-number divisions of the full size, largest picture first; 1 is the
// full size.
constexpr int kDivisors[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32};

// A larger picture is taken only when it is predicted this far within the
// budget.
constexpr double kGrowMargin = 0.75;

}  // namespace

void PreviewSizer::observe(int width, int height, double ms) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels <= 0.0 || !(ms > 0.0)) return;
  const double measured = ms / pixels;
  // Half of the newest: the machine's load comes and goes.
  msPerPixel_ = msPerPixel_ > 0.0 ? 0.5 * (msPerPixel_ + measured) : measured;
}

PictureSize PreviewSizer::choose(int width, int height) {
  const auto allowed = [&](int d) {
    return d == 1 || (width / d >= kSmallestSide && height / d >= kSmallestSide);
  };
  const auto predictedMs = [&](int d) {
    return msPerPixel_ * static_cast<double>(width / d) * static_cast<double>(height / d);
  };
  int ideal = 0;
  for (const int d : kDivisors) {
    if (!allowed(d)) break;
    // Nothing measured yet: a quarter of the pixels, or the full size.
    if (msPerPixel_ <= 0.0) {
      ideal = d;
      if (d == 2) break;
      continue;
    }
    ideal = d;
    if (predictedMs(d) <= kBudgetMs) break;
  }
  if (ideal == 0) ideal = 1;  // not reached: 1 is always allowed
  const bool keep = divisor_ != 0 && allowed(divisor_) && ideal < divisor_ &&
                    predictedMs(ideal) > kGrowMargin * kBudgetMs;
  if (!keep) divisor_ = ideal;
  return {width / divisor_, height / divisor_};
}

}  // namespace studio
