#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "content_tables.h"
#include "runtime.h"

// What the studio remembers between frames, grouped by who reads it. The GPU
// objects live with their owners (view, pass timer, shader library).
namespace studio {

using Clock = std::chrono::steady_clock;

// How an attachment of the selected pass is shown.
enum ViewMode { kColour, kAlpha, kPackedNormal, kDistance };

// What the author asks the demo's frame to show beside the time: one value,
// so that a request carries it whole and any change is seen by comparison.
struct ViewSettings {
  int selectedPass = -1;  // -1: the final picture
  int attachment = 0;
  int mode = kColour;
  float exposureStops = 0.0f;
  bool highlight = true;   // non-finite pixels painted as a magenta checker
  bool wallClock = false;  // pass times by glFinish and a clock, not timer queries
  int compare = 0;         // 0: off; 1: against the built-in snippets; 2: at compareTime
  double compareTime = 0.0;

  bool operator==(const ViewSettings&) const = default;
};

// The author's choices in the panels.
struct InterfaceState {
  ViewSettings settings;
  bool help = false;
  bool autoCount = false;  // count non-finite pixels every 2 s
  bool redraw = true;      // the demo frame must be drawn again
  bool timelineEditor = false;  // the curve editor's window
  bool flying = false;          // the camera follows the fly keys and keys itself
  bool flightMoving = false;    // flying, the camera moved in the last interface frame
  bool recording = false;       // playing, the flight is keyed
  bool scrubbing = false;       // the timeline strip is being dragged
  bool pictureAlone = false;  // every panel hidden
  bool hideChannels = false;
  bool hidePasses = false;  // the passes and the view settings
};

// The last demo frame drawn.
struct DrawnFrame {
  render::FrameState state;
  double time = -1.0;
};

// Whether the program goes on, and what it ends with.
struct RunState {
  bool quit = false;
  int exitStatus = 0;
  std::string pendingScreenshot;  // saved after the next interface frame
};

// How far a script has run.
struct ScriptCursor {
  size_t next = 0;  // the next command to run
  int wait = 0;     // frames to let pass before it
};

// Where the music stands beside the transport.
struct MusicState {
  bool ok = false;
  std::string note;        // why it is silent
  unsigned seenJumps = 0;  // transport jumps the music has followed
};

// Non-finite pixels per pass from the last count (-1: not counted).
struct NonFiniteCounts {
  std::vector<long> pixels = std::vector<long>(content::kPassCount, -1);
  double countedAt = -1.0;
  Clock::time_point last;
  bool counting = false;  // a count is under way on the render thread
  bool announce = false;  // print its result when it arrives
};

// Periodic work.
struct Timers {
  Clock::time_point lastFrame = Clock::now();
  Clock::time_point lastShaderPoll = Clock::now();
};

}  // namespace studio
