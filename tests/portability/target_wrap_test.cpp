// The frame targets' wrap mode on a second OpenGL (zink): every pass that
// copies or combines targets pixel for pixel reads them with texelFetch, and
// the filtered passes read them at texel centres. On one driver's emulation
// of the legacy GL_CLAMP every texelFetch read texel (0, 0), and the whole
// demo became one flat colour; a texture wrapped as the targets are must
// give back each texel at its own place, by either read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gl.h"
#include "gl_harness.h"
#include "zink_driver.h"

namespace {

TEST(TargetWrap, TexelFetchAndCentreSamplesReadTheirOwnTexel) {
  std::string error;
  ASSERT_TRUE(gltest::ensureContext(&error)) << error;
  const std::string wrong =
      testsupport::wrongDriver(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  ASSERT_TRUE(wrong.empty()) << wrong;

  // A target-sized image whose texels all differ, in every channel.
  constexpr int kWidth = 160, kHeight = 90;
  gltest::InputTexture input;
  input.image.width = kWidth;
  input.image.height = kHeight;
  input.image.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* p = input.image.at(x, y);
      p[0] = static_cast<float>(x);
      p[1] = static_cast<float>(y);
      p[2] = static_cast<float>(x * kHeight + y) * 0.25f;
      p[3] = -1.0f - static_cast<float>(y * kWidth + x);
    }

  gltest::RunSpec spec;
  spec.sources = {R"glsl(#version 410
uniform vec2 uResolution;
uniform sampler2D uImages[1];
layout(location = 0) out vec4 fetched;
layout(location = 1) out vec4 sampled;
void main()
{
    fetched = texelFetch(uImages[0], ivec2(gl_FragCoord.xy), 0);
    sampled = texture(uImages[0], gl_FragCoord.xy / uResolution);
}
)glsl"};
  spec.width = kWidth;
  spec.height = kHeight;
  spec.outputs = 2;
  spec.inputs = {input};
  spec.uniforms = {{"uResolution", {float(kWidth), float(kHeight)}}};
  const gltest::RunResult result = gltest::run(spec);
  ASSERT_TRUE(result.linked) << result.log;
  ASSERT_EQ(result.glError, 0u);

  // 5 % of the largest step between neighbouring texels, channel by channel.
  const float kSliver[4] = {0.05f, 0.05f, 0.05f * 0.25f * kHeight, 0.05f * kWidth};
  const char* reads[] = {"texelFetch", "texture at the texel centre"};
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(reads[read]);
    int wrongTexels = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const float* got = result.outputs[read].at(x, y);
        const float* want = input.image.at(x, y);
        // A filtered read at the centre may take a sliver of a neighbour.
        bool same = true;
        for (int c = 0; c < 4; ++c)
          same = same && std::fabs(got[c] - want[c]) <= (read == 0 ? 0.0f : kSliver[c]);
        if (!same && ++wrongTexels <= 3)
          ADD_FAILURE() << "texel (" << x << ", " << y << ") reads (" << got[0] << ", " << got[1]
                        << ", " << got[2] << ", " << got[3] << ")";
      }
    EXPECT_EQ(wrongTexels, 0) << "of " << kWidth * kHeight;
  }
}

}  // namespace
