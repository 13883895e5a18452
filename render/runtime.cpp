#include "runtime.h"

#include "gpu_resources.h"
#include "platform.h"
#include "texture_cache.h"

namespace render {

namespace {

bool report(const LoadProgress& progress, LoadStage stage) {
  return !progress.step || progress.step(progress.context, stage);
}

bool afterProgram(void* context) {
  return report(*static_cast<const LoadProgress*>(context), LoadStage::ProgramBuilt);
}

}  // namespace

bool loadDemo(int clientWidth, int clientHeight, LoadProgress progress) {
  return loadDemo(content::shippedContent(), clientWidth, clientHeight, progress);
}

bool loadDemo(const content::ContentTables& tables, int clientWidth, int clientHeight,
              LoadProgress progress) {
  if (!gpu::createPrograms(tables, {&afterProgram, &progress})) return false;
  gpu::createRenderTargets(tables, clientWidth, clientHeight);
  {
    const TextureCacheUse cached;  // the load-time textures from, or into, the cache
    gpu::prepareStaticTargets(tables, clientWidth, clientHeight);
  }
  if (!report(progress, LoadStage::TargetsReady)) return false;
  renderFrame(tables, clientWidth, clientHeight, 0.0f, 0.0f);
  return report(progress, LoadStage::WarmedUp);
}

bool startOffscreen(int width, int height, const char* label, std::string& error,
                    LoadProgress progress) {
  const char* reason = nullptr;
  if (!platform::createWindow(label, width, height, false, &reason) ||
      !platform::createGlContext(&reason)) {
    error = std::string("cannot set up OpenGL: ") + (reason ? reason : "unknown reason");
    return false;
  }
  const platform::Size size = platform::clientSize();
  if (size.width != width || size.height != height) {
    error = "the offscreen framebuffer is " + std::to_string(size.width) + "x" +
            std::to_string(size.height) + ", not the size asked for";
    return false;
  }
  if (!loadDemo(width, height, progress)) {
    error = "loading was stopped";
    return false;
  }
  return true;
}

bool drawFrame(int clientWidth, int clientHeight, float t) {
  return renderFrame(clientWidth, clientHeight, t, t);
}

bool drawPassesUpTo(int clientWidth, int clientHeight, float t, int lastPass) {
  const content::ContentTables& tables = content::shippedContent();
  const FrameState frame = beginFrame(tables, clientWidth, clientHeight, t, t);
  if (frame.shot < 0) return false;
  bool reached = false;
  forEachDrawnPass(tables, frame.shot, [&](int passId) {
    if (reached) return;
    drawPass(tables, passId, frame.inputs);
    reached = passId == lastPass;
  });
  return reached;
}

}  // namespace render
