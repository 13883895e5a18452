/*
 * Checks timeline::evaluateCurve, which reads a curve as keys of four floats {in, time, value,
 * out} stored in a float pool. A table of hand-built pools pins exact results for empty,
 * single-key, step, jump and Hermite cases. Further tests check the shipped content three ways:
 * against a double-precision reference that walks the pool, against segments written out from
 * their authored keys, and against values known at authored times. Shipped curves are found
 * through the shot table, whose channelOffset is divided by kChannelRecordWords to reach the
 * shot's channel records.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "content_tables.h"
#include "curve.h"

using content::CurveRef;
using timeline::evaluateCurve;

namespace {

// Used both as an input time and as an expected result; a NaN expected value is compared with
// isnan, not equality.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Put in a key's out slot, it marks a step segment: the evaluator holds that key's value until the
// next key and beyond, as the reference below also does.
constexpr float kStep = FLT_MAX;

// One hand-built curve, one time and its exact expected result.
struct Case {
  const char* what;
  std::vector<float> pool;  // keys {in, time, value, out}; the curve starts at 0
  float t;
  float expected;           // NaN: expect NaN
};

// Exact results: every case is chosen so the fixed-order arithmetic is exact.
const Case kCases[] = {
    {"single key before it", {0, 5, 2.5f, 0}, -1.0f, 2.5f},
    {"single key after it", {0, 5, 2.5f, 0}, 100.0f, 2.5f},
    {"single key at NaN", {0, 5, 2.5f, 0}, kNaN, 2.5f},
    {"before first key", {0, 1, 10, 0, 0, 3, 20, 0}, 0.0f, 10.0f},
    {"negative time", {0, 1, 10, 0, 0, 3, 20, 0}, -50.0f, 10.0f},
    {"on first key", {0, 1, 10, 0, 0, 3, 20, 0}, 1.0f, 10.0f},
    {"on a later key", {0, 1, 10, 0, 0, 3, 20, 0, 0, 5, 30, 0}, 3.0f, 20.0f},
    {"on the last key", {0, 1, 10, 0, 0, 3, 20, 0, 0, 5, 30, 0}, 5.0f, 30.0f},
    {"past the last key", {0, 1, 10, 0, 0, 3, 20, 0, 0, 5, 30, 0}, 9.0f, 30.0f},
    {"linear midpoint", {0, 0, 2, 4, 4, 10, 6, 0}, 5.0f, 4.0f},
    {"eased from rest covers 3/8", {0, 0, 0, 0, 8, 10, 8, 0}, 5.0f, 3.0f},
    {"zero tangents smoothstep at s=1/2", {0, 0, 0, 0, 0, 10, 8, 0}, 5.0f, 4.0f},
    {"step holds inside", {0, 0, 1, kStep, 0, 2, 5, 0, 0, 4, 9, 0}, 1.0f, 1.0f},
    {"step holds at next key", {0, 0, 1, kStep, 0, 2, 5, 0, 0, 4, 9, 0}, 2.0f, 1.0f},
    {"step on last segment never returns last key", {0, 0, 1, kStep, 0, 2, 5, 0}, 7.0f, 1.0f},
    {"step on key 0 holds at NaN", {0, 0, 1, kStep, 0, 2, 5, 0}, kNaN, 1.0f},
    {"segment after a step", {0, 0, 1, kStep, 0, 2, 5, 0, 4, 4, 9, 0}, 3.0f, 6.5f},
    {"jump: at shared time use first of pair", {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 5, 0, 0, 3, 7, 0}, 1.0f, 1.0f},
    {"jump: after shared time use second of pair", {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 5, 0, 0, 3, 7, 0}, 2.0f, 6.0f},
    {"past a final pair of keys at one time", {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 5, 0}, 2.0f, 5.0f},
    {"NaN before a pair of keys at one time", {0, 1, 1, 0, 0, 1, 5, 0}, kNaN, kNaN},
    {"NaN on two keys", {0, 1, 10, 0, 0, 3, 20, 0}, kNaN, kNaN},
    {"empty curve", {}, 3.0f, 0.0f},
};

// Each case runs on its own copy of the pool, so the appended padding never touches kCases.
TEST(EvaluateCurve, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<float> pool = c.pool;
    pool.push_back(0.0f);  // keeps data() valid for the empty curve
    // The float count comes from c.pool, not the padded copy, so the extra zero is never part of
    // the curve and the empty case has zero keys.
    const CurveRef ref{0, static_cast<int32_t>(c.pool.size())};
    const float got = evaluateCurve(ref, c.t, pool.data());
    // NaN never compares equal to itself, so EXPECT_EQ cannot check a NaN result.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The pool offset must be honoured: these are the linear-midpoint keys placed at float 3, with
// values on both sides that would change the result if read.
TEST(EvaluateCurve, CurveInsideALargerPool) {
  // The same keys at an offset, with unrelated floats around them.
  const float pool[] = {99, 99, 99, 0, 0, 2, 4, 4, 10, 6, 0, -99, -99};
  // Segment from (time 0, value 2, out 4) to (in 4, time 10, value 6) at s = 1/2 gives 2·0.5 +
  // 4·0.125 + 6·0.5 − 4·0.125 = 4.
  EXPECT_EQ(evaluateCurve(CurveRef{3, 8}, 5.0f, pool), 4.0f);
  EXPECT_EQ(evaluateCurve(CurveRef{3, 8}, -1.0f, pool), 2.0f);
  // A zero float count yields 0 even though the pool holds keys at that offset.
  EXPECT_EQ(evaluateCurve(CurveRef{3, 0}, 5.0f, pool), 0.0f);
}

// Independent reference: Hermite basis functions in double precision.
double referenceCurve(const float* keys, int n, double t) {
  // One key, or a time at or before the first key, gives the first key's value.
  if (n == 1 || t <= keys[1]) return keys[2];
  // Ends with k at the first key whose time is not below t, capped at the last key; when t equals
  // a shared time the segment ends on the first key of the pair.
  int k = 1;
  while (k < n - 1 && t > keys[4 * k + 1]) ++k;
  const float* p = keys + 4 * (k - 1);
  const float* q = keys + 4 * k;
  // A step segment returns its start value at any later time, including past the last key.
  if (p[3] == FLT_MAX) return p[2];
  // Clamping t to the segment end gives s = 1 past the last key, so the result is the last key's
  // value.
  const double s = (std::min<double>(t, q[1]) - p[1]) / (static_cast<double>(q[1]) - p[1]);
  const double s2 = s * s, s3 = s2 * s;
  // Hermite basis on s: start value, start out tangent, end value, end in tangent; tangents are
  // not scaled by the segment's duration.
  return p[2] * (2 * s3 - 3 * s2 + 1) + p[3] * (s3 - 2 * s2 + s) + q[2] * (-2 * s3 + 3 * s2) +
         q[0] * (s3 - s2);
}

// Tolerance scales with the largest value or tangent in the curve because float rounding of the
// terms grows with their magnitude.
TEST(EvaluateCurve, ShippedCurvesMatchADoublePrecisionReference) {
  const content::ContentTables& c = content::shippedContent();
  // −0.05 probes before the first key and 0.999 probes just inside the shot's end; t is measured
  // from the shot's start.
  const float fractions[] = {-0.05f, 0.0f, 0.013f, 0.1f, 0.25f, 0.3333f, 0.5f, 0.61f, 0.75f, 0.9f, 0.999f};
  int evaluated = 0;
  for (int s = 0; s < c.shotCount; ++s) {
    const content::ShotDesc& shot = c.shots[s];
    const float length = shot.end - shot.start;
    for (int i = 0; i < shot.channelCount; ++i) {
      const content::ChannelDesc& ch = c.channels[shot.channelOffset / content::kChannelRecordWords + i];
      for (int k = 0; k < ch.componentCount; ++k) {
        const CurveRef ref = ch.curves[k];
        // Four floats per key.
        const int n = ref.floatCount / 4;
        // The reference reads keys[2] unconditionally, so empty curves are skipped.
        if (n == 0) continue;
        const float* keys = c.curvePool + ref.poolOffset;
        // Bound for rounding in the intermediate terms: a few ulps of the
        // largest magnitude that enters the segment.
        float scale = 0.0f;
        // Slots with j % 4 == 1 are key times; they do not enter the value bound.
        for (int j = 0; j < 4 * n; ++j) {
          if (j % 4 != 1) scale = std::max(scale, std::fabs(keys[j]));
        }
        for (float f : fractions) {
          const float t = f * length;
          const double want = referenceCurve(keys, n, t);
          const float got = evaluateCurve(ref, t);
          EXPECT_NEAR(got, want, 8 * FLT_EPSILON * scale)
              << "shot " << s << " channel " << content::kSourceTable[ch.nameIndex] << " component " << k
              << " t " << t;
          ++evaluated;
        }
      }
    }
  }
  // Guards against the loops silently running over empty content and passing with nothing checked.
  EXPECT_GT(evaluated, 500);
}

// Between keys, the shipped curves against the Hermite segment computed here
// from the authored keys themselves (times, values, tangents as authored), so
// neither side reads the pool.
TEST(EvaluateCurve, ShippedCurvesBetweenKeysFollowTheAuthoredSegments) {
  // A segment written out by hand from its two authored keys; only the start key's out tangent and
  // the end key's in tangent enter.
  struct Segment {
    int shot;
    const char* channel;
    int component;
    float t;
    double t0, v0, out0, t1, v1, in1;  // the segment's two keys
  };
  const Segment segments[] = {
      {0, "uExposure", 0, 4.0f, 0, 1, 0, 16, 0, 0},
      {0, "uWhite", 0, 2.0f, 0, 1, -1, 8, 0, -1},
      {0, "uWhite", 0, 23.75f, 23.5, -0.0006306966, 0.6006307, 24, 0.6, 0.6006307},
      {1, "uWhite", 0, 0.25f, 0, 0.4, -0.4, 1, 0, -0.4},
      {2, "uOrigin", 0, 6.0f, 0, -89.85543, 0, 24, -92.663734, -2.8083003},
      {2, "uAngles", 1, 17.0f, 0, -13.3023615, 0, 24, -14.586167, -1.2838053},
      {3, "uExposure", 0, 40.25f, 34.5, 0.5, 0, 46, 1, 0},
      {3, "uBloom", 0, 5.0f, 0, 1, 0, 16, 0.2, 0},
      {3, "uAngles", 1, 28.25f, 18, -13.727845, 0, 38.5, -14.090118, -0.3622734},
      {3, "uAngles", 1, 9.0f, 0, -14.44569, 0, 18, -13.727845, 0},
      {3, "uOrigin", 2, 30.0f, 0, 35.07909, 5.7185006, 46, 40.797592, 5.7185006},
      {3, "uKaleido", 0, 11.5f, 0, 1, 7, 46, 8, 7},
      {3, "uBlack", 0, 44.5f, 44, 0, 0, 46, 1, 0},
  };
  for (const Segment& g : segments) {
    // For the third entry, (23.75 − 23.5)/(24 − 23.5) gives s = 0.5.
    const double s = (g.t - g.t0) / (g.t1 - g.t0);
    const double s2 = s * s, s3 = s2 * s;
    // The end value's basis is written 3s² − 2s³, the same polynomial as in referenceCurve.
    const double want = g.v0 * (2 * s3 - 3 * s2 + 1) + g.out0 * (s3 - 2 * s2 + s) +
                        g.v1 * (3 * s2 - 2 * s3) + g.in1 * (s3 - s2);
    const content::ShotDesc& shot = content::kShotTable[g.shot];
    const content::ChannelDesc* channels =
        content::kChannelTable + shot.channelOffset / content::kChannelRecordWords;
    const content::ChannelDesc* found = nullptr;
    // No break, so if two channels shared a name the last one would be used.
    for (int i = 0; i < shot.channelCount; ++i) {
      if (std::string(content::kSourceTable[channels[i].nameIndex]) == g.channel) found = &channels[i];
    }
    // ASSERT ends the test at the first unknown channel name, before found is dereferenced.
    ASSERT_NE(found, nullptr) << g.channel;
    const float got = evaluateCurve(found->curves[g.component], g.t);
    // Relative tolerance with a floor of 1, so values near zero get an absolute bound of 4e-6.
    EXPECT_NEAR(got, want, 4e-6 * std::max(1.0, std::fabs(want)))
        << "shot " << g.shot << " " << g.channel << "[" << g.component << "] at " << g.t;
  }
}

// The shipped channels at times where the authored values are known.
TEST(EvaluateCurve, ShippedChannelsAtAuthoredKeys) {
  // A channel component and a time where the evaluated value is known from the authored keys.
  struct Probe {
    int shot;
    const char* channel;
    int component;
    float t;
    float expected;
  };
  // The eased midpoint follows from out0 = 0 and in1 = v1 − v0 = d: at s = 1/2, 0.5·v0 + 0.5·v1 −
  // 0.125·d = v0 + 0.375·d. Times past a shot's last key, such as 50 in shot 3, expect that key's
  // value held.
  const Probe probes[] = {
      // Camera curves: first and last values.
      {0, "uOrigin", 0, 0, -82.35932f},       {0, "uOrigin", 0, 23.5f, -56.306297f},
      {0, "uOrigin", 1, 0, 75.63656f},        {0, "uOrigin", 1, 23.5f, 27.522636f},
      {0, "uOrigin", 2, 0, 7.794946f},        {0, "uOrigin", 2, 23.5f, -95.364876f},
      {0, "uAngles", 0, 0, -1.3993493f},      {0, "uAngles", 0, 23.5f, -0.074727595f},
      {0, "uAngles", 1, 0, -3.3822386f},      {0, "uAngles", 1, 23.5f, -3.4028714f},
      {0, "uAngles", 2, 12, 0.0f},
      {1, "uOrigin", 0, 0, -9.696699f},       {1, "uOrigin", 0, 24, 6.2006884f},
      {1, "uOrigin", 1, 0, 2.5130982f},       {1, "uOrigin", 1, 24, 1.4847023f},
      {1, "uOrigin", 2, 0, 47.05622f},        {1, "uOrigin", 2, 24, 13.166873f},
      {1, "uAngles", 0, 0, 0.14317854f},      {1, "uAngles", 0, 24, 0.048267946f},
      {1, "uAngles", 1, 0, -10.025505f},      {1, "uAngles", 1, 24, -9.406523f},
      {1, "uAngles", 2, 12, 0.0f},
      {2, "uOrigin", 0, 0, -89.85543f},       {2, "uOrigin", 0, 24, -92.663734f},
      {2, "uOrigin", 1, 0, 0.5723983f},       {2, "uOrigin", 1, 24, 5.663862f},
      {2, "uOrigin", 2, 0, 94.381226f},       {2, "uOrigin", 2, 24, 122.4723f},
      {2, "uAngles", 0, 0, -0.0889768f},      {2, "uAngles", 0, 24, -0.4559646f},
      {2, "uAngles", 1, 0, -13.3023615f},     {2, "uAngles", 1, 24, -14.586167f},
      {2, "uAngles", 2, 12, 0.0f},
      {3, "uOrigin", 0, 0, 14.370132f},       {3, "uOrigin", 0, 46, -151.57365f},
      {3, "uOrigin", 1, 0, 1.5851691f},       {3, "uOrigin", 1, 46, -4.8521204f},
      {3, "uOrigin", 2, 0, 35.07909f},        {3, "uOrigin", 2, 46, 40.797592f},
      {3, "uAngles", 0, 0, -0.041910853f},    {3, "uAngles", 0, 46, -0.39103088f},
      {3, "uAngles", 1, 0, -14.44569f},       {3, "uAngles", 1, 18, -13.727845f},
      {3, "uAngles", 1, 38.5f, -14.090118f},  {3, "uAngles", 1, 50, -14.090118f},
      {3, "uAngles", 2, 7, 0.0f},             {3, "uAngles", 2, 30, 0.0f},
      // Midway along the straight and the eased segments.
      {0, "uOrigin", 0, 11.75f, (-82.35932f + -56.306297f) / 2},
      {2, "uOrigin", 0, 12, -89.85543f + 0.375f * -2.8083003f},
      // Constants.
      {0, "uFovBias", 0, 5, 0.32f},   {3, "uFovBias", 0, 50, 0.32f},
      {1, "uSharpDist", 0, 5, 15},    {2, "uSharpRange", 0, 5, 0},     {3, "uBlurFalloff", 0, 5, 50},
      {0, "uMaxBlur", 0, 5, 0},       {1, "uMaxBlur", 0, 5, 8},        {3, "uMaxBlur", 0, 5, 8},
      {0, "uTulpen", 0, 5, 0},        {2, "uTulpen", 0, 5, 1},
      {0, "uKaleido", 0, 5, 0},       {2, "uKaleido", 0, 5, 0},
      // Animated scalars.
      {0, "uExposure", 0, 16, 0},     {1, "uExposure", 0, 20, 0},      {2, "uExposure", 0, 8, 1},
      {3, "uExposure", 0, 20, 0.5f},  {3, "uExposure", 0, 46, 1},
      {0, "uBloom", 0, 0, 1},         {0, "uBloom", 0, 16, 0},         {1, "uBloom", 0, 16, 0.2f},
      {2, "uBloom", 0, 20, 0.2f},     {3, "uBloom", 0, 25, 0.2f},      {3, "uBloom", 0, 50, 1},
      {0, "uBlack", 0, 10, 0},        {3, "uBlack", 0, 10, 0},         {3, "uBlack", 0, 44, 0},
      {3, "uBlack", 0, 45, 0.5f},     {3, "uBlack", 0, 46, 1},         {3, "uBlack", 0, 55, 1},
      {0, "uWhite", 0, 0, 1},         {0, "uWhite", 0, 8, 0},          {0, "uWhite", 0, 23.5f, -0.0006306966f},
      {0, "uWhite", 0, 24, 0.6f},     {1, "uWhite", 0, 0, 0.4f},       {2, "uWhite", 0, 1, 0},
      {3, "uWhite", 0, 1, 0},         {3, "uWhite", 0, 40, 0},
      {3, "uKaleido", 0, 0, 1},       {3, "uKaleido", 0, 23, 4.5f},    {3, "uKaleido", 0, 46, 8},
  };
  // The same channel lookup as in the segment test, done once per probe.
  for (const Probe& p : probes) {
    const content::ShotDesc& shot = content::kShotTable[p.shot];
    const content::ChannelDesc* channels = content::kChannelTable + shot.channelOffset / content::kChannelRecordWords;
    const content::ChannelDesc* found = nullptr;
    for (int i = 0; i < shot.channelCount; ++i) {
      if (std::string(content::kSourceTable[channels[i].nameIndex]) == p.channel) found = &channels[i];
    }
    ASSERT_NE(found, nullptr) << p.channel;
    const float got = evaluateCurve(found->curves[p.component], p.t);
    // Relative bound of 2e-6 with a floor of 1, tighter than the segment test's 4e-6.
    EXPECT_NEAR(got, p.expected, 2e-6f * std::max(1.0f, std::fabs(p.expected)))
        << "shot " << p.shot << " " << p.channel << "[" << p.component << "] at " << p.t;
  }
}

}  // namespace
