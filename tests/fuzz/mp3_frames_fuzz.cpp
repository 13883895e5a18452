// The Windows build's frame finder on any bytes: every frame it reports lies
// inside the buffer, starts with a header of the stream's format and of the
// reported length, and comes after the one before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "mp3_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mp3::Stream stream;
  std::string error;
  if (!mp3::scan(data, size, stream, error)) {
    FUZZ_CHECK(!error.empty(), "refused without a reason");
    return 0;
  }
  FUZZ_CHECK(!stream.frames.empty(), "accepted with no frames");
  size_t end = 0;
  for (const mp3::Frame& frame : stream.frames) {
    FUZZ_CHECK(frame.length > 0, "frame at %zu of length %d", frame.offset, frame.length);
    FUZZ_CHECK(frame.offset >= end, "frame at %zu overlaps the one before", frame.offset);
    FUZZ_CHECK(frame.offset <= size && static_cast<size_t>(frame.length) <= size - frame.offset,
               "frame at %zu of %d bytes runs past the %zu-byte buffer", frame.offset,
               frame.length, size);
    mp3::FrameHeader header;
    FUZZ_CHECK(mp3::parseHeader(data + frame.offset, size - frame.offset, header),
               "no header at %zu", frame.offset);
    FUZZ_CHECK(header.length == frame.length, "frame at %zu: length %d, its header says %d",
               frame.offset, frame.length, header.length);
    FUZZ_CHECK(header.sampleRate == stream.format.sampleRate &&
                   header.channels == stream.format.channels,
               "frame at %zu changes the format", frame.offset);
    end = frame.offset + static_cast<size_t>(frame.length);
  }
  const mp3::Trim trim = mp3::trimFor(stream);
  FUZZ_CHECK(trim.skip >= 0 && trim.keep >= 0, "trim %lld %lld",
             static_cast<long long>(trim.skip), static_cast<long long>(trim.keep));
  return 0;
}
