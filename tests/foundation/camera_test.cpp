#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "camera.h"
#include "content_tables.h"
#include "curve.h"

using timeline::CameraMatrices;
using timeline::cameraMatrices;
using timeline::cosine;
using timeline::Mat4;
using timeline::multiplyMatrix;
using timeline::sine;
using timeline::updateCamera;

namespace {

class Camera : public ::testing::Test {
 protected:
  void SetUp() override { cameraMatrices() = CameraMatrices{}; }

  static float uV(int r, int c) { return cameraMatrices().uV.m[4 * r + c]; }
  static float uFrustum(int r, int c) { return cameraMatrices().uFrustum.m[4 * r + c]; }
};

bool sameBits(const Mat4& a, const Mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

// Before the first update, as the program starts: no fixture has reset the
// matrices yet, and this is the first test of the file to read them.
TEST(CameraStart, MatricesAreZeroBeforeAnyUpdate) {
  const Mat4 zero{};
  EXPECT_TRUE(sameBits(cameraMatrices().uV, zero));
  EXPECT_TRUE(sameBits(cameraMatrices().uFrustum, zero));
}

TEST(CameraMath, SineAndCosineAtZero) {
  EXPECT_EQ(sine(0.0f), 0.0f);
  EXPECT_EQ(cosine(0.0f), 1.0f);
}

TEST(CameraMath, CosineIsShiftedSineNearItsZero) {
  // cosine(pi/2 as a float) is sine of the float nearest pi: about twice the
  // true cosine of that argument, with the same sign.
  const float halfPi = 1.57079637f;
  const float got = cosine(halfPi);
  EXPECT_EQ(got, sine(3.14159274f));
  const double exact = std::cos(static_cast<double>(halfPi));
  EXPECT_LT(exact, 0.0);
  EXPECT_LT(got, 0.0f);
  EXPECT_NEAR(got / exact, 2.0, 0.01);
}

TEST(CameraMath, MultiplyMatrix) {
  // Small integers: every sum is exact, so the product is checked outright.
  Mat4 a{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const Mat4 b{{2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 1, 2, 1, 0, 0, 1}};
  Mat4 want{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * r + k] * b.m[4 * k + c];
      want.m[4 * r + c] = sum;
    }
  }
  multiplyMatrix(a, b);
  EXPECT_TRUE(sameBits(a, want));

  // Summation order (a3 b3 + a2 b2) + (a0 b0 + a1 b1): with these terms a
  // left-to-right sum gives 1, the fixed order 0.
  Mat4 ones{{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const Mat4 column{{1, 0, 0, 0, 1e8f, 0, 0, 0, -1e8f, 0, 0, 0, 1, 0, 0, 0}};
  multiplyMatrix(ones, column);
  EXPECT_EQ(ones.m[0], 0.0f);
}

TEST_F(Camera, OriginFillsRowThree) {
  const float v[4] = {1.5f, -2.0f, 3.25f, 9.0f};
  updateCamera("uOrigin", v, 320, 180);
  EXPECT_EQ(uV(3, 0), 1.5f);
  EXPECT_EQ(uV(3, 1), -2.0f);
  EXPECT_EQ(uV(3, 2), 3.25f);
  EXPECT_EQ(uV(3, 3), 1.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(uV(r, c), 0.0f);
  }
}

TEST_F(Camera, ZeroAnglesGiveIdentityRotation) {
  const float origin[4] = {7, 8, 9, 0};
  updateCamera("uOrigin", origin, 320, 180);
  const float v[4] = {0, 0, 0, 0};
  updateCamera("uAngles", v, 320, 180);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(uV(r, c), r == c ? 1.0f : 0.0f) << r << "," << c;
    EXPECT_EQ(uV(r, 3), 0.0f);  // column 3 of the rotation rows is never written
  }
  EXPECT_EQ(uV(3, 0), 7.0f);  // position kept
  EXPECT_EQ(uV(3, 3), 1.0f);
}

TEST_F(Camera, OnlyTheSignOfYIsFlipped) {
  const float y = 0.7f;
  const float v[4] = {0, y, 0, 0};
  updateCamera("uAngles", v, 320, 180);
  const double c = std::cos(y), s = std::sin(y);
  const double want[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(uV(r, k), want[r][k], 1e-6) << r << "," << k;
  }
}

TEST_F(Camera, GeneralAnglesAreRyRxRz) {
  const float x = 0.4f, y = -1.1f, z = 0.25f;
  const float v[4] = {x, y, z, 0};
  updateCamera("uAngles", v, 320, 180);
  // Independent double-precision product (Ry Rx) Rz with angle -y in Ry.
  const double a = -static_cast<double>(y);
  const double ry[3][3] = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(x), std::sin(x)}, {0, -std::sin(x), std::cos(x)}};
  const double rz[3][3] = {{std::cos(z), std::sin(z), 0}, {-std::sin(z), std::cos(z), 0}, {0, 0, 1}};
  double t[3][3] = {}, m[3][3] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) t[r][c] += ry[r][k] * rx[k][c];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += t[r][k] * rz[k][c];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(uV(r, c), m[r][c], 2e-6) << r << "," << c;
  }
}

TEST_F(Camera, FovBiasGivesCornerRays) {
  const float v[4] = {0.32f, 5, 5, 5};
  updateCamera("uFovBias", v, 1920, 1080);
  const CameraMatrices at1080 = cameraMatrices();
  const double t = std::tan(0.32);
  const double at = 16.0 / 9.0 * t;
  const double want[4][2] = {{-at, -t}, {at, -t}, {-at, t}, {at, t}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(uFrustum(r, 0), want[r][0], 1e-6) << "row " << r;
    EXPECT_NEAR(uFrustum(r, 1), want[r][1], 1e-6) << "row " << r;
    EXPECT_EQ(uFrustum(r, 2), 1.0f);
    EXPECT_EQ(uFrustum(r, 3), 0.0f);  // column 3 is left alone
  }
  // Same aspect ratio, same bits.
  cameraMatrices() = CameraMatrices{};
  updateCamera("uFovBias", v, 1280, 720);
  EXPECT_TRUE(sameBits(cameraMatrices().uFrustum, at1080.uFrustum));
}

TEST_F(Camera, ZeroFovBiasLooksStraightAhead) {
  const float v[4] = {0, 0, 0, 0};
  updateCamera("uFovBias", v, 640, 360);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(uFrustum(r, 0), 0.0f);
    EXPECT_EQ(uFrustum(r, 1), 0.0f);
    EXPECT_EQ(uFrustum(r, 2), 1.0f);
  }
  // The negated places hold sign-flipped zeros.
  EXPECT_TRUE(std::signbit(uFrustum(0, 0)));
  EXPECT_TRUE(std::signbit(uFrustum(0, 1)));
  EXPECT_FALSE(std::signbit(uFrustum(3, 0)));
  EXPECT_FALSE(std::signbit(uFrustum(3, 1)));
}

TEST_F(Camera, NamesCompareWithoutCase) {
  const float v[4] = {0.5f, 0.25f, 0.125f, 0};
  const struct {
    const char* name;
    bool origin, angles, fov;
  } cases[] = {
      {"uOrigin", true, false, false},  {"UORIGIN", true, false, false}, {"uorigin", true, false, false},
      {"uAngles", false, true, false},  {"UaNgLeS", false, true, false}, {"UFOVBIAS", false, false, true},
      {"ufovbias", false, false, true}, {"uOrigin ", false, false, false}, {"uOrigi", false, false, false},
      {"uOriginX", false, false, false}, {"uExposure", false, false, false}, {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cameraMatrices() = CameraMatrices{};
    updateCamera(c.name, v, 320, 180);
    EXPECT_EQ(uV(3, 3) == 1.0f, c.origin);
    EXPECT_EQ(uV(1, 1) != 0.0f, c.angles);
    EXPECT_EQ(uFrustum(0, 2) == 1.0f, c.fov);
  }
}

TEST_F(Camera, ShippedShotZeroStartPose) {
  // Feed shot 0's channels at local time 0 as the frame renderer does.
  const content::ShotDesc& shot = content::kShotTable[0];
  const content::ChannelDesc* channels = content::kChannelTable + shot.channelOffset / content::kChannelRecordWords;
  for (int i = 0; i < shot.channelCount; ++i) {
    float value[4] = {};
    for (int k = 0; k < channels[i].componentCount; ++k) value[k] = timeline::evaluateCurve(channels[i].curves[k], 0.0f);
    updateCamera(content::kSourceTable[channels[i].nameIndex], value, 320, 180);
  }
  EXPECT_EQ(uV(3, 0), -82.35932f);
  EXPECT_EQ(uV(3, 1), 75.63656f);
  EXPECT_EQ(uV(3, 2), 7.794946f);
  EXPECT_EQ(uV(3, 3), 1.0f);
  EXPECT_NEAR(uFrustum(3, 1), std::tan(0.32), 1e-6);
  EXPECT_NEAR(uV(1, 1), std::cos(-1.3993493), 1e-5);  // Ry keeps row 1 and z is 0: cos x
}

}  // namespace
