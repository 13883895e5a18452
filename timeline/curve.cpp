#include "curve.h"

namespace timeline {

float evaluateCurve(content::CurveRef, float, const float*) { return 0.0f; }

}  // namespace timeline
