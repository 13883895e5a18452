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

// Builds the programs in table order from their snippet lists; calls
// afterEachProgram (the loading step) after each one. A program that fails to
// link is reported on stderr with its number and info log, and kept.
void createPrograms(void (*afterEachProgram)());

// All framebuffers and textures, sized from the client size.
void createRenderTargets(int clientWidth, int clientHeight);

// Once, after createRenderTargets and before the warm-up frame: fills the
// static targets (lens dirt, tiling noise) and gives the scene's wood sampler
// the noise texture on a unit of its own.
void prepareStaticTargets(int clientWidth, int clientHeight);

}  // namespace gpu
