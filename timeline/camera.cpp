/*
 * Keeps one shared set of camera matrices and updates it one animated channel at a time.
 * updateCamera matches the channel name case-insensitively and then does one of three things: it
 * writes row 3 of uV for the origin, rebuilds uV's upper-left 3x3 from three angles, or fills the
 * first three columns of uFrustum with four corner rays. Each channel writes different elements,
 * so channels can arrive in any order without undoing each other.
 */
#include "camera.h"

#include <cmath>

namespace timeline {

namespace {

// ASCII-only, locale-independent case-insensitive equality.
bool equalsIgnoringCase(const char* a, const char* b) {
  // A null on either side never matches, so a null name changes nothing.
  if (a == nullptr || b == nullptr) {
    return false;
  }
  for (;; ++a, ++b) {
    char ca = *a;
    char cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    // Equal terminators mean equal lengths: "UANGLES" matches "uAngles", "uAngle" does not.
    if (ca == '\0') return true;
  }
}

Mat4 rows(float r00, float r01, float r02, float r10, float r11, float r12, float r20, float r21,
          float r22) {
  return Mat4{{r00, r01, r02, 0.0f, r10, r11, r12, 0.0f, r20, r21, r22, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
}

void setAngles(CameraMatrices& cam, const float value[4]) {
  // Only the y angle is negated; value[3] is never read.
  const float a = -value[1];
  const float sa = sine(a);
  const float ca = cosine(a);
  const float sx = sine(value[0]);
  const float cx = cosine(value[0]);
  const float sz = sine(value[2]);
  const float cz = cosine(value[2]);

  const Mat4 ry = rows(ca, 0.0f, -sa, 0.0f, 1.0f, 0.0f, sa, 0.0f, ca);
  const Mat4 rx = rows(1.0f, 0.0f, 0.0f, 0.0f, cx, sx, 0.0f, -sx, cx);
  const Mat4 rz = rows(cz, sz, 0.0f, -sz, cz, 0.0f, 0.0f, 0.0f, 1.0f);

  // Row-major product ry·rx·rz; copying just its 3x3 part leaves the origin row and column 3 of uV
  // untouched.
  Mat4 m = ry;
  multiplyMatrix(m, rx);
  multiplyMatrix(m, rz);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      cam.uV.m[4 * r + c] = m.m[4 * r + c];
    }
  }
}

void setFovBias(CameraMatrices& cam, float v, int width, int height) {
  // With aspect 640/360 ≈ 1.78 and t = 0.5 the rays reach x = ±0.89, y = ±0.5 at depth 1.
  const float t = sine(v) / cosine(v);
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float at = aspect * t;
  const float corners[4][2] = {{-at, -t}, {at, -t}, {-at, t}, {at, t}};
  for (int i = 0; i < 4; ++i) {
    cam.uFrustum.m[4 * i + 0] = corners[i][0];
    cam.uFrustum.m[4 * i + 1] = corners[i][1];
    cam.uFrustum.m[4 * i + 2] = 1.0f;
  }
}

}  // namespace

CameraMatrices& cameraMatrices() {
  static CameraMatrices matrices{};
  return matrices;
}

float sine(float x) { return std::sin(x); }

// Deliberately no separate cosine routine: the shipped camera poses depend on
// this exact formulation.
float cosine(float x) {
  const float shifted = x + 1.57079637f;
  return sine(shifted);
}

void multiplyMatrix(Mat4& a, const Mat4& b) {
  // Row r only reads row r of a, so each row can be replaced in turn.
  for (int r = 0; r < 4; ++r) {
    const float a0 = a.m[4 * r + 0];
    const float a1 = a.m[4 * r + 1];
    const float a2 = a.m[4 * r + 2];
    const float a3 = a.m[4 * r + 3];
    for (int c = 0; c < 4; ++c) {
      const float high = a3 * b.m[12 + c] + a2 * b.m[8 + c];
      const float low = a0 * b.m[c] + a1 * b.m[4 + c];
      a.m[4 * r + c] = high + low;
    }
  }
}

void updateCamera(const char* name, const float value[4], int width, int height) {
  CameraMatrices& cam = cameraMatrices();
  if (equalsIgnoringCase(name, "uOrigin")) {
    // w is forced to 1 whatever value[3] holds.
    cam.uV.m[12] = value[0];
    cam.uV.m[13] = value[1];
    cam.uV.m[14] = value[2];
    cam.uV.m[15] = 1.0f;
  }
  if (equalsIgnoringCase(name, "uAngles")) {
    setAngles(cam, value);
  }
  if (equalsIgnoringCase(name, "uFovBias")) {
    setFovBias(cam, value[0], width, height);
  }
}

}  // namespace timeline
