#pragma once

#include <cstddef>
#include <vector>

#include "content_tables.h"
#include "runtime.h"

// One frame of the demo drawn pass by pass with a GPU timer around each pass,
// and an exact copy of the target of one chosen pass taken right after it.
namespace studio {

struct PassTime {
  double averageMs = 0.0;  // over the recent frames that timed this pass
  double lastMs = 0.0;
  int samples = 0;
};

class PassTimer {
 public:
  // Needs the demo's context current.
  PassTimer();

  // With glFinish around each pass and a wall clock instead of timer
  // queries (some drivers, llvmpipe among them, time little of the work).
  void setWallClock(bool on) { wallClock_ = on; }
  bool wallClock() const { return wallClock_; }

  // Draws the frame at t like the renderer does and records the time of every
  // drawn pass. When snapshotPass is drawn (or fills its target at load), its
  // target's attachments are copied into snapshot textures. Returns the frame state (shot -1:
  // nothing drawn).
  render::FrameState drawFrame(const content::ContentTables& tables, int width, int height, float t,
                               int snapshotPass);

  const PassTime& time(int passId) const { return times_[static_cast<size_t>(passId)]; }
  double frameTotalMs() const { return totalMs_; }
  int slowestPass() const { return slowest_; }
  void reset();

  // Textures holding the chosen pass's attachments after the last frame
  // (0 when it was not drawn), with their size.
  unsigned snapshot(int attachment) const { return snapshots_[static_cast<size_t>(attachment)]; }
  int snapshotPass() const { return snapshotTaken_; }
  int snapshotWidth() const { return snapshotWidth_; }
  int snapshotHeight() const { return snapshotHeight_; }
  int snapshotAttachments() const { return snapshotCount_; }

 private:
  static constexpr int kHistory = 30;

  void record(int passId, double ms);
  static void aroundPass(void* context, const render::PassView& pass, bool after);
  void takeSnapshot(const content::ContentTables& tables, int passId, int width, int height);

  bool wallClock_ = false;
  std::vector<unsigned> queries_;
  std::vector<PassTime> times_;
  std::vector<std::vector<double>> history_;  // by pass, newest last
  double totalMs_ = 0.0;
  int slowest_ = -1;
  std::vector<unsigned> snapshots_;
  int snapshotTaken_ = -1;
  int snapshotWidth_ = 0, snapshotHeight_ = 0, snapshotCount_ = 0;
};

}  // namespace studio
