/*
 * Finds NaN and infinity left by render passes. checkTimeline walks the frames of a time range.
 * countFrame draws each one with countPass as the pass observer, and countPass reads back every
 * attachment the pass's program writes and counts bad pixels with countNonFinite. The G-buffer
 * channel that holds packed integer bits is skipped, because its patterns may read as NaN.
 */
#include "nonfinite_check.h"

#include <cmath>
#include <cstring>

#include "frame_range.h"
#include "gl.h"
#include "runtime_gl.h"

namespace check {

namespace {

// The G-buffer's second attachment: its alpha is the packed normal word (an
// integer stored as the float's bits).
constexpr int kPackedNormalTexture = content::texture::GBufferPosition;
constexpr int kPackedNormalChannel = 3;

// A float is NaN or infinite exactly when its eight exponent bits are all ones. E.g. 0x7f800000 is
// +infinity and 0x7fc00000 is a NaN.
bool nonFinite(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u;
}

}  // namespace

bool holdsBitPattern(int texture, int channel) {
  return texture == kPackedNormalTexture && channel == kPackedNormalChannel;
}

// Sets the bit of each active output whose location lies below attachmentCount. E.g. outputs at
// locations 0 and 2 of a three-attachment target give 0b101. An empty mask, as when no location is
// reported, falls back to every attachment, 0b111.
unsigned writtenAttachments(unsigned program, int attachmentCount) {
  const unsigned all = (1u << attachmentCount) - 1u;
  GLint outputs = 0;
  platform::glEntry<PFNGLGETPROGRAMINTERFACEIVPROC>("glGetProgramInterfaceiv")(
      program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &outputs);
  unsigned mask = 0;
  for (GLint i = 0; i < outputs; ++i) {
    const GLenum property = GL_LOCATION;
    GLint location = -1;
    platform::glEntry<PFNGLGETPROGRAMRESOURCEIVPROC>("glGetProgramResourceiv")(
        program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), 1, &property, 1, nullptr, &location);
    if (location >= 0 && location < attachmentCount) mask |= 1u << location;
  }
  return mask != 0 ? mask : all;
}

// A pixel is counted once, at its first non-finite channel that is not skipped.
long countNonFinite(const float* rgba, long pixelCount, int texture) {
  bool skip[4];
  for (int c = 0; c < 4; ++c) skip[c] = holdsBitPattern(texture, c);
  long count = 0;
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

namespace {

// After each pass into a target: the non-finite pixels of every attachment
// its program writes.
struct Counter {
  const content::ContentTables* tables;
  int width, height;
  std::vector<PassCount>* found;
  std::vector<float> pixels;
};

// Acts only after a pass has drawn, and only for off-screen targets. Target numbers start at 1,
// hence targets[pass.target - 1]. The count covers the pass's own width times height.
void countPass(void* context, const render::PassView& pass, bool after) {
  auto& counter = *static_cast<Counter*>(context);
  if (!after || pass.target < 1) return;
  const long count = static_cast<long>(pass.width) * pass.height;
  if (count <= 0) return;
  const int attachments = counter.tables->targets[pass.target - 1].attachmentCount;
  const unsigned written = writtenAttachments(render::programObject(pass.program), attachments);
  long bad = 0;
  for (int k = 0; k < attachments; ++k) {
    if (!(written & (1u << k))) continue;
    render::readBack(*counter.tables, pass.target, k, counter.width, counter.height,
                     counter.pixels);
    bad += countNonFinite(counter.pixels.data(), count,
                          content::textureOf(*counter.tables, pass.target, k));
  }
  if (bad > 0) counter.found->push_back({pass.passId, bad});
}

}  // namespace

bool countFrame(const content::ContentTables& tables, int width, int height, float t,
                std::vector<PassCount>& found) {
  found.clear();
  // pixels is a single buffer, reused for every readback in the frame.
  Counter counter{&tables, width, height, &found, {}};
  // Seconds and beats get the same value. A negative shot means no shot covers t.
  return render::drawFrame({.seconds = t,
                            .beats = t,
                            .tables = &tables,
                            .clientWidth = width,
                            .clientHeight = height,
                            .observer = {&countPass, &counter}})
             .shot >= 0;
}

// Frames that no shot covers are skipped silently. Each reported pass adds one line, so a clean
// range returns 0. fflush pushes the lines out before returning.
long checkTimeline(const content::ContentTables& tables, int width, int height, int fps,
                   double from, double to, std::FILE* report) {
  const capture::FrameRange range = capture::frameRange(from, to, fps);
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
