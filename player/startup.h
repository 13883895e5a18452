#pragma once

#include "platform.h"

namespace player {

inline constexpr const char* kMusicFile = "audio.mp3";
inline constexpr const char* kWindowTitle = "Made with Dravelin";

// ---- Loading screen ---------------------------------------------------------

// One step of the bar: the single-precision value nearest 1/26. There are 25
// steps, so the bar never shows completely full.
inline constexpr float kLoadingStep = 0.03846154f;

struct LoadingProgress {
  float progress = 0.0f;
};

// Where the bar draws, at what size, and how full it is.
struct LoadingScreen {
  LoadingProgress bar;
  float width = 0.0f;
  float height = 0.0f;
};

// Compiles the bar's program, fades the bar in from black over 250 ms of the
// tick counter, then takes the first step.
void fadeInLoadingBar(LoadingScreen& screen);

// Advances the bar by one step and presents it at full brightness.
void stepLoadingBar(LoadingScreen& screen);

// Told the number of each step (1 to 25) once its bar frame is presented; a
// page reports its progress through it. None by default.
using LoadingStepObserver = void (*)(int step);
void setLoadingStepObserver(LoadingStepObserver observer);

// Whether loading keeps the load-time textures in the user's cache folder
// (on by default; the browser page has no such folder).
void setTextureCacheUse(bool use);

// ---- Main loop ----------------------------------------------------------------

enum class LoopEnd { ClockStopped, TimelineEnded, Escape };

// Drains events, reads the music clock, draws and presents, until the clock
// stands still, the timeline ends, or Escape (or a close request) comes.
LoopEnd runMainLoop(int width, int height);

// ---- The whole player ---------------------------------------------------------

// Runs the start-up sequence and the main loop; returns the exit code: 0 when
// the dialog is cancelled and when playback has ended, 1 when the music file
// cannot be played, no dialog can be shown, or no window or OpenGL context
// can be had. A quit request ends it early with 0; the caller looks at
// platform::quitSignal() for the code of a signal.
int playerMain();

}  // namespace player
