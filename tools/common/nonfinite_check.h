#pragma once

#include <cstdio>
#include <vector>

#include "content_tables.h"

// Finds NaN and infinity in what each pass of a frame writes. Shared by the
// capture tool's --check and the studio.
namespace check {

// One pass of one frame that left non-finite values in its target.
struct PassCount {
  int passId = 0;
  long pixels = 0;  // pixels with at least one non-finite component
};

// Draws the frame at t (seconds and beats alike) pass by pass with the demo
// loaded from tables at width x height, and counts the non-finite pixels of
// every attachment each pass writes. Passes into the window are not read (an
// 8-bit picture holds no such values). Returns only the passes with a count.
// False when no shot covers t.
bool countFrame(const content::ContentTables& tables, int width, int height, float t,
                std::vector<PassCount>& found);

// Every frame n with from <= n / fps < to; prints one line per pass and time
// with non-finite values to report. Returns the number of such lines.
long checkTimeline(const content::ContentTables& tables, int width, int height, int fps,
                   double from, double to, std::FILE* report);

// True when channel (0..3) of texture holds an integer bit pattern rather
// than a number: the G-buffer's packed normal word, whose patterns may read
// as NaN or infinity.
bool holdsBitPattern(int texture, int channel);

// The texture number of attachment k of target number t (1..17).
using content::textureOf;

// The colour outputs (draw buffers) a program writes, as a bit set; all of
// the target's attachments when the driver does not say.
unsigned writtenAttachments(unsigned program, int attachmentCount);

// Pixels of an RGBA float image with a non-finite component, skipping the
// channels that hold bit patterns for that texture.
long countNonFinite(const float* rgba, long pixelCount, int texture);

}  // namespace check
