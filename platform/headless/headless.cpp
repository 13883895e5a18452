#include "platform.h"

// Headless: for programs that show nothing on the desktop (with
// VideoDriver::Offscreen, framebuffer 0 is an EGL pbuffer and no X server is
// needed). There is no dialog and no display mode.
namespace platform {

DialogResult runSetupDialog(const char* const*, int, DialogAnswer&) { return DialogResult::Failed; }

Size screenSize() { return Size{1920, 1080}; }

bool changeDisplayMode(int, int) { return false; }

}  // namespace platform
