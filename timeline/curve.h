#pragma once

#include "content_tables.h"

namespace timeline {

// Four consecutive pool floats.
struct CurveKey {
  float inTangent;
  float time;
  float value;
  float outTangent;  // FLT_MAX marks a step that holds this key's value
};

// Value of a curve at local time t, in single precision and in a fixed order
// of operations, so results are reproducible bit for bit. An empty curve
// evaluates to 0; past a curve that ends in two keys at one time it yields
// the last key's value.
float evaluateCurve(content::CurveRef curve, float t, const float* pool = content::kCurvePool);

}  // namespace timeline
