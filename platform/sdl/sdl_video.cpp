#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform.h"
#include "sdl_backend.h"

namespace platform {
namespace {

struct VideoState {
  bool videoUp = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::string error;
};

VideoState video;

const char* remember(std::string message) {
  video.error = std::move(message);
  return video.error.c_str();
}

}  // namespace

bool sdl::ensureVideo(const char** error) {
  if (video.videoUp) return true;
  if (const char* driver = requiredVideoDriver()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = remember(std::string("cannot open a display: ") + SDL_GetError());
    return false;
  }
  video.videoUp = true;
  return true;
}

bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error) {
  if (!sdl::ensureVideo(error)) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  video.window = SDL_CreateWindow(title, 0, 0, width, height, flags);
  if (!video.window) {
    if (error) *error = remember(std::string("cannot create the window: ") + SDL_GetError());
    return false;
  }
  return true;
}

bool createGlContext(const char** error) {
  video.context = SDL_GL_CreateContext(video.window);
  if (!video.context) {
    if (error)
      *error = remember(std::string("no OpenGL 4.2 compatibility context: ") + SDL_GetError());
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

void shutdown() {
  if (video.context) SDL_GL_DeleteContext(video.context);
  if (video.window) SDL_DestroyWindow(video.window);
  video.context = nullptr;
  video.window = nullptr;
  SDL_Quit();
  video.videoUp = false;
}

}  // namespace platform
