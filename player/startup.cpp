#include "startup.h"

#include <cstdio>
#include <string>

#include "display_choice.h"

namespace player {
namespace {

// The loading bar is driven from gpu::createPrograms through a plain
// function pointer, so its state lives here.
struct LoadingScreen {
  Host* host = nullptr;
  float width = 0.0f;
  float height = 0.0f;
};

LoadingScreen screen;

void drawLoadingBar(float brightness) {
  screen.host->drawLoadingBar(loadingProgress().progress, brightness, screen.width, screen.height);
}

std::string describe(const char* what, const char* detail) {
  return std::string(what) + (detail ? std::string(": ") + detail : std::string());
}

void report(const char* what, const char* detail) {
  std::fprintf(stderr, "player: %s\n", describe(what, detail).c_str());
}

// An error that ends the program: printed, and also shown where standard
// error is not seen (Windows).
int fail(Host& host, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  host.showFatalError(message.c_str());
  return 1;
}

}  // namespace

LoadingProgress& loadingProgress() {
  static LoadingProgress state;
  return state;
}

void beginLoadingScreen(Host& host, float width, float height) {
  screen.host = &host;
  screen.width = width;
  screen.height = height;
  loadingProgress().progress = 0.0f;
}

void fadeInLoadingBar() {
  screen.host->compileLoadingBar();
  const uint32_t start = screen.host->ticks();
  float brightness = 0.0f;
  do {
    drawLoadingBar(brightness);
    // Unsigned difference: a wrap of the counter in between changes nothing.
    const uint32_t elapsed = screen.host->ticks() - start;
    brightness = static_cast<float>(static_cast<double>(elapsed)) * 0.004f;
  } while (1.0f > brightness);
  stepLoadingBar();
}

void stepLoadingBar() {
  loadingProgress().progress = loadingProgress().progress + kLoadingStep;
  drawLoadingBar(1.0f);
}

LoopEnd runMainLoop(Host& host, int width, int height) {
  float previous = 0.0f;
  for (;;) {
    while (host.pollEvent()) {
    }
    const float seconds = static_cast<float>(host.musicPosition());
    if (seconds == previous) return LoopEnd::ClockStopped;
    previous = seconds;
    if (!host.renderFrame(width, height, seconds, seconds)) return LoopEnd::TimelineEnded;
    host.swapBuffers();
    // Closing the window ends playback like Escape.
    const bool escape = host.escapePressed();
    if (escape || host.quitRequested()) return LoopEnd::Escape;
  }
}

int playerMain(Host& host) {
  // Without its music the player has nothing to play in step with: say so
  // before anything is shown.
  const char* error = nullptr;
  if (!host.musicOpen(kMusicFile, &error)) {
    return fail(host, describe(kMusicFile, error ? error : "cannot be played"));
  }

  platform::DialogAnswer answer{0, false};
  const platform::DialogResult result =
      host.runSetupDialog(kResolutionNames, kResolutionCount, answer);
  // Not confirming is a normal way out; still say why when no dialog could be
  // shown at all, since nothing else appears.
  if (result == platform::DialogResult::Failed)
    report("cannot show the setup dialog", "no display available");
  if (result != platform::DialogResult::Ok) return 0;
  const DisplayChoice choice = choiceFromAnswer(answer);

  const bool fixedSize = choice.resolutionIndex == 1 || choice.resolutionIndex == 2;
  const platform::Size screenSize = fixedSize ? platform::Size{0, 0} : host.screenSize();
  const DisplaySetup setup = resolveDisplay(choice, screenSize);

  bool created = false;
  if (setup.windowed) {
    created = host.createWindow(kWindowTitle, setup.width, setup.height, false, &error);
  } else {
    // A refused mode change leaves the mode in force; the window takes it.
    host.changeDisplayMode(setup.width, setup.height);
    created = host.createWindow(kWindowTitle, 0, 0, true, &error);
  }
  if (!created) {
    return fail(host, "player: " + describe("cannot create the window", error));
  }
  host.hideCursor();
  if (!host.createGlContext(&error)) {
    return fail(host, "player: " + describe("cannot create the OpenGL context", error));
  }
  // Read once; later size changes are not followed.
  const platform::Size client = host.clientSize();
  const int width = client.width;
  const int height = client.height;

  // A close request or signal while loading ends the program at the next step
  // instead of after the music has started.
  beginLoadingScreen(host, static_cast<float>(width), static_cast<float>(height));
  fadeInLoadingBar();
  if (host.quitRequested()) return 0;

  host.createPrograms(&stepLoadingBar);
  if (host.quitRequested()) return 0;

  host.createRenderTargets(width, height);
  host.prepareStaticTargets(width, height);
  stepLoadingBar();
  if (host.quitRequested()) return 0;

  // Warm-up frame: compiles what the first real frame needs. Not presented;
  // the next bar frame covers it.
  host.renderFrame(width, height, 0.0f, 0.0f);
  stepLoadingBar();
  if (host.quitRequested()) return 0;

  const char* warning = nullptr;
  host.musicPlay(&warning);
  if (warning) report(warning, nullptr);
  stepLoadingBar();

  runMainLoop(host, width, height);
  return 0;
}

}  // namespace player
