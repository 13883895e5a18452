#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log.h"
#include "music_clock.h"
#include "message_slot.h"
#include "platform.h"
#include "sdl_backend.h"

// Music: the file is decoded up front (mp3_decoder), SDL's audio callback
// hands the samples to the device and tells the clock (music_clock) what it
// handed; the position comes from the clock alone. With no device the clock
// runs on the steady clock.
//
// The device opens and closes with time limits (audio_device); one that does
// not answer is left alone until the process ends, and the music goes on
// silently on the steady clock.
namespace platform {
namespace {

constexpr int kRate = 44100;

struct Output {
  DecodedMusic music;

  // Read by the callback while the device runs; set before it is unpaused.
  int frameBytes = 4;
  int64_t cursor = 0;  // next frame to hand; only the callback moves it
  MusicClock* clock = nullptr;

  AudioDevice device;
  bool playing = false;
  bool stallReported = false;
};

// Never destroyed: a device that stopped answering may still call back while
// the process ends.
Output& output = *new Output;

// The clock of the current playback, for the signal handler; clocks are never
// freed, since a handler may hold the previous one.
std::atomic<MusicClock*> currentClock{nullptr};

void fill(void*, uint8_t* stream, int length) {
  const int frames = length / output.frameBytes;
  if (output.clock->stalled()) {
    // The music goes on without this device: a late answer plays silence
    // rather than music out of step with the picture.
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  const int64_t count = std::clamp<int64_t>(output.music.frames - output.cursor, 0, frames);
  if (count > 0) {
    std::memcpy(stream,
                output.music.samples.data() + output.cursor * output.music.channels,
                static_cast<size_t>(count) * output.frameBytes);
  }
  std::memset(stream + count * output.frameBytes, 0,
              static_cast<size_t>(length - count * output.frameBytes));
  output.cursor += count;
  output.clock->handed(frames, static_cast<int>(count));
}


bool quitSignalledNow() { return sdl::quitSignalled(); }

}  // namespace

void sdl::interruptMusic() {
  if (MusicClock* clock = currentClock.load()) clock->interrupt();
}

bool musicOpen(const char* path, const char** error) {
  const char* ignored = nullptr;
  if (!error) error = &ignored;
  sdl::stopMusic();
  std::string reason;
  std::string damage;
  const auto maxFrames = static_cast<int64_t>(kMusicLimitSeconds * kRate);
  if (!decodeMp3(path, kRate, maxFrames, output.music, reason, damage)) {
    *error = keepMessage(reason);
    return false;
  }
  if (!damage.empty()) log(LogLevel::Warning, "%s: %s", path, damage.c_str());
  return true;
}

void musicPlay(const char** warning) {
  if (warning) *warning = nullptr;
  if (output.music.frames == 0 || output.playing) return;
  output.frameBytes = output.music.channels * 2;
  output.cursor = 0;
  output.stallReported = false;

  std::string problem;
  const bool stuckBefore = output.device.stuck();
  std::string reason;
  switch (output.device.open(kRate, output.music.channels, fill, nullptr, &quitSignalledNow,
                             reason)) {
    case AudioDevice::Opened::Ok:
      break;
    case AudioDevice::Opened::NoDevice:
      problem = "no audio device (" + reason + "); playing silently";
      break;
    case AudioDevice::Opened::NoAnswer:
      // Asked to quit: the first reading ends playback, nothing to explain.
      if (stuckBefore)
        problem = "the sound device stopped answering earlier; playing silently";
      else if (!sdl::quitSignalled())
        problem = "the sound device does not answer; playing silently";
      break;
  }

  MusicClock::Settings settings;
  settings.rate = kRate;
  settings.endFrames = output.music.frames;
  // SDL's buffer and what the sound server holds besides. PulseAudio (null
  // sink) reported 67 to 110 ms, 80 on average, for a 93-ms buffer, where one
  // buffer of latency would put the picture about 35 ms ahead of the sound;
  // with one and a half the estimate is about 10 ms behind it, and a reading
  // does not wait for a callback that is a little late.
  settings.latencyFrames = output.device.bufferFrames() * 3 / 2;
  auto* clock = new MusicClock(steadyTimeSource(), settings);
  output.clock = clock;
  currentClock = clock;
  if (sdl::quitSignalled()) clock->interrupt();
  clock->start(output.device.isOpen());
  output.playing = true;
  output.device.pause(false);
  if (!problem.empty() && warning) *warning = keepMessage(problem);
}

double musicPosition() {
  MusicClock* clock = currentClock.load();
  if (!output.playing || !clock) return 0.0;
  const double seconds = clock->position();
  if (clock->stalled() && !output.stallReported) {
    output.stallReported = true;
    log(LogLevel::Warning, "the sound device stopped answering; playing on silently");
  }
  return seconds;
}

void sdl::stopMusic() {
  // Closing a device that stopped answering would only wait for it.
  if (output.clock && output.clock->stalled()) output.device.abandon();
  output.device.close();
  output.playing = false;
  currentClock = nullptr;
}

bool sdl::audioStuck() { return output.device.stuck(); }

}  // namespace platform
