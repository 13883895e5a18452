#include "camera.h"

#include <cmath>

namespace timeline {

CameraMatrices& cameraMatrices() {
  static CameraMatrices matrices{};
  return matrices;
}

float sine(float x) { return std::sin(x); }
float cosine(float x) { return sine(x + 1.57079637f); }
void multiplyMatrix(Mat4&, const Mat4&) {}
void updateCamera(const char*, const float*, int, int) {}

}  // namespace timeline
