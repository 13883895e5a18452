/*
 * Decodes a whole music file into memory once and plays it through an audio device whose callback
 * copies frames from a shared cursor, so playback can start at any point. Output holds the
 * samples, the cursor and the timing of the last callback under one mutex, shared with the audio
 * thread. open fills Output and hands it to the device, playFrom moves the cursor and unpauses,
 * and position estimates the heard time from the last callback's frame and clock. Output is freed
 * in close only when the device did not get stuck.
 */
#include "studio_music.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "log.h"
#include "platform.h"
#include "platform.h"

namespace studio {

namespace {

constexpr int kRate = 44100;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Music::Output {
  platform::DecodedMusic music;
  int bufferFrames = platform::kAudioBufferFrames;
  std::mutex mutex;
  int64_t next = 0;          // next frame to hand out
  int64_t handedAtCall = 0;  // frame position at the last callback
  double callTime = 0.0;     // steady seconds of the last callback
  double lastReading = 0.0;

  // Runs on the audio thread for each buffer and copies what remains, padding the rest with
  // silence. For example, stereo with 4096 bytes asked gives 4096/2/2 = 1024 frames; with 300
  // frames left, 300 are copied, 724 are zeroed, and next reaches frames, so later calls give only
  // silence.
  static void feed(void* self, uint8_t* stream, int bytes) {
    Output& o = *static_cast<Output*>(self);
    std::lock_guard<std::mutex> lock(o.mutex);
    const int channels = o.music.channels;
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int64_t frames = bytes / static_cast<int>(sizeof(int16_t)) / channels;
    // Records where and when this buffer starts so that position can interpolate between
    // callbacks.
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
  device_.close();
  // A device that did not close may still call back: its output stays.
  if (!device_.stuck()) delete output_;
  // The pointer is cleared even when a stuck device keeps the output, so ready, length and peaks
  // see no music afterwards.
  output_ = nullptr;
  playing_ = false;
}

bool Music::open(const std::string& path, std::string& error) {
  close();
  // If decoding fails, output_ stays allocated but no device is open, so ready() is false and
  // playFrom and pause do nothing.
  output_ = new Output;
  std::string reason, warning;
  const auto maxFrames = static_cast<int64_t>(platform::kMusicLimitSeconds * kRate);
  if (!platform::decodeMp3(path.c_str(), kRate, maxFrames, output_->music, reason, warning)) {
    error = "cannot play " + path + ": " + reason;
    return false;
  }
  if (!warning.empty()) platform::log(platform::LogLevel::Warning, "studio: %s", warning.c_str());
  switch (device_.open(kRate, output_->music.channels, &Output::feed, output_, nullptr, reason)) {
    case platform::AudioDevice::Opened::Ok:
      output_->bufferFrames = device_.bufferFrames();
      return true;
    case platform::AudioDevice::Opened::NoDevice:
      error = "no audio device: " + reason;
      return false;
    case platform::AudioDevice::Opened::NoAnswer:
      error = reason;
      return false;
  }
  return false;
}

double Music::length() const {
  if (!output_) return 0.0;
  return static_cast<double>(output_->music.frames) / kRate;
}

void Music::playFrom(double t) {
  if (!device_.isOpen()) return;
  {
    std::lock_guard<std::mutex> lock(output_->mutex);
    // Converts seconds to frames, clamped to the music's length. For example, t = 2.5 gives
    // 110250, and a negative t starts at frame 0. Setting lastReading resets position's monotonic
    // floor, so a backward seek is reported.
    output_->next = std::min(static_cast<int64_t>(std::max(0.0, t) * kRate), output_->music.frames);
    output_->handedAtCall = output_->next;
    output_->callTime = steadySeconds();
    output_->lastReading = t;
  }
  device_.pause(false);
  playing_ = true;
}

void Music::pause() {
  if (!device_.isOpen()) return;
  device_.pause(true);
  playing_ = false;
}

double Music::position() {
  if (!output_) return 0.0;
  Output& o = *output_;
  std::lock_guard<std::mutex> lock(o.mutex);
  // What the last callback handed out starts sounding about one buffer on.
  const double since = std::min(steadySeconds() - o.callTime, o.bufferFrames / double{kRate});
  // For example, a callback at frame 44100 followed 0.05 s later gives 1.05 s, and the added time
  // never exceeds one buffer.
  double t = static_cast<double>(o.handedAtCall) / kRate + since;
  t = std::min(t, length());
  if (t < o.lastReading) t = o.lastReading;  // never backwards between seeks
  o.lastReading = t;
  return t;
}

std::vector<float> Music::peaks(int buckets) const {
  std::vector<float> result;
  if (!output_ || buckets <= 0 || output_->music.frames <= 0) return result;
  const platform::DecodedMusic& m = output_->music;
  result.assign(static_cast<size_t>(buckets), 0.0f);
  const int64_t samples = m.frames * m.channels;
  for (int64_t i = 0; i < samples; ++i) {
    // Maps a sample's frame to a bucket, and all channels of a frame share that bucket. For
    // example, with 1000 frames and 10 buckets, frame 999 gives 9990/1000 = 9, so the last frame
    // lands in the last bucket.
    const size_t bucket = static_cast<size_t>(i / m.channels * buckets / m.frames);
    // Dividing by 32768 maps a 16-bit sample to 0..1, and -32768 reaches exactly 1.
    const float level = std::abs(static_cast<float>(m.samples[static_cast<size_t>(i)])) / 32768.0f;
    result[bucket] = std::max(result[bucket], level);
  }
  return result;
}

}  // namespace studio
