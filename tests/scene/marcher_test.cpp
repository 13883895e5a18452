// Ray marcher, lighting and G-buffer writing on Mesa, with a one-sphere
// stand-in scene whose answers are known, plus the windmill scene's sky.

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace {

using scenetest::Vec4;

// Sphere of radius uSphere.w at uSphere.xyz; material 9. A nonzero
// uForceNormal.w replaces the normal, to drive the packing with chosen vectors.
const char* kSphereScene = R"glsl(
uniform vec4 uSphere = vec4(0.0, 0.0, 0.0, 1.0);
uniform vec4 uForceNormal = vec4(0.0);
float fField(vec3 p, out vec4 m) {
    m = vec4(p, 9.0);
    return fSphere(p - uSphere.xyz, uSphere.w);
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

std::string sphereLibrary() { return gltest::snippets({0, 5, 1, 2, 6, 7}) + kSphereScene + gltest::snippets({9, 10}); }

// Camera at (0, 0, -2.5) looking along +z; square view of half-width f at
// unit depth.
std::vector<gltest::Uniform> sphereCamera(int size, float f = 1.0f) {
  return {{"uV", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -2.5f, 1}},
          {"uFrustum", {-f, -f, 1, 0, f, -f, 1, 0, -f, f, 1, 0, f, f, 1, 0}},
          {"uResolution", {static_cast<float>(size), static_cast<float>(size)}}};
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST(Marcher, GBufferOfHitsAndMisses) {
  SCENE_REQUIRE_GL();
  const int size = 16;
  gltest::RunSpec spec;
  spec.sources = {sphereLibrary() + gltest::snippet(11)};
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
    spec.sources = {sphereLibrary() + gltest::snippet(11)};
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

TEST(WindmillScene, SkyColoursAndSilentEmissiveLight) {
  SCENE_REQUIRE_GL();
  std::string log;
  const std::string library = gltest::snippets({0, 5, 1, 2, 6, 7, 8, 9, 10});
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
    spec.sources = {gltest::snippets({0, 5, 1, 2, 6, 7, 8, 9, 10}), main};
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

TEST(ReflectionPass, WritesZeroEverywhere) {
  SCENE_REQUIRE_GL();
  gltest::RunSpec spec;
  spec.sources = {gltest::snippets({0, 5, 1, 2, 6, 7, 8, 9, 10, 12})};
  spec.width = 8;
  spec.height = 4;
  spec.uniforms = scenetest::frameUniforms(45.0f, 8, 4);
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  for (float v : r.outputs[0].rgba) ASSERT_EQ(v, 0.0f);
}

}  // namespace
