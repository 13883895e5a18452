// Ray marcher, lighting and G-buffer writing on Mesa, with stand-in scenes
// whose answers are known, plus the windmill scene's sky.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "measurement_shaders.h"
#include "reference.h"
#include "scene_fixture.h"

namespace {

using scenetest::Vec4;

// The scene's G-buffer program, its reflection program, and the snippet of
// theirs that holds the windmill scene.
constexpr int kGBufferProgram = 2;
constexpr int kReflectionProgram = 3;
constexpr int kSceneSnippet = 8;
constexpr int kMarcherSnippet = 10;

// A stand-in for the windmill scene: the distance FIELD (a float expression
// of the point p), material 9 with the sampled point in xyz; one material,
// lit from +y only. A nonzero uForceNormal.w replaces the normal, to drive
// the packing and the lighting with chosen vectors.
const char* kStandInScene = R"glsl(
uniform vec4 uSphere = vec4(0.0, 0.0, 0.0, 1.0);
uniform vec4 uForceNormal = vec4(0.0);
float fField(vec3 p, out vec4 m) {
    m = vec4(p, 9.0);
    return FIELD;
}
Material GetMaterial(Hit hit, Ray ray) {
    return Material(vec3(0.5, 0.25, 1.0), vec3(0.0), 0.0, 0.5, 0.25, 0.125, 0.0);
}
void Normal(inout Hit hit) {
    hit.normal = uForceNormal.w > 0.0 ? uForceNormal.xyz : normalize(hit.point - uSphere.xyz);
}
vec3 Lighting(LightData data) {
    return DirectionalLight(data, vec3(0.0, 1.0, 0.0), vec3(1.0));
}
vec3 FogColor(Ray ray, float fog) {
    return vec3(0.25, 0.5, 0.75);
}
)glsl";

// The G-buffer program's library with the stand-in scene for the given field.
std::string standInLibrary(const std::string& field) {
  std::string scene = kStandInScene;
  scene.replace(scene.find("FIELD"), 5, field);
  return gltest::programLibrary(kGBufferProgram, {{kSceneSnippet, scene}});
}

std::string gbufferMain() { return gltest::snippet(gltest::programSnippets(kGBufferProgram).back()); }

// Sphere of radius uSphere.w at uSphere.xyz.
std::string sphereLibrary() { return standInLibrary("fSphere(p - uSphere.xyz, uSphere.w)"); }

// Camera at (0, 0, -2.5) looking along +z; square view of half-width f at
// unit depth.
std::vector<gltest::Uniform> sphereCamera(int size, float f = 1.0f) {
  return {{"uV", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -2.5f, 1}},
          {"uFrustum", {-f, -f, 1, 0, f, -f, 1, 0, -f, f, 1, 0, f, f, 1, 0}},
          {"uResolution", {static_cast<float>(size), static_cast<float>(size)}}};
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

ref::V3 normalized(ref::V3 v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}
float dot3(ref::V3 a, ref::V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(Marcher, GBufferOfHitsAndMisses) {
  SCENE_REQUIRE_GL();
  const int size = 16;
  gltest::RunSpec spec;
  spec.sources = {sphereLibrary() + gbufferMain()};
  spec.width = spec.height = size;
  spec.outputs = 3;
  spec.uniforms = sphereCamera(size);
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  ASSERT_EQ(r.outputs.size(), 3u);
  int hits = 0, misses = 0;
  const uint32_t missWord = (16383u << 15) | 16383u;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float* c0 = r.outputs[0].at(x, y);
      const float* c1 = r.outputs[1].at(x, y);
      const float* c2 = r.outputs[2].at(x, y);
      if (c0[3] == 400.0f) {
        ++misses;
        // Fog colour with the far distance; zero point, a (0, 0, 0) normal
        // packed as codes 16383, 16383; zero reflection attachment.
        EXPECT_FLOAT_EQ(c0[0], 0.25f);
        EXPECT_FLOAT_EQ(c0[1], 0.5f);
        EXPECT_FLOAT_EQ(c0[2], 0.75f);
        EXPECT_EQ(c1[0], 0.0f);
        EXPECT_EQ(c1[1], 0.0f);
        EXPECT_EQ(c1[2], 0.0f);
        EXPECT_EQ(bits(c1[3]), missWord);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c2[k], 0.0f);
      } else {
        ++hits;
        EXPECT_GT(c0[3], 1.45f);
        EXPECT_LT(c0[3], 2.5f);
        const float len = std::sqrt(c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2]);
        // Accepted within half a pixel's footprint: t * F / height <= 0.16.
        EXPECT_GE(len, 0.999f);
        EXPECT_LE(len, 1.16f);
        std::array<float, 3> n = scenetest::decodeNormal(c1[3]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c1[k] / len, 2e-3f);
        // Reflection colour: white (metallicity 0) times reflectivity; blur.
        EXPECT_FLOAT_EQ(c2[0], 0.25f);
        EXPECT_FLOAT_EQ(c2[1], 0.25f);
        EXPECT_FLOAT_EQ(c2[2], 0.25f);
        EXPECT_FLOAT_EQ(c2[3], 0.125f);
      }
    }
  EXPECT_GT(hits, 20);
  EXPECT_GT(misses, 20);
  // Top of the sphere lit, bottom dark (only diffuse from +y, fog ~1 %).
  EXPECT_GT(r.outputs[0].at(size / 2, size * 5 / 8)[0], r.outputs[0].at(size / 2, size * 3 / 8)[0]);
}

TEST(Marcher, AMissStaysAMissWhenTheFogQuotientRoundsLow) {
  SCENE_REQUIRE_GL();
  // GLSL lets a division be 2.5 ulp off. Here the fog quotient t / FAR comes
  // out one ulp low, as a driver may round it (llvmpipe divides exactly): a
  // ray that passed far must still get full fog and the miss's G-buffer
  // words, not shading at the point (0, 0, 0).
  // The marcher is the snippet before the G-buffer pass's main.
  const int marcherSnippet = gltest::programSnippets(kGBufferProgram).end()[-2];
  std::string marcher = gltest::snippet(marcherSnippet);
  const std::string quotient = "hit.totalDistance / FAR";
  const size_t at = marcher.find(quotient);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(marcher.find(quotient, at + 1), std::string::npos);
  marcher.replace(at, quotient.size(), "(" + quotient + " * 0.99999994)");
  std::string scene = kStandInScene;
  scene.replace(scene.find("FIELD"), 5, "fSphere(p - uSphere.xyz, uSphere.w)");

  const int size = 16;
  gltest::RunSpec spec;
  spec.sources = {gltest::programLibrary(kGBufferProgram, {{kSceneSnippet, scene}, {marcherSnippet, marcher}}) +
                  gbufferMain()};
  spec.width = spec.height = size;
  spec.outputs = 3;
  spec.uniforms = sphereCamera(size);
  spec.uniforms.push_back({"uForceNormal", {0.0f, 1.0f, 0.0f, 1.0f}});
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  int misses = 0;
  const uint32_t missWord = (16383u << 15) | 16383u;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float* c0 = r.outputs[0].at(x, y);
      if (c0[3] != 400.0f) continue;
      ++misses;
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(c0[0], 0.25f);
      EXPECT_EQ(c0[1], 0.5f);
      EXPECT_EQ(c0[2], 0.75f);
      EXPECT_EQ(bits(r.outputs[1].at(x, y)[3]), missWord);
      EXPECT_EQ(r.outputs[2].at(x, y)[0], 0.0f);
    }
  EXPECT_GT(misses, 20);
}

TEST(Marcher, PackedNormalWordsReachTheTextureBitForBit) {
  SCENE_REQUIRE_GL();
  struct NormalCase {
    float x, y, z;
    uint32_t word;
  };
  const float s = std::sqrt(0.5f);
  const std::vector<NormalCase> cases = {
      {0, 0, 1, (16383u << 15) | 16383u},
      {1, 0, 0, (16383u << 15) | 32767u},
      {0, 0, -1, (1u << 30) | (16383u << 15) | 16383u},
      {-1, 0, 0, (16383u << 15) | 0u},
      // n.y = -1: Y = 0, no z flag: a denormal pattern.
      {0, -1, 0, 16383u},
      {s, -s, 0, static_cast<uint32_t>(scenetest::packNormalReference(s, -s, 0))},
      // n.y near 1 with the z flag: an infinity or NaN pattern.
      {0, 1, -1e-4f, static_cast<uint32_t>(scenetest::packNormalReference(0, 1, -1e-4f))},
      {0.3f, 0.99f, -0.02f, static_cast<uint32_t>(scenetest::packNormalReference(0.3f, 0.99f, -0.02f))},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "normal (" << c.x << ", " << c.y << ", " << c.z << ")");
    gltest::RunSpec spec;
    spec.sources = {sphereLibrary() + gbufferMain()};
    spec.width = spec.height = 2;
    spec.outputs = 3;
    spec.uniforms = sphereCamera(2, 0.2f);
    spec.uniforms.push_back({"uForceNormal", {c.x, c.y, c.z, 1.0f}});
    gltest::RunResult r = gltest::run(spec);
    ASSERT_TRUE(r.linked) << r.log;
    // All four rays hit the sphere.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        ASSERT_LT(r.outputs[0].at(x, y)[3], 400.0f);
        EXPECT_EQ(bits(r.outputs[1].at(x, y)[3]), c.word) << std::hex << bits(r.outputs[1].at(x, y)[3]);
      }
  }
  // The decoded reference: X = 16383 reads as -1 / 32767, not 0.
  std::array<float, 3> n = scenetest::decodeNormal(std::bit_cast<float>((16383u << 15) | 16383u));
  EXPECT_NEAR(n[0], -1.0f / 32767.0f, 1e-9f);
  EXPECT_NEAR(n[2], 1.0f, 1e-6f);
}

TEST(Marcher, EveryPackedWordDecodesToAFiniteUnitNormal) {
  SCENE_REQUIRE_GL();
  // Stored words decode to their normal within the codes' precision. Words a
  // driver may produce from ours on the store, a canonical NaN (either sign)
  // from a NaN pattern and 0 from a flushed denormal, decode to another
  // normal, but a finite unit one, as every reader's formula gives it.
  const float s = std::sqrt(0.5f);
  const ref::V3 packed[] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {s, -s, 0}, normalized({0.3f, 0.99f, -0.02f}),
                            normalized({-0.1f, 1.0f, -1e-3f})};
  std::vector<uint32_t> words;
  for (const ref::V3& n : packed) words.push_back(static_cast<uint32_t>(scenetest::packNormalReference(n[0], n[1], n[2])));
  const std::vector<uint32_t> altered = {0x7fc00000u, 0xffc00000u, 0u};
  words.insert(words.end(), altered.begin(), altered.end());
  std::vector<Vec4> points;
  for (uint32_t w : words) points.push_back({static_cast<float>(w & 0xffffu), static_cast<float>(w >> 16), 0, 0});
  std::string log;
  const std::vector<Vec4> gpu = scenetest::evaluate(
      gltest::programLibrary(kGBufferProgram), "vec4(UnpackNormal(int(P.x) | (int(P.y) << 16)), 0.0)", points, &log);
  ASSERT_EQ(gpu.size(), points.size()) << log;
  for (size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << words[i]);
    const std::array<float, 3> want = scenetest::decodeNormal(std::bit_cast<float>(words[i]));
    float length2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(gpu[i][k])) << k;
      EXPECT_NEAR(gpu[i][k], want[k], 1e-6f) << k;
      if (i < std::size(packed)) {
        EXPECT_NEAR(gpu[i][k], packed[i][k], 1e-2f) << k;  // z is coarse where it is small
      }
      length2 += gpu[i][k] * gpu[i][k];
    }
    EXPECT_NEAR(length2, 1.0f, 1e-6f);
  }

  // The reflection pass's reader, switched off in the shipped programs,
  // still compiles with it.
  std::string reflection = gltest::programSource(kReflectionProgram);
  reflection.insert(reflection.find('\n') + 1,
                    "#define REFL_FACTOR 2.0\n#define REFL_NEAR 0.05\n#define REFL_FAR 50.0\n#define REFL_STEPS 64\n");
  gltest::RunSpec spec;
  spec.sources = {reflection};
  gltest::RunResult r = gltest::run(spec);
  EXPECT_TRUE(r.linked) << r.log;
}

TEST(Marcher, ShadowAndOcclusionCases) {
  SCENE_REQUIRE_GL();
  // Sphere of radius 1 at the origin. Columns: shadow from (0, -5, 0) up
  // (blocked), from (10, 0, 0) up (free), from inside the sphere (0 at the
  // first sample); occlusion on the top of the sphere, open space above.
  std::string log;
  std::vector<Vec4> v = scenetest::evaluate(
      sphereLibrary(),
      "vec4(Shadow(Ray(vec3(0.0, -5.0, 0.0), vec3(0.0, 1.0, 0.0)), shadowArgs()),"
      "     Shadow(Ray(vec3(10.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0)), shadowArgs()),"
      "     Shadow(Ray(vec3(0.0, 0.5, 0.0), vec3(0.0, 1.0, 0.0)), shadowArgs()),"
      "     DoAO(Hit(1.0, vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0), vec4(0.0))))",
      {{0, 0, 0, 0}}, &log, sphereCamera(64));
  ASSERT_EQ(v.size(), 1u) << log;
  EXPECT_EQ(v[0][0], 0.0f);
  EXPECT_EQ(v[0][1], 1.0f);
  EXPECT_EQ(v[0][2], 0.0f);
  EXPECT_NEAR(v[0][3], 1.0f, 1e-5f);
}

TEST(Marcher, TraceStopsAtFarOrOnTheSurface) {
  SCENE_REQUIRE_GL();
  std::string log;
  std::vector<Vec4> v = scenetest::evaluate(
      sphereLibrary(),
      // Away from the sphere: a miss at exactly far; towards it: the surface.
      "vec4(Trace(Ray(vec3(0.0, 0.0, -5.0), vec3(0.0, 0.0, -1.0)), 0.0, 50.0, 400).totalDistance,"
      "     Trace(Ray(vec3(0.0, 0.0, -5.0), vec3(0.0, 0.0, -1.0)), 0.0, 50.0, 400).materialId.w,"
      "     Trace(Ray(vec3(0.0, 0.0, -5.0), vec3(0.0, 0.0, 1.0)), 0.0, 50.0, 400).totalDistance,"
      "     Trace(Ray(vec3(0.0, 0.0, -5.0), vec3(0.0, 0.0, 1.0)), 0.0, 50.0, 400).materialId.w)",
      {{0, 0, 0, 0}}, &log, sphereCamera(64));
  ASSERT_EQ(v.size(), 1u) << log;
  EXPECT_EQ(v[0][0], 50.0f);
  EXPECT_EQ(v[0][1], 0.0f);
  // Accepted once the field lies within half a pixel's footprint (t / 64
  // here) in front of the surface.
  EXPECT_LE(v[0][2], 4.0f);
  EXPECT_GE(v[0][2], 4.0f - 4.0f / 64.0f);
  EXPECT_EQ(v[0][3], 9.0f);
}

// The sphere tracer as the marcher is meant to run it, on a field known along
// the ray (as a function of the distance t).
struct TraceReference {
  float totalDistance;  // far when the ray passed far
  float lastSampleT;    // where the field was sampled last
  int failedSteps;      // over-relaxed steps that failed
  std::vector<float> samples;  // t of every field sample, in order
};

TraceReference traceReference(const std::function<float(float)>& fieldAt, float near, float far,
                              int steps, float pixelRadius) {
  float fudge = 1.6f, t = near, previousRadius = 0.0f, stepLength = 0.0f, last = near;
  int failed = 0;
  std::vector<float> samples;
  for (int i = 0; i < steps; ++i) {
    last = t;
    samples.push_back(t);
    const float signedRadius = fieldAt(t) - t * pixelRadius;
    const float radius = std::fabs(signedRadius);
    const bool sorFail = fudge > 1.0f && radius + previousRadius < stepLength;
    if (sorFail) {
      stepLength = stepLength - fudge * stepLength;
      fudge = 1.0f;
      ++failed;
    } else {
      stepLength = signedRadius * fudge;
    }
    previousRadius = radius;
    if ((!sorFail && radius < t * pixelRadius) || t > far) break;
    t += stepLength;
  }
  return {t > far ? far : t, last, failed, samples};
}

// (totalDistance, point.z, z of the last sample, material) of a ray from the
// origin along +z, for a given step budget and far limit.
const char* kTraceAlongZ = R"glsl(
vec4 traceAlongZ(int steps, float far) {
    Hit hit = Trace(Ray(vec3(0.0), vec3(0.0, 0.0, 1.0)), 0.0, far, steps);
    return vec4(hit.totalDistance, hit.point.z, hit.materialId.z, hit.materialId.w);
}
)glsl";

TEST(Marcher, AFailedOverRelaxedStepStepsBackThenMarchesPlainly) {
  SCENE_REQUIRE_GL();
  // A plane met at a slant: along the ray the field is 10 - 0.8 t, so the
  // first over-relaxed step (1.6 x 10) lands at 16, past the surface at 12.5,
  // where the two unbounding spheres no longer touch. Pixel radius 1/128.
  const auto field = [](float t) { return 10.0f - 0.8f * t; };
  const float pixelRadius = 1.0f / 128.0f;
  const std::vector<int> budgets = {1, 2, 3, 4, 5, 6, 7, 8, 400};
  std::vector<Vec4> points;
  for (int steps : budgets) points.push_back({static_cast<float>(steps), 100.0f, 0.0f, 0.0f});
  std::string log;
  const std::vector<Vec4> gpu =
      scenetest::evaluate(standInLibrary("10.0 - dot(p, vec3(0.6, 0.0, 0.8))") + kTraceAlongZ,
                          "traceAlongZ(int(P.x), P.y)", points, &log, sphereCamera(64));
  ASSERT_EQ(gpu.size(), points.size()) << log;

  // The course the reference takes: out to 16, back by 0.6 of that step to
  // 6.4, then plain steps (no longer times 1.6) of the field less the pixel
  // term: 6.4 + 10 - 5.12 - 0.05.
  EXPECT_EQ(traceReference(field, 0.0f, 100.0f, 1, pixelRadius).totalDistance, 16.0f);
  EXPECT_NEAR(traceReference(field, 0.0f, 100.0f, 2, pixelRadius).totalDistance, 6.4f, 1e-5f);
  EXPECT_NEAR(traceReference(field, 0.0f, 100.0f, 3, pixelRadius).totalDistance, 11.23f, 1e-4f);
  EXPECT_EQ(traceReference(field, 0.0f, 100.0f, 400, pixelRadius).failedSteps, 1);

  for (size_t i = 0; i < budgets.size(); ++i) {
    SCOPED_TRACE("steps " + std::to_string(budgets[i]));
    const TraceReference want = traceReference(field, 0.0f, 100.0f, budgets[i], pixelRadius);
    // A ray that runs out of steps is a hit at its last t, with the material
    // of the last sample, taken before the last step.
    EXPECT_NEAR(gpu[i][0], want.totalDistance, 1e-4f);
    EXPECT_NEAR(gpu[i][1], want.totalDistance, 1e-4f);
    EXPECT_NEAR(gpu[i][2], want.lastSampleT, 1e-4f);
    EXPECT_EQ(gpu[i][3], 9.0f);
  }
  // Converged in front of the surface, within the acceptance band.
  EXPECT_LT(gpu.back()[0], 12.5f);
  EXPECT_GT(gpu.back()[0], 12.5f - 2.0f * 12.5f * pixelRadius / 0.8f);
}

// The stand-in library with the marcher's step counters and cone march, as
// build/march_stats builds it.
std::string withMarchStats(const std::string& field) {
  std::string scene = kStandInScene;
  scene.replace(scene.find("FIELD"), 5, field);
  const std::string marcher = std::string(shaders::measurement::kMarchCounters) +
                              gltest::snippet(kMarcherSnippet) + shaders::measurement::kConeMarch;
  return gltest::programLibrary(kGBufferProgram, {{kSceneSnippet, scene}, {kMarcherSnippet, marcher}});
}

TEST(MarchStats, CountsEveryStepAndThoseBeforeTheLimit) {
  SCENE_REQUIRE_GL();
  // The slanted plane of the over-relaxation case: one failed step, then
  // plain ones; (budget, limit) pairs.
  const auto field = [](float t) { return 10.0f - 0.8f * t; };
  const float pixelRadius = 1.0f / 128.0f;
  const std::vector<Vec4> points = {{400, 0, 0, 0}, {400, 10, 0, 0}, {400, 12, 0, 0},
                                    {400, 1000, 0, 0}, {2, 10, 0, 0}, {1, 1000, 0, 0}};
  std::string log;
  const std::vector<Vec4> gpu = scenetest::evaluate(
      withMarchStats("10.0 - dot(p, vec3(0.6, 0.0, 0.8))") + R"glsl(
vec4 countAlongZ(int steps, float limit) {
    marchStatLimit = limit;
    Hit hit = Trace(Ray(vec3(0.0), vec3(0.0, 0.0, 1.0)), 0.0, 100.0, steps);
    return vec4(marchStatSteps, marchStatBefore, hit.totalDistance, 0.0);
}
)glsl",
      "countAlongZ(int(P.x), P.y)", points, &log, sphereCamera(64));
  ASSERT_EQ(gpu.size(), points.size()) << log;
  for (size_t i = 0; i < points.size(); ++i) {
    const int budget = static_cast<int>(points[i][0]);
    const float limit = points[i][1];
    SCOPED_TRACE("steps " + std::to_string(budget) + ", limit " + std::to_string(limit));
    const TraceReference want = traceReference(field, 0.0f, 100.0f, budget, pixelRadius);
    // Up to the last sample short of the limit: an over-relaxed step past
    // it that fails comes back, and those steps count as spent before it.
    int before = 0;
    for (size_t k = 0; k < want.samples.size(); ++k)
      if (want.samples[k] < limit) before = static_cast<int>(k) + 1;
    EXPECT_EQ(gpu[i][0], static_cast<float>(want.samples.size()));
    EXPECT_EQ(gpu[i][1], static_cast<float>(before));
    // Counting leaves the march itself alone.
    EXPECT_NEAR(gpu[i][2], want.totalDistance, 1e-4f);
  }
  // The course (0, 16, 6.4, 11.2, ...) goes past 10 and comes back: the
  // step out to 16 counts as one before 10.
  EXPECT_EQ(gpu[1][1], 3.0f);
  EXPECT_LT(gpu[1][1], gpu[1][0]);
}

TEST(MarchStats, AConeStopsShortOfWhatAnyOfItsRaysHits) {
  SCENE_REQUIRE_GL();
  // A cone of spread 0.2 along +z from the origin. A sphere of radius 1 at
  // (2.5, 0, 10) lies 1.5 off the axis, but the cone's edge ray towards +x
  // (0.2 rad off the axis) meets it at about 9.41; a wall across the axis at
  // z = 10 is met by the axis itself at 10.
  const float edgeHit = [] {
    const float dx = std::sin(0.2f), dz = std::cos(0.2f);
    const float along = 2.5f * dx + 10.0f * dz;
    const float miss2 = 2.5f * 2.5f + 100.0f - along * along;
    return along - std::sqrt(1.0f - miss2);
  }();
  ASSERT_NEAR(edgeHit, 9.41f, 0.01f);
  struct Case {
    const char* field;
    float hit;
  } cases[] = {
      {"fSphere(p - vec3(2.5, 0.0, 10.0), 1.0)", edgeHit},
      {"10.0 - p.z", 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string log;
    const std::vector<Vec4> gpu = scenetest::evaluate(
        withMarchStats(c.field),
        "vec4(ConeDepth(Ray(vec3(0.0), vec3(0.0, 0.0, 1.0)), 0.2, 400.0, 400), 0.0, 0.0)",
        {{0, 0, 0, 0}}, &log, sphereCamera(64));
    ASSERT_EQ(gpu.size(), 1u) << log;
    EXPECT_LE(gpu[0][0], c.hit);
    // Not far short: it stops once within a quarter of its width.
    EXPECT_GT(gpu[0][0], 0.75f * c.hit);
    EXPECT_GT(gpu[0][1], 1.0f);
    EXPECT_LT(gpu[0][1], 100.0f);
  }
}

TEST(Marcher, ARayThatRunsOutOfStepsIsShadedAsAHitAtItsLastT) {
  SCENE_REQUIRE_GL();
  // A field of 0.05 everywhere never lets a ray converge (the pixel term stays
  // far below it) and moves it about 0.07 a step: after its 400 steps it is
  // near t = 30, well short of the far limit of 400.
  const float pixelRadius = 1.0f / 4096.0f;  // a view of half-width 1/1024, 2 pixels high
  const float f = 1.0f / 1024.0f;
  const TraceReference want = traceReference([](float) { return 0.05f; }, 0.0f, 400.0f, 400, pixelRadius);
  ASSERT_GT(want.totalDistance, 25.0f);
  ASSERT_LT(want.totalDistance, 35.0f);

  gltest::RunSpec spec;
  spec.sources = {standInLibrary("0.05") + gbufferMain()};
  spec.width = spec.height = 2;
  spec.outputs = 3;
  spec.uniforms = {{"uV", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                   {"uFrustum", {-f, -f, 1, 0, f, -f, 1, 0, -f, f, 1, 0, f, f, 1, 0}},
                   {"uResolution", {2.0f, 2.0f}},
                   {"uForceNormal", {0.0f, 1.0f, 0.0f, 1.0f}}};
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;

  // Shaded as a hit: occlusion from the marcher's five taps on a field of
  // 0.05, the stand-in's light from +y on the normal +y (the albedo), fog
  // t / 400.
  const float distances[5] = {0.05f, 0.2f, 0.5f, 1.5f, 3.0f};
  const float weights[5] = {1.0f, 0.5f, 0.3f, 0.2f, 0.1f};
  float ao = 1.0f;
  for (int i = 0; i < 5; ++i) {
    const float d = distances[i] * 0.1f;
    ao *= ref::mix(1.0f, ref::clamp01(0.05f / d), weights[i] * 0.5f);
  }
  const float fog = want.totalDistance / 400.0f;
  const float albedo[3] = {0.5f, 0.25f, 1.0f};
  const float fogColour[3] = {0.25f, 0.5f, 0.75f};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const float* colour = r.outputs[0].at(x, y);
      const float* geometry = r.outputs[1].at(x, y);
      const float* reflection = r.outputs[2].at(x, y);
      EXPECT_NEAR(colour[3], want.totalDistance, 1e-3f);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], ref::mix(ao * albedo[k], fogColour[k], fog), 1e-4f);
      // The point lies at t along the ray from the origin.
      EXPECT_NEAR(std::sqrt(geometry[0] * geometry[0] + geometry[1] * geometry[1] + geometry[2] * geometry[2]),
                  want.totalDistance, 1e-3f);
      EXPECT_EQ(bits(geometry[3]), static_cast<uint32_t>(scenetest::packNormalReference(0, 1, 0)));
      EXPECT_FLOAT_EQ(reflection[0], 0.25f);
      EXPECT_FLOAT_EQ(reflection[3], 0.125f);
    }
}

// The directional light's diffuse and GGX terms, written out from their
// definitions for the CPU.
struct LightCase {
  const char* name;
  ref::V3 normal, toLight, rayDirection;
  ref::V3 albedo;
  float specularity, roughness, metallicity, atten;
};


float g1v(float dotNV, float k) { return 1.0f / (dotNV * (1.0f - k) + k); }

float ggxSpecularReference(float NdotV, float NdotL, ref::V3 N, ref::V3 L, ref::V3 V, float roughness) {
  const float F0 = 0.5f;
  // Looking straight along the light leaves no half vector: it stays zero.
  const ref::V3 sum = {V[0] + L[0], V[1] + L[1], V[2] + L[2]};
  const ref::V3 H = dot3(sum, sum) > 0.0f ? normalized(sum) : sum;
  const float NdotH = ref::clamp01(dot3(N, H));
  const float LdotH = ref::clamp01(dot3(L, H));
  const float a2 = roughness * roughness;
  const float pi = 3.1415926535897f;
  const float D = a2 / (pi * std::pow(NdotH * NdotH * (a2 - 1.0f) + 1.0f, 2.0f));
  const float F = F0 + (1.0f - F0) * std::pow(1.0f - LdotH, 4.0f);
  const float vis = g1v(NdotL, a2 * 0.5f) * g1v(NdotV, a2 * 0.5f);
  return NdotL * D * F * vis;
}

ref::V3 directionalLightReference(const LightCase& c, ref::V3 color) {
  const ref::V3 N = normalized(c.normal);
  const ref::V3 V = normalized({-c.rayDirection[0], -c.rayDirection[1], -c.rayDirection[2]});
  const ref::V3 L = normalized(c.toLight);
  const float satNdotV = ref::clamp01(dot3(N, V));
  const float satNdotL = ref::clamp01(dot3(N, L));
  const float specular = ggxSpecularReference(satNdotV, satNdotL, N, L, V, std::max(0.001f, c.roughness));
  ref::V3 out{};
  for (int k = 0; k < 3; ++k) {
    const float diffuse = c.atten * c.albedo[k] * satNdotL;
    const float tint = ref::mix(1.0f, c.albedo[k], c.metallicity);
    out[k] = color[k] * ref::mix(diffuse, ref::mix(c.atten, 1.0f, c.roughness) * tint * specular, c.specularity);
  }
  return out;
}

std::string glslVec3(ref::V3 v) {
  char text[128];
  std::snprintf(text, sizeof text, "vec3(%.9g, %.9g, %.9g)", v[0], v[1], v[2]);
  return text;
}

TEST(Lighting, DirectionalLightMatchesTheDiffuseAndGgxFormulas) {
  SCENE_REQUIRE_GL();
  const ref::V3 up = {0.0f, 1.0f, 0.0f};
  const std::vector<LightCase> cases = {
      {"rough dielectric, all specular", up, {1.0f, 2.0f, 0.5f}, {-0.3f, -1.0f, 0.2f}, {0.9f, 0.5f, 0.2f}, 1.0f, 0.5f, 0.0f, 1.0f},
      // L and V far apart: L.H is 0.29, where a fifth-power Fresnel would give 6 % less.
      {"grazing, Fresnel", up, {1.0f, 0.3f, 0.0f}, {1.0f, -0.3f, 0.0f}, {0.9f, 0.5f, 0.2f}, 1.0f, 0.35f, 0.0f, 1.0f},
      {"metal tints the highlight", up, {0.4f, 1.0f, -0.2f}, {-0.2f, -1.0f, 0.3f}, {0.9f, 0.5f, 0.2f}, 1.0f, 0.25f, 1.0f, 1.0f},
      // The shadow holds the diffuse term fully and the highlight by 1 - roughness.
      {"shadowed, half specular", up, {0.3f, 1.0f, 0.1f}, {0.1f, -1.0f, -0.4f}, {0.3f, 0.6f, 0.9f}, 0.5f, 0.3f, 0.5f, 0.25f},
      // Roughness 0 is raised to 0.001 inside the GGX term only.
      {"smooth, off the mirror direction", up, {0.2f, 1.0f, 0.0f}, {0.1f, -1.0f, 0.05f}, {1.0f, 1.0f, 1.0f}, 1.0f, 0.0f, 0.0f, 0.5f},
      {"pure diffuse", {0.3f, 0.9f, 0.2f}, {0.5f, 1.0f, -0.5f}, {0.0f, -0.6f, 1.0f}, {0.2f, 0.4f, 0.8f}, 0.0f, 0.6f, 0.0f, 0.8f},
      {"light below the surface", up, {1.0f, -0.2f, 0.0f}, {0.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.7f, 0.4f, 0.0f, 1.0f},
      {"viewer below the surface", up, {0.0f, 1.0f, 0.3f}, {0.2f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f}, 1.0f, 0.6f, 0.0f, 1.0f},
      // The ray runs along the light, V = -L: V + L is zero and normalizing it
      // is undefined.
      {"view along the light", {0.3f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.9f, 0.5f, 0.2f}, 1.0f, 0.5f, 0.0f, 1.0f},
  };
  const ref::V3 color = {1.0f, 0.8f, 0.6f};
  std::string cases_glsl = "vec3 lightCase(int i) {\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const LightCase& c = cases[i];
    char material[256];
    std::snprintf(material, sizeof material, "Material(%s, vec3(0.0), %.9g, %.9g, 0.0, 0.0, %.9g)",
                  glslVec3(c.albedo).c_str(), c.specularity, c.roughness, c.metallicity);
    cases_glsl += "    if (i == " + std::to_string(i) + ") return _DirectionalLight(LightData(Ray(vec3(0.0), normalize(" +
                  glslVec3(c.rayDirection) + ")), Hit(1.0, vec3(0.0), normalize(" + glslVec3(c.normal) +
                  "), vec4(0.0)), " + material + "), " + glslVec3(c.toLight) + ", " + glslVec3(color) + ", " +
                  std::to_string(c.atten) + ");\n";
  }
  cases_glsl += "    return vec3(-1.0);\n}\n";
  std::vector<Vec4> points;
  for (size_t i = 0; i < cases.size(); ++i) points.push_back({static_cast<float>(i), 0, 0, 0});
  std::string log;
  const std::vector<Vec4> gpu = scenetest::evaluate(sphereLibrary() + cases_glsl,
                                                    "vec4(lightCase(int(P.x)), 0.0)", points, &log);
  ASSERT_EQ(gpu.size(), cases.size()) << log;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ref::V3 want = directionalLightReference(cases[i], color);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gpu[i][k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k])));
  }
  // The cases reach the terms they are named for.
  EXPECT_GT(directionalLightReference(cases[4], color)[0], 0.0f) << "roughness raised to 0.001";
  EXPECT_EQ(directionalLightReference(cases[6], color)[0], 0.0f);
}

TEST(Lighting, RimLightStaysDefinedWhenRoundingPassesMinusOne) {
  SCENE_REQUIRE_GL();
  // A normal one ulp longer than 1 facing the ray head on takes 1 + N.D just
  // below 0, where pow is undefined: no rim light there. Half facing: 0.5^2.
  std::string log;
  const std::vector<Vec4> v = scenetest::evaluate(
      sphereLibrary(),
      "vec4(RimLight(LightData(Ray(vec3(0.0), vec3(0.0, -1.0, 0.0)), Hit(1.0, vec3(0.0), vec3(0.0, P.x, 0.0), vec4(0.0)),"
      "     Material(vec3(1.0), vec3(0.0), 0.0, 0.0, 0.0, 0.0, 0.0)), vec3(1.0), 2.0).x,"
      "     RimLight(LightData(Ray(vec3(0.0), vec3(0.0, -1.0, 0.0)), Hit(1.0, vec3(0.0), vec3(0.0, 0.5, 0.0), vec4(0.0)),"
      "     Material(vec3(1.0), vec3(0.0), 0.0, 0.0, 0.0, 0.0, 0.0)), vec3(1.0), 2.0).x, 0.0, 0.0)",
      {{std::nextafter(1.0f, 2.0f), 0, 0, 0}}, &log);
  ASSERT_EQ(v.size(), 1u) << log;
  EXPECT_EQ(v[0][0], 0.0f);
  EXPECT_FLOAT_EQ(v[0][1], 0.25f);
}

TEST(WindmillScene, SkyColoursAndSilentEmissiveLight) {
  SCENE_REQUIRE_GL();
  std::string log;
  const std::string library = gltest::programLibrary(kGBufferProgram);
  std::vector<Vec4> v = scenetest::evaluate(
      library,
      "vec4(FogColor(Ray(vec3(0.0), vec3(0.0, -1.0, 0.0)), 1.0), 0.0)", {{0, 0, 0, 0}}, &log);
  ASSERT_EQ(v.size(), 1u) << log;
  EXPECT_EQ(v[0][0], 1.0f);
  EXPECT_EQ(v[0][1], 1.0f);
  EXPECT_EQ(v[0][2], 1.0f);
  v = scenetest::evaluate(library, "vec4(FogColor(Ray(vec3(0.0), vec3(0.0, 1.0, 0.0)), 1.0), 0.0)",
                          {{0, 0, 0, 0}});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(v[0][0], 0.01f, 1e-6f);
  EXPECT_NEAR(v[0][1], 0.02f, 1e-6f);
  EXPECT_NEAR(v[0][2], 0.1f, 1e-6f);

  // Towards the shown sun the disc adds 100 only at full fog; the glow always.
  v = scenetest::evaluate(library,
                          "vec4(FogColor(Ray(vec3(0.0), normalize(sunDir * vec3(1.0, 0.5, 1.0))), 1.0).x,"
                          "     FogColor(Ray(vec3(0.0), normalize(sunDir * vec3(1.0, 0.5, 1.0))), 0.98).x,"
                          "     FogColor(Ray(vec3(0.0), normalize(sunDir * vec3(1.0, 0.5, 1.0))), 0.99).x, 0.0)",
                          {{0, 0, 0, 0}});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(v[0][0] - v[0][1], 100.0f, 1e-2f);
  EXPECT_EQ(v[0][2], v[0][0]);
  EXPECT_GT(v[0][1], 0.3f);

  // The scene's emissive field is flat and black: lighting equals the sun
  // alone (no shadow with the kaleidoscope on) and stays finite.
  gltest::RunSpec spec;
  spec.sources = {library,
                  "void main() {\n"
                  "    Hit hit = Hit(10.0, vec3(3.0, 0.0, 7.0), normalize(vec3(0.2, 1.0, 0.1)), vec4(0.0, 0.0, 0.0, 2.0));\n"
                  "    Material m = Material(vec3(0.3, 0.4, 0.5), vec3(0.0), 0.5, 0.3, 0.0, 0.0, 0.5);\n"
                  "    LightData data = LightData(Ray(vec3(0.0, 5.0, 0.0), normalize(vec3(0.3, -0.5, 0.7))), hit, m);\n"
                  "    outColor0 = vec4(Lighting(data) - DirectionalLight(data, sunDir, vec3(1.0, 0.8, 0.5)), Lighting(data).x);\n"
                  "}\n"};
  spec.uniforms = {{"uKaleido", {1.0f}}};
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  const float* out = r.outputs[0].at(0, 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_TRUE(std::isfinite(out[3]));
  EXPECT_GT(out[3], 0.0f);
}

TEST(WindmillScene, SunShadowOnlyWithoutKaleidoscope) {
  SCENE_REQUIRE_GL();
  // A point on the ground behind the windmill, seen from the sun's side:
  // its shadow ray runs through the tower.
  const std::string main =
      "void main() {\n"
      "    Hit hit = Hit(5.0, vec3(-1.5, 0.3, 3.0), vec3(0.0, 1.0, 0.0), vec4(0.0, 0.0, 0.0, 2.0));\n"
      "    Material m = Material(vec3(1.0), vec3(0.0), 0.0, 0.5, 0.0, 0.0, 0.0);\n"
      "    LightData data = LightData(Ray(vec3(-1.5, 3.0, 6.0), normalize(vec3(0.0, -2.7, -3.0))), hit, m);\n"
      "    outColor0 = vec4(Lighting(data).xy, Shadow(Ray(hit.point, sunDir), shadowArgs()),\n"
      "                     Shadow(Ray(vec3(6.0, 0.5, -6.0), sunDir), shadowArgs()));\n"
      "}\n";
  float lit[2][4];
  for (int kaleido = 0; kaleido < 2; ++kaleido) {
    gltest::RunSpec spec;
    spec.sources = {gltest::programLibrary(kGBufferProgram), main};
    spec.uniforms = {{"uKaleido", {static_cast<float>(kaleido)}}, {"uBeats", {0.0f}}};
    gltest::RunResult r = gltest::run(spec);
    ASSERT_TRUE(r.linked) << r.log;
    for (int k = 0; k < 4; ++k) lit[kaleido][k] = r.outputs[0].at(0, 0)[k];
  }
  EXPECT_EQ(lit[0][2], 0.0f);  // the tower blocks the sun
  EXPECT_EQ(lit[0][3], 1.0f);  // in front of the windmill it does not
  EXPECT_EQ(lit[0][0], 0.0f);
  // The same surface with the kaleidoscope on gets the full sun colour
  // times N.L.
  const float ndotl = 0.5f / std::sqrt(1.5f);
  EXPECT_NEAR(lit[1][0], 1.0f * ndotl, 1e-5f);
  EXPECT_NEAR(lit[1][1], 0.8f * ndotl, 1e-5f);
}

TEST(WindmillScene, AFlatFieldDifferenceGivesTheNormalUp) {
  SCENE_REQUIRE_GL();
  // At 5000 floats lie 4.9e-4 apart, so the taps 2e-4 away round back onto
  // the point and every difference is 0: no direction to normalize. Ground
  // (2), water (3) and sails (4) take up there. Near the origin the normal is
  // the normalized difference, bit for bit.
  const std::string library = gltest::programLibrary(kGBufferProgram) +
      "vec3 normalAt(vec3 p, float id) {\n"
      "    Hit hit = Hit(1.0, p, vec3(0.0), vec4(0.0, 0.0, 0.0, id));\n"
      "    Normal(hit);\n"
      "    return hit.normal;\n"
      "}\n";
  const std::vector<gltest::Uniform> uniforms = {{"uKaleido", {0.0f}}, {"uTulpen", {0.0f}}, {"uBeats", {3.25f}}};
  const std::vector<Vec4> points = {{5000, 5000, 5000, 2}, {5000, 5000, 5000, 3}, {-6000, 4096, 5000, 4},
                                    {3.0f, 0.05f, 7.0f, 4}, {0.4f, 2.1f, 0.2f, 1}};
  std::string log;
  const std::vector<Vec4> normals = scenetest::evaluate(library, "vec4(normalAt(P.xyz, P.w), 0.0)", points, &log, uniforms);
  ASSERT_EQ(normals.size(), points.size()) << log;
  const std::vector<Vec4> plain = scenetest::evaluate(
      library, "vec4(normalize(vec3(fField(P.xyz + e.xyy), fField(P.xyz + e.yxy), fField(P.xyz + e.yyx)) - fField(P.xyz)), 0.0)",
      points, &log, uniforms);
  ASSERT_EQ(plain.size(), points.size()) << log;
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "point " << points[i][0] << ", " << points[i][1] << ", " << points[i][2]
                                      << " material " << points[i][3]);
    if (i < 3) {
      EXPECT_EQ(normals[i][0], 0.0f);
      EXPECT_EQ(normals[i][1], 1.0f);
      EXPECT_EQ(normals[i][2], 0.0f);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(normals[i][k]), bits(plain[i][k])) << k;
    }
  }
}

TEST(ReflectionPass, WritesZeroEverywhere) {
  SCENE_REQUIRE_GL();
  gltest::RunSpec spec;
  spec.sources = {gltest::programSource(kReflectionProgram)};
  spec.width = 8;
  spec.height = 4;
  spec.uniforms = scenetest::frameUniforms(45.0f, 8, 4);
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  for (float v : r.outputs[0].rgba) ASSERT_EQ(v, 0.0f);
}

}  // namespace
