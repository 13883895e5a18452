/*
 * Declares the concrete Host, which is final and overrides every pure virtual of Host with a
 * one-line forward. The start-up sequence can therefore run on this or on a recording Host through
 * the same interface.
 */
#pragma once

#include "host.h"

namespace player {

// The real host: the linked platform backend, the GPU resources and the frame
// renderer.
class PlatformHost final : public Host {
 public:
  // Holds no fields, so every instance drives the same process-wide window, context and music.
  bool musicOpen(const char* path, const char** error) override;
  platform::DialogResult runSetupDialog(const char* const* items, int itemCount,
                                        platform::DialogAnswer& answer) override;
  platform::Size screenSize() override;
  bool changeDisplayMode(int width, int height) override;
  bool createWindow(const char* title, int width, int height, bool fullscreen,
                    const char** error) override;
  void hideCursor() override;
  // Needs a successful createWindow first; the Win32 backend fails with "no window" otherwise.
  bool createGlContext(const char** error) override;
  platform::Size clientSize() override;
  uint32_t ticks() override;
  void musicPlay(const char** warning) override;
  double musicPosition() override;
  bool pollEvent() override;
  void swapBuffers() override;
  bool escapePressed() override;
  bool quitRequested() override;
  void showFatalError(const char* message) override;
  void compileLoadingBar() override;
  void drawLoadingBar(float progress, float brightness, float width, float height) override;
  void createPrograms(void (*afterEachProgram)()) override;
  void createRenderTargets(int width, int height) override;
  void prepareStaticTargets(int width, int height) override;
  bool renderFrame(int width, int height, float seconds, float beats) override;
};

}  // namespace player
