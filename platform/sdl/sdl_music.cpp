#include <SDL.h>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "sdl_backend.h"

// Music: the whole file is decoded up front with libmpg123 (gapless, so the
// end is the decoded frame count) and handed to SDL's audio callback.
//
// The clock: each callback publishes the frames handed so far and a smoothed
// timestamp. A read estimates what is heard as the frames handed (music and
// the silence after it) minus one buffer plus the time since that callback,
// clamped so that it never goes back, never passes the music frames handed and
// never passes the end. A callback-granular
// position would stand still for a whole buffer; this one moves between
// callbacks, and a read that would repeat the previous value (as a float)
// waits the few microseconds until it does not.
namespace platform {
namespace {

constexpr int kRate = 44100;
constexpr int kBufferFrames = 1024;
// How long a read waits for the clock to move before taking the device as
// stalled (the caller then sees two equal readings).
constexpr double kStallSeconds = 2.0;
// Sound servers can take seconds to ask for the first buffer after a device
// opens; the first reading waits that long rather than ending playback.
constexpr double kFirstCallbackSeconds = 10.0;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Music {
  std::vector<int16_t> samples;  // interleaved
  int channels = 2;
  int64_t frames = 0;
  std::string error;
  std::string warning;

  SDL_AudioDeviceID device = 0;
  bool audioUp = false;
  bool playing = false;
  bool silent = false;  // no device: a real-time clock
  double playStart = 0.0;

  // Written by the callback, read by musicPosition.
  std::mutex lock;
  int64_t cursor = 0;  // next frame to hand; only the callback moves it
  int64_t handed = 0;  // music frames handed to the device
  int64_t consumed = 0;  // all frames handed, the silence after the end too
  int lastCallbackFrames = 0;
  double stamp = 0.0;  // smoothed time of the last callback
  bool started = false;

  // Reader state.
  double lastSeconds = 0.0;
};

Music music;

void fill(void*, Uint8* stream, int length) {
  const int frameBytes = music.channels * 2;
  const int frames = length / frameBytes;
  const int64_t cursor = music.cursor;
  const int64_t count = std::clamp<int64_t>(music.frames - cursor, 0, frames);
  if (count > 0) {
    std::memcpy(stream, music.samples.data() + cursor * music.channels,
                static_cast<size_t>(count) * frameBytes);
  }
  std::memset(stream + count * frameBytes, 0, static_cast<size_t>(length - count * frameBytes));
  const double t = now();
  std::lock_guard<std::mutex> guard(music.lock);
  music.cursor = cursor + count;
  if (!music.started) {
    music.stamp = t;
    music.started = true;
  } else {
    // Smooth out the scheduling jitter of the callbacks, but stay within one
    // buffer of the real time so a device running faster or slower than
    // nominal is followed at once.
    const double predicted = music.stamp + music.lastCallbackFrames / double(kRate);
    double smoothed = predicted + 0.1 * (t - predicted);
    smoothed = std::clamp(smoothed, t - frames / double(kRate), t);
    music.stamp = smoothed;
  }
  music.handed = music.cursor;
  music.consumed += frames;
  music.lastCallbackFrames = frames;
}

const char* keep(std::string& slot, std::string text) {
  slot = std::move(text);
  return slot.c_str();
}

// Decodes the whole stream of an opened handle into music.samples.
bool decode(mpg123_handle* handle, int fd, const char** error) {
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  mpg123_format2(handle, kRate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_fd(handle, fd) != MPG123_OK) {
    *error = keep(music.error, mpg123_strerror(handle));
    return false;
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  int status = mpg123_getformat(handle, &rate, &channels, &encoding);
  if (status == MPG123_DONE) {
    *error = keep(music.error, "no MPEG audio data found");
    return false;
  }
  if (status != MPG123_OK) {
    *error = keep(music.error, mpg123_strerror(handle));
    return false;
  }
  if (rate != kRate || encoding != MPG123_ENC_SIGNED_16 || (channels != 1 && channels != 2)) {
    *error = keep(music.error, "unsupported audio format");
    return false;
  }
  music.channels = channels;
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    size_t got = 0;
    status = mpg123_read(handle, chunk.data(), chunk.size(), &got);
    const auto* first = reinterpret_cast<const int16_t*>(chunk.data());
    music.samples.insert(music.samples.end(), first, first + got / 2);
    if (status == MPG123_DONE) break;
    if (status == MPG123_NEW_FORMAT) {
      long r = 0;
      int c = 0;
      int e = 0;
      mpg123_getformat(handle, &r, &c, &e);
      if (r != rate || c != channels || e != encoding) {
        *error = keep(music.error, "the audio format changes within the file");
        return false;
      }
      continue;
    }
    if (status != MPG123_OK) {
      *error = keep(music.error, mpg123_strerror(handle));
      return false;
    }
  }
  music.frames = static_cast<int64_t>(music.samples.size()) / channels;
  if (music.frames == 0) {
    *error = keep(music.error, "no audio in the file");
    return false;
  }
  return true;
}

bool openDevice() {
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(music.channels);
  want.samples = kBufferFrames;
  want.callback = fill;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the device wants.
  music.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  return music.device != 0;
}

}  // namespace

bool musicOpen(const char* path, const char** error) {
  const char* ignored = nullptr;
  if (!error) error = &ignored;
  sdl::stopMusic();
  music.samples.clear();
  music.frames = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = keep(music.error, std::strerror(errno));
    return false;
  }
  struct stat info {};
  bool ok = false;
  if (fstat(fd, &info) != 0) {
    *error = keep(music.error, std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    *error = keep(music.error, "not a regular file");
  } else if (info.st_size == 0) {
    *error = keep(music.error, "the file is empty");
  } else {
    int status = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &status);
    if (!handle) {
      *error = keep(music.error, mpg123_plain_strerror(status));
    } else {
      ok = decode(handle, fd, error);
      mpg123_close(handle);
      mpg123_delete(handle);
    }
  }
  close(fd);
  if (!ok) {
    music.samples.clear();
    music.frames = 0;
  }
  return ok;
}

void musicPlay(const char** warning) {
  if (warning) *warning = nullptr;
  if (music.frames == 0 || music.playing) return;
  {
    std::lock_guard<std::mutex> guard(music.lock);
    music.cursor = music.handed = music.consumed = 0;
    music.started = false;
    music.lastCallbackFrames = 0;
  }
  music.lastSeconds = 0.0;
  music.silent = false;
  std::string reason;
  bool opened = false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    music.audioUp = true;
    opened = openDevice();
    if (!opened) reason = SDL_GetError();
  } else {
    reason = SDL_GetError();
  }
  if (!opened) {
    // No sound card and no sound server: play on SDL's silent driver, which
    // keeps real time, so the picture still runs with the music.
    const std::string message = "no audio device (" + reason + "); playing silently";
    if (SDL_AudioInit("dummy") == 0) {
      music.audioUp = true;
      opened = openDevice();
    }
    if (warning) *warning = keep(music.warning, message);
  }
  music.playStart = now();
  music.silent = !opened;
  music.playing = true;
  if (opened) SDL_PauseAudioDevice(music.device, 0);
}

double musicPosition() {
  if (!music.playing) return 0.0;
  const double end = static_cast<double>(music.frames);
  bool started = true;
  if (!music.silent) {
    std::lock_guard<std::mutex> guard(music.lock);
    started = music.started;
  }
  const double deadline = now() + (started ? kStallSeconds : kFirstCallbackSeconds);
  for (;;) {
    double handed = end;
    double estimate = 0.0;
    const double t = now();
    if (music.silent) {
      estimate = (t - music.playStart) * kRate;
    } else {
      std::lock_guard<std::mutex> guard(music.lock);
      handed = static_cast<double>(music.handed);
      if (music.started)
        estimate = static_cast<double>(music.consumed) - music.lastCallbackFrames +
                   (t - music.stamp) * kRate;
    }
    estimate = std::min(estimate, handed);
    if (estimate >= end) {
      music.lastSeconds = end / kRate;
      return music.lastSeconds;
    }
    const double seconds = std::max(estimate / kRate, music.lastSeconds);
    if (static_cast<float>(seconds) > static_cast<float>(music.lastSeconds)) {
      music.lastSeconds = seconds;
      return seconds;
    }
    // A device that hands nothing for this long has stalled: repeat the
    // reading and let the caller stop.
    if (t > deadline) return music.lastSeconds;
    std::this_thread::yield();
  }
}

void sdl::stopMusic() {
  if (music.device) SDL_CloseAudioDevice(music.device);
  music.device = 0;
  if (music.audioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // The silent driver may have been brought up outside the subsystem count.
  if (music.audioUp && SDL_GetCurrentAudioDriver()) SDL_AudioQuit();
  music.audioUp = false;
  music.playing = false;
  music.silent = false;
}

}  // namespace platform
