#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MP3 decoding with the system's own codec (the Audio Compression Manager's
// MPEG layer III decoder): no third-party library. The result is trimmed to
// the encoder's input, so its length matches a gapless decoder's.
namespace platform::win32 {

struct DecodedAudio {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;            // samples per channel
};

// Decodes an MP3 file held in memory, at most maxFrames samples per channel
// of it. On failure sets error.
bool decodeMp3(const std::vector<uint8_t>& file, int64_t maxFrames, DecodedAudio& audio,
               std::string& error);

}  // namespace platform::win32
