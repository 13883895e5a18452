#pragma once

#include <cstdint>

#include "platform.h"

namespace player {

// Everything the start-up sequence and the main loop call on, in one place so
// that the sequence can run against a recording stand-in. PlatformHost
// (platform_host.h) is the real one.
class Host {
 public:
  virtual ~Host() = default;

  // Platform (platform.h).
  virtual bool musicOpen(const char* path, const char** error) = 0;
  virtual platform::DialogResult runSetupDialog(const char* const* items, int itemCount,
                                                platform::DialogAnswer& answer) = 0;
  virtual platform::Size screenSize() = 0;
  virtual bool changeDisplayMode(int width, int height) = 0;
  virtual bool createWindow(const char* title, int width, int height, bool fullscreen,
                            const char** error) = 0;
  virtual void hideCursor() = 0;
  virtual bool createGlContext(const char** error) = 0;
  virtual platform::Size clientSize() = 0;
  virtual uint32_t ticks() = 0;
  virtual void musicPlay(const char** warning) = 0;
  virtual double musicPosition() = 0;
  virtual bool pollEvent() = 0;
  virtual void swapBuffers() = 0;
  virtual bool escapePressed() = 0;
  virtual bool quitRequested() = 0;
  virtual void showFatalError(const char* message) = 0;

  // Loading bar program: compile, and one frame (drawn and presented).
  virtual void compileLoadingBar() = 0;
  virtual void drawLoadingBar(float progress, float brightness, float width, float height) = 0;

  // GPU resources and frames.
  virtual void createPrograms(void (*afterEachProgram)()) = 0;
  virtual void createRenderTargets(int width, int height) = 0;
  virtual void prepareStaticTargets(int width, int height) = 0;
  virtual bool renderFrame(int width, int height, float seconds, float beats) = 0;
};

}  // namespace player
