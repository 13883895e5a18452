#include "pass_timing.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "gl.h"
#include "runtime_gl.h"

namespace studio {

namespace {

// Each band is sized to take about kBandMs: a strip of four full rows of the
// G-buffer at 1280x720 already takes tens of milliseconds on llvmpipe, so
// bands narrower than the pass are needed.
constexpr int kStripRows = 16;       // rows of a strip narrower than the pass
constexpr int kFirstBandWidth = 64;  // the first band: 64 x kStripRows
constexpr double kBandMs = 6.0;

int roundDown4(double v) { return static_cast<int>(v) / 4 * 4; }

}  // namespace

Band firstBand(int passWidth, int passHeight) {
  return {0, 0, std::min(passWidth, kFirstBandWidth), std::min(passHeight, kStripRows)};
}

bool nextBand(const Band& done, double ms, int passWidth, int passHeight, Band& next) {
  const double area = static_cast<double>(done.width) * done.height;
  const double target = std::min(ms > 0.01 ? area * kBandMs / ms : area * 4.0, area * 4.0);
  if (done.x + done.width < passWidth) {  // on along the strip
    next = {done.x + done.width, done.y, 0, done.height};
    next.width = std::max(4, roundDown4(target / done.height));
  } else {  // a new strip: whole rows when they fit in the time
    next = {0, done.y + done.height, 0, 0};
    if (next.y >= passHeight) return false;
    const int rows = roundDown4(target / passWidth);
    if (rows >= kStripRows) {
      next.width = passWidth;
      next.height = rows;
    } else {
      next.height = kStripRows;
      next.width = std::max(4, roundDown4(target / kStripRows));
    }
  }
  next.width = std::min(next.width, passWidth - next.x);
  next.height = std::min(next.height, passHeight - next.y);
  return true;
}

PassTimer::PassTimer()
    : queries_(content::kPassCount),
      times_(content::kPassCount),
      history_(content::kPassCount),
      sets_(kSnapshotSets),
      snapshots_(content::kMaxAttachments, 0) {
  for (SnapshotSet& set : sets_) set.textures.assign(content::kMaxAttachments, 0);
  platform::glEntry<PFNGLGENQUERIESPROC>("glGenQueries")(content::kPassCount, queries_.data());
}

void PassTimer::useSnapshotSet(int set) {
  if (set == set_ || set < 0 || set >= kSnapshotSets) return;
  sets_[static_cast<size_t>(set_)] = {snapshots_, snapshotWidth_, snapshotHeight_};
  set_ = set;
  const SnapshotSet& next = sets_[static_cast<size_t>(set)];
  snapshots_ = next.textures;
  snapshotWidth_ = next.width;
  snapshotHeight_ = next.height;
  snapshotTaken_ = -1;
  snapshotCount_ = 0;
}

void PassTimer::reset() {
  for (auto& h : history_) h.clear();
  for (auto& t : times_) t = PassTime{};
  totalMs_ = 0.0;
  slowest_ = -1;
}

void PassTimer::record(int passId, double ms) {
  std::vector<double>& h = history_[static_cast<size_t>(passId)];
  h.push_back(ms);
  if (h.size() > kHistory) h.erase(h.begin());
  double sum = 0.0;
  for (double v : h) sum += v;
  PassTime& t = times_[static_cast<size_t>(passId)];
  t.lastMs = ms;
  t.samples = static_cast<int>(h.size());
  t.averageMs = sum / static_cast<double>(h.size());
}

void PassTimer::takeSnapshot(const content::ContentTables& tables, int passId, int width,
                             int height) {
  const content::PassDesc& pass = tables.passes[passId];
  if (pass.target < 1) return;
  const content::TargetDesc& target = tables.targets[pass.target - 1];
  const content::TargetSize size = content::passSize(tables, passId, width, height);
  if (size.width <= 0 || size.height <= 0) return;
  if (size.width != snapshotWidth_ || size.height != snapshotHeight_) {
    for (unsigned& texture : snapshots_) {
      if (texture != 0) glDeleteTextures(1, &texture);
      texture = 0;
    }
    snapshotWidth_ = size.width;
    snapshotHeight_ = size.height;
  }
  for (int k = 0; k < target.attachmentCount; ++k) {
    unsigned& copy = snapshots_[static_cast<size_t>(k)];
    if (copy == 0) {
      // Made by name so that no binding of the frame changes.
      platform::glEntry<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &copy);
      platform::glEntry<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(copy, 1, GL_RGBA32F, size.width,
                                                                    size.height);
      platform::glEntry<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(copy, GL_TEXTURE_MIN_FILTER,
                                                                      GL_NEAREST);
      platform::glEntry<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(copy, GL_TEXTURE_MAG_FILTER,
                                                                      GL_NEAREST);
    }
    render::copyAttachment(tables, pass.target, k, copy, width, height);
  }
  snapshotTaken_ = passId;
  snapshotCount_ = target.attachmentCount;
}

// Non-finite pixels of every attachment the pass's program writes, read
// once the pass is complete (a readback holds no rasteriser work).
void PassTimer::countPass(const content::ContentTables& tables, const render::PassView& pass,
                          int width, int height) {
  const long texels = static_cast<long>(pass.width) * pass.height;
  if (pass.target < 1 || texels <= 0) return;
  const int attachments = tables.targets[pass.target - 1].attachmentCount;
  const unsigned written = check::writtenAttachments(render::programObject(pass.program), attachments);
  long bad = 0;
  for (int k = 0; k < attachments; ++k) {
    if (!(written & (1u << k))) continue;
    render::readBack(tables, pass.target, k, width, height, countPixels_);
    bad += check::countNonFinite(countPixels_.data(), texels,
                                 content::textureOf(tables, pass.target, k));
  }
  if (bad > 0) countInto_->push_back({pass.passId, bad});
}

namespace {

// Around each pass: a timer query, or glFinish and the wall clock.
struct Timing {
  PassTimer* timer;
  const content::ContentTables* tables;
  int width, height, snapshotPass;
  bool wallClock;
  const std::vector<unsigned>* queries;
  std::vector<int> drawn;
  std::vector<double> wall;
  std::chrono::steady_clock::time_point start;
  const std::atomic<unsigned long>* latest = nullptr;
  unsigned long mine = 0;
  bool givenUp = false;
  const std::atomic<bool>* yieldTo = nullptr;
  bool banded = false;  // this pass, drawn band by band

  bool superseded() const { return latest && latest->load() != mine; }
};

// Waits, between two bands, while the interface draws. llvmpipe rasterises
// the work of every context of the process in one queue, in order: each band
// is finished before the next is queued, so that the interface's own drawing
// waits for one band at most, never for a whole slow pass.
void letInterfaceDraw(const std::atomic<bool>* interfaceDrawing) {
  if (!interfaceDrawing) return;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (interfaceDrawing->load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

void PassTimer::aroundPass(void* context, const render::PassView& pass, bool after) {
  auto& timing = *static_cast<Timing*>(context);
  using Clock = std::chrono::steady_clock;
  if (timing.givenUp) return;
  if (!after && timing.superseded()) {
    // A newer request came: the passes left draw nothing.
    timing.givenUp = true;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    return;
  }
  if (!after) {
    if (timing.wallClock) {
      glFinish();
      timing.start = Clock::now();
    } else {
      platform::glEntry<PFNGLBEGINQUERYPROC>("glBeginQuery")(
          GL_TIME_ELAPSED, (*timing.queries)[static_cast<size_t>(pass.passId)]);
    }
    const Band first = firstBand(pass.width, pass.height);
    timing.banded = timing.yieldTo && (first.width < pass.width || first.height < pass.height);
    if (timing.banded) {
      // The pass's own draw covers the first band; the others follow.
      glEnable(GL_SCISSOR_TEST);
      glScissor(first.x, first.y, first.width, first.height);
    }
    return;
  }
  if (timing.banded) {
    // Everything the pass bound is still bound: the same draw, band by band,
    // each finished before the next so that a newer request or the
    // interface can come in between.
    Band band = firstBand(pass.width, pass.height);
    auto bandStart = Clock::now();
    for (;;) {
      glFinish();
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - bandStart).count();
      letInterfaceDraw(timing.yieldTo);
      if (!nextBand(band, ms, pass.width, pass.height, band)) break;
      if (timing.superseded()) {
        timing.givenUp = true;
        glScissor(0, 0, 0, 0);
        break;
      }
      bandStart = Clock::now();
      glScissor(band.x, band.y, band.width, band.height);
      glRecti(-1, -1, 1, 1);
    }
    if (!timing.givenUp) glDisable(GL_SCISSOR_TEST);
    glFinish();
    letInterfaceDraw(timing.yieldTo);
  }
  if (timing.wallClock) {
    glFinish();
    timing.wall.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - timing.start).count());
  } else {
    platform::glEntry<PFNGLENDQUERYPROC>("glEndQuery")(GL_TIME_ELAPSED);
  }
  timing.drawn.push_back(pass.passId);
  if (timing.givenUp) return;
  if (pass.passId == timing.snapshotPass)
    timing.timer->takeSnapshot(*timing.tables, pass.passId, timing.width, timing.height);
  if (timing.timer->countInto_)
    timing.timer->countPass(*timing.tables, pass, timing.width, timing.height);
}

render::FrameState PassTimer::drawFrame(const content::ContentTables& tables, int width, int height,
                                        float t, int snapshotPass) {
  return drawFrame(tables, width, height, t, snapshotPass, nullptr, 0);
}

render::FrameState PassTimer::drawFrame(const content::ContentTables& tables, int width, int height,
                                        float t, int snapshotPass,
                                        const std::atomic<unsigned long>* latest,
                                        unsigned long mine) {
  snapshotTaken_ = -1;
  if (countInto_) countInto_->clear();
  Timing timing{this, &tables, width, height, snapshotPass, wallClock_, &queries_, {}, {}, {}};
  timing.latest = latest;
  timing.mine = mine;
  timing.yieldTo = yieldTo_;
  const render::FrameState frame =
      render::drawFrame({.seconds = t,
                         .beats = t,
                         .tables = &tables,
                         .clientWidth = width,
                         .clientHeight = height,
                         .observer = {&PassTimer::aroundPass, &timing}});
  completed_ = !timing.givenUp;
  if (timing.givenUp) {
    glDisable(GL_SCISSOR_TEST);
    if (!wallClock_) {
      // The queries begun must still be ended and read before their reuse.
      for (int passId : timing.drawn) {
        GLuint64 ns = 0;
        platform::glEntry<PFNGLGETQUERYOBJECTUI64VPROC>("glGetQueryObjectui64v")(
            queries_[static_cast<size_t>(passId)], GL_QUERY_RESULT, &ns);
      }
    }
    snapshotTaken_ = -1;
    return frame;
  }
  if (frame.shot < 0) return frame;
  const std::vector<int>& drawn = timing.drawn;
  const std::vector<double>& wall = timing.wall;
  // A target filled at load keeps its content: show it as it is.
  if (snapshotPass >= 0 && content::isGeneratedAtLoad(tables, snapshotPass))
    takeSnapshot(tables, snapshotPass, width, height);
  totalMs_ = 0.0;
  slowest_ = -1;
  double slowestMs = -1.0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const int passId = drawn[i];
    double ms = 0.0;
    if (wallClock_) {
      ms = wall[i];
    } else {
      GLuint64 ns = 0;
      // Waits for the frame; the studio shows it right after anyway.
      platform::glEntry<PFNGLGETQUERYOBJECTUI64VPROC>("glGetQueryObjectui64v")(
          queries_[static_cast<size_t>(passId)], GL_QUERY_RESULT, &ns);
      ms = static_cast<double>(ns) / 1e6;
    }
    record(passId, ms);
    const double average = times_[static_cast<size_t>(passId)].averageMs;
    totalMs_ += average;
    if (average > slowestMs) {
      slowestMs = average;
      slowest_ = passId;
    }
  }
  return frame;
}

}  // namespace studio
