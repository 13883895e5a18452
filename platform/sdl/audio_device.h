#pragma once

#include <cstdint>
#include <string>

// The default sound device through SDL, for every program on the SDL backends
// that plays sound (the player's music, the studio's). A sound server that
// stops taking data holds SDL's audio thread with no time limit, and opening
// or closing the device waits for that thread: both run on a helper thread
// with a time limit, and a device that misses it is left alone until the
// process ends (stuck()).
namespace platform::sdl {

// Frames per device buffer, for every program. SDL asks the sound server for
// about one buffer of latency: 1024 frames (23 ms) broke up under load on a
// PulseAudio null sink, as paplay does at that latency, and the studio draws
// the demo on the same processors while it plays. 4096 frames (93 ms) held;
// the cost is that a seek is heard up to a buffer later, which the clocks
// allow for.
constexpr int kAudioBufferFrames = 4096;

class AudioDevice {
 public:
  // Called on SDL's audio thread to fill bytes of interleaved 16-bit samples.
  using Feed = void (*)(void* context, uint8_t* stream, int bytes);

  enum class Opened { Ok, NoDevice, NoAnswer };

  AudioDevice() = default;
  ~AudioDevice() { close(); }
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Brings up SDL's audio and opens the default device, paused, for 16-bit
  // samples at rate. The wait ends early once giveUp() holds (may be null).
  // Anything but Ok comes with a reason; NoAnswer also when the device
  // stopped answering earlier.
  Opened open(int rate, int channels, Feed feed, void* context, bool (*giveUp)(),
              std::string& reason);
  bool isOpen() const { return device_ != 0; }
  // The frames of the buffer the device took (0 when not open).
  int bufferFrames() const { return bufferFrames_; }
  void pause(bool paused);

  // Closes the device and SDL's audio, waiting a limited time.
  void close();
  // The device is taken for one that stopped answering: close() leaves it
  // and SDL's audio alone from now on.
  void abandon() { stuck_ = true; }
  // True once the device stopped answering: SDL's audio is then off limits,
  // also for SDL_Quit, which would wait for it too.
  bool stuck() const { return stuck_; }

 private:
  uint32_t device_ = 0;
  bool audioUp_ = false;  // our reference on SDL's audio subsystem
  bool stuck_ = false;
  int bufferFrames_ = 0;
};

}  // namespace platform::sdl
