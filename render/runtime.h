#pragma once

#include <string>

#include "content_tables.h"
#include "frame_renderer.h"

// The demo as every program runs it: the player, the capture tool, the
// benchmark and the tests load and draw through these calls, so that what one
// shows is what the others show.
namespace render {

enum class LoadStage {
  ProgramBuilt,  // once per program, in table order
  TargetsReady,  // render targets made and the load-time textures filled
  WarmedUp,      // the warm-up frame drawn
};

// Told about each step of loadDemo; context is handed back untouched. A step
// that returns false stops the loading there (a quit request while loading).
struct LoadProgress {
  bool (*step)(void* context, LoadStage stage) = nullptr;
  void* context = nullptr;
};

// Steps loadDemo reports: one per program, then two.
inline constexpr int kLoadSteps = content::kProgramCount + 2;

// With a current OpenGL context of the client size: builds the programs, the
// render targets and the textures generated at load, then draws one warm-up
// frame at time 0 (compiling what the first real frame needs; not meant to be
// shown). False when a progress step stopped it; what was made so far stays.
bool loadDemo(int clientWidth, int clientHeight, LoadProgress progress = {});
bool loadDemo(const content::ContentTables& tables, int clientWidth, int clientHeight,
              LoadProgress progress = {});

// For programs without a screen: an offscreen framebuffer 0 of exactly
// width x height with an OpenGL context, then loadDemo. False with a message
// in error when no such context can be had or a progress step stopped it.
bool startOffscreen(int width, int height, const char* label, std::string& error,
                    LoadProgress progress = {});

// The frame at t seconds of music (as seconds and beats, as the player
// passes it). False, having drawn nothing, past the end of the timeline.
bool drawFrame(int clientWidth, int clientHeight, float t);

// The frame at t drawn only up to and including pass lastPass, which leaves
// that pass's target as the pass wrote it. False when no shot covers t or the
// shot draws no such pass.
bool drawPassesUpTo(int clientWidth, int clientHeight, float t, int lastPass);

}  // namespace render
