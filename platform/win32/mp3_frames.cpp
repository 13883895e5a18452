#include "mp3_frames.h"

#include <algorithm>
#include <cstring>

namespace mp3 {
namespace {

constexpr int kBitratesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kBitratesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kRatesMpeg1[3] = {44100, 48000, 32000};

bool sameFormat(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// A header here and, unless the file ends with this frame, another of the
// same format right after it: one valid-looking header alone is too often
// found in data that is not MP3.
bool frameChainAt(const uint8_t* data, size_t size, size_t pos, FrameHeader& header) {
  if (!parseHeader(data + pos, size - pos, header)) return false;
  const size_t next = pos + static_cast<size_t>(header.length);
  if (next == size) return true;
  FrameHeader following;
  return next < size && parseHeader(data + next, size - next, following) &&
         sameFormat(header, following);
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// An ID3v2 tag at pos: its whole length, else 0.
size_t id3v2Length(const uint8_t* data, size_t size, size_t pos) {
  if (size - pos < 10 || std::memcmp(data + pos, "ID3", 3) != 0) return 0;
  const uint8_t* s = data + pos + 6;
  if ((s[0] | s[1] | s[2] | s[3]) & 0x80) return 0;
  const size_t body = (size_t{s[0]} << 21) | (size_t{s[1]} << 14) | (size_t{s[2]} << 7) | s[3];
  const bool footer = data[pos + 5] & 0x10;
  return 10 + body + (footer ? 10 : 0);
}

// An encoder's name starts with four letters, digits or dots ("LAME",
// "Lavc", "L3.9"...).
bool encoderNameAt(const uint8_t* name) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.') return false;
  }
  return true;
}

// The encoder's info frame ("Xing" for VBR, "Info" for CBR, "VBRI" from
// another encoder): true when the frame at pos is one; reads the delay and
// padding of a LAME-style extension when present.
bool readInfoFrame(const uint8_t* data, const FrameHeader& header, size_t pos, Stream& stream) {
  const uint8_t* frame = data + pos;
  const size_t length = static_cast<size_t>(header.length);
  if (length >= 4 + 32 + 4 && std::memcmp(frame + 4 + 32, "VBRI", 4) == 0) return true;
  const size_t tag = 4 + static_cast<size_t>(header.sideInfoBytes);
  if (length < tag + 8) return false;
  if (std::memcmp(frame + tag, "Xing", 4) != 0 && std::memcmp(frame + tag, "Info", 4) != 0)
    return false;
  const uint32_t flags = bigEndian32(frame + tag + 4);
  size_t extension = tag + 8;
  if (flags & 1) extension += 4;    // frame count
  if (flags & 2) extension += 4;    // byte count
  if (flags & 4) extension += 100;  // seek table
  if (flags & 8) extension += 4;    // quality
  // A LAME-style extension: encoder name (9), revision, lowpass, peak (4),
  // two gains (2 + 2), flags, bitrate; then 12 bits of delay and 12 of
  // padding. A plain Xing frame has no name there (zeros, or audio data).
  const size_t delayAt = extension + 21;
  if (length < delayAt + 3 || !encoderNameAt(frame + extension)) return true;
  const uint8_t* d = frame + delayAt;
  stream.hasEncoderInfo = true;
  stream.encoderDelay = (d[0] << 4) | (d[1] >> 4);
  stream.encoderPadding = ((d[1] & 0x0F) << 8) | d[2];
  return true;
}

bool trailingTagAt(const uint8_t* data, size_t size, size_t pos) {
  const size_t left = size - pos;
  return (left >= 3 && std::memcmp(data + pos, "TAG", 3) == 0) ||
         (left >= 8 && std::memcmp(data + pos, "APETAGEX", 8) == 0) ||
         (left >= 6 && std::memcmp(data + pos, "LYRICS", 6) == 0);
}

}  // namespace

bool parseHeader(const uint8_t* data, size_t size, FrameHeader& header) {
  if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (data[1] >> 3) & 3;
  const int layerBits = (data[1] >> 1) & 3;
  const int bitrateIndex = data[2] >> 4;
  const int rateIndex = (data[2] >> 2) & 3;
  const int padding = (data[2] >> 1) & 1;
  const int mode = data[3] >> 6;
  if (versionBits == 1 || layerBits != 1 || rateIndex == 3) return false;
  const bool mpeg1 = versionBits == 3;
  const int kbps = (mpeg1 ? kBitratesMpeg1 : kBitratesMpeg2)[bitrateIndex];
  if (kbps <= 0) return false;  // free format or reserved
  header.version = mpeg1 ? 1 : versionBits == 2 ? 2 : 25;
  header.sampleRate = kRatesMpeg1[rateIndex] / (mpeg1 ? 1 : versionBits == 2 ? 2 : 4);
  header.bitrate = kbps * 1000;
  header.channels = mode == 3 ? 1 : 2;
  header.samplesPerFrame = mpeg1 ? 1152 : 576;
  header.length = (mpeg1 ? 144 : 72) * header.bitrate / header.sampleRate + padding;
  header.sideInfoBytes = mpeg1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
  return true;
}

bool scan(const uint8_t* data, size_t size, Stream& stream, std::string& error) {
  stream = Stream{};
  size_t pos = 0;
  while (size_t tag = id3v2Length(data, size, pos)) pos = tag > size - pos ? size : pos + tag;

  FrameHeader header;
  while (pos < size && !frameChainAt(data, size, pos, header)) ++pos;
  if (pos >= size) {
    error = "no MPEG audio data found";
    return false;
  }
  stream.format = header;
  if (readInfoFrame(data, header, pos, stream)) pos += static_cast<size_t>(header.length);

  while (pos < size) {
    if (parseHeader(data + pos, size - pos, header)) {
      if (!sameFormat(header, stream.format)) {
        error = "the audio format changes within the file";
        return false;
      }
      // A frame cut off by the end of the file is not decoded.
      if (static_cast<size_t>(header.length) > size - pos) break;
      stream.frames.push_back(Frame{pos, header.length});
      pos += static_cast<size_t>(header.length);
      continue;
    }
    if (trailingTagAt(data, size, pos)) break;
    // Junk between frames: on to the next place where frames follow on.
    ++pos;
    while (pos < size && !frameChainAt(data, size, pos, header)) ++pos;
  }
  if (stream.frames.empty()) {
    error = "no MPEG audio data found";
    return false;
  }
  return true;
}

Trim trimFor(const Stream& stream) {
  const int64_t total = static_cast<int64_t>(stream.frames.size()) * stream.format.samplesPerFrame;
  // Without the encoder's figures only the decoder's own delay is known.
  const int delay = stream.hasEncoderInfo ? stream.encoderDelay : 0;
  const int padding = stream.hasEncoderInfo ? stream.encoderPadding : 0;
  Trim trim;
  trim.skip = delay + kDecoderDelay;
  trim.keep = std::max<int64_t>(total - delay - padding - (stream.hasEncoderInfo ? 0 : kDecoderDelay), 0);
  return trim;
}

}  // namespace mp3
