#pragma once

#include "content_tables.h"
#include "gl.h"

namespace gpu {

// The OpenGL objects made at start-up; never released.
struct GpuResources {
  GLuint programs[content::kProgramCount];
  GLuint textures[content::kTextureCount];          // creation order
  GLuint framebuffers[content::kFramebufferSlots];  // slot 0 = window (0)
  GLuint loadingBarProgram;
};

GpuResources& resources();

// Called after each program is built (the loading step), with its context;
// returns false to build no more.
struct ProgramStep {
  bool (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// Builds the programs in table order from their snippet lists; calls
// afterEachProgram after each one. A program that fails to link is reported
// on stderr with its number and info log, and kept. False when the step
// stopped the building early.
bool createPrograms(ProgramStep afterEachProgram = {});
bool createPrograms(const content::ContentTables& tables, ProgramStep afterEachProgram = {});

// All framebuffers and textures, sized from the client size. Leaves the last
// target's framebuffer bound and its last texture bound on unit 0.
void createRenderTargets(int clientWidth, int clientHeight);
void createRenderTargets(const content::ContentTables& tables, int clientWidth, int clientHeight);

// Reads the link status of program once; when it failed, prints label, number
// and the info log to stderr. Returns whether it linked.
bool reportLinkFailure(GLuint program, const char* label, int number);

// Once, after createRenderTargets and before the warm-up frame: clears the
// static targets to zero and fills them by running their passes once (with the
// channels of shot 0 at time 0), and points every uImages element of the
// scene programs 2 and 3 at a unit of its own holding texture 1 (the noise
// the scene reads as uImages[3]), so the G-buffer pass never samples its own
// target. Restores
// the viewport (client size), unit 0 with the last texture, and the last
// target's framebuffer.
// It runs passes, so it lives with the frame renderer (library demo_render).
void prepareStaticTargets(int clientWidth, int clientHeight);
void prepareStaticTargets(const content::ContentTables& tables, int clientWidth, int clientHeight);

// The texture unit no pass binds, where the scene's noise sampler reads.
constexpr int kNoiseUnit = content::kMaxPassInputs;

// Pixel size of a target for a client size: the fixed size when width is not
// 0, else the client size; both divided by the divisor, truncating.
struct TargetSize {
  int width;
  int height;
};
TargetSize targetSize(const content::TargetDesc& target, int clientWidth, int clientHeight);

}  // namespace gpu
