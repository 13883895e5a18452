#include "platform.h"
#include "sdl_backend.h"

// Interim desktop backend: SDL picks the video driver; no dialog yet.
namespace platform {

const char* sdl::requiredVideoDriver() { return nullptr; }

DialogResult runSetupDialog(const char* const*, int, DialogAnswer&) { return DialogResult::Failed; }

Size screenSize() { return Size{1920, 1080}; }

bool changeDisplayMode(int, int) { return false; }

}  // namespace platform
