// MP3 frames found without decoding, and the system codec's decode (ACM,
// under Wine) against libmpg123's decode of the same file on Linux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp3_acm.h"
#include "mp3_frames.h"

namespace {

const std::string kTestDir = TEST_DIR;

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<int16_t> readSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

TEST(Mp3Frames, HeaderFields) {
  struct Case {
    uint8_t bytes[4];
    bool valid;
    int version, bitrate, sampleRate, channels, length, samplesPerFrame;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, 1, 128000, 44100, 2, 417, 1152},   // joint stereo
      {{0xFF, 0xFB, 0x92, 0x64}, true, 1, 128000, 44100, 2, 418, 1152},   // padded
      {{0xFF, 0xFB, 0x90, 0xC4}, true, 1, 128000, 44100, 1, 417, 1152},   // mono
      {{0xFF, 0xFB, 0xE0, 0x00}, true, 1, 320000, 44100, 2, 1044, 1152},
      {{0xFF, 0xFB, 0x94, 0x00}, true, 1, 128000, 48000, 2, 384, 1152},
      {{0xFF, 0xF3, 0x80, 0x00}, true, 2, 64000, 22050, 2, 208, 576},     // MPEG-2
      {{0xFF, 0xE3, 0x80, 0x00}, true, 25, 64000, 11025, 2, 417, 576},    // MPEG-2.5
      {{0xFF, 0xFD, 0x90, 0x00}, false, 0, 0, 0, 0, 0, 0},                // layer II
      {{0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0, 0, 0, 0},                // free format
      {{0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0, 0, 0, 0},                // bad bitrate
      {{0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0, 0, 0, 0},                // reserved rate
      {{0xFF, 0xEB, 0x90, 0x00}, false, 0, 0, 0, 0, 0, 0},                // reserved version
      {{0xFE, 0xFB, 0x90, 0x00}, false, 0, 0, 0, 0, 0, 0},                // no sync
  };
  for (const Case& c : cases) {
    mp3::FrameHeader h;
    const bool valid = mp3::parseHeader(c.bytes, 4, h);
    ASSERT_EQ(valid, c.valid) << int(c.bytes[1]) << " " << int(c.bytes[2]);
    if (!valid) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.sampleRate, c.sampleRate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.samplesPerFrame, c.samplesPerFrame);
  }
  mp3::FrameHeader h;
  EXPECT_FALSE(mp3::parseHeader(cases[0].bytes, 3, h));
}

TEST(Mp3Frames, EncoderInfoTagsAndJunk) {
  const std::vector<uint8_t> tone = readBytes(kTestDir + "/tone.mp3");
  ASSERT_GT(tone.size(), 10000u);
  mp3::Stream plain;
  std::string error;
  ASSERT_TRUE(mp3::scan(tone.data(), tone.size(), plain, error)) << error;
  // lame's own delay; its padding fills the last frame.
  EXPECT_TRUE(plain.hasEncoderInfo);
  EXPECT_EQ(plain.encoderDelay, 576);
  const int64_t total = static_cast<int64_t>(plain.frames.size()) * 1152;
  EXPECT_EQ(total - plain.encoderDelay - plain.encoderPadding, 3 * 44100);
  EXPECT_EQ(mp3::trimFor(plain).skip, 576 + mp3::kDecoderDelay);
  EXPECT_EQ(mp3::trimFor(plain).keep, 3 * 44100);
  EXPECT_GT(plain.frames.front().offset, 0u);  // the info frame is not audio

  // An ID3v2 tag in front (whose body holds a stray sync), junk between two
  // frames and an ID3v1 tag at the end change nothing but offsets.
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0};  // 128-byte body
  tag.resize(10 + 128, 0);
  tag[20] = 0xFF;
  tag[21] = 0xFB;
  tag[22] = 0x90;
  std::vector<uint8_t> dressed = tag;
  const size_t cut = plain.frames[5].offset;
  dressed.insert(dressed.end(), tone.begin(), tone.begin() + static_cast<long>(cut));
  dressed.insert(dressed.end(), {0x00, 0x13, 0x37, 0xFF, 0x00});
  dressed.insert(dressed.end(), tone.begin() + static_cast<long>(cut), tone.end());
  std::vector<uint8_t> id3v1(128, 0);
  id3v1[0] = 'T';
  id3v1[1] = 'A';
  id3v1[2] = 'G';
  dressed.insert(dressed.end(), id3v1.begin(), id3v1.end());
  mp3::Stream stream;
  ASSERT_TRUE(mp3::scan(dressed.data(), dressed.size(), stream, error)) << error;
  EXPECT_EQ(stream.frames.size(), plain.frames.size());
  EXPECT_EQ(stream.encoderDelay, plain.encoderDelay);
  EXPECT_EQ(stream.encoderPadding, plain.encoderPadding);
  EXPECT_EQ(stream.frames.front().offset, plain.frames.front().offset + tag.size());
  EXPECT_EQ(stream.frames.back().offset, plain.frames.back().offset + tag.size() + 5);

  // Cut off in the middle of a frame: that frame is left out.
  mp3::Stream truncated;
  const size_t end = plain.frames[10].offset + 100;
  ASSERT_TRUE(mp3::scan(tone.data(), end, truncated, error));
  EXPECT_EQ(truncated.frames.size(), 10u);
}

// The first frames of files as three kinds of encoder write them: an info
// frame with a LAME-style extension, a plain Xing frame, no info frame at
// all. What the trimming rule is given, and what it decides.
TEST(Mp3Frames, TrimmingFromSeveralEncodersInfo) {
  constexpr uint8_t kHeader[4] = {0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s, 44.1 kHz, 417 bytes
  constexpr size_t kFrameBytes = 417;
  constexpr size_t kTagAt = 4 + 32;  // after the stereo side information
  auto frame = [&] {
    std::vector<uint8_t> bytes(kFrameBytes, 0);
    std::copy(kHeader, kHeader + 4, bytes.begin());
    return bytes;
  };
  // "Xing"/"Info", then its flags and the fields they announce.
  auto infoFrame = [&](const char* id, uint8_t flags) {
    std::vector<uint8_t> bytes = frame();
    std::copy(id, id + 4, bytes.begin() + kTagAt);
    bytes[kTagAt + 7] = flags;
    return bytes;
  };
  std::vector<uint8_t> lame = infoFrame("Info", 0x0F);
  const size_t extension = kTagAt + 8 + 4 + 4 + 100 + 4;
  const std::string name = "LAME3.100";
  std::copy(name.begin(), name.end(), lame.begin() + static_cast<long>(extension));
  // Delay 576 and padding 1104, 12 bits each.
  lame[extension + 21] = 576 >> 4;
  lame[extension + 22] = static_cast<uint8_t>(((576 & 0x0F) << 4) | (1104 >> 8));
  lame[extension + 23] = 1104 & 0xFF;
  const std::vector<uint8_t> xing = infoFrame("Xing", 0x03);

  struct Case {
    const char* encoder;
    std::vector<uint8_t> first;  // empty: none, the audio starts at once
    bool encoderInfo;
    int delay, padding;
    int64_t skip, keep;
  };
  constexpr int kAudioFrames = 10;
  constexpr int64_t kSamples = kAudioFrames * 1152;
  const Case cases[] = {
      {"LAME-tagged", lame, true, 576, 1104, 576 + mp3::kDecoderDelay, kSamples - 576 - 1104},
      {"Xing without LAME", xing, false, 0, 0, mp3::kDecoderDelay, kSamples - mp3::kDecoderDelay},
      {"no info frame", {}, false, 0, 0, mp3::kDecoderDelay, kSamples - mp3::kDecoderDelay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    std::vector<uint8_t> file = c.first;
    for (int i = 0; i < kAudioFrames; ++i) {
      const std::vector<uint8_t> audio = frame();
      file.insert(file.end(), audio.begin(), audio.end());
    }
    mp3::Stream stream;
    std::string error;
    ASSERT_TRUE(mp3::scan(file.data(), file.size(), stream, error)) << error;
    // The info frame is not audio: it never reaches the decoder.
    EXPECT_EQ(stream.frames.size(), static_cast<size_t>(kAudioFrames));
    EXPECT_EQ(stream.frames.front().offset, c.first.size());
    EXPECT_EQ(stream.hasEncoderInfo, c.encoderInfo);
    EXPECT_EQ(stream.encoderDelay, c.delay);
    EXPECT_EQ(stream.encoderPadding, c.padding);
    const mp3::Trim trim = mp3::trimFor(stream);
    EXPECT_EQ(trim.skip, c.skip);
    EXPECT_EQ(trim.keep, c.keep);
  }
}

TEST(Mp3Frames, NotMp3) {
  const std::string text = "This is not an MP3 file, only text.\n";
  std::vector<uint8_t> noise(20000);
  uint32_t seed = 12345;
  for (uint8_t& b : noise) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(text.begin(), text.end()), noise, std::vector<uint8_t>{0xFF, 0xFB}}) {
    mp3::Stream stream;
    std::string error;
    EXPECT_FALSE(mp3::scan(bytes.data(), bytes.size(), stream, error));
    EXPECT_EQ(error, "no MPEG audio data found");
  }
}

// The decode by the system's codec against libmpg123's: the same length
// within two samples, and the same samples within a small difference. Under
// Wine the system's codec is built on the same decoder as libmpg123, so this
// cannot show where Windows' own codec differs (its delay before the first
// sample, what it gives at the end of the stream); the trimming rule's inputs
// are checked on their own above, and the codec itself only on Windows.
void expectLikeLibmpg123(const std::string& mp3Path, const std::string& rawPath,
                         int64_t expectedFrames) {
  platform::win32::DecodedAudio audio;
  std::string error;
  ASSERT_TRUE(platform::win32::decodeMp3(readBytes(mp3Path), INT64_MAX, audio, error)) << error;
  const std::vector<int16_t> reference = readSamples(rawPath);
  ASSERT_EQ(audio.channels, 2);
  ASSERT_EQ(audio.sampleRate, 44100);
  const int64_t referenceFrames = static_cast<int64_t>(reference.size()) / 2;
  EXPECT_EQ(referenceFrames, expectedFrames);
  EXPECT_LE(std::abs(audio.frames - referenceFrames), 2);
  ASSERT_EQ(audio.samples.size(), static_cast<size_t>(audio.frames) * 2);

  const int64_t frames = std::min(audio.frames, referenceFrames);
  int worst = 0;
  int64_t worstAt = 0;
  for (int64_t i = 0; i < frames * 2; ++i) {
    const int difference = std::abs(audio.samples[i] - reference[i]);
    if (difference > worst) {
      worst = difference;
      worstAt = i / 2;
    }
  }
  EXPECT_LE(worst, 2) << "at frame " << worstAt;
  // Not silence that would match anything.
  EXPECT_GT(*std::max_element(audio.samples.begin(), audio.samples.end()), 4000);
}

TEST(AcmDecode, ToneLikeLibmpg123) {
  expectLikeLibmpg123(kTestDir + "/tone.mp3", kTestDir + "/tone.raw", 3 * 44100);
}

TEST(AcmDecode, ShippedMusicLikeLibmpg123) {
  expectLikeLibmpg123(MUSIC_MP3, kTestDir + "/music.raw", 5733000);
}

TEST(AcmDecode, LimitAndErrors) {
  platform::win32::DecodedAudio audio;
  std::string error;
  ASSERT_TRUE(platform::win32::decodeMp3(readBytes(kTestDir + "/tone.mp3"), 44100, audio, error));
  EXPECT_EQ(audio.frames, 44100);
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'm', 'p', '3'};
  EXPECT_FALSE(platform::win32::decodeMp3(text, INT64_MAX, audio, error));
  EXPECT_EQ(error, "no MPEG audio data found");
}

}  // namespace
