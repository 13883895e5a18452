// The Win32 music path: ACM decode, then waveOut on the backend's own thread
// feeding the music clock, or the silent real-time clock when no device
// opens. DEMO_EXPECT_DEVICE=1 says that a device is there (Wine's ALSA driver
// on ALSA's null output, which plays faster than real time). A stand-in
// device put in the backend's waveOut table plays at a known pace, refuses
// buffers or stops answering on cue.
#include <gtest/gtest.h>

#include <windows.h>
// After <windows.h>.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "mp3_acm.h"
#include "music_clock.h"
#include "platform.h"
#include "wave_out.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTestDir = TEST_DIR;

bool expectDevice() {
  const char* value = std::getenv("DEMO_EXPECT_DEVICE");
  return value && std::string(value) == "1";
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads as the main loop does until two readings are equal; every reading
// above the previous one. The last reading; largestStep, if given, is the
// largest rise from one reading to the next.
float readToTheEnd(int& readings, float* largestStep = nullptr) {
  const auto start = Clock::now();
  float previous = 0.0f;
  readings = 0;
  if (largestStep) *largestStep = 0.0f;
  for (;;) {
    const float seconds = static_cast<float>(platform::musicPosition());
    if (seconds == previous) break;
    EXPECT_GT(seconds, previous) << "reading " << readings;
    if (seconds < previous) break;
    if (largestStep) *largestStep = std::max(*largestStep, seconds - previous);
    previous = seconds;
    ++readings;
    if (secondsSince(start) > 30) {
      ADD_FAILURE() << "no end after 30 s, at " << previous;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return previous;
}

// Collects what the backend reports, from any thread.
class LogCollector {
 public:
  LogCollector() { previous_ = platform::setLogSink({&LogCollector::write, this}); }
  ~LogCollector() { platform::setLogSink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  static void write(void* context, platform::LogLevel, const char* message) {
    auto* self = static_cast<LogCollector*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(message);
  }
  platform::LogSink previous_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST(Win32Music, PlaysToTheEndAndStands) {
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen((kTestDir + "/tone.mp3").c_str(), &error)) << error;
  EXPECT_EQ(platform::musicPosition(), 0.0);

  LogCollector log;
  // Wine loads its sound driver at the first open, slowly on a busy machine;
  // the time limit is for drivers that hang, not for this.
  if (expectDevice()) platform::win32::waveOutLimits.openMilliseconds = 60000;
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  const auto start = Clock::now();
  platform::win32::waveOutLimits = {};
  if (expectDevice()) {
    EXPECT_EQ(warning, nullptr) << warning;
  } else {
    ASSERT_NE(warning, nullptr);
    EXPECT_NE(std::string(warning).find("no audio device ("), std::string::npos) << warning;
    EXPECT_NE(std::string(warning).find("); playing silently"), std::string::npos) << warning;
  }

  int readings = 0;
  float largestStep = 0.0f;
  const float last = readToTheEnd(readings, &largestStep);
  const double elapsed = secondsSince(start);
  // It stood still at the very end of the 3-s tone, not before.
  EXPECT_EQ(last, 3.0f);
  EXPECT_EQ(platform::musicPosition(), 3.0);
  // It moved on smoothly, not in one jump to the end; how many readings that
  // took depends on the machine's load and the device's pace.
  EXPECT_LT(largestStep, 1.0f) << readings << " readings";
  if (expectDevice()) {
    // ALSA's null output keeps no steady pace (faster than real time on a
    // quiet machine, about real time on a busy one), so only a bound here;
    // the clock's pace against a device is checked with the stand-in below.
    // A device given up (2 s of waiting first) would take longer.
    EXPECT_LT(elapsed, 4.5);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  } else {
    // The silent clock keeps real time.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 4.5);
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

TEST(Win32Music, HugeFileReadOnlyAsFarAsTheLimit) {
  // The tone followed by 8 GiB of nothing (a sparse file): the music is the
  // tone, and the rest is never read, let alone held in memory.
  std::ifstream in(kTestDir + "/tone.mp3", std::ios::binary);
  const std::vector<char> tone(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(tone.size(), 10000u);
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  const std::string path = std::string(folder) + "demo_huge_music.mp3";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, tone.data(), static_cast<DWORD>(tone.size()), &written, nullptr);
  LARGE_INTEGER size{};
  size.QuadPart = int64_t{8} << 30;
  const bool grown = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  ASSERT_TRUE(grown);

  const char* error = nullptr;
  EXPECT_TRUE(platform::musicOpen(path.c_str(), &error)) << error;
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_GT(platform::musicPosition(), 0.0);
  platform::shutdown();
  DeleteFileA(path.c_str());
}

TEST(MusicClock, ContinuesWithoutDeviceFromWhatWasHeard) {
  struct ManualTime {
    std::atomic<int64_t> micros{0};
    static double now(void* self) {
      // Every look moves time on a little, as a real clock does.
      return static_cast<double>(static_cast<ManualTime*>(self)->micros.fetch_add(1)) * 1e-6;
    }
  } time;
  platform::MusicClock::Settings settings;
  settings.rate = 1000;
  settings.endFrames = 10000;  // 10 s
  settings.latencyFrames = 2000;  // the device holds what it was handed
  platform::MusicClock clock({&ManualTime::now, &time}, settings);
  clock.start(true);
  clock.handed(2000, 2000);  // 2 s handed, heard as the time goes by
  time.micros += 1500000;
  const double heard = clock.position();
  EXPECT_NEAR(heard, 1.5, 0.01);

  clock.continueWithoutDevice();
  time.micros += 1000000;
  // A second of real time on from where it was, not from zero and not from
  // what was handed; the device's later reports change nothing.
  clock.handed(5000, 5000);
  EXPECT_NEAR(clock.position(), heard + 1.0, 0.01);
  time.micros += 20000000;
  EXPECT_EQ(clock.position(), 10.0);
  EXPECT_FALSE(clock.stalled());
}

// ---- A stand-in waveOut device --------------------------------------------

// Plays queued buffers in order at `speed` times real time, copying what it
// plays. refuse(n) decides whether the n-th write is refused; after
// stallAfter buffers it stops giving buffers back; blockOpen and blockReset
// make those calls wait until release().
struct FakeDevice {
  double speed = 1.0;
  std::function<bool(int)> refuse = [](int) { return false; };
  int stallAfter = -1;
  bool blockOpen = false;
  bool blockReset = false;

  std::mutex lock;
  std::condition_variable wake;
  std::deque<WAVEHDR*> queue;
  std::vector<int16_t> played;
  std::vector<Clock::time_point> doneAt;  // when each buffer was given back
  int writes = 0;
  int refused = 0;
  int buffersPlayed = 0;
  int channels = 2;
  HANDLE doneEvent = nullptr;
  HANDLE released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool stopping = false;
  bool closed = false;  // close() has returned
  std::condition_variable closedSignal;
  // The player thread is started by open() and joined once, by close() or by
  // the test's tear-down, whichever comes first: a device given up is closed
  // by the backend's abandoned thread, concurrently with the tear-down.
  std::mutex joinLock;
  std::thread player;

  void release() { SetEvent(released); }

  void stopPlayer() {
    std::lock_guard<std::mutex> joining(joinLock);
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
      wake.notify_all();
    }
    if (player.joinable()) player.join();
  }

  void play() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      wake.wait(guard, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      if (stallAfter >= 0 && buffersPlayed >= stallAfter) {
        wake.wait(guard, [&] { return stopping; });
        return;
      }
      WAVEHDR* header = queue.front();
      const auto frames = header->dwBufferLength / (2 * channels);
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::duration<double>(frames / 44100.0 / speed));
      guard.lock();
      if (queue.empty() || queue.front() != header) continue;  // reset meanwhile
      const auto* samples = reinterpret_cast<const int16_t*>(header->lpData);
      played.insert(played.end(), samples, samples + header->dwBufferLength / 2);
      queue.pop_front();
      ++buffersPlayed;
      doneAt.push_back(Clock::now());
      header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      SetEvent(doneEvent);
    }
  }
};

FakeDevice* fake = nullptr;

MMRESULT WINAPI fakeOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR callback,
                         DWORD_PTR, DWORD flags) {
  if (fake->blockOpen) WaitForSingleObject(fake->released, INFINITE);
  if (flags != CALLBACK_EVENT) return MMSYSERR_INVALFLAG;
  fake->channels = format->nChannels;
  fake->doneEvent = reinterpret_cast<HANDLE>(callback);
  {
    std::lock_guard<std::mutex> joining(fake->joinLock);
    fake->player = std::thread([] { fake->play(); });
  }
  *device = reinterpret_cast<HWAVEOUT>(fake);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fakePrepare(HWAVEOUT, LPWAVEHDR header, UINT) {
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fakeWrite(HWAVEOUT, LPWAVEHDR header, UINT) {
  std::lock_guard<std::mutex> guard(fake->lock);
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (fake->refuse(fake->writes++)) {
    ++fake->refused;
    return MMSYSERR_NOMEM;
  }
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  fake->queue.push_back(header);
  fake->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fakeReset(HWAVEOUT) {
  if (fake->blockReset) WaitForSingleObject(fake->released, INFINITE);
  std::lock_guard<std::mutex> guard(fake->lock);
  for (WAVEHDR* header : fake->queue) header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  fake->queue.clear();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fakeUnprepare(HWAVEOUT, LPWAVEHDR header, UINT) {
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fakeClose(HWAVEOUT) {
  fake->stopPlayer();
  {
    std::lock_guard<std::mutex> guard(fake->lock);
    fake->closed = true;
  }
  fake->closedSignal.notify_all();
  return MMSYSERR_NOERROR;
}

// Puts the stand-in into the backend for one test and takes it out again.
class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &device;
    saved = platform::win32::waveOut;
    platform::win32::waveOut = {&fakeOpen, &fakePrepare, &fakeWrite, &fakeReset, &fakeUnprepare,
                                &fakeClose};
    std::string error;
    std::ifstream in(kTestDir + "/tone.mp3", std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(platform::win32::decodeMp3(bytes, INT64_MAX, music, error)) << error;
    const char* openError = nullptr;
    ASSERT_TRUE(platform::musicOpen((kTestDir + "/tone.mp3").c_str(), &openError)) << openError;
  }
  void TearDown() override {
    platform::shutdown();
    device.release();
    if (device.blockReset) {
      // Shutdown left the output thread blocked in reset; released, it closes
      // the device, and must be done with it before the device goes away.
      std::unique_lock<std::mutex> guard(device.lock);
      if (!device.closedSignal.wait_for(guard, std::chrono::seconds(60),
                                        [&] { return device.closed; }))
        ADD_FAILURE() << "the released output thread never closed the device";
    }
    device.stopPlayer();
    platform::win32::waveOut = saved;
  }

  // The device played the whole music, in order, nothing lost or repeated.
  void expectWholeMusicPlayed() {
    std::lock_guard<std::mutex> guard(device.lock);
    ASSERT_GE(device.played.size(), music.samples.size());
    EXPECT_TRUE(std::equal(music.samples.begin(), music.samples.end(), device.played.begin()));
  }

  // The clock stood at the end when the device had played the last frame of
  // the music, whatever pace the device kept on a busy machine: a clock that
  // ignored the device, or counted it twice, would be off by a second or more.
  void expectEndedWithTheDevice(Clock::time_point start, Clock::time_point ended) {
    std::lock_guard<std::mutex> guard(device.lock);
    const size_t lastBuffer = static_cast<size_t>((music.frames + 2047) / 2048 - 1);
    ASSERT_GT(device.doneAt.size(), lastBuffer);
    const double deviceEnd =
        std::chrono::duration<double>(device.doneAt[lastBuffer] - start).count();
    const double clockEnd = std::chrono::duration<double>(ended - start).count();
    EXPECT_NEAR(clockEnd, deviceEnd, 0.35);
  }

  FakeDevice device;
  platform::win32::WaveOutCalls saved{};
  platform::win32::DecodedAudio music;
};

TEST_F(FakeDeviceTest, ClockFollowsTheDevicePace) {
  // At twice real time the 3-s tone ends after about 1.5 s: a clock that
  // ignored the device would take 3 s, one that counted it twice 0.75 s.
  device.speed = 2.0;
  LogCollector log;
  const auto start = Clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_EQ(warning, nullptr);
  int readings = 0;
  EXPECT_EQ(readToTheEnd(readings), 3.0f);
  expectEndedWithTheDevice(start, Clock::now());
  expectWholeMusicPlayed();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FakeDeviceTest, RefusedBuffersAreOfferedAgain) {
  struct Case {
    const char* what;
    std::function<bool(int)> refuse;
  };
  const Case cases[] = {
      {"the first buffer, twice", [](int n) { return n < 2; }},
      {"a buffer given back, three times", [](int n) { return n >= 6 && n < 9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    device.refuse = c.refuse;
    device.speed = 3.0;
    device.played.clear();
    device.doneAt.clear();
    device.writes = device.refused = device.buffersPlayed = 0;
    device.stopping = device.closed = false;
    SetUp();
    LogCollector log;
    const auto start = Clock::now();
    platform::musicPlay(nullptr);
    int readings = 0;
    EXPECT_EQ(readToTheEnd(readings), 3.0f);
    expectEndedWithTheDevice(start, Clock::now());  // still on the device's pace
    EXPECT_GT(device.refused, 1);
    expectWholeMusicPlayed();
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(FakeDeviceTest, PersistentRefusalGoesOnSilently) {
  // From the tenth buffer on the device takes nothing more: the music goes
  // on in real time from what was heard, to its end, with one line said.
  platform::win32::waveOutLimits.refusalMilliseconds = 300;
  device.refuse = [](int n) { return n >= 10; };
  LogCollector log;
  const auto start = Clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_EQ(warning, nullptr);
  int readings = 0;
  EXPECT_EQ(readToTheEnd(readings), 3.0f);
  const double elapsed = secondsSince(start);
  EXPECT_GT(elapsed, 2.6);
  EXPECT_LT(elapsed, 4.5);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the sound device stopped answering; the music goes on silently");
  platform::win32::waveOutLimits = {};
}

// Last in this program: a device left blocking is never touched again.
TEST_F(FakeDeviceTest, StalledDeviceGoesOnSilentlyAndClosesInTime) {
  // After ten buffers (0.46 s) the device gives nothing back, and resetting it
  // blocks: the picture goes on from where the sound stopped, and shutdown
  // does not wait for the driver.
  device.stallAfter = 10;
  device.blockReset = true;
  LogCollector log;
  const auto start = Clock::now();
  platform::musicPlay(nullptr);
  int readings = 0;
  EXPECT_EQ(readToTheEnd(readings), 3.0f);
  const double elapsed = secondsSince(start);
  // 3 s of music, and the 2 s a reading waits before the device is given up.
  EXPECT_GT(elapsed, 4.5);
  EXPECT_LT(elapsed, 7.0);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the sound device stopped answering; the music goes on silently");

  const auto closing = Clock::now();
  platform::shutdown();
  EXPECT_LT(secondsSince(closing), 3.0);

  // The device is not tried again.
  const int writes = device.writes;
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen((kTestDir + "/tone.mp3").c_str(), &error)) << error;
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  ASSERT_NE(warning, nullptr);
  EXPECT_STREQ(warning, "the sound device stopped answering earlier; playing silently");
  EXPECT_GT(platform::musicPosition(), 0.0);
  EXPECT_EQ(device.writes, writes);
}

// Run alone (its own ctest entry): it leaves the device given up.
TEST_F(FakeDeviceTest, OpenThatDoesNotAnswer) {
  platform::win32::waveOutLimits.openMilliseconds = 500;
  device.blockOpen = true;
  const auto start = Clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_LT(secondsSince(start), 2.0);
  ASSERT_NE(warning, nullptr);
  EXPECT_STREQ(warning, "the sound device does not answer; playing silently");
  // Silent, in real time.
  const double first = platform::musicPosition();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NEAR(platform::musicPosition() - first, 0.5, 0.2);
  platform::win32::waveOutLimits = {};
}

}  // namespace
