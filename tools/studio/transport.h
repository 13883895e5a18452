#pragma once

#include <vector>

// Where the studio is in the timeline, and the keys and controls that move
// it. Pure arithmetic; the music and the picture follow what it says.
namespace studio {

constexpr double kStepFps = 60.0;

class Transport {
 public:
  // shotStarts in timeline order; end is the end of the last shot.
  Transport(std::vector<double> shotStarts, double end);

  double time() const { return time_; }
  bool playing() const { return playing_; }
  double speed() const { return speed_; }
  // The last time a 60 fps frame is drawn at (the end itself draws nothing).
  double lastTime() const { return last_; }
  double end() const { return end_; }
  const std::vector<double>& shotStarts() const { return shotStarts_; }
  // Counts every jump (seeks, steps, loop wraps): the music follows them.
  unsigned jumps() const { return jumps_; }

  void seek(double t);
  void setPlaying(bool on) { playing_ = on; }
  void togglePlaying() { playing_ = !playing_; }
  void setSpeed(double speed) { speed_ = speed; }
  void skip(double seconds) { seek(time_ + seconds); }
  // One 60 fps frame onwards or back, from the frame grid; only while paused.
  void stepFrames(int frames);
  void previousShot();
  void nextShot();
  void toStart() { seek(0.0); }
  void toEnd() { seek(last_); }

  // Loop marks: while both are set and the loop is on, playing wraps from
  // out back to in.
  void markIn() {
    loopIn_ = time_;
    fixLoop();
  }
  void markOut() {
    loopOut_ = time_;
    fixLoop();
  }
  void setLooping(bool on) { looping_ = on; }
  bool looping() const { return looping_ && loopIn_ >= 0.0 && loopOut_ > loopIn_; }
  double loopIn() const { return loopIn_; }
  double loopOut() const { return loopOut_; }
  void clearLoop() {
    loopIn_ = loopOut_ = -1.0;
    looping_ = false;
  }

  // While playing: moves on by seconds of real time at the chosen speed; stops
  // at the last frame unless looping.
  void advance(double seconds);
  // While playing from a clock (the music): takes its reading as the time,
  // with the loop applied (a wrap counts as a jump).
  void follow(double t);

  // The shot time t lies in (by start), -1 past the end.
  int shotAt(double t) const;

 private:
  void fixLoop();

  std::vector<double> shotStarts_;
  double end_;
  double last_;
  double time_ = 0.0;
  bool playing_ = false;
  double speed_ = 1.0;
  double loopIn_ = -1.0, loopOut_ = -1.0;
  bool looping_ = false;
  unsigned jumps_ = 0;
};

}  // namespace studio
