// The frame targets wrap to a black border, and every filtered read that can
// leave the image clamps its own coordinate; together that must be the
// legacy GL_CLAMP, which llvmpipe implements and which the picture was made
// with. Each image program whose taps reach past the edge is run both ways
// on inputs with bright edges, and the two results must agree bit for bit.
#include <gtest/gtest.h>

#include "content_tables.h"
#include "gl.h"
#include "image_support.h"

namespace {

using namespace imagetest;

struct EdgeCase {
  const char* what;
  int program;
  int width, height;
  std::vector<gltest::Uniform> uniforms;
};

// Bright, varied colour right up to the edges, distances spread over near
// and far (the depth of field's circles of confusion).
gltest::Image brightEdges(int w, int h) {
  return makeImage(w, h, [](int x, int y) {
    return Rgba{0.5f + noise(x, y, 1), 2.0f * noise(x, y, 2), 0.25f + noise(x, y, 3),
                1.0f + noise(x, y, 4) * 60.0f};
  });
}

TEST(EdgeClamp, FilteredReadsPastTheEdgeEqualTheLegacyClamp) {
  namespace program = content::program;
  const std::vector<gltest::Uniform> focus = {
      uniform("uSharpDist", {2}), uniform("uSharpRange", {0}), uniform("uBlurFalloff", {10}),
      uniform("uMaxBlur", {8}), uniform("uSeconds", {3.25f})};
  const std::vector<EdgeCase> cases = {
      {"blur, alpha-scaled", program::ReflectionBlurH2, 24, 16, {}},
      {"blur, vertical step 3", program::BlurV3, 24, 16, {}},
      {"blur, horizontal step 3", program::BlurH3, 24, 16, {}},
      {"depth of field, vertical", program::DofVertical, 24, 16, focus},
      {"depth of field, diagonal", program::DofDiagonal, 24, 16, focus},
      // A negative radius spreads the taps outwards.
      {"chromatic aberration", program::ChromaticAberration, 24, 16,
       {uniform("uChromaticAberrationRadius", {-0.8f})}},
      {"grading with line glitches", program::Grading, 24, 16,
       {uniform("uGlitchAmountA", {0.6f}), uniform("uSeconds", {7.5f}), uniform("uBeats", {7.5f})}},
      {"edge anti-aliasing", program::Antialiasing, 24, 16, {}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = gltest::programSource(c.program);
    gltest::InputTexture targetWrap = input(brightEdges(c.width, c.height));
    gltest::InputTexture legacy = targetWrap;
    legacy.wrap = GL_CLAMP;
    const gltest::Image got = render(source, c.width, c.height, {targetWrap}, c.uniforms);
    const gltest::Image want = render(source, c.width, c.height, {legacy}, c.uniforms);
    int differing = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int k = 0; k < 4; ++k)
          if (bits(got.at(x, y)[k]) != bits(want.at(x, y)[k]) && ++differing <= 3)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": "
                          << got.at(x, y)[k] << " instead of " << want.at(x, y)[k];
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
