#include "studio_music.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "call_within.h"
#include "mp3_decoder.h"
#include "log.h"
#include "platform.h"
#include "sdl_backend.h"

namespace studio {

namespace {

constexpr int kRate = 44100;
constexpr int kBufferFrames = 1024;
// A sound server normally answers within a second or two.
constexpr double kOpenSeconds = 5.0;
constexpr double kCloseSeconds = 1.5;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Music::Output {
  platform::sdl::DecodedMusic music;
  int bufferFrames = kBufferFrames;
  std::mutex mutex;
  int64_t next = 0;          // next frame to hand out
  int64_t handedAtCall = 0;  // frame position at the last callback
  double callTime = 0.0;     // steady seconds of the last callback
  double lastReading = 0.0;

  static void feed(void* self, uint8_t* stream, int bytes) {
    Output& o = *static_cast<Output*>(self);
    std::lock_guard<std::mutex> lock(o.mutex);
    const int channels = o.music.channels;
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int64_t frames = bytes / static_cast<int>(sizeof(int16_t)) / channels;
    o.handedAtCall = o.next;
    o.callTime = steadySeconds();
    const int64_t count = std::clamp<int64_t>(o.music.frames - o.next, 0, frames);
    std::copy_n(o.music.samples.data() + o.next * channels, count * channels, out);
    std::fill(out + count * channels, out + frames * channels, int16_t{0});
    o.next += count;
  }
};

Music::~Music() { close(); }

void Music::close() {
  if (!stuck_ && (device_ != 0 || audioUp_)) {
    const uint32_t device = device_;
    const bool audioUp = audioUp_;
    stuck_ = !platform::callWithin(
        [device, audioUp] {
          if (device != 0) SDL_CloseAudioDevice(device);
          if (audioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        },
        kCloseSeconds);
  }
  // A device that did not close may still call back: its output stays.
  if (!stuck_) delete output_;
  output_ = nullptr;
  device_ = 0;
  audioUp_ = false;
  playing_ = false;
}

bool Music::open(const std::string& path, std::string& error) {
  close();
  output_ = new Output;
  std::string reason, warning;
  const auto maxFrames = static_cast<int64_t>(platform::kMusicLimitSeconds * kRate);
  if (!platform::sdl::decodeMp3(path.c_str(), kRate, maxFrames, output_->music, reason, warning)) {
    error = "cannot play " + path + ": " + reason;
    return false;
  }
  if (!warning.empty()) platform::log(platform::LogLevel::Warning, "studio: %s", warning.c_str());
  struct Opened {
    SDL_AudioDeviceID device = 0;
    bool audioUp = false;
    int bufferFrames = 0;
    std::string reason;
  };
  auto opened = std::make_shared<Opened>();
  Output* output = output_;
  const bool answered = platform::callWithin(
      [opened, output] {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
          opened->reason = std::string("no audio: ") + SDL_GetError();
          return;
        }
        opened->audioUp = true;
        SDL_AudioSpec want{};
        want.freq = kRate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(output->music.channels);
        want.samples = kBufferFrames;
        want.callback = &Output::feed;
        want.userdata = output;
        SDL_AudioSpec have{};
        opened->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (opened->device == 0)
          opened->reason = std::string("no audio device: ") + SDL_GetError();
        else
          opened->bufferFrames = have.samples;
      },
      kOpenSeconds);
  if (!answered) {
    stuck_ = true;
    error = "the sound device does not answer";
    return false;
  }
  audioUp_ = opened->audioUp;
  device_ = opened->device;
  if (device_ == 0) {
    error = opened->reason;
    return false;
  }
  output_->bufferFrames = opened->bufferFrames;
  return true;
}

double Music::length() const {
  if (!output_) return 0.0;
  return static_cast<double>(output_->music.frames) / kRate;
}

void Music::playFrom(double t) {
  if (device_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(output_->mutex);
    output_->next = std::min(static_cast<int64_t>(std::max(0.0, t) * kRate), output_->music.frames);
    output_->handedAtCall = output_->next;
    output_->callTime = steadySeconds();
    output_->lastReading = t;
  }
  SDL_PauseAudioDevice(device_, 0);
  playing_ = true;
}

void Music::pause() {
  if (device_ == 0) return;
  SDL_PauseAudioDevice(device_, 1);
  playing_ = false;
}

double Music::position() {
  if (!output_) return 0.0;
  Output& o = *output_;
  std::lock_guard<std::mutex> lock(o.mutex);
  // What the last callback handed out starts sounding about one buffer on.
  const double since = std::min(steadySeconds() - o.callTime, o.bufferFrames / double{kRate});
  double t = static_cast<double>(o.handedAtCall) / kRate + since;
  t = std::min(t, length());
  if (t < o.lastReading) t = o.lastReading;  // never backwards between seeks
  o.lastReading = t;
  return t;
}

std::vector<float> Music::peaks(int buckets) const {
  std::vector<float> result;
  if (!output_ || buckets <= 0 || output_->music.frames <= 0) return result;
  const platform::sdl::DecodedMusic& m = output_->music;
  result.assign(static_cast<size_t>(buckets), 0.0f);
  const int64_t samples = m.frames * m.channels;
  for (int64_t i = 0; i < samples; ++i) {
    const size_t bucket = static_cast<size_t>(i / m.channels * buckets / m.frames);
    const float level = std::abs(static_cast<float>(m.samples[static_cast<size_t>(i)])) / 32768.0f;
    result[bucket] = std::max(result[bucket], level);
  }
  return result;
}

}  // namespace studio
