// The player in a browser page, the browser's peer of main.cpp. Without
// parameters the page plays the demo: start screen, loading bar, music and
// picture, and back to the start screen when it ends or on Escape. The
// addresses for automation are answered by tools/web_automation.
#include <string>

#include "log.h"
#include "platform.h"
#include "runtime.h"
#include "startup.h"
#include "texture_cache.h"
#include "web_automation.h"
#include "web_page.h"

namespace {

void writeToConsole(void*, platform::LogLevel level, const char* message) {
  web::say(static_cast<int>(level), (std::string("demo: ") + message).c_str());
}

void reportStep(int step) {
  web::say(0, ("loading step " + std::to_string(step) + " of 25").c_str());
}

}  // namespace

int main() {
  platform::setLogSink({&writeToConsole, nullptr});
  platform::init({platform::VideoDriver::Desktop, false});
  int code = 0;
  if (web::runAutomation(code)) return code;

  player::setTextureCacheUse(false);
  player::setLoadingStepObserver(&reportStep);
  for (;;) {
    code = player::playerMain();
    platform::shutdown();
    // A failure keeps its sentence on the page; an ending (the music, the
    // timeline, Escape) shows the start screen again.
    if (code != 0) return code;
    web::say(0, "the demo ended");
  }
}
