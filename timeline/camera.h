#pragma once

namespace timeline {

// 16 floats, row after row: element (r, c) is m[4r + c].
struct Mat4 {
  float m[16];
};

struct CameraMatrices {
  Mat4 uV;        // rotation in rows 0..2, position (x, y, z, 1) in row 3
  Mat4 uFrustum;  // corner rays bottom-left, bottom-right, top-left, top-right
};

float sine(float x);
float cosine(float x);  // sine(x + 1.57079637f), summed in single precision

// a = a x b (b must not be a).
void multiplyMatrix(Mat4& a, const Mat4& b);

// Feeds one evaluated channel to the rig; names other than uOrigin, uAngles
// and uFovBias (compared case-insensitively) change nothing.
void updateCamera(const char* name, const float value[4], int width, int height);

// The matrices kept from call to call; zero until first written.
CameraMatrices& cameraMatrices();

}  // namespace timeline
