#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

// The studio's own music output: the whole file decoded at start by the
// platform's decoder (regular files only, at most the platform's music limit,
// gapless), played from any position, so the music follows every seek. The
// player's music clock only plays from the start.
//
// The platform's SDL audio device: opened and closed with time limits, and
// left alone once it stops answering (see stuck()).
namespace studio {

class Music {
 public:
  ~Music();

  // Decodes path and opens an audio device; false with a reason (the studio
  // then plays silently on the wall clock).
  bool open(const std::string& path, std::string& error);
  bool ready() const { return device_.isOpen(); }

  // Closes the audio device, waiting a limited time; before SDL shuts down.
  void close();
  // The device stopped answering: SDL's audio must not be shut down, since
  // that waits for the device too.
  bool stuck() const { return device_.stuck(); }

  // Plays from t seconds; pause stops the output (silence).
  void playFrom(double t);
  void pause();
  bool playing() const { return playing_; }
  // What is heard now, in seconds; steady between the device's callbacks.
  double position();
  double length() const;
  // The loudest sample of each of `buckets` equal stretches of the whole
  // music, from 0 to 1; empty without music.
  std::vector<float> peaks(int buckets) const;

 private:
  struct Output;  // what the audio thread reads

  Output* output_ = nullptr;
  platform::AudioDevice device_;
  bool playing_ = false;
};

}  // namespace studio
