#pragma once

#include <vector>

#include "studio_state.h"

// The studio's own drawing into textures: the demo's picture, the selected
// attachment made viewable, and single pixels decoded for the probe. Needs
// the studio's OpenGL context current.
namespace studio {

// An RGBA8 texture with its framebuffer, made again when the size changes.
struct ColourTarget {
  unsigned framebuffer = 0;
  unsigned texture = 0;
  int width = 0;
  int height = 0;

  void resize(int w, int h);
};

class View {
 public:
  // Builds the view program; false with the driver's log printed.
  bool create();

  // Draws attachment source (width x height) as the interface asks into the
  // view target.
  void draw(unsigned source, int width, int height, const ViewSettings& settings, bool alphaIsBits);
  const ColourTarget& target() const { return target_; }
  // Puts an RGBA8 image of w x h (bottom row first) in the view target
  // instead, e.g. a difference made on the CPU.
  void show(const std::vector<unsigned char>& rgba, int w, int h);

  // The unit normal packed into the alpha of texel (x, y) of source, decoded
  // by the view program itself.
  void decodeNormal(unsigned source, int x, int y, float normal[3]);

 private:
  void setUniforms(int mode, float scale, bool highlight, bool alphaIsBits, int x, int y);

  ColourTarget target_;
  unsigned program_ = 0;
  unsigned probeFramebuffer_ = 0;
  unsigned probeTexture_ = 0;
};

}  // namespace studio
