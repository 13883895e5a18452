// Music: decoding and its errors, the clock, and what reaches the device.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

const std::string kShortTrack = SHORT_TRACK;  // a few seconds, made at build time

// Per process: builds in other directories may run this test at the same time.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "music_test_" + std::to_string(getpid()) + "_" + name;
}

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The track decoded on its own, as interleaved 16-bit stereo at 44100 Hz.
std::vector<int16_t> decodeReference(const std::string& path) {
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  mpg123_param2(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h);
  mpg123_format2(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<int16_t> pcm;
  if (mpg123_open(h, path.c_str()) == MPG123_OK) {
    unsigned char buffer[16384];
    size_t got = 0;
    int status;
    do {
      status = mpg123_read(h, buffer, sizeof buffer, &got);
      const auto* s = reinterpret_cast<const int16_t*>(buffer);
      pcm.insert(pcm.end(), s, s + got / 2);
    } while (status == MPG123_OK || status == MPG123_NEW_FORMAT);
  }
  mpg123_close(h);
  mpg123_delete(h);
  return pcm;
}

TEST(Music, BadFilesAreRefusedWithAReason) {
  const std::vector<char> track = readAll(kShortTrack);
  ASSERT_GT(track.size(), 10000u);
  std::mt19937 random(12345);
  std::vector<char> noise(65536);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string text = "This is not music.\nJust a few lines of text.\n";

  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool create;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", {}, false, "No such file or directory"},
      {"empty", {}, true, "the file is empty"},
      {"text", {text.begin(), text.end()}, true, nullptr},
      {"random", noise, true, nullptr},
      {"truncated", {track.begin(), track.begin() + 300}, true, nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath(c.name);
    std::remove(path.c_str());
    if (c.create) writeAll(path, c.bytes);
    const char* error = nullptr;
    EXPECT_FALSE(platform::musicOpen(path.c_str(), &error)) << c.name;
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_STRNE(error, "") << c.name;
    if (c.reason) {
      EXPECT_STREQ(error, c.reason) << c.name;
    }
    std::remove(path.c_str());
  }
  const char* error = nullptr;
  EXPECT_TRUE(platform::musicOpen(kShortTrack.c_str(), &error)) << (error ? error : "");
  EXPECT_EQ(platform::musicPosition(), 0.0);  // not playing yet
}

// Reads the clock 10,000 times a second through the whole track on SDL's
// silent driver: every reading while playing lies above the one before it, as
// a float too, and from the end on the reading holds exactly.
TEST(Music, ClockRisesStrictlyAndHoldsAtTheEnd) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), &error)) << error;
  const double end = static_cast<double>(decodeReference(kShortTrack).size() / 2) / 44100.0;

  const auto start = std::chrono::steady_clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_EQ(warning, nullptr);
  float previous = 0.0f;
  double previousExact = 0.0;
  long reads = 0;
  long atEnd = 0;
  while (atEnd < 2000) {
    const double position = platform::musicPosition();
    const float seconds = static_cast<float>(position);
    ++reads;
    ASSERT_LE(position, end);
    if (position == end) {
      ++atEnd;
      ASSERT_TRUE(atEnd == 1 || position == previousExact) << "moved after the end";
    } else {
      ASSERT_GT(seconds, previous) << "read " << reads << " at " << position;
    }
    previous = seconds;
    previousExact = position;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // It keeps to the music, which runs at about real time on this driver
  // (2000 readings at the end take at least 0.2 s).
  EXPECT_GT(elapsed, end * 0.9 + 0.2);
  EXPECT_GT(reads, 1000);
  platform::shutdown();
}

// A clock read in a tight loop with no pause never repeats itself either.
TEST(Music, BackToBackReadsNeverRepeat) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  platform::musicPlay(nullptr);
  float previous = 0.0f;
  for (int i = 0; i < 200000; ++i) {
    const float seconds = static_cast<float>(platform::musicPosition());
    ASSERT_GT(seconds, previous) << "read " << i;
    previous = seconds;
  }
  platform::shutdown();
}

// On the disk driver with no delay the device takes the samples as fast as
// they come; what it wrote is the decoded file followed by silence.
TEST(Music, DeviceReceivesTheDecodedSamples) {
  const std::string out = tempPath("disk.raw");
  std::remove(out.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  platform::musicPlay(nullptr);
  double previous = -1.0;
  double position = 0.0;
  while ((position = platform::musicPosition()) != previous) previous = position;
  platform::shutdown();

  const std::vector<int16_t> reference = decodeReference(kShortTrack);
  EXPECT_DOUBLE_EQ(position, static_cast<double>(reference.size() / 2) / 44100.0);
  const std::vector<char> bytes = readAll(out);
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  // SDL plays silence while the device is still paused, and on a busy machine
  // the disk driver writes some of it before playback starts.
  const auto firstSound = [](const std::vector<int16_t>& v) {
    return std::find_if(v.begin(), v.end(), [](int16_t s) { return s != 0; }) - v.begin();
  };
  const std::ptrdiff_t lead = firstSound(played) - firstSound(reference);
  ASSERT_GE(lead, 0);
  ASSERT_EQ(lead % 2, 0) << "whole stereo frames";
  ASSERT_GE(played.size(), lead + reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin() + lead));
  for (size_t i = lead + reference.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
  std::remove(out.c_str());
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
}

}  // namespace
