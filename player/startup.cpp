#include "startup.h"

#include <cstdio>
#include <string>

#include "data_file.h"
#include "display_choice.h"
#include "gl.h"
#include "loading_bar.h"
#include "runtime.h"

namespace player {
namespace {

void drawLoadingBar(const LoadingScreen& screen, float brightness) {
  render::drawLoadingBarFrame(screen.bar.progress, brightness, screen.width, screen.height);
}

std::string describe(const char* what, const char* detail) {
  return std::string(what) + (detail ? std::string(": ") + detail : std::string());
}

void report(const char* what, const char* detail) {
  std::fprintf(stderr, "player: %s\n", describe(what, detail).c_str());
}

// An error that ends the program: printed, and also shown where standard
// error is not seen (Windows).
int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  platform::showFatalError(message.c_str());
  return 1;
}

// Every step of loading the demo is a step of the bar. A close request or a
// signal while loading ends the program at the next step rather than after
// the music has started.
bool loadingStep(void* context, render::LoadStage) {
  stepLoadingBar(*static_cast<LoadingScreen*>(context));
  return !platform::quitRequested();
}

}  // namespace

void fadeInLoadingBar(LoadingScreen& screen) {
  render::compileLoadingBarProgram();
  const uint32_t start = platform::ticks();
  float brightness = 0.0f;
  do {
    drawLoadingBar(screen, brightness);
    // Unsigned difference: a wrap of the counter in between changes nothing.
    const uint32_t elapsed = platform::ticks() - start;
    brightness = static_cast<float>(static_cast<double>(elapsed)) * 0.004f;
  } while (1.0f > brightness);
  stepLoadingBar(screen);
}

namespace {
LoadingStepObserver stepObserver = nullptr;
bool textureCacheUse = true;
}  // namespace

void setLoadingStepObserver(LoadingStepObserver observer) { stepObserver = observer; }

void setTextureCacheUse(bool use) { textureCacheUse = use; }

void stepLoadingBar(LoadingScreen& screen) {
  screen.bar.progress = screen.bar.progress + kLoadingStep;
  drawLoadingBar(screen, 1.0f);
  if (stepObserver) stepObserver(static_cast<int>(screen.bar.progress / kLoadingStep + 0.5f));
}

LoopEnd runMainLoop(int width, int height) {
  float previous = 0.0f;
  for (;;) {
    while (platform::pollEvent()) {
    }
    const float seconds = static_cast<float>(platform::musicPosition());
    if (seconds == previous) return LoopEnd::ClockStopped;
    previous = seconds;
    const render::FrameRequest frame{
        .seconds = seconds, .beats = seconds, .clientWidth = width, .clientHeight = height};
    if (render::drawFrame(frame).shot < 0) return LoopEnd::TimelineEnded;
    platform::swapBuffers();
    // Closing the window ends playback like Escape.
    const bool escape = platform::escapePressed();
    if (escape || platform::quitRequested()) return LoopEnd::Escape;
  }
}

int playerMain() {
  // Without its music the player has nothing to play in step with: say so
  // before anything is shown.
  const char* error = nullptr;
  const std::string music = platform::findDataFile(kMusicFile);
  if (!platform::musicOpen(music.c_str(), &error))
    return fail(describe(music.c_str(), error ? error : "cannot be played"));

  platform::DialogAnswer answer{0, false};
  const platform::DialogResult result =
      platform::runSetupDialog(kResolutionNames, kResolutionCount, answer);
  // Not confirming is a normal way out; not being able to ask is a failure
  // (said on standard error only: with no display no message box shows).
  if (result == platform::DialogResult::Failed) {
    report("cannot show the setup dialog", "no display available");
    return 1;
  }
  if (result != platform::DialogResult::Ok) return 0;
  const DisplayChoice choice = choiceFromAnswer(answer);

  const bool fixedSize = choice.resolutionIndex == 1 || choice.resolutionIndex == 2;
  const platform::Size screenSize = fixedSize ? platform::Size{0, 0} : platform::screenSize();
  const DisplaySetup setup = resolveDisplay(choice, screenSize);

  bool created = false;
  if (setup.windowed) {
    created = platform::createWindow(kWindowTitle, setup.width, setup.height, false, &error);
  } else {
    // A refused mode change leaves the mode in force; the window takes it.
    platform::changeDisplayMode(setup.width, setup.height);
    created = platform::createWindow(kWindowTitle, 0, 0, true, &error);
  }
  if (!created) return fail("player: " + describe("cannot create the window", error));
  platform::hideCursor();
  if (!platform::createGlContext(&error))
    return fail("player: " + describe("cannot create the OpenGL context", error));
  // Read once; later size changes are not followed.
  const platform::Size client = platform::clientSize();
  const int width = client.width;
  const int height = client.height;

  LoadingScreen screen;
  screen.width = static_cast<float>(width);
  screen.height = static_cast<float>(height);
  fadeInLoadingBar(screen);
  if (platform::quitRequested()) return 0;

  // Programs, targets and the warm-up frame (not presented; the next bar
  // frame covers it), a step of the bar after each.
  if (!render::loadDemo(width, height,
                        {.progress = {&loadingStep, &screen}, .useTextureCache = textureCacheUse}))
    return 0;

  // The music starts once the GPU has finished the warm-up frame, not when
  // it was only issued: on a slow renderer the picture would start late.
  glFinish();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  if (warning) report(warning, nullptr);
  stepLoadingBar(screen);

  runMainLoop(width, height);
  return 0;
}

}  // namespace player
