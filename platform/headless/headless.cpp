#include "platform.h"
#include "sdl_backend.h"

// Headless: SDL's offscreen video driver (an EGL pbuffer), so no X server is
// needed; framebuffer 0 is the pbuffer. There is no dialog and no display mode.
namespace platform {

const char* sdl::requiredVideoDriver() { return "offscreen"; }

DialogResult runSetupDialog(const char* const*, int, DialogAnswer&) { return DialogResult::Failed; }

Size screenSize() { return Size{1920, 1080}; }

bool changeDisplayMode(int, int) { return false; }

}  // namespace platform
