// The music clock on a stand-in time source: every rule checked
// deterministically, in fake seconds that cost almost no real time.
#include "music_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace {

constexpr int kRate = 44100;
constexpr int kBuffer = 1024;

// Fake monotonic time in nanoseconds. Every now() moves it on by step, so a
// clock waiting for itself to move always gets there; pause() moves it by the
// pause (unless pauseAdvances is false) and then runs onPause
// (single-threaded tests script events there).
class FakeTime {
 public:
  explicit FakeTime(double stepSeconds) : step_(toNanos(stepSeconds)) {}

  platform::TimeSource source() { return {&FakeTime::now, this, &FakeTime::pause}; }
  void advance(double seconds) { nanos_ += toNanos(seconds); }
  void advanceTo(double seconds) {
    const int64_t target = toNanos(seconds);
    if (nanos_.load() < target) nanos_ = target;
  }
  double peek() const { return static_cast<double>(nanos_.load()) * 1e-9; }
  long pauses() const { return pauses_; }

  std::function<void()> onPause;
  bool pauseAdvances = true;

 private:
  static int64_t toNanos(double seconds) { return std::llround(seconds * 1e9); }
  static double now(void* context) {
    auto* self = static_cast<FakeTime*>(context);
    return static_cast<double>(self->nanos_.fetch_add(self->step_)) * 1e-9;
  }
  static void pause(void* context, double seconds) {
    auto* self = static_cast<FakeTime*>(context);
    if (self->pauseAdvances) self->nanos_ += toNanos(seconds);
    ++self->pauses_;
    if (self->onPause) self->onPause();
  }

  std::atomic<int64_t> nanos_{0};
  const int64_t step_;
  std::atomic<long> pauses_{0};
};

platform::MusicClock::Settings settingsFor(int64_t endFrames, int latencyFrames = kBuffer) {
  platform::MusicClock::Settings settings;
  settings.rate = kRate;
  settings.endFrames = endFrames;
  settings.latencyFrames = latencyFrames;
  return settings;
}

// Checks one reading against the previous one: strictly above it as a float
// while playing, never past the end, exactly constant from the end on.
struct ReadingChecker {
  double end;
  double previous = 0.0;
  long atEnd = 0;

  void check(double position) {
    ASSERT_LE(position, end);
    if (position == end) {
      ++atEnd;
      if (atEnd > 1) {
        ASSERT_EQ(position, previous) << "moved after the end";
      }
    } else {
      ASSERT_GT(static_cast<float>(position), static_cast<float>(previous))
          << "after " << previous;
    }
    previous = position;
  }
};

TEST(MusicClock, ReadsZeroBeforeStart) {
  FakeTime time(1e-6);
  platform::MusicClock clock(time.source(), settingsFor(kRate));
  EXPECT_EQ(clock.position(), 0.0);
  clock.handed(kBuffer, kBuffer);
  EXPECT_EQ(clock.position(), 0.0);
  EXPECT_FALSE(clock.stalled());
}

// With no device the clock is the time source: at every read rate it rises
// strictly (also as a float, where the steps are largest, near the end), keeps
// to the time source and holds exactly at the end.
TEST(MusicClock, SilentClockKeepsTimeAtAnyReadRate) {
  const int64_t endFrames = 130 * kRate + 17;
  const double end = static_cast<double>(endFrames) / kRate;
  struct Case {
    double gap;       // fake seconds between reads
    double readFrom;  // seconds into the music when reading begins
  };
  const Case cases[] = {{0.0, 129.98}, {1e-6, 129.98}, {1e-3, 124.0}, {0.05, 0.0}, {0.7, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap);
    FakeTime time(1e-6);
    platform::MusicClock clock(time.source(), settingsFor(endFrames));
    time.advance(3.0);  // the time source does not start at 0
    clock.start(false);
    const double startedAt = time.peek();
    time.advance(c.readFrom);
    ReadingChecker checker{end};
    while (checker.atEnd < 5) {
      const double before = time.peek();
      const double position = clock.position();
      const double after = time.peek();
      ASSERT_NO_FATAL_FAILURE(checker.check(position));
      if (position < end) {
        ASSERT_GE(position, before - startedAt - 1e-9);
        ASSERT_LE(position, after - startedAt + 1e-9);
      } else if (checker.atEnd == 1) {
        // The end reading comes as the time reaches it, not later.
        ASSERT_LE(before - startedAt, end + c.gap + 1e-3);
      }
      time.advance(c.gap);
    }
    EXPECT_FALSE(clock.stalled());
  }
}

// An output thread's buffers, simulated on fake time with late callbacks: the
// reading rises strictly, stays within the music handed so far, follows the
// device's time less its latency, and holds exactly at the end while the
// device goes on taking silence.
TEST(MusicClock, DeviceClockFollowsTheBuffersHanded) {
  const int64_t endFrames = 3 * kRate / 2 + 100;  // not a whole number of buffers
  const double end = static_cast<double>(endFrames) / kRate;
  const double bufferSeconds = double(kBuffer) / kRate;
  for (const int latency : {kBuffer, 4 * kBuffer}) {
    SCOPED_TRACE(testing::Message() << "latency " << latency);
    FakeTime time(1e-6);
    platform::MusicClock clock(time.source(), settingsFor(endFrames, latency));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateness(0.0, 0.006);
    clock.start(true);
    const double firstBuffer = time.peek() + 0.2;  // the server takes its time
    int64_t musicHanded = 0;
    int buffers = 0;
    double nextBuffer = firstBuffer;
    // The device's buffers, also while a read waits.
    const auto handDue = [&] {
      while (time.peek() >= nextBuffer || buffers == 0) {
        time.advanceTo(nextBuffer);
        const int music = static_cast<int>(std::min<int64_t>(kBuffer, endFrames - musicHanded));
        clock.handed(kBuffer, music);
        musicHanded += music;
        ++buffers;
        nextBuffer = firstBuffer + buffers * bufferSeconds + lateness(random);
      }
    };
    time.onPause = handDue;
    ReadingChecker checker{end};
    while (checker.atEnd < 20) {
      handDue();
      // Reading begins once the device holds its latency's worth, as when a
      // player starts reading after the device has started.
      if (buffers * kBuffer <= latency) {
        time.advance(0.0003);
        continue;
      }
      const double before = time.peek();
      const double position = clock.position();
      ASSERT_NO_FATAL_FAILURE(checker.check(position));
      ASSERT_LE(position, static_cast<double>(musicHanded) / kRate);
      if (position < end && before > firstBuffer + 0.1) {
        // The first frame is heard once the device has played what it held.
        const double expected = before - firstBuffer - double(latency - kBuffer) / kRate;
        ASSERT_NEAR(position, expected, 0.008);
      }
      time.advance(0.0005);
    }
    EXPECT_FALSE(clock.stalled());
  }
}

// A device that stops taking data: the reading rises to what was handed,
// then one read waits stallSeconds (firstCallbackSeconds before the first
// buffer) and the music goes on in real time from the position heard so far;
// a device that wakes up later moves it no more. A first buffer that comes
// within the longer wait lets the reading go on with the device.
TEST(MusicClock, StalledDeviceGivesWayToTheRealTimeClock) {
  struct Case {
    const char* name;
    int buffersBeforeStall;
    double firstBufferAt;  // < 0: never
    bool expectStall;
  };
  const Case cases[] = {
      {"stops after some buffers", 20, -1.0, true},
      {"no first buffer", 0, -1.0, true},
      {"slow first buffer", 0, 6.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time(1e-6);
    platform::MusicClock::Settings settings = settingsFor(60 * kRate);
    platform::MusicClock clock(time.source(), settings);
    clock.start(true);
    const double started = time.peek();
    for (int i = 0; i < c.buffersBeforeStall; ++i) {
      time.advanceTo(started + i * double(kBuffer) / kRate);
      clock.handed(kBuffer, kBuffer);
    }
    bool firstBufferHanded = false;
    time.onPause = [&] {
      if (c.firstBufferAt >= 0 && !firstBufferHanded && time.peek() >= started + c.firstBufferAt) {
        clock.handed(kBuffer, kBuffer);
        firstBufferHanded = true;
      }
    };
    double previous = 0.0;
    double position = 0.0;
    double waited = 0.0;
    for (;;) {
      const double before = time.peek();
      position = clock.position();
      waited = time.peek() - before;
      ASSERT_GT(static_cast<float>(position), static_cast<float>(previous));
      if (waited > 0.5 || (!c.expectStall && firstBufferHanded)) break;
      previous = position;
      time.advance(0.001);
    }
    EXPECT_EQ(clock.stalled(), c.expectStall);
    if (!c.expectStall) {
      EXPECT_GE(time.peek() - started, c.firstBufferAt);
      continue;
    }
    const double limit =
        c.buffersBeforeStall == 0 ? settings.firstCallbackSeconds : settings.stallSeconds;
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + 0.05);
    // Close to all that was handed: the device played on after its last
    // buffer, and the wait itself does not count as heard.
    EXPECT_LE(position, double(c.buffersBeforeStall * kBuffer) / kRate + 0.001);
    if (c.buffersBeforeStall > 0) {
      EXPECT_GT(position, double((c.buffersBeforeStall - 1) * kBuffer) / kRate - 0.001);
    }
    EXPECT_LT(position - previous, 0.001);
    // The long wait slept rather than spun.
    EXPECT_LT(time.pauses(), 20000);

    // From here on real time alone: buffers of a device that wakes up again
    // are not counted, and no read waits.
    const double stalledAt = position;
    time.advance(1.0);
    for (int i = 0; i < 50; ++i) clock.handed(kBuffer, kBuffer);
    const double before = time.peek();
    position = clock.position();
    EXPECT_LT(time.peek() - before, 0.01);
    EXPECT_NEAR(position, stalledAt + 1.0, 0.01);
  }
}

// interrupt() ends a read that waits on a silent device at once, from another
// thread; later reads return the same reading without waiting, also after a
// new start().
TEST(MusicClock, InterruptEndsAWaitingRead) {
  FakeTime time(1e-6);
  platform::MusicClock::Settings settings = settingsFor(60 * kRate);
  settings.firstCallbackSeconds = 1e12;  // would never end on its own
  platform::MusicClock clock(time.source(), settings);
  clock.start(true);
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.interrupt();
  });
  EXPECT_EQ(clock.position(), 0.0);
  quitter.join();
  EXPECT_FALSE(clock.stalled());

  clock.start(false);
  time.advance(5.0);
  const double before = time.peek();
  EXPECT_EQ(clock.position(), 0.0);
  EXPECT_LT(time.peek() - before, 1e-3);
}

// The output on a thread of its own, as in every backend: readings still rise
// strictly and hold at the end (and the ThreadSanitizer build checks the
// locking). The output thread moves the fake time on by each buffer it hands,
// like a device; a waiting reader gives it real time instead of fake time.
TEST(MusicClock, OutputThreadAndReaderTogether) {
  const int64_t endFrames = kRate / 2;
  const double end = static_cast<double>(endFrames) / kRate;
  FakeTime time(1e-6);
  time.pauseAdvances = false;
  time.onPause = [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
  platform::MusicClock clock(time.source(), settingsFor(endFrames, 2 * kBuffer));
  clock.start(true);
  std::atomic<bool> done{false};
  std::thread output([&] {
    int64_t handed = 0;
    while (!done) {
      const int music = static_cast<int>(std::min<int64_t>(kBuffer, endFrames - handed));
      clock.handed(kBuffer, music);
      handed += music;
      time.advance(double(kBuffer) / kRate);
      std::this_thread::yield();
    }
  });
  ReadingChecker checker{end};
  while (checker.atEnd < 100 && !testing::Test::HasFatalFailure()) checker.check(clock.position());
  done = true;
  output.join();
  EXPECT_FALSE(clock.stalled());
}

}  // namespace
