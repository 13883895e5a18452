#include "music_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

// interrupt() is called from signal handlers.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

double steadyNow(void*) {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void steadyPause(void*, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A read that has waited this long for the clock to move is waiting for the
// device, not for the next float step (microseconds): it may sleep.
constexpr double kSpinSeconds = 0.001;
constexpr double kPauseSeconds = 0.001;

}  // namespace

TimeSource steadyTimeSource() { return TimeSource{&steadyNow, nullptr, &steadyPause}; }

MusicClock::MusicClock(TimeSource time, const Settings& settings)
    : time_(time), settings_(settings) {}

void MusicClock::start(bool withDevice) {
  const double t = time_.now(time_.context);
  std::lock_guard<std::mutex> guard(lock_);
  withDevice_ = withDevice;
  playing_ = true;
  started_ = false;
  musicHanded_ = 0;
  consumed_ = 0;
  lastBufferFrames_ = 0;
  stamp_ = 0.0;
  playStart_ = t;
  lastSeconds_ = 0.0;
  stalled_ = false;
}

void MusicClock::handed(int frames, int musicFrames) {
  const double t = time_.now(time_.context);
  std::lock_guard<std::mutex> guard(lock_);
  if (!playing_ || !withDevice_) return;
  if (!started_) {
    stamp_ = t;
    started_ = true;
  } else {
    // Smooth out the scheduling jitter of the output thread, but stay within
    // one buffer of the real time so that a device running faster or slower
    // than nominal is followed at once.
    const double predicted = stamp_ + lastBufferFrames_ / double(settings_.rate);
    const double smoothed = predicted + 0.1 * (t - predicted);
    stamp_ = std::clamp(smoothed, t - frames / double(settings_.rate), t);
  }
  musicHanded_ += musicFrames;
  consumed_ += frames;
  lastBufferFrames_ = frames;
}

double MusicClock::position() {
  const double readStart = time_.now(time_.context);
  double limit = settings_.stallSeconds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!playing_) return 0.0;
    if (withDevice_ && !started_) limit = settings_.firstCallbackSeconds;
  }
  const double rate = settings_.rate;
  const double endFrames = static_cast<double>(settings_.endFrames);
  const double endSeconds = endFrames / rate;
  for (;;) {
    const double t = time_.now(time_.context);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (interrupted_ || lastSeconds_ == endSeconds) return lastSeconds_;
      double heard = 0.0;  // frames
      if (!withDevice_) {
        heard = (t - playStart_) * rate;
      } else if (started_) {
        // What the device holds is not heard yet; since the last buffer the
        // device has played on at the nominal rate, but never past what it
        // was given.
        heard = static_cast<double>(consumed_ - settings_.latencyFrames) + (t - stamp_) * rate;
        heard = std::min(heard, static_cast<double>(musicHanded_));
      }
      if (heard >= endFrames) {
        lastSeconds_ = endSeconds;
        return lastSeconds_;
      }
      const double seconds = std::max(heard / rate, lastSeconds_);
      if (static_cast<float>(seconds) > static_cast<float>(lastSeconds_)) {
        lastSeconds_ = seconds;
        return seconds;
      }
      // The clock does not move: after this long the device has stopped
      // taking data. The music goes on without it, from what was heard.
      if (withDevice_ && t - readStart > limit) {
        stalled_ = true;
        withDevice_ = false;
        playStart_ = t - lastSeconds_;
        continue;
      }
    }
    if (time_.pause && t - readStart > kSpinSeconds) {
      time_.pause(time_.context, kPauseSeconds);
    } else {
      std::this_thread::yield();
    }
  }
}

void MusicClock::interrupt() { interrupted_ = true; }

bool MusicClock::stalled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stalled_;
}

void MusicClock::continueWithoutDevice() {
  const double t = time_.now(time_.context);
  std::lock_guard<std::mutex> guard(lock_);
  if (!playing_ || !withDevice_) return;
  double heard = 0.0;
  if (started_) {
    heard = static_cast<double>(consumed_ - settings_.latencyFrames) + (t - stamp_) * settings_.rate;
    heard = std::min(heard, static_cast<double>(musicHanded_));
  }
  const double seconds = std::max(heard / settings_.rate, lastSeconds_);
  withDevice_ = false;
  playStart_ = t - seconds;
  stalled_ = false;
}

}  // namespace platform
