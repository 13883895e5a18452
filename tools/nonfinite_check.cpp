/*
 * Finds pixels holding infinity or NaN in the render targets of each frame, pass by pass.
 * checkTimeline steps through the frame times of a range and hands each one to countFrame.
 * countFrame draws the frame's passes one at a time and, straight after each draw, reads back the
 * attachments that pass's program writes and counts bad pixels with countNonFinite. textureOf maps
 * a target's attachment to its texture index, and writtenAttachments picks which attachments get
 * read. Each pass with bad pixels in a frame becomes one line of the report.
 */
#include "nonfinite_check.h"

#include <cmath>
#include <cstring>

#include "capture_options.h"
#include "frame_renderer.h"
#include "gl.h"
#include "gpu_resources.h"

namespace check {

namespace {

// Texture 3 is the G-buffer's second attachment; its alpha is the packed
// normal word (an integer stored as the float's bits).
constexpr int kPackedNormalTexture = 3;
constexpr int kPackedNormalChannel = 3;

// Infinity and NaN are exactly the IEEE 754 single-precision values whose eight exponent bits are
// all set, whatever the sign and fraction bits hold.
bool nonFinite(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u;
}

}  // namespace

// A channel named here holds an integer's bits, not a float, so an all-ones exponent there is a
// valid word and not a fault; only the packed normal channel of its one texture qualifies.
bool holdsBitPattern(int texture, int channel) {
  return texture == kPackedNormalTexture && channel == kPackedNormalChannel;
}

// Targets are numbered from 1, and their attachments' textures lie one after another in target
// order; e.g. target 3 after targets with 1 and 2 attachments starts at texture 3, so attachment 1
// is texture 4.
int textureOf(const content::ContentTables& tables, int target, int attachment) {
  int first = 0;
  for (int r = 0; r < target - 1; ++r) first += tables.targets[r].attachmentCount;
  return first + attachment;
}

// An attachment the program does not write keeps whatever an earlier pass left, which would be
// counted against this pass. Output locations outside the target are ignored, and when none falls
// in range every attachment is read, e.g. 3 attachments give 0b111.
unsigned writtenAttachments(unsigned program, int attachmentCount) {
  const unsigned all = (1u << attachmentCount) - 1u;
  GLint outputs = 0;
  gpu::glEntry<PFNGLGETPROGRAMINTERFACEIVPROC>("glGetProgramInterfaceiv")(
      program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &outputs);
  unsigned mask = 0;
  for (GLint i = 0; i < outputs; ++i) {
    const GLenum property = GL_LOCATION;
    GLint location = -1;
    gpu::glEntry<PFNGLGETPROGRAMRESOURCEIVPROC>("glGetProgramResourceiv")(
        program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), 1, &property, 1, nullptr, &location);
    if (location >= 0 && location < attachmentCount) mask |= 1u << location;
  }
  return mask != 0 ? mask : all;
}

long countNonFinite(const float* rgba, long pixelCount, int texture) {
  bool skip[4];
  for (int c = 0; c < 4; ++c) skip[c] = holdsBitPattern(texture, c);
  long count = 0;
  // Counts pixels, not channels: the break makes a pixel with NaN in several channels count once.
  for (long p = 0; p < pixelCount; ++p) {
    const float* px = rgba + p * 4;
    for (int c = 0; c < 4; ++c) {
      if (!skip[c] && nonFinite(px[c])) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool countFrame(const content::ContentTables& tables, int width, int height, float t,
                std::vector<PassCount>& found) {
  found.clear();
  const render::FrameState frame = render::beginFrame(tables, width, height, t, t);
  // A time outside every shot gives shot < 0, and the frame is skipped with found left empty.
  if (frame.shot < 0) return false;
  const gpu::GpuResources& res = gpu::resources();
  std::vector<float> pixels;
  // Each pass is read back right after it is drawn, so a later pass writing the same target cannot
  // hide or add to its count.
  render::forEachDrawnPass(tables, frame.shot, [&](int passId) {
    render::drawPass(tables, passId, frame.inputs);
    const content::PassDesc& pass = tables.passes[passId];
    // A pass with no target of its own has nothing to read here.
    if (pass.target < 1) return;
    const content::TargetDesc& target = tables.targets[pass.target - 1];
    const gpu::TargetSize size = render::passSize(tables, passId, width, height);
    const long count = static_cast<long>(size.width) * size.height;
    if (count <= 0) return;
    // The buffer is reused across passes and resized to each pass's size, which can differ from
    // pass to pass.
    pixels.resize(static_cast<size_t>(count) * 4);
    const unsigned written = writtenAttachments(res.programs[pass.program], target.attachmentCount);
    long bad = 0;
    for (int k = 0; k < target.attachmentCount; ++k) {
      if (!(written & (1u << k))) continue;
      const int texture = textureOf(tables, pass.target, k);
      // Reads by name, so no binding of the frame is disturbed.
      gpu::glEntry<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage")(
          res.textures[texture], 0, GL_RGBA, GL_FLOAT,
          static_cast<GLsizei>(pixels.size() * sizeof(float)), pixels.data());
      bad += countNonFinite(pixels.data(), count, texture);
    }
    if (bad > 0) found.push_back({passId, bad});
  });
  return true;
}

long checkTimeline(const content::ContentTables& tables, int width, int height, int fps,
                   double from, double to, std::FILE* report) {
  const capture::FrameRange range = capture::frameRange(from, to, fps);
  // The result counts report lines, one per pass with bad pixels in each frame, so 0 means the
  // whole range came out finite.
  long lines = 0;
  std::vector<PassCount> found;
  for (int64_t n = range.first; n < range.first + range.count; ++n) {
    const double seconds = capture::frameTime(n, fps);
    if (!countFrame(tables, width, height, static_cast<float>(seconds), found)) continue;
    for (const PassCount& entry : found) {
      const content::PassDesc& pass = tables.passes[entry.passId];
      std::fprintf(report, "non-finite: %.6g s, pass %d (program %d, target %d): %ld pixels\n",
                   seconds, entry.passId, pass.program, pass.target, entry.pixels);
      ++lines;
    }
  }
  std::fflush(report);
  return lines;
}

}  // namespace check
