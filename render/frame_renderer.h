#pragma once

// The frame renderer behind the runtime: the pass walk and the pass itself.
// Only render/ and the tests of the renderer include this header; it needs
// gpu/, which is private to the runtime.
#include "camera.h"
#include "content_tables.h"
#include "gpu_resources.h"
#include "runtime.h"

namespace render {

// The uniform upload reads this storage.
ChannelValues& channelValues();

// Evaluates the shot's channels at local time tl into channelValues() and
// feeds each one to the camera rig.
FrameState evaluateShot(const content::ContentTables& tables, int shot, float tl, int clientWidth,
                        int clientHeight, float seconds, float beats);

// One pass: program, framebuffer, draw buffers, viewport, uniforms, inputs,
// rectangle. Makes no static-target test.
void drawPass(const content::ContentTables& tables, int passId, const FrameInputs& frame);

// Calls visit(passId) for every pass of the shot's list that a frame draws,
// in order. The list holds at least one pass: the first is visited (or
// skipped as generated at load) before the count is compared.
template <typename Visit>
void forEachDrawnPass(const content::ContentTables& tables, int shot, Visit&& visit) {
  const int32_t* list = &tables.passList[tables.shots[shot].passListOffset];
  const int count = list[0];
  int i = 0;
  do {
    const int passId = list[1 + i];
    if (!content::isGeneratedAtLoad(tables, passId)) visit(passId);
    ++i;
  } while (i < count);
}

// Once, after createRenderTargets and before the warm-up frame: clears the
// static targets to zero and fills them by running their passes once (with the
// channels of shot 0 at time 0), and points every uImages element of the
// scene programs at a unit of its own holding the noise texture (which the
// scene reads as uImages[3]), so the G-buffer pass never samples its own
// target. Restores the viewport (client size), unit 0 with the last texture,
// and the last target's framebuffer. With useCache the textures come from,
// or go into, the cache file for this size (texture_cache.h).
void prepareStaticTargets(int clientWidth, int clientHeight);
void prepareStaticTargets(const content::ContentTables& tables, int clientWidth, int clientHeight,
                          bool useCache = false);

// Forgets what loadDemo was given, so that frames draw into gpu::resources()
// as they stand at any client size: for the renderer's tests that fill the
// resources themselves. Releases nothing.
void forgetLoad();

}  // namespace render
