// The studio's commands and scripts without a window: what each line does to
// the studio's state, and which lines are refused before anything runs.
#include "script.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands.h"

namespace {

using studio::Command;

using Fixture = testsupport::CommandFixture;

TEST(StudioScript, RefusesBadLinesWithTheirNumbers) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"# a comment\n\njuggle 3\n", "script line 3 not understood: juggle 3"},
      {"seek 1\n  seek soon", "script line 2: seek needs a time in seconds: seek soon"},
      {"seek", "script line 1: seek needs a time in seconds: seek"},
      {"seek inf", "script line 1: seek needs a time in seconds: seek inf"},
      {"select 46", "script line 1: select needs a pass from 0 to 45 or final: select 46"},
      {"select -1", "script line 1: select needs a pass from 0 to 45 or final: select -1"},
      {"attachment 8",
       "script line 1: attachment needs an attachment from 0 "
       "to 7: attachment 8"},
      {"wait -2", "script line 1: wait needs a number of frames: wait -2"},
      {"dump", "script line 1: dump needs a file name: dump"},
      {"key Q", "script line 1: no command on the key 'Q': key Q"},
      {"print now", "script line 1: print takes no argument: print now"},
  };
  for (const Case& c : cases) {
    studio::Script script;
    std::string error;
    EXPECT_FALSE(script.parse(c.script, error)) << c.script;
    EXPECT_EQ(error, c.error);
  }
}

// Each line runs on a frame of its own, a wait holds the following line back
// by that many frames, and the end of the script quits.
TEST(StudioScript, RunsOneLinePerFrameAndQuitsAtTheEnd) {
  Fixture f;
  studio::Script script;
  std::string error;
  ASSERT_TRUE(script.parse("seek 30.5\n\n# skipped\nwait 2\nkey PageDown\n", error)) << error;
  script.step(f.context);
  EXPECT_DOUBLE_EQ(f.transport.time(), 30.5);
  ASSERT_EQ(f.effects.printed.size(), 1u);
  EXPECT_EQ(f.effects.printed[0], "t=30.500000 paused speed=1 shot=1");
  script.step(f.context);  // wait 2
  script.step(f.context);
  script.step(f.context);
  EXPECT_DOUBLE_EQ(f.transport.time(), 30.5);
  script.step(f.context);
  EXPECT_DOUBLE_EQ(f.transport.time(), 48.0);
  EXPECT_FALSE(f.run.quit);
  script.step(f.context);
  EXPECT_TRUE(f.run.quit);
  EXPECT_EQ(f.run.exitStatus, 0);
}

TEST(StudioScript, KeysActAsTheirCommands) {
  Fixture f;
  f.runScript(
      "seek 10\nkey period\nkey comma\nkey comma\nkey space\nkey 1\nkey Right\n"
      "key Up\nkey Down\nkey Down\nkey F12\nkey F1\n");
  EXPECT_TRUE(f.transport.playing());
  EXPECT_DOUBLE_EQ(f.transport.speed(), 0.25);
  EXPECT_NEAR(f.transport.time(), 11.0 - 1.0 / 60.0, 1e-9);
  EXPECT_EQ(f.view.settings.selectedPass, 1);
  EXPECT_EQ(f.run.pendingScreenshot, "studio-screenshot.png");
  EXPECT_TRUE(f.view.help);
  // Every transport key reports where the transport stands; the others do not.
  EXPECT_EQ(f.effects.printed.size(), 7u);
  EXPECT_EQ(f.effects.printed.back(), "t=10.983333 playing speed=0.25 shot=0");
}

TEST(StudioScript, ViewDumpAndCountLines) {
  Fixture f;
  f.effects.dumpsSucceed = false;
  f.runScript(
      "select 45\nkey Down\nattachment 2\nselect final\nkey Up\ndump "
      "a.png\ndumpview b.png\n"
      "screenshot c.png\ncount\ntimings\nkey Escape\nseek 3\n");
  EXPECT_EQ(f.view.settings.selectedPass, -1);  // stays within -1 .. 45 either way
  EXPECT_EQ(f.view.settings.attachment, 2);
  EXPECT_EQ(f.effects.dumped, (std::vector<std::string>{"picture a.png", "view b.png"}));
  EXPECT_EQ(f.run.exitStatus, 1);  // a failed dump fails the run, which goes on
  EXPECT_EQ(f.run.pendingScreenshot, "c.png");
  EXPECT_EQ(f.effects.counts, 1);
  EXPECT_EQ(f.effects.timings, 1);
  ASSERT_FALSE(f.effects.printed.empty());
  EXPECT_EQ(f.effects.printed[0], "non-finite pass 43: 1152 pixels");
  EXPECT_DOUBLE_EQ(f.transport.time(), 0.0);  // nothing runs after quit
}

// Keys, buttons, help and verbs come from one table: a key or verb must
// lead to one command only, and a toggle must know its state.
TEST(StudioCommands, TableNamesEachCommandOnce) {
  std::set<std::string> verbs;
  std::set<int> keys;
  for (const Command& c : studio::commands()) {
    SCOPED_TRACE(c.verb);
    EXPECT_TRUE(verbs.insert(c.verb).second);
    EXPECT_NE(c.help, nullptr);
    if (c.key != 0) {
      EXPECT_TRUE(keys.insert(c.key).second);
      EXPECT_EQ(studio::commandForKey(c.key), &c);
      EXPECT_EQ(studio::commandForKeyName(c.keyName), &c);
    }
    if (c.widget != studio::Widget::None) {
      EXPECT_NE(c.label, nullptr);
    }
    if (c.widget == studio::Widget::Radio || c.widget == studio::Widget::Checkbox) {
      EXPECT_NE(c.on, nullptr);
    }
  }
}

}  // namespace
