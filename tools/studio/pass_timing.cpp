#include "pass_timing.h"

#include <chrono>

#include "gl.h"
#include "gpu_resources.h"

namespace studio {

PassTimer::PassTimer()
    : queries_(content::kPassCount),
      times_(content::kPassCount),
      history_(content::kPassCount),
      snapshots_(content::kMaxAttachments, 0) {
  gpu::glEntry<PFNGLGENQUERIESPROC>("glGenQueries")(content::kPassCount, queries_.data());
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
  const gpu::TargetSize size = render::passSize(tables, passId, width, height);
  if (size.width <= 0 || size.height <= 0) return;
  if (size.width != snapshotWidth_ || size.height != snapshotHeight_) {
    for (unsigned& texture : snapshots_) {
      if (texture != 0) glDeleteTextures(1, &texture);
      texture = 0;
    }
    snapshotWidth_ = size.width;
    snapshotHeight_ = size.height;
  }
  int first = 0;
  for (int r = 0; r < pass.target - 1; ++r) first += tables.targets[r].attachmentCount;
  const gpu::GpuResources& res = gpu::resources();
  for (int k = 0; k < target.attachmentCount; ++k) {
    unsigned& copy = snapshots_[static_cast<size_t>(k)];
    if (copy == 0) {
      // Made by name so that no binding of the frame changes.
      gpu::glEntry<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &copy);
      gpu::glEntry<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(copy, 1, GL_RGBA32F, size.width,
                                                                    size.height);
      gpu::glEntry<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(copy, GL_TEXTURE_MIN_FILTER,
                                                                      GL_NEAREST);
      gpu::glEntry<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(copy, GL_TEXTURE_MAG_FILTER,
                                                                      GL_NEAREST);
    }
    gpu::glEntry<PFNGLCOPYIMAGESUBDATAPROC>("glCopyImageSubData")(
        res.textures[first + k], GL_TEXTURE_2D, 0, 0, 0, 0, copy, GL_TEXTURE_2D, 0, 0, 0, 0,
        size.width, size.height, 1);
  }
  snapshotTaken_ = passId;
  snapshotCount_ = target.attachmentCount;
}

render::FrameState PassTimer::drawFrame(const content::ContentTables& tables, int width, int height,
                                        float t, int snapshotPass) {
  snapshotTaken_ = -1;
  const render::FrameState frame = render::beginFrame(tables, width, height, t, t);
  if (frame.shot < 0) return frame;
  std::vector<int> drawn;
  using Clock = std::chrono::steady_clock;
  std::vector<double> wall;
  render::forEachDrawnPass(tables, frame.shot, [&](int passId) {
    const GLuint query = queries_[static_cast<size_t>(passId)];
    if (wallClock_) {
      glFinish();
      const Clock::time_point start = Clock::now();
      render::drawPass(tables, passId, frame.inputs);
      glFinish();
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      gpu::glEntry<PFNGLBEGINQUERYPROC>("glBeginQuery")(GL_TIME_ELAPSED, query);
      render::drawPass(tables, passId, frame.inputs);
      gpu::glEntry<PFNGLENDQUERYPROC>("glEndQuery")(GL_TIME_ELAPSED);
    }
    drawn.push_back(passId);
    if (passId == snapshotPass) takeSnapshot(tables, passId, width, height);
  });
  // A target filled at load keeps its content: show it as it is.
  if (snapshotPass >= 0 && render::isGeneratedAtLoad(tables, snapshotPass))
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
      gpu::glEntry<PFNGLGETQUERYOBJECTUI64VPROC>("glGetQueryObjectui64v")(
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
