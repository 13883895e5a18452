/*
 * Implements Host by forwarding each call unchanged to a free function: platform calls go to the
 * linked backend, the loading bar to its GL code, resources to gpu and frames to render. Nothing
 * is kept here, so callers must make the calls in the order the forwarded functions need, such as
 * a window before the GL context.
 */
#include "platform_host.h"

#include "frame_renderer.h"
#include "gpu_resources.h"
#include "loading_bar_gl.h"
#include "platform.h"

namespace player {

bool PlatformHost::musicOpen(const char* path, const char** error) {
  return platform::musicOpen(path, error);
}
platform::DialogResult PlatformHost::runSetupDialog(const char* const* items, int itemCount,
                                                    platform::DialogAnswer& answer) {
  return platform::runSetupDialog(items, itemCount, answer);
}
platform::Size PlatformHost::screenSize() { return platform::screenSize(); }
bool PlatformHost::changeDisplayMode(int width, int height) {
  return platform::changeDisplayMode(width, height);
}
bool PlatformHost::createWindow(const char* title, int width, int height, bool fullscreen,
                                const char** error) {
  return platform::createWindow(title, width, height, fullscreen, error);
}
void PlatformHost::hideCursor() { platform::hideCursor(); }
bool PlatformHost::createGlContext(const char** error) { return platform::createGlContext(error); }
platform::Size PlatformHost::clientSize() { return platform::clientSize(); }
uint32_t PlatformHost::ticks() { return platform::ticks(); }
void PlatformHost::musicPlay(const char** warning) { platform::musicPlay(warning); }
double PlatformHost::musicPosition() { return platform::musicPosition(); }
bool PlatformHost::pollEvent() { return platform::pollEvent(); }
// drawLoadingBar already presents its own frame, so callers swap here only after renderFrame.
void PlatformHost::swapBuffers() { platform::swapBuffers(); }
bool PlatformHost::escapePressed() { return platform::escapePressed(); }
bool PlatformHost::quitRequested() { return platform::quitRequested(); }
void PlatformHost::showFatalError(const char* message) { platform::showFatalError(message); }
// Issues GL calls, so it needs the current context that createGlContext makes.
void PlatformHost::compileLoadingBar() { compileLoadingBarProgram(); }
void PlatformHost::drawLoadingBar(float progress, float brightness, float width, float height) {
  drawLoadingBarFrame(progress, brightness, width, height);
}
// The callback is passed through unchanged; gpu::createPrograms decides when it runs.
void PlatformHost::createPrograms(void (*afterEachProgram)()) {
  gpu::createPrograms(afterEachProgram);
}
void PlatformHost::createRenderTargets(int width, int height) {
  gpu::createRenderTargets(width, height);
}
void PlatformHost::prepareStaticTargets(int width, int height) {
  gpu::prepareStaticTargets(width, height);
}
bool PlatformHost::renderFrame(int width, int height, float seconds, float beats) {
  return render::renderFrame(width, height, seconds, beats);
}

}  // namespace player
