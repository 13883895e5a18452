// The windmill scene's G-buffer pass on Mesa at a low resolution, with the
// shipped timeline's camera and channels.

#include <cmath>
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace {

// The scene's G-buffer program.
constexpr int kGBufferProgram = 2;
constexpr int kWidth = 160;
constexpr int kHeight = 90;

void setUniform(std::vector<gltest::Uniform>& uniforms, const std::string& name, float value) {
  for (gltest::Uniform& u : uniforms)
    if (u.name == name) u.values = {value};
}

// Material number and hit distance of every pixel's primary ray.
gltest::Image materials(std::vector<gltest::Uniform> uniforms) {
  gltest::RunSpec spec;
  spec.sources = {gltest::programLibrary(kGBufferProgram),
                  "void main() {\n"
                  "    Hit hit = Trace(ScreenRay(), 0.0, FAR, STEPS);\n"
                  "    outColor0 = vec4(hit.materialId.w, hit.totalDistance, hit.point.y, 0.0);\n"
                  "}\n"};
  spec.width = kWidth;
  spec.height = kHeight;
  spec.uniforms = std::move(uniforms);
  gltest::RunResult r = gltest::run(spec);
  EXPECT_TRUE(r.linked) << r.log;
  return r.linked ? r.outputs[0] : gltest::Image{};
}

struct Counts {
  int sky = 0, windmill = 0, ground = 0, water = 0, tulips = 0;
};

Counts count(const gltest::Image& image) {
  Counts c;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const float* v = image.at(x, y);
      if (v[1] == 400.0f) {
        ++c.sky;
        continue;
      }
      const int id = static_cast<int>(v[0]);
      if (id == 0 || id == 1 || id == 4) ++c.windmill;
      if (id == 2) ++c.ground;
      if (id == 3) ++c.water;
      if (id >= 5 && id <= 7) ++c.tulips;
    }
  return c;
}

TEST(SceneGBuffer, FirstShotShowsSkyAboveGroundBelowAndNoTulips) {
  SCENE_REQUIRE_GL();
  gltest::RunSpec spec;
  spec.sources = {gltest::programSource(kGBufferProgram)};
  spec.width = kWidth;
  spec.height = kHeight;
  spec.outputs = 3;
  spec.uniforms = scenetest::frameUniforms(23.0f, kWidth, kHeight);
  gltest::RunResult r = gltest::run(spec);
  ASSERT_TRUE(r.linked) << r.log;
  ASSERT_EQ(r.outputs.size(), 3u);
  const gltest::Image& colour = r.outputs[0];
  // Top row: sky at the far distance, blue above the horizon.
  for (int x = 0; x < kWidth; x += 8) {
    const float* top = colour.at(x, kHeight - 1);
    EXPECT_EQ(top[3], 400.0f) << "x " << x;
    EXPECT_GT(top[2], top[0]);
    // Bottom row: ground, nearer than the fog limit, finite colour.
    const float* bottom = colour.at(x, 0);
    EXPECT_LT(bottom[3], 400.0f) << "x " << x;
    EXPECT_GT(bottom[3], 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(bottom[k]) && bottom[k] >= 0.0f);
    // Ground point lies near y = 0 and its packed normal points up.
    const float* geometry = r.outputs[1].at(x, 0);
    EXPECT_NEAR(geometry[1], 0.0f, 1.5f);
    EXPECT_GT(scenetest::decodeNormal(geometry[3])[1], 0.5f);
  }
  Counts c = count(materials(scenetest::frameUniforms(23.0f, kWidth, kHeight)));
  EXPECT_GT(c.sky, kWidth * 10);
  EXPECT_GT(c.ground, kWidth * 10);
  EXPECT_EQ(c.tulips, 0);
}

TEST(SceneGBuffer, WindmillStandsInTheSecondShot) {
  SCENE_REQUIRE_GL();
  std::vector<gltest::Uniform> uniforms = scenetest::frameUniforms(45.0f, kWidth, kHeight);
  gltest::Image image = materials(uniforms);
  Counts c = count(image);
  EXPECT_GT(c.windmill, 50);
  EXPECT_GT(c.water, 0);
  // Where the windmill stands the distance is a near hit (misses carry
  // material record 0 with the far distance).
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float* v = image.at(x, y);
      const int id = static_cast<int>(v[0]);
      if (v[1] < 400.0f && (id == 0 || id == 1 || id == 4)) {
        EXPECT_LT(v[1], 100.0f);
      }
    }
}

TEST(SceneGBuffer, TulipsFollowTheirSwitch) {
  SCENE_REQUIRE_GL();
  // The third shot looks across a tulip field.
  std::vector<gltest::Uniform> uniforms = scenetest::frameUniforms(55.0f, kWidth, kHeight);
  Counts on = count(materials(uniforms));
  EXPECT_GT(on.tulips, kWidth * kHeight / 10);
  setUniform(uniforms, "uTulpen", 0.0f);
  Counts off = count(materials(uniforms));
  EXPECT_EQ(off.tulips, 0);
  // Any positive value shows them fully.
  setUniform(uniforms, "uTulpen", 0.25f);
  EXPECT_EQ(count(materials(uniforms)).tulips, on.tulips);
}

}  // namespace
