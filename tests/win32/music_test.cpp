// The Win32 music path: ACM decode, then waveOut on the backend's own thread
// feeding the music clock, or the silent real-time clock when no device
// opens. DEMO_EXPECT_DEVICE=1 says that a device is there (Wine's ALSA driver
// on ALSA's null output, which plays faster than real time).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform.h"

namespace {

const std::string kTestDir = TEST_DIR;

bool expectDevice() {
  const char* value = std::getenv("DEMO_EXPECT_DEVICE");
  return value && std::string(value) == "1";
}

TEST(Win32Music, PlaysToTheEndAndStands) {
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen((kTestDir + "/tone.mp3").c_str(), &error)) << error;
  EXPECT_EQ(platform::musicPosition(), 0.0);

  const auto start = std::chrono::steady_clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  if (expectDevice()) {
    EXPECT_EQ(warning, nullptr) << warning;
  } else {
    ASSERT_NE(warning, nullptr);
    EXPECT_NE(std::string(warning).find("no audio device ("), std::string::npos) << warning;
    EXPECT_NE(std::string(warning).find("); playing silently"), std::string::npos) << warning;
  }

  // Read as the main loop does, until two readings are equal.
  float previous = 0.0f;
  int readings = 0;
  for (;;) {
    const float seconds = static_cast<float>(platform::musicPosition());
    if (seconds == previous) break;
    ASSERT_GT(seconds, previous) << "reading " << readings;
    previous = seconds;
    ++readings;
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // It stood still at the very end of the 3-s tone, not before.
  EXPECT_EQ(previous, 3.0f);
  EXPECT_EQ(platform::musicPosition(), 3.0);
  EXPECT_GT(readings, 100);
  // The silent clock keeps real time.
  if (!expectDevice()) {
    EXPECT_GE(elapsed, 2.9);
  }

  // Stopping joins the output thread and closes the device; a new file plays
  // again from the start.
  platform::shutdown();
  EXPECT_EQ(platform::musicPosition(), 0.0);
  ASSERT_TRUE(platform::musicOpen((kTestDir + "/tone.mp3").c_str(), &error)) << error;
  platform::musicPlay(&warning);
  const double first = platform::musicPosition();
  EXPECT_GT(first, 0.0);
  EXPECT_LT(first, 1.0);
  platform::shutdown();
}

TEST(Win32Music, UnreadableFiles) {
  // The reasons are the system's own words.
  for (const std::string& path : {kTestDir + "/missing.mp3", kTestDir}) {
    const char* error = nullptr;
    EXPECT_FALSE(platform::musicOpen(path.c_str(), &error)) << path;
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(std::string(error).empty()) << path;
    EXPECT_EQ(platform::musicPosition(), 0.0);
  }
}

}  // namespace
