#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::sdl {

struct DecodedMusic {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;
  int64_t frames = 0;
};

// Decodes the MP3 file at path into 16-bit PCM at rate (gapless, so the
// length is the decoded frame count), stopping after maxFrames frames. A
// FIFO, socket or device is refused without being opened for reading.
// Damaged stretches are skipped (the decoder finds the next good frame);
// warning then says so in one line, or says where the music ends when the
// rest cannot be decoded. Only a file with no decodable audio fails: music is
// then left empty and error holds the reason.
bool decodeMp3(const char* path, int rate, int64_t maxFrames, DecodedMusic& music,
               std::string& error, std::string& warning);

// The same from bytes in memory, handed to the decoder through its feed
// interface: the end of the bytes is the end of the music.
bool decodeMp3Bytes(const unsigned char* data, size_t size, int rate, int64_t maxFrames,
                    DecodedMusic& music, std::string& error, std::string& warning);

}  // namespace platform::sdl
