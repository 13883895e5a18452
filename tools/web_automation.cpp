#include "web_automation.h"

#include <algorithm>
#include <cstdio>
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

// The canvas of the address's size=WxH with the demo loaded into it, as
// automation asks for it; 0, or the exit code after the page said why not.
int loadAtAskedSize(int& width, int& height) {
  char size[64] = "";
  if (!web::queryParameter("size", size, sizeof size) || !web::parseSize(size, width, height)) {
    platform::showFatalError("The address needs size=WxH, for example size=640x360.");
    return 2;
  }
  const char* error = nullptr;
  if (!platform::createWindow(player::kWindowTitle, width, height, false, &error) ||
      !platform::createGlContext(&error)) {
    platform::showFatalError(error);
    return 1;
  }
  render::setTextureCacheEnabled(false);
  render::loadDemo(width, height);
  return 0;
}

int drawOneFrame(const char* at) {
  float seconds = 0.0f;
  if (!web::parseTime(at, seconds)) {
    platform::showFatalError("The address gives at= no time in seconds.");
    return 2;
  }
  int width = 0, height = 0;
  if (const int code = loadAtAskedSize(width, height)) return code;
  if (!render::drawFrame(width, height, seconds)) {
    platform::showFatalError("The demo ends at 128 seconds: there is no frame at that time.");
    return 2;
  }
  web::announce("done");
  return 0;
}

// ?bench=1&size=WxH: the frames at the benchmark's times (early, middle and
// late in every shot, after one untimed round that compiles what the driver
// compiles at first use). Per frame: the wall time until the GPU is done, and
// the page's own share, the time the draw calls take to issue (the median).
int benchmark() {
  int width = 0, height = 0;
  if (const int code = loadAtAskedSize(width, height)) return code;
  const content::ContentTables& tables = content::shippedContent();
  std::vector<float> times;
  for (int s = 0; s < tables.shotCount; ++s)
    for (float f : {0.1f, 0.5f, 0.9f})
      times.push_back(tables.shots[s].start + f * (tables.shots[s].end - tables.shots[s].start));
  for (float t : times) {
    render::drawFrame(width, height, t);
    web::waitForGpu();
  }
  double frameMs = 0.0;
  std::vector<double> pageMs;
  for (float t : times) {
    const double start = web::nowMs();
    render::drawFrame(width, height, t);
    const double issued = web::nowMs();
    web::waitForGpu();
    frameMs += web::nowMs() - start;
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
  web::announce(line);
  return 0;
}

}  // namespace

bool runAutomation(int& exitCode) {
  char value[64] = "";
  if (queryParameter("at", value, sizeof value)) {
    exitCode = drawOneFrame(value);
    return true;
  }
  if (queryParameter("bench", value, sizeof value)) {
    exitCode = benchmark();
    return true;
  }
  return false;
}

}  // namespace web
