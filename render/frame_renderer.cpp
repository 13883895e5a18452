#include "frame_renderer.h"

namespace render {

ChannelValues& channelValues() {
  static ChannelValues values{};
  return values;
}

bool renderFrame(const content::ContentTables&, int, int, float, float) { return false; }

bool renderFrame(int width, int height, float seconds, float beats) {
  return renderFrame(content::shippedContent(), width, height, seconds, beats);
}

}  // namespace render
