#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The frames of an MP3 file, found without decoding: the system's decoder
// takes whole frames, and the gapless length comes from the encoder's info
// frame, which must not reach the decoder.
namespace mp3 {

struct FrameHeader {
  int version = 0;          // 1: MPEG-1; 2: MPEG-2; 25: MPEG-2.5
  int bitrate = 0;          // bits per second
  int sampleRate = 0;
  int channels = 0;
  int samplesPerFrame = 0;
  int length = 0;           // bytes, header included
  int sideInfoBytes = 0;
};

// A layer III frame header at data (at least 4 bytes). False for other
// layers, free-format and reserved values.
bool parseHeader(const uint8_t* data, size_t size, FrameHeader& header);

struct Frame {
  size_t offset;
  int length;
};

struct Stream {
  FrameHeader format;          // of the first audio frame
  std::vector<Frame> frames;   // the audio frames, the info frame excluded
  bool hasEncoderInfo = false; // an info frame told the encoder's delay and padding
  int encoderDelay = 0;        // samples before the music starts
  int encoderPadding = 0;      // samples after it ends
};

// Finds the audio frames of a whole file: skips ID3v2 tags, the encoder's
// info frame (read for delay and padding), junk between frames and trailing
// tags. A format change within the file is an error.
bool scan(const uint8_t* data, size_t size, Stream& stream, std::string& error);

// Samples the decoder puts out before the encoder's first one.
inline constexpr int kDecoderDelay = 529;

// Which decoded samples (per channel) are the music: skip these first, then
// keep at most this many.
struct Trim {
  int64_t skip = 0;
  int64_t keep = 0;
};

// The whole rule, from the audio frame count and samples per frame, the
// encoder's delay and padding (when an info frame with a LAME-style
// extension told them) and the decoder's delay:
//   skip = encoder delay + decoder delay
//   keep = frames * samples per frame - encoder delay - encoder padding
// Without the encoder's figures both count as 0, and the decoder's delay is
// still skipped: keep = frames * samples per frame - decoder delay.
Trim trimFor(const Stream& stream);

}  // namespace mp3
