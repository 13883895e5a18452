/*
 * Opens and closes the default SDL sound device on a helper thread with a time limit, so a sound
 * server that stops answering cannot hold the caller. The helper's outcome is copied from a shared
 * Result into the members only when it finishes in time. Otherwise, or when a close times out,
 * stuck_ is set, and later open, pause and close calls leave SDL's audio alone.
 */
#include "platform.h"

#include <SDL.h>

#include <memory>

#include "call_within.h"
#include "sdl_backend.h"

namespace platform {

namespace {

// A sound server normally answers within a second or two.
constexpr double kOpenSeconds = 5.0;
constexpr double kCloseSeconds = 1.5;

}  // namespace

AudioDevice::Opened AudioDevice::open(int rate, int channels, Feed feed, void* context,
                                      bool (*giveUp)(), std::string& reason) {
  // Any earlier device and subsystem reference is released first; if that close times out, stuck_
  // turns true and the check below refuses.
  close();
  if (stuck_) {
    reason = "the sound device stopped answering earlier";
    return Opened::NoAnswer;
  }
  struct Result {
    SDL_AudioDeviceID device = 0;
    bool audioUp = false;
    int bufferFrames = 0;
    std::string reason;
  };
  // Shared with the helper thread, which may outlive this call.
  auto result = std::make_shared<Result>();
  const bool answered = callWithin(
      [result, rate, channels, feed, context] {
        sdl::quietSoundLibrary();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
          result->reason = SDL_GetError();
          return;
        }
        result->audioUp = true;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(channels);
        want.samples = kAudioBufferFrames;
        want.callback = feed;
        want.userdata = context;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts to whatever the device wants.
        result->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (result->device == 0)
          result->reason = SDL_GetError();
        else
          result->bufferFrames = have.samples;
      },
      kOpenSeconds, giveUp);
  // The helper may still run and write into result later; nothing of it is copied, so the members
  // stay zero as close() left them.
  if (!answered) {
    stuck_ = true;
    reason = "the sound device does not answer";
    return Opened::NoAnswer;
  }
  // audioUp_ is copied even when no device opened, so close() still drops the subsystem reference
  // that SDL_InitSubSystem took.
  audioUp_ = result->audioUp;
  device_ = result->device;
  bufferFrames_ = result->bufferFrames;
  if (device_ == 0) {
    reason = result->reason;
    return Opened::NoDevice;
  }
  return Opened::Ok;
}

void AudioDevice::pause(bool paused) {
  if (device_ != 0 && !stuck_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioDevice::close() {
  if (!stuck_ && (device_ != 0 || audioUp_)) {
    const SDL_AudioDeviceID device = device_;
    const bool audioUp = audioUp_;
    // Copies go to the helper because the members are cleared below either way; a timeout marks
    // the device stuck for good.
    stuck_ = !callWithin(
        [device, audioUp] {
          if (device != 0) SDL_CloseAudioDevice(device);
          if (audioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        },
        kCloseSeconds);
  }
  device_ = 0;
  audioUp_ = false;
  bufferFrames_ = 0;
}

}  // namespace platform
