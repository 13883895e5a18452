#pragma once

// OpenGL access for every program. OpenGL 1.1 functions are called directly
// from <GL/gl.h>; every later entry point is looked up by name right before
// each call, through the platform's driver, and never cached. In the browser
// build the lookup goes through the WebGL layer (webgl_compat.h) first.
// Every OpenGL header reaches the code through this file.
#ifdef _WIN32
// The system's GL/gl.h needs APIENTRY and WINGDIAPI from <windows.h>; its
// GL/glext.h comes with the compiler, not with the system.
#include <windows.h>
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include "platform.h"
#ifdef __EMSCRIPTEN__
#include "webgl_compat.h"
#endif

namespace platform {

// The entry point named name, cast to its function type, e.g.
//   glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
template <typename Fn>
inline Fn glEntry(const char* name) {
#ifdef __EMSCRIPTEN__
  return reinterpret_cast<Fn>(gl::webglProcAddress(name));
#else
  return reinterpret_cast<Fn>(glProcAddress(name));
#endif
}

}  // namespace platform
