#pragma once

#include "camera.h"
#include "content_tables.h"
#include "gpu_resources.h"

namespace render {

// One vec4 per channel of the current shot; kept from frame to frame. The
// uniform upload reads this storage.
struct ChannelValues {
  float value[content::kMaxChannels][4];
};

ChannelValues& channelValues();

// The first shot whose end lies beyond beats (start is never tested); -1 when
// none does (at or past the end of the timeline, or NaN).
int findShot(const content::ContentTables& tables, float beats);

// True for a pass into a target that is filled once at load and never drawn
// by a frame.
bool isGeneratedAtLoad(const content::ContentTables& tables, int passId);

// Pixel size a pass draws at: its target's size, or the client size for the
// window.
gpu::TargetSize passSize(const content::ContentTables& tables, int passId, int clientWidth,
                         int clientHeight);

// What every pass of one frame receives.
struct FrameInputs {
  int clientWidth;
  int clientHeight;
  float seconds;
  float beats;
  const content::ChannelDesc* channels;  // the shot's first channel record
  int channelCount;
};

// One evaluated frame: the shot, its local time, and copies of the channel
// values and camera matrices that the passes upload.
struct FrameState {
  int shot = -1;
  float localTime = 0.0f;
  FrameInputs inputs{};
  ChannelValues channels{};
  timeline::CameraMatrices camera{};
};

// Evaluates the shot's channels at local time tl into channelValues() and
// feeds each one to the camera rig.
FrameState evaluateShot(const content::ContentTables& tables, int shot, float tl, int clientWidth,
                        int clientHeight, float seconds, float beats);

// Finds the shot for beats and evaluates it; shot -1 (nothing evaluated)
// when none covers beats.
FrameState beginFrame(const content::ContentTables& tables, int clientWidth, int clientHeight,
                      float seconds, float beats);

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
    if (!isGeneratedAtLoad(tables, passId)) visit(passId);
    ++i;
  } while (i < count);
}

// Draws the frame for the given time. Returns false, having made no call at
// all, when no shot covers beats.
bool renderFrame(int width, int height, float seconds, float beats);
bool renderFrame(const content::ContentTables& tables, int width, int height, float seconds,
                 float beats);

}  // namespace render
