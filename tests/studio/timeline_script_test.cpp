// The timeline's script verbs without a window: lines refused before anything
// runs, edits that cannot be made reported with exit status 1, and undo, redo
// and save driven line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands.h"
#include "scratch_folder.h"
#include "script.h"
#include "timeline_edit.h"
#include "timeline_source.h"

namespace fs = std::filesystem;

namespace {

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("timeline-script-test"));

// The shipped shots' starts, so that beats and shots fall as in the demo.
struct Studio : testsupport::CommandFixture {
  Studio() : CommandFixture({0.0, 24.0, 48.0, 72.0}) {}
};

}  // namespace

TEST(TimelineScript, BadEditLinesAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"setkey 0 uExposure 0 1", "setkey needs SHOT CHANNEL COMPONENT KEY VALUE"},
      {"setkey 0 uExposure 0 1 0.5 7", "setkey needs SHOT CHANNEL COMPONENT KEY VALUE"},
      {"setkey 4 uExposure 0 1 0.5", "setkey needs a shot from 0 to 3"},
      {"setkey 0 uExposur 0 1 0.5", "setkey needs a channel's uniform name"},
      {"setkey 0 uExposure 4 1 0.5", "setkey needs a component from 0 to 3"},
      {"setkey 0 uExposure 0 1 nan", "is not a finite number"},
      {"setkey 0 uExposure 0 1 1e39", "is not a finite number"},
      {"addkey 0 uExposure x 1 2", "addkey needs SHOT CHANNEL COMPONENT TIME VALUE"},
      {"delkey 0 uExposure 0", "delkey needs SHOT CHANNEL COMPONENT KEY"},
      {"flymove 1 2 3", "flymove needs RIGHT UP FORWARD YAW PITCH"},
      {"save now", "save takes nothing or --force"},
      {"beatgrid 0 0", "beatgrid needs BPM OFFSET (BPM above 0, OFFSET in seconds) or off"},
      {"beatgrid 120", "beatgrid needs BPM OFFSET"},
      {"beatgrid on", "beatgrid needs BPM OFFSET"},
  };
  for (const Case& c : cases) {
    studio::Script script;
    std::string error;
    EXPECT_FALSE(script.parse(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << " -> " << error;
  }
}

// Lines that parse but name what is not there: the script goes on, the edit
// is not made, and the studio ends with status 1.
TEST(TimelineScript, EditsThatCannotBeMadeEndWithStatusOne) {
  const char* const lines[] = {
      "setkey 0 uExposure 0 2 0.5",      // two keys: 0 and 1
      "setkey 0 uExposure 0 0.5 0.5",    // not a whole index
      "setkeytime 3 uExposure 0 1 40",   // past the next key
      "delkey 0 uBlack 0 0",             // an empty curve
      "setkey 0 uFovBias 1 0 0.5",       // a float channel
      "undo",                            // nothing to undo
  };
  for (const char* line : lines) {
    Studio s;
    s.runScript(line);
    EXPECT_EQ(s.run.exitStatus, 1) << line;
    EXPECT_FALSE(s.timeline.canUndo()) << line;
    EXPECT_EQ(s.timeline.revision(), 0u) << line;
  }
}

TEST(TimelineScript, EditUndoRedoAndSaveLineByLine) {
  const fs::path dir = testsupport::scratchFolder("timeline-script-test", "save");
  Studio s;
  s.timeline.setSourcePath((dir / "timeline_data.cpp").string());
  s.runScript(
      "setkey 3 uExposure 0 1 0.75\n"
      "addkey 3 uExposure 0 20 0.6\n"
      "undo\n"
      "redo\n"
      "settangents 3 uExposure 0 2 0.1 -0.1\n"
      "seek 80\n"
      "flymove 0 0 5 0 0\n"
      "keys 3 uExposure 0\n"
      "save\n");
  EXPECT_EQ(s.run.exitStatus, 0);
  EXPECT_TRUE(s.view.redraw);
  const std::vector<std::string>& out = s.effects.printed;
  ASSERT_FALSE(out.empty());
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "shot 3 uExposure 0: 0: 1 (0, 0); 16: 0.75 (0, 0); 20: 0.6 (0.1, -0.1); "
                      "34.5: 0.5 (0, 0); 46: 1 (0, 0)"),
            out.end());
  EXPECT_EQ(out.back(), "saved the timeline to " + (dir / "timeline_data.cpp").string());
  EXPECT_EQ(testsupport::readFile(dir / "timeline_data.cpp"),
            studio::timelineSourceText(s.timeline.timeline()));
  // The flight keyed the camera at local time 8 of shot 3.
  studio::CurvePlace origin;
  std::string error;
  ASSERT_TRUE(s.timeline.find(3, "uOrigin", 2, origin, error));
  ASSERT_EQ(s.timeline.keys(origin).size(), 3u);
  EXPECT_EQ(s.timeline.keys(origin)[1].time, 8.0f);
  EXPECT_FALSE(s.timeline.modified());
}

// Key times given in a script snap to the beat grid set by a script line, as
// a dragged key does: to the nearest beat in the timeline's time (shot 3
// starts at 72 s), and not at all once the grid is off.
TEST(TimelineScript, KeyTimesSnapToTheBeatGrid) {
  struct Case {
    const char* script;
    int key;      // of shot 3's uExposure, whose keys start at 0, 16, 34.5, 46
    float time;   // its time afterwards
  };
  const Case cases[] = {
      {"beatgrid 120 0\nsetkeytime 3 uExposure 0 1 17.2", 1, 17.0f},
      {"beatgrid 60 0.25\nsetkeytime 3 uExposure 0 1 17.2", 1, 17.25f},
      {"beatgrid 120 0\nbeatgrid off\nsetkeytime 3 uExposure 0 1 17.2", 1, 17.2f},
      {"beatgrid 120 0\naddkey 3 uExposure 0 20.1 0.6", 2, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Studio s;
    s.runScript(c.script);
    EXPECT_EQ(s.run.exitStatus, 0);
    studio::CurvePlace place;
    std::string error;
    ASSERT_TRUE(s.timeline.find(3, "uExposure", 0, place, error));
    const std::vector<studio::EditedKey> keys = s.timeline.keys(place);
    ASSERT_GT(keys.size(), static_cast<size_t>(c.key));
    EXPECT_EQ(keys[static_cast<size_t>(c.key)].time, c.time);
  }
}
