#pragma once

// The platform stand-in for tests: every function of platform.h, answering
// from a script and appending each call to the recording GL's call list
// (recording_gl.h), so one list shows platform and OpenGL calls in the order
// they were made. Link it with recording_gl in place of a backend.
#include <cstdint>
#include <deque>

#include "platform.h"
#include "recording_gl.h"

namespace recplat {

struct Script {
  bool musicOk = true;
  const char* musicError = "No such file or directory";
  bool windowOk = true;   // else "no display available"
  bool contextOk = true;  // else "no OpenGL 4.2 compatibility context"
  platform::DialogResult dialogResult = platform::DialogResult::Ok;
  platform::DialogAnswer answer{1, true};
  platform::Size screen{800, 600};
  platform::Size client{1280, 720};
  std::deque<uint32_t> ticks{0, 300};  // the last value repeats
  std::deque<double> positions{1.0};   // the last value repeats
  std::deque<int> events;              // 1 = an event, 0 = a quit event; then none
  std::deque<bool> escapes;            // then false
  bool quit = false;
  int quitFromReading = -1;  // >= 0: quitRequested() is true from that reading on
  int quitReadings = 0;      // readings so far (kept by the stand-in)
  const char* playWarning = nullptr;
};

// The script the next calls answer from.
Script& script();

// A new script and an empty recording (recgl::reset() included).
void reset();

}  // namespace recplat
