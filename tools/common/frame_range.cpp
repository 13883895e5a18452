#include "frame_range.h"

#include <cmath>

namespace capture {

FrameRange frameRange(double from, double to, int fps) {
  // First n with n / fps >= from; the product may be off by one ulp either way.
  auto firstAtOrAfter = [fps](double t) {
    int64_t n = static_cast<int64_t>(std::ceil(t * fps));
    if (n < 0) n = 0;
    while (n > 0 && frameTime(n - 1, fps) >= t) --n;
    while (frameTime(n, fps) < t) ++n;
    return n;
  };
  FrameRange range;
  range.first = firstAtOrAfter(from);
  int64_t end = firstAtOrAfter(to);
  range.count = end > range.first ? end - range.first : 0;
  return range;
}

}  // namespace capture
