#include "gpu_resources.h"

#include "log.h"

namespace gpu {

using platform::glEntry;

GpuResources& resources() {
  static GpuResources state{};
  return state;
}

namespace {

// The info log of a program that did not link; nullptr when it linked.
// Start-up only; a fixed buffer keeps the log path free of allocation.
const char* failedLinkLog(GLuint program) {
  GLint linked = GL_FALSE;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return nullptr;
  static char log[16384];
  GLsizei length = 0;
  log[0] = '\0';
  glEntry<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog")(program, sizeof log, &length, log);
  return log;
}

}  // namespace

bool reportLinkFailure(GLuint program, const char* label, int number) {
  const char* log = failedLinkLog(program);
  if (!log) return true;
  platform::log(platform::LogLevel::Error, "%s %d failed to link:\n%s", label, number, log);
  return false;
}

bool createPrograms(ProgramStep afterEachProgram) {
  return createPrograms(content::shippedContent(), afterEachProgram);
}

bool createPrograms(const content::ContentTables& tables, ProgramStep afterEachProgram,
                    LinkFailureStep onLinkFailure) {
  // Entry i points at the text of the snippet that list position i names;
  // it lives only while the programs are built.
  const char* sources[content::kProgramSourceListSize];
  for (int i = 0; i < content::kProgramSourceListSize; ++i) {
    sources[i] = tables.sourceTable[tables.programSourceList[i]];
  }
  GpuResources& res = resources();
  for (int p = 0; p < content::kProgramCount; ++p) {
    const content::ProgramDesc& desc = tables.programs[p];
    res.programs[p] = glEntry<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(
        GL_FRAGMENT_SHADER, desc.sourceCount, &sources[desc.sourceOffset]);
    // The program is kept and bound whatever the outcome; the log only
    // makes sure a driver message is never lost.
    if (!onLinkFailure.call) {
      reportLinkFailure(res.programs[p], "program", p);
    } else if (const char* log = failedLinkLog(res.programs[p])) {
      onLinkFailure.call(onLinkFailure.context, p, log);
    }
    if (afterEachProgram.call && !afterEachProgram.call(afterEachProgram.context)) return false;
  }
  return true;
}

void createRenderTargets(int clientWidth, int clientHeight) {
  createRenderTargets(content::shippedContent(), clientWidth, clientHeight);
}

void createRenderTargets(const content::ContentTables& tables, int clientWidth, int clientHeight) {
  GpuResources& res = resources();
  res.framebuffers[0] = 0;
  glEntry<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(content::kTargetCount,
                                                         &res.framebuffers[1]);
  glGenTextures(content::kTextureCount, res.textures);

  int t = 0;
  for (int r = 0; r < tables.targetCount; ++r) {
    const content::TargetDesc& target = tables.targets[r];
    glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, res.framebuffers[r + 1]);
    const TargetSize size = targetSize(target, clientWidth, clientHeight);
    int k = 0;
    do {
      glBindTexture(GL_TEXTURE_2D, res.textures[t]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.width, size.height, 0, GL_RGBA, GL_FLOAT,
                   nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      if (target.isStatic == 0) {
        // The legacy clamp's border (see kTargetWrapMode); static targets repeat.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kTargetWrapMode);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kTargetWrapMode);
      }
      glEntry<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(
          GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, GL_TEXTURE_2D, res.textures[t], 0);
      ++t;
      ++k;
    } while (k < target.attachmentCount);
  }
}

}  // namespace gpu
