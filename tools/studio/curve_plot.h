#pragma once

#include <vector>

#include "timeline_edit.h"

// The curve editor's plot without the window: the value range it shows, the
// labels on its axes, and what a drag of a key or a tangent handle makes of
// the key. The range is fitted to the curve between drags and held still
// while one lasts, so a dragged key never moves the scale under the mouse.
namespace studio {

// What the plot shows: local shot time from 0 to duration across, values
// from low to high upwards, on a plot of width x height pixels.
struct PlotRange {
  float duration = 1.0f;
  float low = 0.0f, high = 1.0f;
  float width = 100.0f, height = 100.0f;

  float x(float t) const { return t / duration * width; }
  float y(float v) const { return (1.0f - (v - low) / (high - low)) * height; }
  float timeAt(float px) const { return px / width * duration; }
  float valueAt(float py) const { return low + (1.0f - py / height) * (high - low); }
};

// The values of the curve and its keys, with a tenth of the span spare above
// and below (a flat curve gets one unit around its value).
PlotRange fitRange(const std::vector<EditedKey>& keys, float duration, float width,
                   float height);

class KeyDrag;
// The range the plot shows: the drag's while one lasts, else fitted to keys.
PlotRange shownRange(const KeyDrag* drag, const std::vector<EditedKey>& keys, float duration,
                     float width, float height);

// Round steps for an axis from low to high, about count of them.
std::vector<double> axisTicks(double low, double high, int count);

// One drag in the plot, from the press to the release. Pixel positions are
// the plot's own (0, 0 at its top left).
class KeyDrag {
 public:
  // Moves under this many pixels keep the key's value (vertically) or its
  // time (sideways): a sideways drag never nudges the value.
  static constexpr float kDeadZone = 6.0f;

  enum Part { InTangent = -1, Key = 0, OutTangent = 1 };

  // The drag of part of keys[index] starts at pixel (x, y) in range.
  KeyDrag(const std::vector<EditedKey>& keys, int index, Part part, const PlotRange& range,
          float x, float y);

  // The key as the mouse at (x, y) leaves it. snap: a time from the mouse
  // (local time) to the time the key takes, or null.
  EditedKey at(float x, float y, double (*snap)(double, const void*) = nullptr,
               const void* snapData = nullptr);

  int index() const { return index_; }
  Part part() const { return part_; }
  // The range the drag began in: the plot keeps it until the release.
  const PlotRange& range() const { return range_; }

 private:
  EditedKey start_;
  int index_;
  Part part_;
  PlotRange range_;
  float x0_, y0_;
  float lowest_, highest_;  // the key's time stays between its neighbours'
  bool vertical_ = false, sideways_ = false;  // out of the dead zone once
};

}  // namespace studio
