#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The heard position of the music, shared by every backend. A backend's PCM
// output tells the clock how many frames it handed to the device and when;
// the clock turns that into a position that is strictly increasing while
// playing (also as a float, at any read rate), never past the frames handed
// or the end, and exactly constant once the music has ended. With no device
// the position follows the time source alone, in real time; so it does, from
// the position heard so far, once the device has stopped taking data.
//
// The clock reads time only through its TimeSource, so its rules can be
// tested with a stand-in clock, deterministically.
namespace platform {

// Seconds on a monotonic clock. now is called from the reader and from the
// output thread. pause, when given, lets a long wait (a stalled device) give
// the processor away for about that many seconds; without it the wait only
// yields.
struct TimeSource {
  double (*now)(void* context);
  void* context;
  void (*pause)(void* context, double seconds) = nullptr;
};

// std::chrono::steady_clock; pause sleeps.
TimeSource steadyTimeSource();

class MusicClock {
 public:
  struct Settings {
    int rate = 44100;
    int64_t endFrames = 0;       // length of the music
    // What the device holds before it is heard: when handed() is called, the
    // last latencyFrames of all frames handed are not heard yet (one buffer
    // for a device that asks for the next buffer as it starts the previous
    // one; the frames queued for a device fed a queue of buffers).
    int latencyFrames = 1024;
    // A read waits this long for a device that hands nothing before it gives
    // the device up; the very first buffer may take longer to come.
    double stallSeconds = 2.0;
    double firstCallbackSeconds = 10.0;
  };

  MusicClock(TimeSource time, const Settings& settings);

  // Playback starts at frame 0. withDevice false: no output will call
  // handed(); the position runs on the time source from now. A later start()
  // begins again from 0 (an interrupt() stays in force).
  void start(bool withDevice);

  // From the output thread, after each buffer: frames handed to the device in
  // this buffer (music and the silence after it), musicFrames of them music.
  // Ignored before start() (silence fed while the device warms up).
  void handed(int frames, int musicFrames);

  // Seconds heard. Waits (yielding) while the float would repeat the previous
  // reading. After stallSeconds of a device that hands nothing it gives the
  // device up: from then on the position runs on the time source from the
  // reading it had reached, and handed() is ignored. After interrupt() it
  // returns the previous reading unchanged, at once, so that the caller sees
  // the clock stand still. 0 before start.
  double position();

  // Makes a waiting or later position() return at once (quit, signal).
  // Takes no lock: safe to call from a signal handler.
  void interrupt();

  // True once a read has given up on a device that stopped taking data.
  bool stalled() const;

  // The device is given up (it stopped answering or refuses data): from now
  // on the position runs on the time source alone, in real time, from what
  // was heard so far. Later handed() calls are ignored.
  void continueWithoutDevice();

 private:
  TimeSource time_;
  Settings settings_;
  mutable std::mutex lock_;
  bool withDevice_ = false;
  bool playing_ = false;
  bool started_ = false;  // first buffer handed
  int64_t musicHanded_ = 0;
  int64_t consumed_ = 0;
  int lastBufferFrames_ = 0;
  double stamp_ = 0.0;
  double playStart_ = 0.0;
  double lastSeconds_ = 0.0;
  std::atomic<bool> interrupted_{false};
  bool stalled_ = false;
};

}  // namespace platform
