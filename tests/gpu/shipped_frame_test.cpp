// One frame of the shipped content, recorded without a GPU: the render graph
// as drawn (program, target, size, inputs of every pass) and the call counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "call_log.h"
#include "camera.h"
#include "frame_renderer.h"
#include "gpu_resources.h"
#include "recording_gl.h"

namespace {

struct Row {
  int pass;
  int program;
  int target;
  std::vector<int> inputs;  // texture numbers
};

// The passes a frame draws, in order, as the render graph of the shipped
// content states them (written out here, not read from the tables the
// renderer walks): passes 0 and 1 draw into static targets and are skipped.
std::vector<Row> drawnPasses() {
  std::vector<Row> rows = {
      {2, 2, 3, {}},          {3, 3, 4, {2, 3, 4}}, {4, 4, 5, {5}}, {5, 5, 4, {6}},
      {6, 6, 5, {5}},         {7, 7, 4, {6}},       {8, 8, 5, {2, 5}}, {9, 9, 4, {6}},
      {10, 10, 5, {5}},       {11, 11, 4, {6}},
  };
  // Bloom level L: result target A = 2L + 4 (texture 2L + 5), scratch
  // B = 2L + 5 (texture 2L + 6); the downsample reads texture 5 at level 1,
  // else the previous level's result 2L + 3.
  for (int level = 1; level <= 6; ++level) {
    const int first = 12 + 5 * (level - 1);
    const int a = 2 * level + 4, b = 2 * level + 5;
    const int aTexture = 2 * level + 5, bTexture = 2 * level + 6;
    rows.push_back({first, 12, a, {level == 1 ? 5 : 2 * level + 3}});
    rows.push_back({first + 1, 13, b, {aTexture}});
    rows.push_back({first + 2, 14, a, {bTexture}});
    rows.push_back({first + 3, 15, b, {aTexture}});
    rows.push_back({first + 4, 16, a, {bTexture}});
  }
  rows.push_back({42, 17, 5, {5, 7, 9, 11, 13, 15, 17, 0}});
  rows.push_back({43, 18, 4, {6}});
  rows.push_back({44, 19, 3, {5}});
  rows.push_back({45, 20, 0, {2}});
  return rows;
}

// Colour attachments of a target: three for the G-buffer (target 3), one
// for every other.
int attachmentsOf(int target) { return target == 3 ? 3 : 1; }

// Pixel sizes by target for a client size, written out from the divisors.
std::map<int, std::pair<int, int>> sizes1080() {
  return {{0, {1920, 1080}}, {3, {1920, 1080}}, {4, {1920, 1080}}, {5, {1920, 1080}},
          {6, {960, 540}},   {7, {960, 540}},   {8, {480, 270}},   {9, {480, 270}},
          {10, {240, 135}},  {11, {240, 135}},  {12, {120, 67}},   {13, {120, 67}},
          {14, {60, 33}},    {15, {60, 33}},    {16, {30, 16}},    {17, {30, 16}}};
}
std::map<int, std::pair<int, int>> sizes800() {
  return {{0, {800, 600}}, {3, {800, 600}}, {4, {800, 600}}, {5, {800, 600}},
          {6, {400, 300}}, {7, {400, 300}}, {8, {200, 150}}, {9, {200, 150}},
          {10, {100, 75}}, {11, {100, 75}}, {12, {50, 37}},  {13, {50, 37}},
          {14, {25, 18}},  {15, {25, 18}},  {16, {12, 9}},   {17, {12, 9}}};
}

std::vector<std::string> allUniformNames() {
  std::vector<std::string> names = {"uResolution", "uSeconds", "uBeats", "uV", "uFrustum"};
  for (int i = 0; i < 8; ++i) names.push_back("uImages[" + std::to_string(i) + "]");
  for (int i = content::kFirstChannelName; i < content::kSourceCount; ++i) {
    names.push_back(content::kSourceTable[i]);
  }
  return names;
}

// The shipped frame at this client size; false when no shot covers beats.
bool drawn(int width, int height, float seconds, float beats) {
  return render::drawFrame(
             {.seconds = seconds, .beats = beats, .clientWidth = width, .clientHeight = height})
             .shot >= 0;
}

class ShippedFrame : public ::testing::Test {
 protected:
  void build(int width, int height) {
    render::forgetLoad();  // the resources below are the test's own
    recgl::reset();
    recgl::declareUniforms(allUniformNames());
    gpu::createRenderTargets(width, height);
    gpu::createPrograms();
    recgl::clearCalls();
  }
};

void checkGraph(const std::map<int, std::pair<int, int>>& sizes) {
  const gpu::GpuResources& res = gpu::resources();
  const auto passes = calllog::passes(recgl::calls());
  const auto rows = drawnPasses();
  ASSERT_EQ(passes.size(), rows.size());
  for (size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[n];
    const calllog::Pass& pass = passes[n];
    SCOPED_TRACE("pass " + std::to_string(row.pass));
    EXPECT_EQ(pass.find("glUseProgram")->args[0], res.programs[row.program]);
    EXPECT_EQ(pass.find("glBindFramebuffer")->args[1], res.framebuffers[row.target]);
    if (row.target == 0) {
      EXPECT_EQ(pass.count("glDrawBuffers"), 0);
    } else {
      // The G-buffer pass draws its target's three attachments; every other
      // pass draws one, the grading pass into that same target included.
      const int drawBuffers = row.pass == content::pass::GBuffer ? 3 : 1;
      ASSERT_LE(drawBuffers, attachmentsOf(row.target));
      std::vector<double> expected{static_cast<double>(drawBuffers)};
      for (int k = 0; k < drawBuffers; ++k) expected.push_back(GL_COLOR_ATTACHMENT0 + k);
      EXPECT_EQ(pass.find("glDrawBuffers")->args, expected);
    }
    const auto [w, h] = sizes.at(row.target);
    EXPECT_EQ(pass.find("glViewport")->args, (std::vector<double>{0, 0, 1.0 * w, 1.0 * h}));
    EXPECT_EQ(pass.setterOf("uResolution")->args[1], w);
    EXPECT_EQ(pass.setterOf("uResolution")->args[2], h);

    // Inputs on units 0.. in order, each followed by its sampler value.
    ASSERT_EQ(pass.count("glActiveTexture"), static_cast<int>(row.inputs.size()));
    ASSERT_EQ(pass.count("glBindTexture"), static_cast<int>(row.inputs.size()));
    for (size_t i = 0; i < row.inputs.size(); ++i) {
      EXPECT_EQ(pass.find("glActiveTexture", static_cast<int>(i))->args[0], GL_TEXTURE0 + i);
      EXPECT_EQ(pass.find("glBindTexture", static_cast<int>(i))->args[1],
                res.textures[row.inputs[i]]);
      const auto* sampler = pass.setterOf("uImages[" + std::to_string(i) + "]");
      ASSERT_NE(sampler, nullptr);
      EXPECT_EQ(sampler->name, "glUniform1i");
      EXPECT_EQ(sampler->args[1], static_cast<double>(i));
    }
    EXPECT_EQ(pass.count("glGetUniformLocation"), 18 + static_cast<int>(row.inputs.size()));
    EXPECT_EQ(pass.calls.back().name, "glRecti");
  }
}

TEST_F(ShippedFrame, DrawsPasses2To45WithTheirTargetsSizesAndInputs) {
  build(1920, 1080);
  ASSERT_TRUE(drawn(1920, 1080, 0.0f, 0.0f));
  const auto& calls = recgl::calls();
  EXPECT_EQ(calllog::count(calls, "glRecti"), 44);
  EXPECT_EQ(calllog::count(calls, "glGetUniformLocation"), 845);
  EXPECT_EQ(recgl::lookupCount(), calllog::entryPointCalls(calls));
  // Nothing outside a pass: the frame starts with a program and ends with a draw.
  EXPECT_EQ(calls.front().name, "glUseProgram");
  EXPECT_EQ(calls.back().name, "glRecti");
  checkGraph(sizes1080());
}

TEST_F(ShippedFrame, PyramidSizesTruncateForAnOddWindow) {
  build(800, 600);
  ASSERT_TRUE(drawn(800, 600, 30.0f, 30.0f));
  checkGraph(sizes800());
}

TEST_F(ShippedFrame, ShotChoiceAtTheEdgesOfTheTimeline) {
  build(320, 180);
  const auto& values = render::channelValues().value;
  auto uOrigin = [&] { return std::vector<float>{values[12][0], values[12][1], values[12][2]}; };

  // A shot's end is exclusive: 24 is shot 1 at local time 0, its first keys.
  ASSERT_TRUE(drawn(320, 180, 24.0f, 24.0f));
  EXPECT_EQ(uOrigin(), (std::vector<float>{-9.696699f, 2.5130982f, 47.05622f}));
  EXPECT_EQ(values[5][0], 8.0f) << "uMaxBlur of shot 1";

  // Before the timeline: shot 0, every curve at its first key.
  ASSERT_TRUE(drawn(320, 180, -3.0f, -3.0f));
  EXPECT_EQ(uOrigin(), (std::vector<float>{-82.35932f, 75.63656f, 7.794946f}));
  EXPECT_EQ(values[5][0], 0.0f) << "uMaxBlur of shot 0";

  ASSERT_TRUE(drawn(320, 180, 127.99f, 127.99f));
  EXPECT_GT(values[11][0], 1.0f) << "uKaleido animates only in shot 3";

  for (const float beats : {128.0f, 500.0f, std::numeric_limits<float>::quiet_NaN()}) {
    recgl::clearCalls();
    const int lookups = recgl::lookupCount();
    EXPECT_FALSE(drawn(320, 180, beats, beats)) << beats;
    EXPECT_TRUE(recgl::calls().empty()) << beats;
    EXPECT_EQ(recgl::lookupCount(), lookups) << beats;
  }
}

}  // namespace
