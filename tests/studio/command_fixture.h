#pragma once

// The studio's state behind its command table, without a window: what the
// commands and scripts do is read from the state and from what the commands
// asked of the outside world.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "content_tables.h"
#include "script.h"
#include "timeline_edit.h"

namespace testsupport {

// Records what the commands asked of the outside world.
class RecordingEffects : public studio::Effects {
 public:
  void print(const std::string& line) override { printed.push_back(line); }
  bool dumpPicture(const std::string& path) override {
    dumped.push_back("picture " + path);
    return dumpsSucceed;
  }
  bool dumpView(const std::string& path) override {
    dumped.push_back("view " + path);
    return dumpsSucceed;
  }
  void printTimings() override { ++timings; }
  void countNonFinite() override {
    ++counts;
    found->pixels.assign(content::kPassCount, 0);
    found->pixels[43] = 1152;
  }

  std::vector<std::string> printed;
  std::vector<std::string> dumped;
  bool dumpsSucceed = true;
  int timings = 0;
  int counts = 0;
  studio::NonFiniteCounts* found = nullptr;
};

struct CommandFixture {
  explicit CommandFixture(std::vector<double> shotStarts = {0.0, 24.0, 48.0, 96.0})
      : transport(std::move(shotStarts), 128.0) {
    effects.found = &counts;
  }

  studio::Transport transport;
  studio::InterfaceState view;
  studio::RunState run;
  studio::NonFiniteCounts counts;
  studio::ScriptCursor cursor;
  RecordingEffects effects;
  studio::TimelineEdit timeline{content::shippedContent()};
  studio::BeatGrid grid;
  studio::CommandContext context{transport, view, run, counts, cursor, effects, &timeline, &grid};

  // Parses text as a script and steps it until it asks to quit.
  void runScript(const std::string& text) {
    studio::Script script;
    std::string error;
    ASSERT_TRUE(script.parse(text, error)) << error;
    for (int frame = 0; frame < 100 && !run.quit; ++frame) script.step(context);
    ASSERT_TRUE(run.quit);
  }
};

}  // namespace testsupport
