#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "content_tables.h"
#include "nonfinite_check.h"
#include "runtime.h"

// One frame of the demo drawn pass by pass with a GPU timer around each pass,
// and an exact copy of the target of one chosen pass taken right after it.
namespace studio {

struct PassTime {
  double averageMs = 0.0;  // over the recent frames that timed this pass
  double lastMs = 0.0;
  int samples = 0;
};

// A band of a pass drawn piece by piece: a rectangle of whole 4x4 blocks of
// the rasteriser (edges on multiples of 4, but at the pass's own edges), so
// that the pixels equal those of one draw. Bands fill strips of rows from the
// bottom, each strip left to right, each band sized from the time of the one
// before.
struct Band {
  int x = 0, y = 0, width = 0, height = 0;
};
Band firstBand(int passWidth, int passHeight);
// The band after done, which took ms; false when done ended the pass.
bool nextBand(const Band& done, double ms, int passWidth, int passHeight, Band& next);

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

  // The same, giving up when *latest no longer equals mine before a pass:
  // the remaining passes are then clipped to nothing (they cost next to no
  // time), nothing is recorded and completed() is false.
  render::FrameState drawFrame(const content::ContentTables& tables, int width, int height, float t,
                               int snapshotPass, const std::atomic<unsigned long>* latest,
                               unsigned long mine);
  bool completed() const { return completed_; }

  // The next completed frame also counts the non-finite pixels each pass
  // writes into found (nullptr: no count).
  void countInto(std::vector<check::PassCount>* found) { countInto_ = found; }

  // Draws every pass taller than a band in bands of rows, each finished
  // before the next, and between them waits while *interfaceDrawing holds
  // (nullptr: one draw a pass). The pixels are the same.
  void drawInBands(const std::atomic<bool>* interfaceDrawing) { yieldTo_ = interfaceDrawing; }

  // Which of several sets of snapshot textures the next frames copy into, so
  // that one set can be shown while another is written (0 by default).
  void useSnapshotSet(int set);
  static constexpr int kSnapshotSets = 3;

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
  void countPass(const content::ContentTables& tables, const render::PassView& pass, int width,
                 int height);

  bool wallClock_ = false;
  std::vector<unsigned> queries_;
  std::vector<PassTime> times_;
  std::vector<std::vector<double>> history_;  // by pass, newest last
  double totalMs_ = 0.0;
  int slowest_ = -1;
  struct SnapshotSet {
    std::vector<unsigned> textures;
    int width = 0, height = 0;
  };
  std::vector<SnapshotSet> sets_;
  int set_ = 0;
  std::vector<unsigned> snapshots_;  // the textures of the set in use
  int snapshotTaken_ = -1;
  int snapshotWidth_ = 0, snapshotHeight_ = 0, snapshotCount_ = 0;
  bool completed_ = true;
  const std::atomic<bool>* yieldTo_ = nullptr;
  std::vector<check::PassCount>* countInto_ = nullptr;
  std::vector<float> countPixels_;
};

}  // namespace studio
