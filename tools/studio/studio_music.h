#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The studio's own music output: the whole file decoded at start, played from
// any position, so the music follows every seek. The player's music clock
// only plays from the start.
namespace studio {

class Music {
 public:
  ~Music();

  // Decodes path and opens an audio device; false with a reason (the studio
  // then plays silently on the wall clock).
  bool open(const std::string& path, std::string& error);
  bool ready() const { return device_ != 0; }

  // Closes the audio device; before SDL shuts down.
  void close();

  // Plays from t seconds; pause stops the output (silence).
  void playFrom(double t);
  void pause();
  bool playing() const { return playing_; }
  // What is heard now, in seconds; steady between the device's callbacks.
  double position();
  double length() const;

 private:
  static void feed(void* self, uint8_t* stream, int bytes);

  std::vector<int16_t> samples_;  // interleaved
  int channels_ = 2;
  long rate_ = 44100;
  uint32_t device_ = 0;
  int bufferFrames_ = 1024;
  bool playing_ = false;
  std::mutex mutex_;
  int64_t next_ = 0;          // next frame to hand out
  int64_t handedAtCall_ = 0;  // frame position at the last callback
  double callTime_ = 0.0;     // steady seconds of the last callback
  double lastReading_ = 0.0;
};

}  // namespace studio
