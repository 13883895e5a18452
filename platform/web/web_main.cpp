// The player in a browser page. Without parameters the page plays the demo:
// start screen, loading bar, music and picture, and back to the start screen
// when it ends or on Escape. With ?at=SECONDS&size=WxH it draws that one
// frame into a canvas of that size and sets the page title to "done" (or to
// the sentence that says why not): the page's interface for automation.
// With ?bench=1&size=WxH it times frames (scripts/bench-web.sh).
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "content_tables.h"
#include "log.h"
#include "platform.h"
#include "runtime.h"
#include "startup.h"
#include "texture_cache.h"
#include "web_backend.h"
#include "web_query.h"

// Copies the query parameter name into out (size bytes); 0 when absent. A
// value too long for out is copied as "": cut short, "12.5&junk..." could
// read as another, valid value.
EM_JS(int, webQuery, (const char* name, char* out, int size), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  if (value === null) return 0;
  stringToUTF8(lengthBytesUTF8(value) < size ? value : "", out, size);
  return 1;
});

EM_JS(void, webSay, (int level, const char* message), {
  const text = UTF8ToString(message);
  if (level >= 2) console.error(text);
  else if (level === 1) console.warn(text);
  else console.log(text);
});

// A one-pixel read: waits until the GPU has finished what was drawn.
EM_JS(void, webWaitForGpu, (), {
  const gl = document.getElementById("canvas").getContext("webgl2");
  const pixel = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
});

EM_JS(void, webBenchDone, (const char* line), {
  const text = UTF8ToString(line);
  document.title = text;
  console.log(text);
});

EM_JS(void, webFrameDone, (), {
  document.title = "done";
  console.log("frame done");
});

namespace {

void writeToConsole(void*, platform::LogLevel level, const char* message) {
  webSay(static_cast<int>(level), (std::string("demo: ") + message).c_str());
}

void reportStep(int step) {
  webSay(0, ("loading step " + std::to_string(step) + " of 25").c_str());
}

// The canvas of the address's size=WxH with the demo loaded into it, as
// automation asks for it; 0, or the exit code after the page said why not.
int loadAtAskedSize(int& width, int& height) {
  char size[64] = "";
  if (!webQuery("size", size, sizeof size) || !web::parseSize(size, width, height)) {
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
  webFrameDone();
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
    webWaitForGpu();
  }
  double frameMs = 0.0;
  std::vector<double> pageMs;
  for (float t : times) {
    const double start = emscripten_get_now();
    render::drawFrame(width, height, t);
    const double issued = emscripten_get_now();
    webWaitForGpu();
    frameMs += emscripten_get_now() - start;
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
  webBenchDone(line);
  return 0;
}

}  // namespace

int main() {
  platform::setLogSink({&writeToConsole, nullptr});
  platform::init({platform::VideoDriver::Desktop, false});
  char at[64] = "";
  if (webQuery("at", at, sizeof at)) return drawOneFrame(at);
  if (webQuery("bench", at, sizeof at)) return benchmark();

  render::setTextureCacheEnabled(false);
  player::setLoadingStepObserver(&reportStep);
  for (;;) {
    const int code = player::playerMain();
    platform::shutdown();
    // A failure keeps its sentence on the page; an ending (the music, the
    // timeline, Escape) shows the start screen again.
    if (code != 0) return code;
    webSay(0, "the demo ended");
  }
}
