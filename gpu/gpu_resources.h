#pragma once

#include "content_tables.h"
#include "gl.h"

namespace gpu {

// The OpenGL objects made at start-up; never released. Only the runtime
// (render/) reaches them; programs name them by table number through it.
struct GpuResources {
  GLuint programs[content::kProgramCount];
  GLuint textures[content::kTextureCount];          // creation order
  GLuint framebuffers[content::kFramebufferSlots];  // slot 0 = window (0)
};

GpuResources& resources();

// Called after each program is built (the loading step), with its context;
// returns false to build no more.
struct ProgramStep {
  bool (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// Told about a program that failed to link: its number and the info log.
struct LinkFailureStep {
  void (*call)(void* context, int program, const char* log) = nullptr;
  void* context = nullptr;
};

// Builds the programs in table order from their snippet lists; calls
// afterEachProgram after each one. A program that fails to link is kept, and
// reported to onLinkFailure, or through platform::log with its number and
// info log when that is unset. False when the step stopped the building early.
bool createPrograms(ProgramStep afterEachProgram = {});
bool createPrograms(const content::ContentTables& tables, ProgramStep afterEachProgram = {},
                    LinkFailureStep onLinkFailure = {});

// All framebuffers and textures, sized from the client size. Leaves the last
// target's framebuffer bound and its last texture bound on unit 0.
void createRenderTargets(int clientWidth, int clientHeight);
void createRenderTargets(const content::ContentTables& tables, int clientWidth, int clientHeight);

// Reads the link status of program once; when it failed, logs label, number
// and the info log as an error. Returns whether it linked.
bool reportLinkFailure(GLuint program, const char* label, int number);

// Wrap mode of the frame targets (every target but the static ones). The
// picture wants the legacy clamp: coordinates held to [0, 1], and linear taps
// past the edge blending in a black, transparent border. Drivers disagree on
// GL_CLAMP itself (some treat it as clamp-to-edge; one emulation breaks
// texelFetch on it), so the targets clamp to the border, which is (0, 0, 0, 0)
// on a new texture, and each filtered read that can leave [0, 1] clamps its
// own coordinate. Together that is the legacy clamp, bit for bit.
constexpr GLenum kTargetWrapMode = GL_CLAMP_TO_BORDER;

// The texture unit no pass binds, where the scene's noise sampler reads.
constexpr int kNoiseUnit = content::kMaxPassInputs;

using content::TargetSize;
using content::targetSize;

}  // namespace gpu
