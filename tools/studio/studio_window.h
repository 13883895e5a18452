#pragma once

#include <string>

struct SDL_Window;

// The studio's resizable window with its OpenGL context and Dear ImGui.
//
// The studio links the headless platform backend (OpenGL entry points, the
// music decoder) but opens this window through SDL itself, with SDL's own
// choice of video driver: under X it is a real window, and with
// SDL_VIDEODRIVER=offscreen it runs without a display (the tests). This file
// is the only place that does so; once the platform lets a program choose its
// video driver, the window can come from there.
namespace studio {

class StudioWindow {
 public:
  ~StudioWindow();

  // Opens the window with a 4.5 compatibility context, made current, and
  // Dear ImGui on it; false with a one-line reason.
  bool open(int width, int height, std::string& error);

  // Handles the pending events. Calls onKey for each key pressed outside a
  // text field; true when the window was asked to close (or SIGINT/SIGTERM).
  template <typename OnKey>
  bool pollEvents(OnKey&& onKey) {
    bool quit = false;
    int key = 0;
    while (nextEvent(quit, key))
      if (key != 0) onKey(key);
    return quit;
  }

  // The modifier keys (SDL_Keymod) held when the key being handled in
  // pollEvents' onKey was pressed: the state now may already be past it.
  int keyModifiers() const { return keyModifiers_; }

  // Seconds since the last input event (key, mouse, window), or since opening.
  double secondsSinceInput() const;

  // Sleeps until an event arrives or timeoutMs have passed (nothing else to
  // do: the picture and the interface stand still).
  void waitForEvents(int timeoutMs);

  // Starts an interface frame; the panels are drawn between this and present().
  void beginFrame();
  // Draws the interface over a dark background into the window; before the
  // swap, saves the window as a PNG file when screenshot is not empty; false
  // when that failed (said on standard error).
  bool present(const std::string& screenshot);
  // Where the last present() spent its time, in milliseconds.
  struct PresentTimes {
    double draw = 0.0, swap = 0.0, finish = 0.0;
  };
  const PresentTimes& lastPresent() const { return presentTimes_; }

  // A second OpenGL context that shares its objects (textures, programs)
  // with the window's, on a small hidden window of its own, for the thread
  // that draws the demo: it makes it current there with makeRenderCurrent().
  // The window's context stays current on this thread. False with a reason.
  bool createRenderContext(std::string& error);
  bool makeRenderCurrent();
  void releaseRenderContext();  // on the render thread, before it ends
  // From any thread: wakes waitForEvents (a finished frame is there).
  static void wake();

  // Shuts Dear ImGui, the context and SDL down. leaveAudio: the sound device
  // stopped answering, and closing SDL's audio would wait for it forever.
  void close(bool leaveAudio);

 private:
  // One event; false when none was pending.
  bool nextEvent(bool& quit, int& key);

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  SDL_Window* renderWindow_ = nullptr;
  void* renderContext_ = nullptr;
  bool imgui_ = false;
  bool sdlUp_ = false;
  bool closePopups_ = false;  // Escape came while a popup was open
  unsigned lastInput_ = 0;    // SDL ticks
  int keyModifiers_ = 0;
  PresentTimes presentTimes_;
};

// SIGINT and SIGTERM ask the studio to quit. While a shader compiles the
// studio cannot answer, so a signal then ends the process at once.
void installQuitSignals();
bool quitSignalled();
int quitSignalNumber();  // the first quit signal, 0 for none
// Marks the span of a compile (nesting is not supported).
void setCompiling(bool on);

// Saves the bound read framebuffer's w x h pixels as a PNG file, with one
// line on standard output or error.
bool saveFramebuffer(const std::string& path, unsigned framebuffer, int w, int h);
// The same for an RGBA8 texture of w x h.
bool saveTexture(const std::string& path, unsigned texture, int w, int h);

}  // namespace studio
