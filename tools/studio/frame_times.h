#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "studio_state.h"

namespace studio {

// The interface's own frame times, with --frame-times, and where the worst
// of them went.
struct FrameTimes {
  // The stages of one interface frame, in order; present() is split in three.
  enum Stage { Wait, Events, Take, Script, Post, Panels, Draw, Swap, Finish, kStages };
  static constexpr const char* kStageNames[kStages] = {
      "wait", "events", "take", "script", "music and request", "panels", "draw", "swap", "finish"};

  bool on = false;
  long frames = 0, whileDrawing = 0;
  double sum = 0.0, worst = 0.0, workSum = 0.0, workWorst = 0.0;
  long over50 = 0;
  long demoFrames = 0;  // finished frames of the demo taken
  long whileScrubbing = 0;  // of them, taken while the timeline strip was dragged
  long smaller = 0;         // of them, drawn smaller while the time moved
  double demoMsSum = 0.0;
  double stages[kStages] = {};       // the frame being drawn
  double worstStages[kStages] = {};  // of the worst interval
  Clock::time_point last{}, mark{};

  void begin(Clock::time_point now) { mark = now; }
  // The time since the last mark goes to stage.
  void lap(Stage stage) {
    const Clock::time_point now = Clock::now();
    stages[stage] = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
  }
  void record(Clock::time_point start, Clock::time_point end, bool demoDrawing) {
    if (!on) return;
    if (last != Clock::time_point{} && demoDrawing) {
      const double interval = std::chrono::duration<double, std::milli>(end - last).count();
      const double work = std::chrono::duration<double, std::milli>(end - start).count();
      ++whileDrawing;
      sum += interval;
      if (interval > 50.0) ++over50;
      if (interval > worst) std::copy(std::begin(stages), std::end(stages), worstStages);
      worst = std::max(worst, interval);
      workSum += work;
      workWorst = std::max(workWorst, work);
    }
    ++frames;
    last = end;
    std::fill(std::begin(stages), std::end(stages), 0.0);
  }
  void print(unsigned long givenUp) const {
    if (!on) return;
    const double n = static_cast<double>(std::max(1L, whileDrawing));
    std::printf(
        "studio: interface frames %ld, %ld while the demo drew: every %.1f ms on average, "
        "%.1f ms at worst (own work %.1f ms on average, %.1f ms at worst), %ld over 50 ms; "
        "%lu frames given up for newer requests; %ld demo frames shown (%ld while scrubbing, "
        "%ld smaller while the time moved), drawn in %.0f ms on average\n",
        frames, whileDrawing, sum / n, worst, workSum / n, workWorst, over50, givenUp, demoFrames,
        whileScrubbing, smaller, demoMsSum / static_cast<double>(std::max(1L, demoFrames)));
    std::string worstLine = "studio: the worst interface frame:";
    for (int s = 0; s < kStages; ++s) {
      char part[64];
      std::snprintf(part, sizeof part, "%s %s %.1f ms", s == 0 ? "" : ",", kStageNames[s],
                    worstStages[s]);
      worstLine += part;
    }
    std::printf("%s\n", worstLine.c_str());
    std::fflush(stdout);
  }
};

}  // namespace studio
