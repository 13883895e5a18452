/*
 * Fits a value range around an edited curve, picks round tick steps for its axes, and turns mouse
 * movement during a key drag into a new key. shownRange uses the range a drag began with, so the
 * plot holds still while a key moves. KeyDrag keeps a copy of the key as it was pressed and its
 * neighbours' times, and each call to at() rebuilds the key from that copy plus the total distance
 * moved.
 */
#include "curve_plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace studio {

PlotRange fitRange(const std::vector<EditedKey>& keys, float duration, float width, float height) {
  PlotRange r;
  r.duration = duration > 0.0f ? duration : 1.0f;
  r.width = std::max(1.0f, width);
  r.height = std::max(1.0f, height);
  float low = FLT_MAX, high = -FLT_MAX;
  const int samples = 200;
  // Samples 201 points, then adds the keys themselves, so overshoot between keys widens the range
  // too.
  for (int i = 0; i <= samples; ++i) {
    const float v = curveValue(keys, r.duration * static_cast<float>(i) / samples);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  for (const EditedKey& k : keys) {
    low = std::min(low, k.value);
    high = std::max(high, k.value);
  }
  if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0.0f;
  // A flat curve, say every value 2, gets 1.5 to 2.5, then 1.4 to 2.6 after the tenth of padding
  // on each side.
  if (!(high - low > 1e-6f * std::max(1.0f, std::fabs(high)))) {
    low -= 0.5f;
    high += 0.5f;
  }
  const float pad = (high - low) * 0.1f;
  r.low = low - pad;
  r.high = high + pad;
  return r;
}

std::vector<double> axisTicks(double low, double high, int count) {
  std::vector<double> ticks;
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || count < 1) return ticks;
  const double raw = (high - low) / count;
  // For low 0, high 7 and count 5: raw is 1.4, power 1, step 2, so the ticks are 0, 2, 4 and 6.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

PlotRange shownRange(const KeyDrag* drag, const std::vector<EditedKey>& keys, float duration,
                     float width, float height) {
  PlotRange r = drag ? drag->range() : fitRange(keys, duration, width, height);
  r.width = std::max(1.0f, width);
  r.height = std::max(1.0f, height);
  return r;
}

KeyDrag::KeyDrag(const std::vector<EditedKey>& keys, int index, Part part, const PlotRange& range,
                 float x, float y)
    : start_(keys[static_cast<size_t>(index)]), index_(index), part_(part), range_(range),
      x0_(x), y0_(y) {
  const size_t i = static_cast<size_t>(index);
  lowest_ = index > 0 ? keys[i - 1].time : 0.0f;
  // The last key may move up to the duration, or up to its own time when it already lies past the
  // duration.
  highest_ = i + 1 < keys.size() ? keys[i + 1].time : std::max(range.duration, start_.time);
}

EditedKey KeyDrag::at(float x, float y, double (*snap)(double, const void*),
                      const void* snapData) {
  EditedKey key = start_;
  const float dx = x - x0_, dy = y - y0_;
  // Once the mouse leaves the dead zone along an axis, that axis stays free for the rest of the
  // drag.
  vertical_ = vertical_ || std::fabs(dy) > kDeadZone;
  sideways_ = sideways_ || std::fabs(dx) > kDeadZone;
  // Value by the distance moved, in the range the drag began in.
  const float perPixel = (range_.high - range_.low) / range_.height;
  const float dv = vertical_ ? -dy * perPixel : 0.0f;
  if (part_ == Key) {
    if (vertical_) key.value = start_.value + dv;
    if (sideways_) {
      double t = static_cast<double>(start_.time) + static_cast<double>(dx) / range_.width *
                                                        static_cast<double>(range_.duration);
      if (snap) t = snap(t, snapData);
      key.time = std::clamp(static_cast<float>(t), lowest_, highest_);
    }
  } else if (vertical_) {
    // A handle sits a third of the way to the neighbour, at the key's value
    // plus a third of the tangent: it follows the mouse up and down.
    if (part_ == OutTangent)
      key.outTangent = (start_.outTangent == FLT_MAX ? 0.0f : start_.outTangent) + 3.0f * dv;
    else
      key.inTangent = start_.inTangent - 3.0f * dv;
  }
  return key;
}

}  // namespace studio
