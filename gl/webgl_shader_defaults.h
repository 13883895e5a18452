#pragma once

// The browser build's shader texts come with the values that the desktop
// texts give their uniforms in the declaration (GLSL ES allows none there).
namespace shaders {

struct UniformDefault {
  int snippet;  // snippet number; -1 the loading bar
  const char* name;
  int components;  // 1 to 4 floats
  float value[4];
};

extern const UniformDefault kUniformDefaults[];
extern const int kUniformDefaultCount;

}  // namespace shaders
