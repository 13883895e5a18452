#pragma once

// A stand-in for the chromatic aberration snippet (program 18, pass 43) that
// writes 0 / 0 into the right half of its target: a pass with known
// non-finite pixels for the checks that must find them.
namespace testsupport {

inline constexpr const char* kRightHalfNaNShader = R"glsl(#version 410
uniform vec2 uResolution;
layout(location = 0) out vec4 outColor0;
void main() {
  float zero = gl_FragCoord.x > uResolution.x * 0.5 ? 0.0 : 1.0;
  outColor0 = vec4(zero / zero, 1.0, 1.0, 1.0);
}
)glsl";

}  // namespace testsupport
