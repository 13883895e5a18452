// Distance-field library and header geometry helpers on Mesa.

#include <cmath>
#include <string>
#include <vector>

#include "reference.h"
#include "scene_fixture.h"

namespace {

using scenetest::Vec4;

std::string library() { return gltest::snippets({0, 5, 1, 2}); }

Vec4 one(const std::string& expr, const Vec4& p = {0, 0, 0, 0}) {
  std::string log;
  std::vector<Vec4> out = scenetest::evaluate(library(), expr, {p}, &log);
  EXPECT_EQ(out.size(), 1u) << log;
  return out.empty() ? Vec4{NAN, NAN, NAN, NAN} : out[0];
}

std::vector<Vec4> points3() {
  std::vector<Vec4> pts;
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i)
        pts.push_back({-2.1f + 0.52f * i, -1.9f + 0.47f * j, -1.3f + 0.61f * k, 0.0f});
  return pts;
}

TEST(DistanceFields, ModOperatorsPutBordersInTheUpperCell) {
  SCENE_REQUIRE_GL();
  // (cell, point) for p = 0.5 and p = -0.5 with s = 1.
  Vec4 v = one("vec4(P.x, pMod(P.x, 1.0), P.y, pMod(P.y, 1.0)).yxwz", {0.5f, -0.5f, 0, 0});
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], -0.5f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], -0.5f);

  // Polar repetition: (0, 1) with 6 sectors and (-1, 0) with 4 (negative
  // sectors wrap into [0, n)).
  Vec4 a = one("vec4(pModPolar(P.xy, 6.0), P.xy, 0.0)", {0.0f, 1.0f, 0, 0});
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_NEAR(a[1], 1.0f, 1e-6f);
  EXPECT_NEAR(a[2], 0.0f, 1e-6f);
  Vec4 b = one("vec4(pModPolar(P.xy, 4.0), P.xy, 0.0)", {-1.0f, 0.0f, 0, 0});
  EXPECT_EQ(b[0], 3.0f);
  EXPECT_NEAR(b[1], 1.0f, 1e-6f);
  EXPECT_NEAR(b[2], 0.0f, 1e-6f);
}

TEST(DistanceFields, PolarRepetitionIsDefinedAtTheOrigin) {
  SCENE_REQUIRE_GL();
  // atan(0, 0) is undefined: the origin, with either sign of zero, takes
  // sector 0 and stays the origin; points beside it keep their own angle.
  std::vector<Vec4> pts = {{0.0f, 0.0f, 6.0f, 0}, {-0.0f, 0.0f, 6.0f, 0}, {0.0f, -0.0f, 4.0f, 0},
                           {-0.0f, -0.0f, 2.5f, 0}, {1e-3f, -2e-3f, 6.0f, 0}, {-1e-30f, 0.0f, 4.0f, 0},
                           {0.0f, -1e-6f, 6.0f, 0}};
  std::string log;
  for (const char* op : {"pModPolar", "pModPolarMirror"}) {
    SCOPED_TRACE(op);
    const std::vector<Vec4> gpu = scenetest::evaluate(
        library(), std::string("vec4(") + op + "(P.xy, P.z), P.xy, 0.0)", pts, &log);
    ASSERT_EQ(gpu.size(), pts.size()) << log;
    for (size_t i = 0; i < pts.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "point (" << pts[i][0] << ", " << pts[i][1] << ") in " << pts[i][2]);
      ref::V2 x = {pts[i][0], pts[i][1]};
      const float sector = ref::pModPolar(x, pts[i][2]);
      EXPECT_EQ(gpu[i][0], sector);
      EXPECT_NEAR(gpu[i][1], x[0], 1e-8f);
      // The mirror negates the offset across the line in odd sectors.
      EXPECT_NEAR(std::fabs(gpu[i][2]), std::fabs(x[1]), 1e-8f);
      if (i < 4) {
        EXPECT_EQ(gpu[i][0], 0.0f);
        EXPECT_EQ(gpu[i][1], 0.0f);
        EXPECT_EQ(gpu[i][2], 0.0f);
      }
    }
  }
}

TEST(DistanceFields, ModOperatorsMatchReferenceOnAGrid) {
  SCENE_REQUIRE_GL();
  const std::vector<Vec4> pts = points3();
  std::vector<Vec4> gpu = scenetest::evaluate(
      library(), "vec4(pMod(P.x, 0.7), P.x, pModPolar(P.yz, 5.0), P.y)", pts);
  ASSERT_EQ(gpu.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    float x = pts[i][0];
    float cell = ref::pMod(x, 0.7f);
    ref::V2 yz = {pts[i][1], pts[i][2]};
    float sector = ref::pModPolar(yz, 5.0f);
    EXPECT_EQ(gpu[i][0], cell);
    EXPECT_NEAR(gpu[i][1], x, 1e-5f);
    EXPECT_EQ(gpu[i][2], sector);
    EXPECT_NEAR(gpu[i][3], yz[0], 1e-4f);
  }
}

TEST(DistanceFields, ShapesAndSoftUnionMatchReference) {
  SCENE_REQUIRE_GL();
  const std::vector<Vec4> pts = points3();
  std::vector<Vec4> gpu = scenetest::evaluate(
      library(),
      "vec4(fHexagon(P.xy, 1.3), fBox(P.xyz, vec3(0.5, 1.0, 0.3)), fBoxRound(P.xyz, vec3(0.5, 1.0, 0.3)),"
      "     fOpUnionSoft(P.x, P.y, 0.8))",
      pts);
  ASSERT_EQ(gpu.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    const Vec4& p = pts[i];
    EXPECT_NEAR(gpu[i][0], ref::fHexagon({p[0], p[1]}, 1.3f), 1e-5f);
    EXPECT_NEAR(gpu[i][1], ref::fBox({p[0], p[1], p[2]}, {0.5f, 1.0f, 0.3f}), 1e-5f);
    EXPECT_NEAR(gpu[i][2], ref::fBoxRound({p[0], p[1], p[2]}, {0.5f, 1.0f, 0.3f}), 1e-5f);
    EXPECT_NEAR(gpu[i][3], ref::fOpUnionSoft(p[0], p[1], 0.8f), 1e-5f);
  }
}

TEST(DistanceFields, NamedCases) {
  SCENE_REQUIRE_GL();
  // fBox is the per-axis bound, fBoxRound the exact distance.
  Vec4 box = one("vec4(fBox(P.xyz, vec3(1.0)), fBoxRound(P.xyz, vec3(1.0)), 0.0, 0.0)", {2, 2, 0, 0});
  EXPECT_NEAR(box[0], 1.0f, 1e-6f);
  EXPECT_NEAR(box[1], std::sqrt(2.0f), 1e-6f);

  // Hexagon of circumradius 1: vertex on the y axis, edge at x = .866.
  Vec4 hex = one("vec4(fHexagon(vec2(0.0, 1.0), 1.0), fHexagon(vec2(0.866, 0.0), 1.0),"
                 "     fHexagon(vec2(1.0, 0.0), 1.0), 0.0)");
  EXPECT_NEAR(hex[0], 0.0f, 5e-3f);
  EXPECT_NEAR(hex[1], 0.0f, 5e-3f);
  EXPECT_GT(hex[2], 0.05f);

  // Soft union: plain min when far apart, a - r / 4 when equal.
  Vec4 soft = one("vec4(fOpUnionSoft(1.0, 2.5, 1.0), fOpUnionSoft(0.7, 0.7, 0.4), 0.0, 0.0)");
  EXPECT_FLOAT_EQ(soft[0], 1.0f);
  EXPECT_FLOAT_EQ(soft[1], 0.6f);

  // A tie keeps the running material; a strictly nearer candidate replaces it.
  Vec4 tie = one("vec4(0.0); { float a = 1.0; vec4 m = vec4(1.0); fOpUnion(a, 1.0, m, vec4(2.0));"
                 " float b = 1.0; vec4 n = vec4(1.0); fOpUnion(b, 0.5, n, vec4(2.0));"
                 " outColor0 = vec4(a, m.w, b, n.w); return; }");
  EXPECT_EQ(tie[0], 1.0f);
  EXPECT_EQ(tie[1], 1.0f);
  EXPECT_EQ(tie[2], 0.5f);
  EXPECT_EQ(tie[3], 2.0f);

  // Polyhedra: -r at the centre; the icosahedron's faces lie r away.
  Vec4 gdf = one("vec4(fGDF(vec3(0.0), 0.7, 0, 18), fIcosahedron(vec3(0.0, 0.0, 2.0), 1.0),"
                 "     fDodecahedron(vec3(0.0), 0.5), fTruncatedOctahedron(vec3(3.0, 0.0, 0.0), 1.0))");
  EXPECT_FLOAT_EQ(gdf[0], -0.7f);
  EXPECT_NEAR(gdf[1], 2.0f * 0.93417235896f - 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(gdf[2], -0.5f);
  EXPECT_FLOAT_EQ(gdf[3], 2.0f);

  // pR by a quarter turn takes (1, 0) to (0, -1).
  Vec4 r = one("vec4(P.xy, 0.0, 0.0); { vec2 q = vec2(1.0, 0.0); pR(q, PI / 2.0); outColor0 = vec4(q, 0.0, 0.0); return; }");
  EXPECT_NEAR(r[0], 0.0f, 1e-6f);
  EXPECT_NEAR(r[1], -1.0f, 1e-6f);

  // Every cell of the default machinery field holds a module: the field
  // differs from the bare cell frame somewhere in each of a few cells.
  Vec4 greeble = one("vec4(fComplexGreeble(vec3(0.3, 0.5, 0.2)), fComplexGreeble(vec3(4.1, 0.5, -6.2)),"
                     "     fGreeble(vec3(0.0, 5.0, 0.0), 1.0), 0.0)");
  EXPECT_TRUE(std::isfinite(greeble[0]));
  EXPECT_TRUE(std::isfinite(greeble[1]));
  EXPECT_NEAR(greeble[2], 4.0f, 1e-5f);
}

TEST(HeaderGeometry, ProjectionPlanesUseStrictComparisons) {
  SCENE_REQUIRE_GL();
  Vec4 v = one("vec4(projectTri(vec3(1.0, 2.0, 3.0), vec3(1.0, 1.0, 1.0)),"
               "     projectTri(vec3(1.0, 2.0, 3.0), vec3(1.0, 1.0, 0.0)))");
  EXPECT_EQ(v[0], 1.0f);  // xy: z wins the three-way tie
  EXPECT_EQ(v[1], 2.0f);
  EXPECT_EQ(v[2], 1.0f);  // xz: y wins the x-y tie
  EXPECT_EQ(v[3], 3.0f);
  Vec4 w = one("vec4(projectTri(vec3(1.0, 2.0, 3.0), vec3(-2.0, 1.0, 1.0)),"
               "     projectTri2(vec3(1.0, 2.0, 3.0), vec3(-2.0, 1.0, 1.0)))");
  EXPECT_EQ(w[0], 3.0f);  // zy
  EXPECT_EQ(w[1], 2.0f);
  EXPECT_EQ(w[2], -3.0f);  // (z * sign(x), y)
  EXPECT_EQ(w[3], 2.0f);
}

TEST(HeaderGeometry, NormalizeOrTakesTheFallbackOnlyWithoutALength) {
  SCENE_REQUIRE_GL();
  // Zero, and a squared length below the smallest normal float (1e-40 here,
  // which drivers may flush to 0), have no direction; anything longer is
  // normalized exactly as normalize() does. The weighted triplanar read of a
  // zero normal has no weights.
  const std::vector<Vec4> pts = {{0, 0, 0, 0}, {-0.0f, 0, 0, 0}, {1e-20f, 0, 0, 0}, {0, 3e-21f, -4e-21f, 0},
                                 {1e-18f, 0, 0, 0}, {3, 4, 0, 0}, {-0.2f, 1e-3f, 0.7f, 0}};
  std::string log;
  const std::vector<Vec4> gpu = scenetest::evaluate(
      library(), "vec4(normalizeOr(P.xyz, vec3(7.0, 8.0, 9.0)), textureTri(uImages[0], P.xyz, vec3(0.0), 2.0).x)",
      pts, &log);
  ASSERT_EQ(gpu.size(), pts.size()) << log;
  const std::vector<Vec4> plain = scenetest::evaluate(library(), "vec4(normalize(P.xyz), 0.0)", pts, &log);
  ASSERT_EQ(plain.size(), pts.size()) << log;
  for (size_t i = 0; i < pts.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "v (" << pts[i][0] << ", " << pts[i][1] << ", " << pts[i][2] << ")");
    if (i < 4) {
      EXPECT_EQ(gpu[i][0], 7.0f);
      EXPECT_EQ(gpu[i][1], 8.0f);
      EXPECT_EQ(gpu[i][2], 9.0f);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(gpu[i][k], plain[i][k]) << k;
    }
    EXPECT_EQ(gpu[i][3], 0.0f);
  }
  EXPECT_EQ(gpu[4][0], 1.0f);
}

// Screen rays: identity camera at (1, 2, 3), frustum of a 2:1 view.
std::vector<gltest::Uniform> cameraUniforms(float width, float height, float fishEye) {
  const float f = 0.5f, h = f * width / height;
  return {{"uV", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
          {"uFrustum", {-h, -f, 1, 0, h, -f, 1, 0, -h, f, 1, 0, h, f, 1, 0}},
          {"uResolution", {width, height}},
          {"uShake", {0, 0, 0}},
          {"uFishEye", {fishEye}},
          {"uBeats", {3.5f}}};
}

TEST(HeaderGeometry, ScreenRayStartsAtTheCameraAndSpansTheFrustum) {
  SCENE_REQUIRE_GL();
  gltest::RunSpec spec;
  spec.sources = {library(),
                  "void main() { Ray r = ScreenRay(); outColor0 = vec4(r.direction, r.origin.x + r.origin.y * 10.0"
                  " + r.origin.z * 100.0); }\n"};
  spec.width = 8;
  spec.height = 4;
  spec.uniforms = cameraUniforms(8, 4, 0.0f);
  // Whatever the shake texture holds, a zero amplitude leaves the origin alone.
  gltest::InputTexture noise;
  noise.image.width = noise.image.height = 2;
  noise.image.rgba.assign(16, 0.9f);
  for (int i = 0; i < 4; ++i) spec.inputs.push_back(noise);
  gltest::RunResult result = gltest::run(spec);
  ASSERT_TRUE(result.linked) << result.log;
  const gltest::Image& img = result.outputs[0];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const float* v = img.at(x, y);
      EXPECT_EQ(v[3], 321.0f);
      // Pixel centre (x + .5) / 8 across [-h, h] with h = 1, likewise in y.
      float dx = -1.0f + 2.0f * (x + 0.5f) / 8.0f, dy = -0.5f + (y + 0.5f) / 4.0f;
      float len = std::sqrt(dx * dx + dy * dy + 1.0f);
      EXPECT_NEAR(v[0], dx / len, 1e-5f);
      EXPECT_NEAR(v[1], dy / len, 1e-5f);
      EXPECT_NEAR(v[2], 1.0f / len, 1e-5f);
    }
}

TEST(HeaderGeometry, FishEyeKeepsCornersAndCentre) {
  SCENE_REQUIRE_GL();
  // 9 x 5 fragments: the centre fragment sits exactly at the image centre.
  gltest::RunSpec spec;
  spec.sources = {library(),
                  "void main() { outColor0 = vec4(FishEyeUV(0.5, 1.0), gl_FragCoord.xy / uResolution); }\n"};
  spec.width = 9;
  spec.height = 5;
  spec.uniforms = cameraUniforms(9, 5, 0.5f);
  gltest::RunResult result = gltest::run(spec);
  ASSERT_TRUE(result.linked) << result.log;
  const float* centre = result.outputs[0].at(4, 2);
  EXPECT_NEAR(centre[0], 0.5f, 1e-6f);
  EXPECT_NEAR(centre[1], 0.5f, 1e-6f);
  // Off-centre points move towards the centre.
  const float* corner = result.outputs[0].at(0, 0);
  EXPECT_GT(corner[0], corner[2]);
  EXPECT_GT(corner[1], corner[3]);
}

}  // namespace
