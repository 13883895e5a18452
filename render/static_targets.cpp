// Start-up fill of the static targets; part of the frame renderer because it
// runs their passes the way a frame runs a pass.
#include "frame_renderer.h"
#include "gl.h"
#include "gpu_resources.h"
#include "texture_cache.h"

namespace render {

using gpu::GpuResources;
using gpu::resources;
using platform::glEntry;

namespace {

void clearToZero(const content::TargetDesc& target, GLuint framebuffer) {
  static const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
  glEntry<PFNGLDRAWBUFFERSPROC>("glDrawBuffers")(target.attachmentCount, content::kAttachmentList);
  for (int k = 0; k < target.attachmentCount; ++k) {
    glEntry<PFNGLCLEARBUFFERFVPROC>("glClearBufferfv")(GL_COLOR, k, zero);
  }
}

bool linked(GLuint program) {
  GLint status = GL_FALSE;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &status);
  return status == GL_TRUE;
}

}  // namespace

void prepareStaticTargets(int clientWidth, int clientHeight) {
  prepareStaticTargets(content::shippedContent(), clientWidth, clientHeight);
}

void prepareStaticTargets(const content::ContentTables& tables, int clientWidth, int clientHeight,
                          bool useCache) {
  GpuResources& res = resources();

  // Zero first, so a generator that did not link leaves zeros rather than
  // undefined memory.
  for (int r = 0; r < tables.targetCount; ++r) {
    if (tables.targets[r].isStatic != 0) clearToZero(tables.targets[r], res.framebuffers[r + 1]);
  }

  // The generator passes, as in the warm-up frame: shot 0 at time 0.
  const FrameState frame =
      evaluateShot(tables, 0, 0.0f, clientWidth, clientHeight, 0.0f, 0.0f);
  const int32_t* list = &tables.passList[tables.shots[0].passListOffset];
  const bool restored =
      useCache && render::restoreStaticTargets(tables, clientWidth, clientHeight);
  for (int i = 0; !restored && i < list[0]; ++i) {
    const int passId = list[1 + i];
    if (!content::isGeneratedAtLoad(tables, passId)) continue;
    // Binding a program that failed to link would fail and leave the last
    // one bound (or fixed function), drawing garbage over the zeros.
    if (!linked(res.programs[tables.passes[passId].program])) continue;
    drawPass(tables, passId, frame.inputs);
  }
  if (useCache && !restored) render::storeStaticTargets(tables, clientWidth, clientHeight);

  // Every sampler of the scene programs starts on a unit that no pass binds,
  // which holds the noise. Values set on a program persist; the frame
  // re-points only the elements below a pass's input count (none for the
  // G-buffer pass), so no element is left on unit 0.
  for (const int p : content::kNoiseSamplerPrograms) {
    char name[] = "uImages[0]";
    for (int i = 0; i < content::kMaxPassInputs; ++i) {
      name[8] = static_cast<char>('0' + i);
      const GLint location =
          glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(res.programs[p], name);
      glEntry<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(res.programs[p], location,
                                                               gpu::kNoiseUnit);
    }
  }
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + gpu::kNoiseUnit);
  glBindTexture(GL_TEXTURE_2D, res.textures[content::kNoiseTexture]);

  // What the loading screen and the warm-up frame expect, as after
  // createRenderTargets.
  glViewport(0, 0, clientWidth, clientHeight);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, res.textures[content::kTextureCount - 1]);
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER,
                                                         res.framebuffers[tables.targetCount]);
}

}  // namespace render
