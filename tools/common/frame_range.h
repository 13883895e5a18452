#pragma once

#include <cstdint>

// The frames of a time range at a frame rate, for every tool that walks one.
namespace capture {

// Frames n with from <= n / fps < to.
struct FrameRange {
  int64_t first = 0;
  int64_t count = 0;
};
FrameRange frameRange(double from, double to, int fps);

// Time of frame n.
inline double frameTime(int64_t n, int fps) { return static_cast<double>(n) / fps; }

}  // namespace capture
