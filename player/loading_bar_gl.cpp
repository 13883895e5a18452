/*
 * Builds and draws the loading bar; a fragment-only separable program is made once and kept in the
 * shared GPU resources, then each frame binds the window's framebuffer, passes four values through
 * one uniform and presents.
 */
#include "loading_bar_gl.h"

#include "embedded_shaders.h"
#include "gl.h"
#include "gpu_resources.h"
#include "platform.h"

namespace player {
namespace {

// The address of this pointer is the program's one-element source array.
const char* loadingBarSource = shaders::kLoadingBarSource;

}  // namespace

void compileLoadingBarProgram() {
  gpu::resources().loadingBarProgram = gpu::glEntry<PFNGLCREATESHADERPROGRAMVPROC>(
      "glCreateShaderProgramv")(GL_FRAGMENT_SHADER, 1, &loadingBarSource);
  gpu::reportLinkFailure(gpu::resources().loadingBarProgram, "loading-bar program", 0);
}

void drawLoadingBarFrame(float progress, float brightness, float width, float height) {
  const GLuint program = gpu::resources().loadingBarProgram;
  gpu::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  gpu::glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
  const GLint location =
      gpu::glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, "u");
  // The uniform's order is progress, width, height, brightness, which is not the parameter order.
  gpu::glEntry<PFNGLUNIFORM4FPROC>("glUniform4f")(location, progress, width, height, brightness);
  glRecti(-1, -1, 1, 1);
  platform::swapBuffers();
}

}  // namespace player
