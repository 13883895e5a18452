#include "loading_bar.h"

#include "embedded_shaders.h"
#include "gl.h"
#include "platform.h"
#include "gpu_resources.h"

namespace render {
namespace {

// The address of this pointer is the program's one-element source array.
const char* loadingBarSource = shaders::kLoadingBarSource;

// Made once at start-up, before the demo's own programs; never released.
GLuint loadingBarProgram = 0;

}  // namespace

void compileLoadingBarProgram() {
  loadingBarProgram = platform::glEntry<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(
      GL_FRAGMENT_SHADER, 1, &loadingBarSource);
  gpu::reportLinkFailure(loadingBarProgram, "loading-bar program", 0);
}

void drawLoadingBarFrame(float progress, float brightness, float width, float height) {
  const GLuint program = loadingBarProgram;
  platform::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  platform::glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
  const GLint location =
      platform::glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, "u");
  platform::glEntry<PFNGLUNIFORM4FPROC>("glUniform4f")(location, progress, width, height, brightness);
  glRecti(-1, -1, 1, 1);
  platform::swapBuffers();
}

}  // namespace render
