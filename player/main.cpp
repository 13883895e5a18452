#include <cstdio>
#include <string>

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

int main(int argc, char** argv) {
  // The player takes no options but these two; anything else is a mistake
  // worth saying before a window opens.
  if (argc > 1) {
    const std::string first = argv[1];
    if (argc == 2 && first == "--version") {
      std::printf("windmill-demo %s\n", DEMO_VERSION);
      return 0;
    }
    const bool help = argc == 2 && (first == "--help" || first == "-h");
    if (!help) {
      const bool known = first == "--version" || first == "--help" || first == "-h";
      std::fprintf(stderr, "player: unknown argument '%s'\n", known ? argv[2] : argv[1]);
    }
    std::fprintf(help ? stdout : stderr,
                 "usage: %s [--version]\n"
                 "Plays the demo in step with the music audio.mp3 from the current folder,\n"
                 "or the installed one when the folder has none. A dialog asks for the\n"
                 "screen size; Escape ends the demo.\n",
                 argv[0]);
    return help ? 0 : 2;
  }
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
