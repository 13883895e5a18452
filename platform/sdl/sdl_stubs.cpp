#include "platform.h"

// Interim: events, keyboard and music are not built yet.
namespace platform {

bool pollEvent() { return false; }
bool quitRequested() { return false; }
bool escapePressed() { return false; }

bool musicOpen(const char*, const char** error) {
  if (error) *error = "music playback is not built yet";
  return false;
}
void musicPlay(const char** warning) {
  if (warning) *warning = nullptr;
}
double musicPosition() { return 0.0; }

}  // namespace platform
