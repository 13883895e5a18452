#include "studio_music.h"

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace studio {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool decode(const std::string& path, std::vector<int16_t>& samples, long& rate, int& channels,
            std::string& error) {
  if (mpg123_init() != MPG123_OK) {
    error = "the MP3 decoder did not start";
    return false;
  }
  int status = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &status);
  if (!handle) {
    error = "the MP3 decoder did not start";
    return false;
  }
  bool ok = false;
  int encoding = 0;
  if (mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK ||
      mpg123_open(handle, path.c_str()) != MPG123_OK) {
    error = "cannot open " + path + ": " + mpg123_strerror(handle);
  } else if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
    error = "cannot read " + path + ": " + mpg123_strerror(handle);
  } else {
    mpg123_format_none(handle);
    mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> chunk(65536);
    for (;;) {
      size_t done = 0;
      const int result = mpg123_read(handle, chunk.data(), chunk.size(), &done);
      const size_t count = done / sizeof(int16_t);
      const size_t at = samples.size();
      samples.resize(at + count);
      std::memcpy(samples.data() + at, chunk.data(), count * sizeof(int16_t));
      if (result == MPG123_DONE) {
        ok = !samples.empty();
        if (!ok) error = path + " holds no sound";
        break;
      }
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
        error = "cannot decode " + path + ": " + mpg123_strerror(handle);
        break;
      }
    }
  }
  mpg123_close(handle);
  mpg123_delete(handle);
  return ok && channels >= 1 && channels <= 2;
}

}  // namespace

Music::~Music() { close(); }

void Music::close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  playing_ = false;
}

bool Music::open(const std::string& path, std::string& error) {
  if (!decode(path, samples_, rate_, channels_, error)) return false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio: ") + SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate_);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels_);
  want.samples = 1024;
  want.callback = &Music::feed;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error = std::string("no audio device: ") + SDL_GetError();
    return false;
  }
  bufferFrames_ = have.samples;
  return true;
}

double Music::length() const {
  return static_cast<double>(samples_.size() / static_cast<size_t>(channels_)) /
         static_cast<double>(rate_);
}

void Music::feed(void* self, uint8_t* stream, int bytes) {
  Music& music = *static_cast<Music*>(self);
  std::lock_guard<std::mutex> lock(music.mutex_);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const int64_t frames = bytes / static_cast<int>(sizeof(int16_t)) / music.channels_;
  const int64_t total = static_cast<int64_t>(music.samples_.size()) / music.channels_;
  music.handedAtCall_ = music.next_;
  music.callTime_ = steadySeconds();
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < music.channels_; ++c) {
      const int64_t at = music.next_ + f;
      out[f * music.channels_ + c] =
          at < total ? music.samples_[static_cast<size_t>(at * music.channels_ + c)] : 0;
    }
  }
  music.next_ = std::min(total, music.next_ + frames);
}

void Music::playFrom(double t) {
  if (device_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = static_cast<int64_t>(std::max(0.0, t) * static_cast<double>(rate_));
    handedAtCall_ = next_;
    callTime_ = steadySeconds();
    lastReading_ = t;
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
  std::lock_guard<std::mutex> lock(mutex_);
  const double rate = static_cast<double>(rate_);
  // What the last callback handed out starts sounding about one buffer on.
  const double since = std::min(steadySeconds() - callTime_, bufferFrames_ / rate);
  double t = static_cast<double>(handedAtCall_) / rate + since;
  t = std::min(t, length());
  if (t < lastReading_) t = lastReading_;  // never backwards between seeks
  lastReading_ = t;
  return t;
}

}  // namespace studio
