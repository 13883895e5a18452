#pragma once

#include "platform.h"

// What the runtime asks of OpenGL that WebGL2 does not have, in one place;
// only the browser build links it. The renderer keeps calling the desktop
// functions; this layer answers them:
// - fragment-only programs (glCreateShaderProgramv) are linked with one shared
//   full-screen vertex shader, and get the uniform values that the desktop
//   shader texts write in their declarations;
// - glRecti(-1, -1, 1, 1) is one triangle over the whole viewport;
// - glProgramUniform1i sets the uniform on the bound program;
// - a clamp to the black border (GL_CLAMP_TO_BORDER, as the frame targets
//   wrap, or the legacy GL_CLAMP) becomes CLAMP_TO_EDGE on the texture, and
//   the shaders' filtered reads apply the border themselves, told by the
//   uniform uClampMask which of their uImages hold such a texture.
namespace gl {

// The entry point for name: this layer's own where WebGL2 differs, else the
// driver's (platform::glProcAddress). Null for a function WebGL2 has no form
// of. What the layer knows of objects and bindings is per context: a new
// current context starts it afresh.
platform::GlProc webglProcAddress(const char* name);

}  // namespace gl
