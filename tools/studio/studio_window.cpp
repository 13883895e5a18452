/*
 * Owns the SDL window with its OpenGL context, a hidden second window whose context shares objects
 * for the render thread, and Dear ImGui's setup. Each interface frame calls nextEvent until it
 * returns false, then beginFrame, then present. present draws ImGui into the default framebuffer,
 * optionally saves it, swaps and waits for the GPU. Quit signals land in an atomic that nextEvent
 * and waitForEvents check. close undoes open in reverse order and can leave SDL's audio running,
 * and pictures are written as PNG files through a temporary file.
 */
#include "studio_window.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gl.h"
#include "png_writer.h"
#include "platform.h"
#include "runtime_gl.h"

namespace studio {

namespace {

std::atomic<int> quitSignal{0};  // the first quit signal's number
std::atomic<bool> compiling{false};

void onQuitSignal(int signal) {
  // During a compile, the handler restores the default action and raises the signal again, so the
  // process ends at once instead of setting a flag that nobody reads until the compile returns.
  if (compiling.load()) {
    // The driver holds the thread for as long as the compile takes.
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  int none = 0;
  // Only the first signal is kept, because the exchange fails once quitSignal is nonzero.
  quitSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void installQuitSignals() { platform::catchQuitSignals(onQuitSignal); }

bool quitSignalled() { return quitSignal != 0; }

int quitSignalNumber() { return quitSignal; }

void setCompiling(bool on) { compiling = on; }

StudioWindow::~StudioWindow() { close(false); }

bool StudioWindow::open(int width, int height, std::string& error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open a display: ") + SDL_GetError();
    return false;
  }
  // Set before the later steps can fail, so close still shuts SDL down after a failed window or
  // context.
  sdlUp_ = true;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window_ =
      SDL_CreateWindow("Studio", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    error = std::string("cannot create the window: ") + SDL_GetError();
    return false;
  }
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) {
    error = std::string("no OpenGL 4.5 compatibility context: ") + SDL_GetError();
    return false;
  }
  SDL_GL_MakeCurrent(window_, context_);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // No ini file, so the panel layout is neither read nor saved.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplSDL2_InitForOpenGL(window_, context_);
  ImGui_ImplOpenGL3_Init("#version 410");
  imgui_ = true;
  return true;
}

// Returns false once the queue is empty, and the caller loops until then. quit is only ever set to
// true here and never cleared.
bool StudioWindow::nextEvent(bool& quit, int& key) {
  key = 0;
  if (quitSignal) quit = true;
  SDL_Event event;
  if (!SDL_PollEvent(&event)) return false;
  ImGui_ImplSDL2_ProcessEvent(&event);
  // The empty events from wake do not count as input, so secondsSinceInput measures only the
  // author's activity.
  if (event.type != SDL_USEREVENT) lastInput_ = SDL_GetTicks();
  if (event.type == SDL_QUIT) quit = true;
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
  // Keys are withheld while an ImGui text field takes typing, so typed letters do not trigger
  // studio shortcuts.
  if (event.type == SDL_KEYDOWN && !ImGui::GetIO().WantTextInput) {
    key = event.key.keysym.sym;
    keyModifiers_ = event.key.keysym.mod;
  }
  // Escape closes an open combo box or popup first; it quits only from the
  // plain window. Dear ImGui itself closes popups on Escape only with
  // keyboard navigation, which would take the studio's keys.
  if (key == SDLK_ESCAPE &&
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    key = 0;
    // The popups are closed in the next beginFrame, because ClosePopupToLevel needs a frame under
    // way.
    closePopups_ = true;
  }
  return true;
}

double StudioWindow::secondsSinceInput() const {
  // SDL_GetTicks counts milliseconds, so for example a difference of 2500 gives 2.5 seconds.
  return static_cast<double>(SDL_GetTicks() - lastInput_) / 1000.0;
}

void StudioWindow::waitForEvents(int timeoutMs) {
  // Returns at once after a signal so that the timeout does not delay quitting.
  if (quitSignal) return;
  SDL_WaitEventTimeout(nullptr, timeoutMs);
}

void StudioWindow::beginFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  if (closePopups_) ImGui::ClosePopupToLevel(0, true);
  closePopups_ = false;
}

bool StudioWindow::present(const std::string& screenshot) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  const Clock::time_point start = Clock::now();
  ImGui::Render();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  // Binds framebuffer 0, because drawing elsewhere may have left another framebuffer bound.
  platform::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, w, h);
  glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // An empty path counts as saved. The read happens before the swap, while the back buffer still
  // holds this frame.
  const bool saved = screenshot.empty() || saveFramebuffer(screenshot, 0, w, h);
  const Clock::time_point drawn = Clock::now();
  SDL_GL_SwapWindow(window_);
  const Clock::time_point swapped = Clock::now();
  // Done with the demo's textures drawn here before the render thread may
  // write them again.
  glFinish();
  // Records three durations in milliseconds: drawing plus saving, the swap, and the finish.
  presentTimes_ = {ms(start, drawn), ms(drawn, swapped), ms(swapped, Clock::now())};
  return saved;
}

bool StudioWindow::createRenderContext(std::string& error) {
  // A window of its own: an EGL surface may be current on one thread only.
  renderWindow_ = SDL_CreateWindow("Studio renderer", 0, 0, 16, 16,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!renderWindow_) {
    error = std::string("cannot create the render thread's surface: ") + SDL_GetError();
    return false;
  }
  // A sharing context shares with whichever context is current, so the window's context is made
  // current first. The attribute is reset afterwards so that later contexts do not share.
  SDL_GL_MakeCurrent(window_, context_);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  renderContext_ = SDL_GL_CreateContext(renderWindow_);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(window_, context_);
  if (!renderContext_) {
    error = std::string("no second OpenGL context sharing the window's: ") + SDL_GetError();
    return false;
  }
  return true;
}

bool StudioWindow::makeRenderCurrent() {
  // Called on the render thread, and fails if the context is current on another thread.
  return SDL_GL_MakeCurrent(renderWindow_, renderContext_) == 0;
}

void StudioWindow::releaseRenderContext() { SDL_GL_MakeCurrent(renderWindow_, nullptr); }

void StudioWindow::wake() {
  // Pushes an empty user event so that a waitForEvents on the interface thread returns early.
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  SDL_PushEvent(&event);
}

// ImGui's backends are shut down before the contexts they use, and contexts are deleted before
// their windows. With leaveAudio set, only video is quit, so SDL's audio is left running.
void StudioWindow::close(bool leaveAudio) {
  if (imgui_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    imgui_ = false;
  }
  if (renderContext_) SDL_GL_DeleteContext(renderContext_);
  if (renderWindow_) SDL_DestroyWindow(renderWindow_);
  renderContext_ = nullptr;
  renderWindow_ = nullptr;
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
  context_ = nullptr;
  window_ = nullptr;
  if (!sdlUp_) return;
  sdlUp_ = false;
  if (leaveAudio)
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  else
    SDL_Quit();
}

namespace {

// Through a temporary file and a rename, as the capture tool writes: a full
// disk or a killed studio leaves the previous picture whole.
bool writePicture(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  const std::string temporary = capture::temporaryNameFor(path);
  std::string error;
  bool ok = capture::writePng(temporary, w, h, rgba.data(), error);
  // Removes a partly written temporary file, so a failed write leaves the previous picture whole.
  if (!ok) std::remove(temporary.c_str());
  ok = ok && capture::commitFile(temporary, path, error);
  if (!ok) {
    // Flushes stdout first so that earlier messages appear before the error.
    std::fflush(stdout);
    std::fprintf(stderr, "studio: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::printf("studio: wrote %s\n", path.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

bool saveFramebuffer(const std::string& path, unsigned framebuffer, int w, int h) {
  std::vector<uint8_t> rgba;
  render::readFramebuffer(framebuffer, w, h, rgba);
  return writePicture(path, w, h, rgba);
}

bool saveTexture(const std::string& path, unsigned texture, int w, int h) {
  // The buffer holds four bytes per pixel, computed in size_t; for example, 1920 by 1080 gives
  // 8294400 bytes, and this size is passed as the read's limit.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  platform::glEntry<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage")(
      texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(rgba.size()), rgba.data());
  return writePicture(path, w, h, rgba);
}

}  // namespace studio
