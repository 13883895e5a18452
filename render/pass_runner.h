#pragma once

#include "content_tables.h"

// The steps of a frame that the start-up fill of the static targets shares
// with renderFrame.
namespace render::detail {

// What every pass of one frame receives.
struct FrameInputs {
  int clientWidth;
  int clientHeight;
  float seconds;
  float beats;
  const content::ChannelDesc* channels;  // the shot's first channel record
  int channelCount;
};

// Evaluates the shot's channels at local time tl into ChannelValues and feeds
// each one to the camera rig. Returns what the passes of the shot need.
FrameInputs evaluateShot(const content::ContentTables& tables, const content::ShotDesc& shot,
                         float tl, int clientWidth, int clientHeight, float seconds, float beats);

// One pass: program, framebuffer, draw buffers, viewport, uniforms, inputs,
// rectangle. Makes no static-target test.
void drawPass(const content::ContentTables& tables, int passId, const FrameInputs& frame);

}  // namespace render::detail
