#include "web_automation.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "content_tables.h"
#include "platform.h"
#include "runtime.h"
#include "startup.h"
#include "texture_cache.h"
#include "web_page.h"
#include "web_query.h"

namespace web {
namespace {

// The address's value of name; null when it has none.
const char* query(const char* name, std::string& value) {
  return queryParameter(name, value) ? value.c_str() : nullptr;
}

// The canvas of width x height with the demo loaded into it; 0, or the exit
// code after the page said why not.
int loadAtSize(int width, int height) {
  const char* error = nullptr;
  if (!platform::createWindow(player::kWindowTitle, width, height, false, &error) ||
      !platform::createGlContext(&error)) {
    platform::showFatalError(error);
    return 1;
  }
  render::loadDemo(width, height, {.useTextureCache = false});
  return 0;
}

double timelineEnd() {
  const content::ContentTables& tables = content::shippedContent();
  return tables.shots[tables.shotCount - 1].end;
}

// Checked before anything is loaded, as the capture tool checks --at.
int drawOneFrame() {
  std::string at, size;
  FrameRequest request;
  const std::string wrong =
      checkFrameRequest(query("at", at), query("size", size), timelineEnd(), request);
  if (!wrong.empty()) {
    platform::showFatalError(wrong.c_str());
    return 2;
  }
  if (const int code = loadAtSize(request.width, request.height)) return code;
  if (render::drawFrame(render::FrameRequest::at(request.seconds)).shot < 0) {
    platform::showFatalError("The demo could not draw the frame.");
    return 1;
  }
  announce("done");
  return 0;
}

// ?bench=1&size=WxH: the frames at the benchmark's times (early, middle and
// late in every shot, after one untimed round that compiles what the driver
// compiles at first use). Per frame: the wall time until the GPU is done, and
// the page's own share, the time the draw calls take to issue (the median).
int benchmark() {
  int width = 0, height = 0;
  std::string size;
  const std::string wrong = checkCanvasSize(query("size", size), width, height);
  if (!wrong.empty()) {
    platform::showFatalError(wrong.c_str());
    return 2;
  }
  if (const int code = loadAtSize(width, height)) return code;
  const content::ContentTables& tables = content::shippedContent();
  std::vector<float> times;
  for (int s = 0; s < tables.shotCount; ++s)
    for (float t : content::sampleTimes(tables, s)) times.push_back(t);
  for (float t : times) {
    render::drawFrame(render::FrameRequest::at(t));
    waitForGpu();
  }
  double frameMs = 0.0;
  std::vector<double> pageMs;
  for (float t : times) {
    const double start = nowMs();
    render::drawFrame(render::FrameRequest::at(t));
    const double issued = nowMs();
    waitForGpu();
    frameMs += nowMs() - start;
    pageMs.push_back(issued - start);
  }
  // The page's share by its median and its least: on a shared machine the
  // issuing thread loses the processor to the GPU's threads now and then.
  std::sort(pageMs.begin(), pageMs.end());
  const double pageMedian = pageMs[pageMs.size() / 2];
  const double pageLeast = pageMs.front();
  const double n = static_cast<double>(times.size());
  char line[200];
  std::snprintf(line, sizeof line,
                "bench %dx%d frame_ms=%.2f page_ms=%.3f page_least_ms=%.3f frames=%d", width,
                height, frameMs / n, pageMedian, pageLeast, static_cast<int>(times.size()));
  announce(line);
  return 0;
}

}  // namespace

bool runAutomation(int& exitCode) {
  std::string value;
  if (queryParameter("at", value)) {
    exitCode = drawOneFrame();
    return true;
  }
  if (queryParameter("bench", value)) {
    exitCode = benchmark();
    return true;
  }
  return false;
}

}  // namespace web
