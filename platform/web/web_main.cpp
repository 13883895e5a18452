// The player in a browser page. Without parameters the page plays the demo:
// start screen, loading bar, music and picture, and back to the start screen
// when it ends or on Escape. With ?at=SECONDS&size=WxH it draws that one
// frame into a canvas of that size and sets the page title to "done" (or to
// the sentence that says why not): the page's interface for automation.
#include <emscripten.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log.h"
#include "platform.h"
#include "runtime.h"
#include "startup.h"
#include "texture_cache.h"
#include "web_backend.h"

// Copies the query parameter name into out (size bytes); 0 when absent.
EM_JS(int, webQuery, (const char* name, char* out, int size), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  if (value === null) return 0;
  stringToUTF8(value, out, size);
  return 1;
});

EM_JS(void, webSay, (int level, const char* message), {
  const text = UTF8ToString(message);
  if (level >= 2) console.error(text);
  else if (level === 1) console.warn(text);
  else console.log(text);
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

// A whole, finite number of seconds such as 12 or 127.9.
bool parseTime(const char* text, float& seconds) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (*end || errno || !std::isfinite(value)) return false;
  seconds = static_cast<float>(value);
  return true;
}

bool parseSize(const char* text, int& width, int& height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  if (w < 1 || h < 1 || w > web::kMaxFrameSide || h > web::kMaxFrameSide) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

int drawOneFrame(const char* at) {
  float seconds = 0.0f;
  char size[64] = "";
  int width = 0, height = 0;
  if (!parseTime(at, seconds)) {
    platform::showFatalError("The address gives at= no time in seconds.");
    return 2;
  }
  if (!webQuery("size", size, sizeof size) || !parseSize(size, width, height)) {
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
  if (!render::drawFrame(width, height, seconds)) {
    platform::showFatalError("The demo ends at 128 seconds: there is no frame at that time.");
    return 2;
  }
  webFrameDone();
  return 0;
}

}  // namespace

int main() {
  platform::setLogSink({&writeToConsole, nullptr});
  platform::init({platform::VideoDriver::Desktop, false});
  char at[64] = "";
  if (webQuery("at", at, sizeof at)) return drawOneFrame(at);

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
