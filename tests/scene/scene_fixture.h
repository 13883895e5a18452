#pragma once

// Helpers shared by the scene shader tests: evaluating a GLSL expression at
// many points on Mesa, and the per-shot uniforms of the shipped timeline.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gl_harness.h"

namespace scenetest {

using Vec4 = std::array<float, 4>;

// Skips the test when no OpenGL context can be had on this machine.
#define SCENE_REQUIRE_GL()                                        \
  do {                                                            \
    std::string glError_;                                         \
    if (!gltest::ensureContext(&glError_)) GTEST_SKIP() << glError_; \
  } while (0)

// Evaluates `expr` (a vec4 expression of the input point `P`, a vec4) for
// every point, after the given library text. The points reach the shader
// exactly through a nearest-filtered float texture read with texelFetch.
std::vector<Vec4> evaluate(const std::string& library, const std::string& expr,
                           const std::vector<Vec4>& points, std::string* log = nullptr,
                           const std::vector<gltest::Uniform>& uniforms = {});

// All uniforms the frame renderer gives the scene pass at `time` (in the
// shot that covers it): channels, uV, uFrustum, uResolution, uSeconds, uBeats.
std::vector<gltest::Uniform> frameUniforms(float time, int width, int height);

// Decodes a packed normal word the way every reader does.
std::array<float, 3> decodeNormal(float packed);
int packNormalReference(float x, float y, float z);

}  // namespace scenetest
