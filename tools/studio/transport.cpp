/*
 * Keeps the studio's playhead, play state, speed and loop marks, clamping time to [0, last_].
 * Seeks, frame steps and shot jumps all go through seek, which counts a jump; playback moves by
 * advance or follow.
 */
#include "transport.h"

#include <algorithm>
#include <cmath>

namespace studio {

Transport::Transport(std::vector<double> shotStarts, double end)
    : shotStarts_(std::move(shotStarts)), end_(end) {
  // The last frame of the grid strictly before the end, as a float stays
  // before it too.
  double n = std::ceil(end * kStepFps) - 1.0;
  while (n > 0.0 && static_cast<float>(n / kStepFps) >= static_cast<float>(end)) n -= 1.0;
  last_ = std::max(0.0, n / kStepFps);
}

void Transport::seek(double t) {
  if (!std::isfinite(t)) return;
  time_ = std::clamp(t, 0.0, last_);
  ++jumps_;
}

void Transport::stepFrames(int frames) {
  if (playing_) return;
  const double frame = std::round(time_ * kStepFps);
  seek((frame + frames) / kStepFps);
}

void Transport::previousShot() {
  // From just after a shot's start, go to the start of the one before.
  const double slack = 0.5 / kStepFps;
  double target = 0.0;
  // With shots at {0, 5, 10} and time 5.005, 5 is not below 4.997, so the target is 0.
  for (double start : shotStarts_)
    if (start < time_ - slack) target = start;
  seek(target);
}

void Transport::nextShot() {
  for (double start : shotStarts_) {
    if (start > time_ + 0.5 / kStepFps) {
      seek(start);
      return;
    }
  }
  seek(last_);
}

void Transport::fixLoop() {
  if (loopIn_ >= 0.0 && loopOut_ >= 0.0 && loopOut_ < loopIn_) std::swap(loopIn_, loopOut_);
}

void Transport::advance(double seconds) {
  if (!playing_) return;
  follow(time_ + seconds * speed_);
}

void Transport::follow(double t) {
  if (looping() && t >= loopOut_) {
    // With a loop from 2 to 4 and t 4.5, the time becomes 2 + fmod(2.5, 2) = 2.5.
    time_ = loopIn_ + std::fmod(t - loopIn_, loopOut_ - loopIn_);
    ++jumps_;
    return;
  }
  if (t >= last_) {
    time_ = last_;
    playing_ = false;
    return;
  }
  time_ = std::max(0.0, t);
}

int Transport::shotAt(double t) const {
  if (t >= end_) return -1;
  int shot = 0;
  for (size_t s = 0; s < shotStarts_.size(); ++s)
    if (shotStarts_[s] <= t) shot = static_cast<int>(s);
  return shot;
}

}  // namespace studio
