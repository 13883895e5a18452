// The header's colour functions and the noise library on Mesa, against the
// CPU references, on grids of points that include negative coordinates.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "reference.h"
#include "scene_fixture.h"

// Noise values inherit the hash's rounding differences (see below), hence
// the tolerance of 1e-2 throughout.

namespace {

using scenetest::Vec4;

// Shader source placed ahead of every expression passed to scenetest::evaluate in this file; each
// call rebuilds the string.
std::string library() { return gltest::snippets({0, 1}); }

// Builds n*n points, with i stepping x and j stepping y, row by row; z and w also change with i-j
// and i+j so no component stays constant. With the default n = 24 there are 576 points, and
// grid(-6.3, 0.531, ...) reaches x = -6.3 + 23 * 0.531 = 5.913.
std::vector<Vec4> grid(float x0, float dx, float y0, float dy, float z, float w, int n = 24) {
  std::vector<Vec4> points;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      points.push_back({x0 + dx * static_cast<float>(i), y0 + dy * static_cast<float>(j),
                        z + 0.173f * static_cast<float>(i - j), w + 0.091f * static_cast<float>(i + j)});
  return points;
}

// One row of a test table: a GLSL expression in P that yields a vec4, and a CPU lambda giving the
// expected vec4 for the same point.
struct Case {
  const char* name;
  std::string expr;  // GLSL vec4 of P
  std::function<Vec4(const Vec4&)> cpu;
  // Only the first `components` entries are compared, so the zero padding that some expressions
  // add is never checked.
  int components;
  float tolerance;
  bool periodic;  // values in [0, 1) compared on the circle (hash outputs)
};

// For periodic values this is the distance around the unit circle. For a = 0.998 and b = 0.001, d
// = 0.997 and the result is min(0.997, 0.003) = 0.003. It is only meaningful when both values lie
// in [0, 1).
float difference(float a, float b, bool periodic) {
  float d = std::fabs(a - b);
  return periodic ? std::fmin(d, 1.0f - d) : d;
}

// Runs a table of cases on the points and reports the worst offenders.
void checkCases(const std::vector<Case>& cases, const std::vector<Vec4>& points) {
  // Each case runs its own GPU evaluation over the whole point set; SCOPED_TRACE labels any
  // failure with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    std::vector<Vec4> gpu = scenetest::evaluate(library(), c.expr, points, &log);
    // The shader log is printed only when the result count is wrong. An ASSERT here returns from
    // checkCases, so any later cases in the table are skipped.
    ASSERT_EQ(gpu.size(), points.size()) << log;
    int failures = 0;
    // The cap is only tested between points, so one point can add up to `components` failures. A
    // case with four components can therefore report as many as eight.
    for (size_t i = 0; i < points.size() && failures < 5; ++i) {
      Vec4 want = c.cpu(points[i]);
      for (int k = 0; k < c.components; ++k) {
        // The negated <= also counts a NaN on either side as a failure, which a plain > test would
        // let through.
        if (!(difference(gpu[i][k], want[k], c.periodic) <= c.tolerance)) {
          ++failures;
          ADD_FAILURE() << "point (" << points[i][0] << ", " << points[i][1] << ", " << points[i][2]
                        << ", " << points[i][3] << ") component " << k << ": gpu " << gpu[i][k]
                        << " cpu " << want[k];
        }
      }
    }
  }
}

ref::V2 xy(const Vec4& p) { return {p[0], p[1]}; }
ref::V3 xyz(const Vec4& p) { return {p[0], p[1], p[2]}; }
// Copies the N reference values into a value-initialised Vec4, leaving the remaining components at
// their zero value; N must not exceed 4.
template <size_t N>
Vec4 pad(const std::array<float, N>& v) {
  Vec4 out{};
  for (size_t i = 0; i < N; ++i) out[i] = v[i];
  return out;
}

// Every case here is periodic, so values just below 1 and just above 0 count as close.
TEST(NoiseLibrary, HashesMatchReferenceInEveryWidth) {
  SCENE_REQUIRE_GL();
  // The hash magnifies rounding differences (its products reach the
  // thousands before fract), so GPU and CPU agree to about 1e-3; a wrong
  // multiplier or swizzle changes the values completely.
  const float tol = 1e-2f;
  // The grid spans x from -6.3 to 5.913 and y from -4.1 to 4.571, so the hashes also see negative
  // inputs.
  checkCases(
      {
          {"h4(vec4)", "h4(P)", [](const Vec4& p) { return ref::h4(p); }, 4, tol, true},
          {"h4(float)", "h4(P.x)", [](const Vec4& p) { return ref::h4(ref::widen(p[0])); }, 4, tol, true},
          {"h1(vec2)", "vec4(h1(P.xy), h2(P.xy), 0.0)",
           [](const Vec4& p) {
             ref::V2 h = ref::h2(xy(p));
             return Vec4{ref::h1(xy(p)), h[0], h[1], 0};
           },
           3, tol, true},
          {"h3(vec3)", "vec4(h3(P.xyz), h1(P.xyz))",
           [](const Vec4& p) {
             ref::V3 h = ref::h3(xyz(p));
             return Vec4{h[0], h[1], h[2], ref::h1(xyz(p))};
           },
           4, tol, true},
      },
      grid(-6.3f, 0.531f, -4.1f, 0.377f, 1.7f, -2.2f));
}

// The overloads with a second argument pass periods. The float-period 2D form is matched against a
// reference given the same period on both axes.
TEST(NoiseLibrary, ValueNoiseMatchesReference) {
  SCENE_REQUIRE_GL();
  const float tol = 1e-2f;
  checkCases(
      {
          {"snoise(float)", "vec4(snoise(P.x))", [](const Vec4& p) { return Vec4{ref::snoise<1>({p[0]})}; },
           1, tol, false},
          {"snoise(vec2)", "vec4(snoise(P.xy))", [](const Vec4& p) { return Vec4{ref::snoise<2>(xy(p))}; }, 1,
           tol, false},
          {"snoise(vec3)", "vec4(snoise(P.xyz))", [](const Vec4& p) { return Vec4{ref::snoise<3>(xyz(p))}; },
           1, tol, false},
          {"snoise(float, float)", "vec4(snoise(P.x, 5.0))",
           [](const Vec4& p) { return Vec4{ref::snoise<1>({p[0]}, {5.0f})}; }, 1, tol, false},
          {"snoise(vec2, float)", "vec4(snoise(P.xy, 4.0))",
           [](const Vec4& p) { return Vec4{ref::snoise<2>(xy(p), {4.0f, 4.0f})}; }, 1, tol, false},
          {"snoise(vec3, vec3)", "vec4(snoise(P.xyz, vec3(3.0, 4.0, 2.0)))",
           [](const Vec4& p) { return Vec4{ref::snoise<3>(xyz(p), {3.0f, 4.0f, 2.0f})}; }, 1, tol, false},
      },
      grid(-2.3f, 0.213f, -1.7f, 0.149f, -0.9f, 0.0f));
}

// The float-period overloads are checked against references given that period repeated on every
// axis, e.g. 4.0 becomes {4, 4, 4}.
TEST(NoiseLibrary, CellularNoiseMatchesReference) {
  SCENE_REQUIRE_GL();
  const float tol = 1e-2f;
  // x runs over 0.013..0.956 and y over 0.007..0.904, but z = 0.31 + 0.173 * (i - j) spans
  // -3.669..4.289.
  checkCases(
      {
          {"worley(vec3)", "worley(P.xyz)", [](const Vec4& p) { return pad(ref::worley<3>(xyz(p))); }, 4, tol,
           false},
          {"worley(vec3, vec3)", "worley(P.xyz, vec3(4.0, 3.0, 5.0))",
           [](const Vec4& p) { return pad(ref::worley<3>(xyz(p), {4.0f, 3.0f, 5.0f})); }, 4, tol, false},
          {"worley(vec3, float)", "worley(P.xyz, 4.0)",
           [](const Vec4& p) { return pad(ref::worley<3>(xyz(p), {4.0f, 4.0f, 4.0f})); }, 4, tol, false},
          {"worley(vec2) offset", "vec4(worley(P.xy), 0.0)",
           [](const Vec4& p) { return pad(ref::worley<2>(xy(p))); }, 3, tol, false},
          {"worley(vec2, vec2)", "vec4(worley(P.xy, vec2(6.0, 5.0)), 0.0)",
           [](const Vec4& p) { return pad(ref::worley<2>(xy(p), {6.0f, 5.0f})); }, 3, tol, false},
          {"worley(vec2, float)", "vec4(worley(P.xy, 3.0), 0.0)",
           [](const Vec4& p) { return pad(ref::worley<2>(xy(p), {3.0f, 3.0f})); }, 3, tol, false},
      },
      // Tiled inputs in [0, 1) (the wrap adds one period to negative cells
      // only once) and untiled ones across zero.
      grid(0.013f, 0.041f, 0.007f, 0.039f, 0.31f, 0.0f));
  // A second grid, untiled only, from x = -7.3 and y = -5.9, covers cells on both sides of zero.
  checkCases({{"worley(vec3) negative", "worley(P.xyz)",
               [](const Vec4& p) { return pad(ref::worley<3>(xyz(p))); }, 4, tol, false},
              {"worley(vec2) negative", "vec4(worley(P.xy), 0.0)",
               [](const Vec4& p) { return pad(ref::worley<2>(xy(p))); }, 3, tol, false}},
             grid(-7.3f, 0.61f, -5.9f, 0.47f, -3.1f, 0.0f));
}

TEST(NoiseLibrary, FractalSumsAndVoronoiMatchReference) {
  SCENE_REQUIRE_GL();
  const float tol = 1e-2f;
  // The n = 1 case is compared with ref::snoise rather than ref::perlin, which fixes a one-octave
  // sum to the plain tiled noise.
  checkCases(
      {
          {"perlin(vec2) untiled", "vec4(perlin(P.xy, 5, 2.0, 0.5))",
           [](const Vec4& p) { return Vec4{ref::perlin<2>(xy(p), 5, 2.0f, 0.5f)}; }, 1, tol, false},
          {"perlin(vec3) untiled", "vec4(perlin(P.xyz, 3, 2.0, 0.5))",
           [](const Vec4& p) { return Vec4{ref::perlin<3>(xyz(p), 3, 2.0f, 0.5f)}; }, 1, tol, false},
          {"perlin(vec2, float) tiled", "vec4(perlin(P.xy, 8.0, 7, 2.0, 0.5))",
           [](const Vec4& p) { return Vec4{ref::perlin<2>(xy(p), {8.0f, 8.0f}, 7, 2.0f, 0.5f)}; }, 1, tol,
           false},
          {"perlin(vec3, vec3) tiled", "vec4(perlin(P.xyz, vec3(2.0, 3.0, 4.0), 3, 2.0, 0.5))",
           [](const Vec4& p) { return Vec4{ref::perlin<3>(xyz(p), {2.0f, 3.0f, 4.0f}, 3, 2.0f, 0.5f)}; }, 1,
           tol, false},
          {"perlin n = 1 is one octave", "vec4(perlin(P.xy, 4.0, 1, 2.0, 0.5))",
           [](const Vec4& p) { return Vec4{ref::snoise<2>(xy(p), {4.0f, 4.0f})}; }, 1, tol, false},
          {"voronoiFast", "voronoiFast(P.xy)", [](const Vec4& p) { return ref::voronoiFast(xy(p)); }, 4, tol,
           false},
      },
      grid(-1.3f, 0.117f, -0.9f, 0.093f, 0.4f, 0.0f));
}

// Each shift is 1.0 on some axes whatever the period argument, and a zero difference is expected,
// so a unit step in the input counts as one whole period here.
TEST(NoiseLibrary, TiledNoiseRepeatsOverWholePeriodsIncludingNegativeInputs) {
  SCENE_REQUIRE_GL();
  // Differences of two evaluations on the GPU: zero up to rounding of v * s.
  const std::vector<Vec4> points = grid(-2.0f, 0.173f, -2.0f, 0.131f, -1.3f, 0.0f);
  // Each string produces four differences at once, one per output component.
  const std::vector<std::string> shifts = {
      "vec4(snoise(P.xy + vec2(1.0, 0.0), 8.0) - snoise(P.xy, 8.0),"
      "     snoise(P.xy + vec2(0.0, -1.0), 8.0) - snoise(P.xy, 8.0),"
      "     snoise(P.x + 1.0, 5.0) - snoise(P.x, 5.0),"
      "     snoise(P.xyz + vec3(-1.0, 1.0, 1.0), vec3(2.0, 3.0, 4.0)) - snoise(P.xyz, vec3(2.0, 3.0, 4.0)))",
      "vec4(perlin(P.xy + vec2(1.0, 0.0), 8.0, 7, 2.0, 0.5) - perlin(P.xy, 8.0, 7, 2.0, 0.5),"
      "     perlin(P.xy + vec2(0.0, 1.0), 8.0, 7, 2.0, 0.5) - perlin(P.xy, 8.0, 7, 2.0, 0.5),"
      "     perlin(P.xy - 1.0, 8.0, 7, 2.0, 0.5) - perlin(P.xy, 8.0, 7, 2.0, 0.5),"
      "     perlin(P.xyz + 1.0, 4.0, 3, 2.0, 0.5) - perlin(P.xyz, 4.0, 3, 2.0, 0.5))",
  };
  for (const std::string& expr : shifts) {
    std::vector<Vec4> gpu = scenetest::evaluate(library(), expr, points);
    ASSERT_EQ(gpu.size(), points.size());
    // ASSERT_NEAR stops the test at the first point that differs by more than 1e-3 and reports the
    // expression.
    for (size_t i = 0; i < points.size(); ++i)
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(gpu[i][k], 0.0f, 1e-3f) << expr << " at (" << points[i][0] << ", " << points[i][1] << ")";
  }
  // The texture edges meet: uv = 0 and uv = 1 give the same sum.
  std::vector<Vec4> edge;
  // 65 points from 0 to 1 inclusive, in steps of 1/64.
  for (int i = 0; i <= 64; ++i) edge.push_back({static_cast<float>(i) / 64.0f, 0, 0, 0});
  // The first component compares the bottom and top edges, and the second compares the left and
  // right edges, at the same position along the edge.
  std::vector<Vec4> gpu = scenetest::evaluate(
      library(),
      "vec4(perlin(vec2(P.x, 0.0), 8.0, 7, 2.0, 0.5) - perlin(vec2(P.x, 1.0), 8.0, 7, 2.0, 0.5),"
      "     perlin(vec2(0.0, P.x), 8.0, 7, 2.0, 0.5) - perlin(vec2(1.0, P.x), 8.0, 7, 2.0, 0.5), 0.0, 0.0)",
      edge);
  ASSERT_EQ(gpu.size(), edge.size());
  for (const Vec4& v : gpu) {
    // The tolerance is far tighter than in the tables, because both sides come from the same GPU
    // code at matching edge positions.
    EXPECT_NEAR(v[0], 0.0f, 1e-5f);
    EXPECT_NEAR(v[1], 0.0f, 1e-5f);
  }
}

TEST(NoiseLibrary, WorleyOnAFeaturePointIsZero) {
  SCENE_REQUIRE_GL();
  // The feature point of cell (2, 3) lies at (2, 3) + h2((2, 3)).
  ref::V2 o = ref::h2(ref::V2{2.0f, 3.0f});
  std::vector<Vec4> gpu = scenetest::evaluate(library(), "vec4(worley(P.xy).x, worley(P.xyz).x, 0.0, 0.0)",
                                              {{2.0f + o[0], 3.0f + o[1], 0, 0}});
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_NEAR(gpu[0][0], 0.0f, 1e-6f);
  // The 3D result is only required to be non-negative, since z = 0 is not tied to any 3D feature
  // point.
  EXPECT_GE(gpu[0][1], 0.0f);
}

TEST(HeaderColour, HsvConversionsMatchReferenceAndRoundTrip) {
  SCENE_REQUIRE_GL();
  std::vector<Vec4> colours;
  // 6 steps of 0.2 per channel give 216 colours, including greys and pure primaries.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        colours.push_back({static_cast<float>(r) / 5.0f, static_cast<float>(g) / 5.0f,
                           static_cast<float>(b) / 5.0f, 0.0f});
  // The three-float rgb2hsv overload is checked against the same reference as the vec3 form. The
  // grid colours are fed directly into hsv2rgb as HSV triples. The round trip expects the input
  // colour back.
  checkCases({{"rgb2hsv", "vec4(rgb2hsv(P.rgb), 0.0)",
               [](const Vec4& p) { return pad(ref::rgb2hsv(xyz(p))); }, 3, 1e-5f, false},
              {"rgb2hsv(r, g, b)", "vec4(rgb2hsv(P.r, P.g, P.b), 0.0)",
               [](const Vec4& p) { return pad(ref::rgb2hsv(xyz(p))); }, 3, 1e-5f, false},
              {"hsv2rgb", "vec4(hsv2rgb(P.rgb), 0.0)",
               [](const Vec4& p) { return pad(ref::hsv2rgb(xyz(p))); }, 3, 1e-5f, false},
              {"round trip", "vec4(hsv2rgb(rgb2hsv(P.rgb)), 0.0)", [](const Vec4& p) { return p; }, 3, 1e-5f,
               false}},
             colours);
}

}  // namespace
