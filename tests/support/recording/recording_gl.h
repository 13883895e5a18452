#pragma once

// A recording stand-in for OpenGL, for tests that check the order and the
// arguments of GL calls without a GPU. Link it in place of a platform backend
// and libOpenGL: it defines the OpenGL 1.1 functions the demo calls directly
// and platform::glProcAddress, which hands out recording versions of the
// later entry points. Every call is appended to calls(); a little state
// (bindings, sampler values) is tracked so tests can ask what a draw saw.
#include "gl.h"  // the demo's one way to the OpenGL headers

#include <string>
#include <vector>

namespace recgl {

struct Call {
  std::string name;          // e.g. "glUniform2f"
  std::vector<double> args;  // numbers in order; arrays behind pointers inline
  std::string text;          // a string argument (uniform name, joined sources)
};

// Appends a call to the list (the recording platform logs its calls here).
Call& record(const char* name, std::vector<double> args, std::string text = {});

// Forgets all calls, state, declarations and link failures; object names
// start again (programs 1, 2, ...; textures 1001, ...; framebuffers 2001, ...).
void reset();

// glGetUniformLocation answers names in this list (location = position in
// it) for every program, and -1 for any other name.
void declareUniforms(const std::vector<std::string>& names);

// The program with this name reports a failed link and this info log.
void failLink(GLuint program, const std::string& log);

const std::vector<Call>& calls();
void clearCalls();  // and the lookup count; keeps state and declarations

// Number of entry points looked up through platform::glProcAddress.
int lookupCount();

// Tracked state.
int activeUnit();                      // 0-based
GLuint boundTexture(int unit);         // GL_TEXTURE_2D binding of a unit
GLuint currentProgram();
GLuint boundFramebuffer();
// Value last set on a sampler/int uniform of program (0 when never set).
int uniformInt(GLuint program, const std::string& name);

// Called at each glRecti with the state of that moment (nullptr: nothing).
void onDraw(void (*hook)());

}  // namespace recgl
