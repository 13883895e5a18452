#include "curve.h"

#include <cfloat>

namespace timeline {

namespace {

CurveKey keyAt(const float* pool, int32_t offset, int32_t k) {
  const float* p = pool + offset + 4 * k;
  return CurveKey{p[0], p[1], p[2], p[3]};
}

}  // namespace

// Every step below is a separate single-precision operation in a fixed order;
// the library is built without floating-point contraction so the results
// match bit for bit on every build.
float evaluateCurve(content::CurveRef curve, float t, const float* pool) {
  const int32_t n = curve.floatCount / 4;
  if (n <= 0) {
    return 0.0f;  // empty curve
  }
  const CurveKey first = keyAt(pool, curve.poolOffset, 0);
  if (n == 1) {
    return first.value;
  }
  if (first.time >= t) {  // false for NaN
    return first.value;
  }

  // Linear search from the second key; the last key is taken without a test.
  int32_t k = 1;
  while (k < n - 1 && t > keyAt(pool, curve.poolOffset, k).time) {
    ++k;
  }
  const CurveKey prev = keyAt(pool, curve.poolOffset, k - 1);
  const CurveKey next = keyAt(pool, curve.poolOffset, k);

  if (prev.outTangent == FLT_MAX) {
    return prev.value;  // step: hold over the whole segment
  }

  // Clamps s to 1 past the segment's end.
  const float clamped = next.time < t ? next.time : t;
  const float span = next.time - prev.time;
  // Two keys at one time end the curve: past them hold the last key (s = 1)
  // rather than divide zero by zero.
  const float s = (span == 0.0f && t > next.time) ? 1.0f : (clamped - prev.time) / span;

  const float m0 = prev.outTangent;
  const float m1 = next.inTangent;
  const float dv = next.value - prev.value;
  const float a = ((dv + dv) + dv) - m0 - m0 - m1;
  const float b = ((m1 + m0) - dv) - dv;

  float poly = b * s;
  poly = poly + a;
  poly = poly * s;
  poly = poly + m0;
  poly = poly * s;
  return prev.value + poly;
}

}  // namespace timeline
