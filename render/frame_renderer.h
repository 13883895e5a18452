#pragma once

#include "content_tables.h"

namespace render {

// One vec4 per channel of the current shot; kept from frame to frame.
struct ChannelValues {
  float value[content::kMaxChannels][4];
};

ChannelValues& channelValues();

// Draws the frame for the given time with the shipped content. Returns false,
// having made no call at all, when no shot covers beats (at or past the end of
// the timeline, or NaN).
bool renderFrame(int width, int height, float seconds, float beats);

// The same with other tables (tests).
bool renderFrame(const content::ContentTables& tables, int width, int height, float seconds,
                 float beats);

}  // namespace render
