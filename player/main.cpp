#include <cstdio>

#include "log.h"
#include "platform.h"
#include "startup.h"

namespace {

// What the platform and the renderer report reaches the user in the player's
// own form.
void writeAsPlayer(void*, platform::LogLevel, const char* message) {
  std::fprintf(stderr, "player: %s\n", message);
  std::fflush(stderr);
}

}  // namespace

int main() {
  platform::init({platform::VideoDriver::Desktop, true});
  platform::setLogSink({&writeAsPlayer, nullptr});
  const int code = player::playerMain();
  // Every way out closes the music and the window and gives the display its
  // mode back.
  platform::shutdown();
  // Ended by Ctrl-C or SIGTERM, whatever stage it reached: the shell's
  // convention.
  if (const int signal = platform::quitSignal()) return 128 + signal;
  return code;
}
