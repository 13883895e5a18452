#include <SDL.h>

#include <cstring>
#include <string>

#include "message_slot.h"
#include "platform.h"
#include "sdl_backend.h"

namespace platform {
namespace {

struct VideoState {
  bool videoUp = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  int fullscreenWidth = 0;
  int fullscreenHeight = 0;
  int escapeDowns = 0;
  bool quit = false;
};

VideoState video;


}  // namespace

bool sdl::ensureVideo(const char** error) {
  if (video.videoUp) return true;
  sdl::ensureInit();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = keepMessage(std::string("cannot open a display: ") + SDL_GetError());
    return false;
  }
  video.videoUp = true;
  // SDL's X11 driver put a handler of its own in place.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) sdl::watchDisplayConnection();
  return true;
}

void sdl::setFullscreenMode(int width, int height) {
  video.fullscreenWidth = width;
  video.fullscreenHeight = height;
}

bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error) {
  if (!sdl::ensureVideo(error)) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // No high-DPI drawable: on a scaled desktop it would be larger than the size
  // chosen, and every render target with it.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS;
  SDL_DisplayMode mode{};
  bool switchMode = false;
  if (fullscreen) {
    // SDL picks the fullscreen mode from the window size: ask for the mode
    // requested earlier, or the one in force.
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      width = desktop.w;
      height = desktop.h;
      mode = desktop;
    }
    if (video.fullscreenWidth > 0 && video.fullscreenHeight > 0) {
      width = mode.w = video.fullscreenWidth;
      height = mode.h = video.fullscreenHeight;
      switchMode = true;
    }
    flags |= SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN;
  }
  video.window = SDL_CreateWindow(title, 0, 0, width, height, flags);
  if (!video.window) {
    if (error) *error = keepMessage(std::string("cannot create the window: ") + SDL_GetError());
    return false;
  }
  if (fullscreen) {
    if (switchMode) SDL_SetWindowDisplayMode(video.window, &mode);
    SDL_ShowWindow(video.window);
  }
  return true;
}

bool createGlContext(const char** error) {
  video.context = SDL_GL_CreateContext(video.window);
  if (!video.context) {
    if (error)
      *error = keepMessage(std::string("no OpenGL 4.2 compatibility context: ") + SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(video.window, video.context);
  return true;
}

GlProc glProcAddress(const char* name) {
  return reinterpret_cast<GlProc>(SDL_GL_GetProcAddress(name));
}

Size clientSize() {
  Size size{0, 0};
  if (video.window) SDL_GL_GetDrawableSize(video.window, &size.width, &size.height);
  return size;
}

void swapBuffers() {
  if (video.window) SDL_GL_SwapWindow(video.window);
}

void hideCursor() { SDL_ShowCursor(SDL_DISABLE); }

uint32_t ticks() { return SDL_GetTicks(); }

bool pollEvent() {
  if (!video.videoUp) return false;
  SDL_Event event;
  if (!SDL_PollEvent(&event)) return false;
  switch (event.type) {
    case SDL_KEYDOWN:
      // A quick press and release can fall between two polls; count it here.
      if (event.key.keysym.sym == SDLK_ESCAPE) ++video.escapeDowns;
      return true;
    case SDL_QUIT:
      video.quit = true;
      return false;
    default:
      return true;
  }
}

// Printed on standard error already, where a terminal or a log sees it.
void showFatalError(const char*) {}

bool quitRequested() { return video.quit || sdl::quitSignalled(); }

bool escapePressed() {
  bool pressed = video.escapeDowns > 0;
  video.escapeDowns = 0;
  if (video.videoUp) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys && keys[SDL_SCANCODE_ESCAPE]) pressed = true;
  }
  return pressed;
}

void shutdown() {
  sdl::stopMusic();
  // Destroying a fullscreen window gives the display its previous mode back.
  if (video.context) SDL_GL_DeleteContext(video.context);
  if (video.window) SDL_DestroyWindow(video.window);
  video.context = nullptr;
  video.window = nullptr;
  video.fullscreenWidth = video.fullscreenHeight = 0;
  video.escapeDowns = 0;
  video.quit = false;
  if (sdl::audioStuck()) {
    // SDL_Quit would close the audio device too, and wait for it forever.
    if (video.videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  } else {
    SDL_Quit();
  }
  video.videoUp = false;
}

}  // namespace platform
