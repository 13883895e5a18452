// The studio's transport: keys and marks as times on the demo's timeline.
#include "transport.h"

#include <gtest/gtest.h>

namespace {

// Shot starts and the 128 s length match the shipped demo, so each case below reads its times on
// that timeline.
studio::Transport shipped() { return studio::Transport({0.0, 24.0, 48.0, 72.0}, 128.0); }

TEST(Transport, LastFrameLiesBeforeTheEnd) {
  const studio::Transport t = shipped();
  // At 60 frames a second, 128 s holds frames 0 to 7679, so the last one starts at 7679/60 s; the
  // float cast checks it stays below the end even in single precision.
  EXPECT_DOUBLE_EQ(t.lastTime(), 7679.0 / 60.0);
  EXPECT_LT(static_cast<float>(t.lastTime()), 128.0f);
}

TEST(Transport, KeysMoveTheTime) {
  struct Case {
    const char* what;
    double from;
    void (*act)(studio::Transport&);
    double expected;
  };
  // Stepping counts from the frame at or below the time: from 10.004 s, frame 600.24, one step
  // back lands on frame 599 rather than 600.
  const Case cases[] = {
      {"+1 s", 10.0, [](studio::Transport& t) { t.skip(1.0); }, 11.0},
      {"-1 s clamps at 0", 0.5, [](studio::Transport& t) { t.skip(-1.0); }, 0.0},
      {"+1 s clamps at the last frame", 127.5, [](studio::Transport& t) { t.skip(1.0); },
       7679.0 / 60.0},
      {"+1 frame from the grid", 10.0, [](studio::Transport& t) { t.stepFrames(1); }, 601.0 / 60.0},
      {"-1 frame from between frames", 10.004, [](studio::Transport& t) { t.stepFrames(-1); },
       599.0 / 60.0},
      {"next shot", 30.0, [](studio::Transport& t) { t.nextShot(); }, 48.0},
      {"next shot from a start", 24.0, [](studio::Transport& t) { t.nextShot(); }, 48.0},
      {"next shot from the last", 80.0, [](studio::Transport& t) { t.nextShot(); }, 7679.0 / 60.0},
      {"previous shot from inside", 30.0, [](studio::Transport& t) { t.previousShot(); }, 24.0},
      {"previous shot from a start", 48.0, [](studio::Transport& t) { t.previousShot(); }, 24.0},
      {"previous shot from the first", 5.0, [](studio::Transport& t) { t.previousShot(); }, 0.0},
      {"end", 3.0, [](studio::Transport& t) { t.toEnd(); }, 7679.0 / 60.0},
      {"start", 3.0, [](studio::Transport& t) { t.toStart(); }, 0.0},
  };
  for (const Case& c : cases) {
    studio::Transport t = shipped();
    t.seek(c.from);
    const unsigned jumps = t.jumps();
    c.act(t);
    EXPECT_DOUBLE_EQ(t.time(), c.expected) << c.what;
    // Each action must raise the jump count taken after the seek, whichever way it moves the time.
    EXPECT_GT(t.jumps(), jumps) << c.what;
  }
}

TEST(Transport, FramesStepOnlyWhilePaused) {
  studio::Transport t = shipped();
  t.seek(10.0);
  t.setPlaying(true);
  // While playing, a frame step leaves the time where it was.
  t.stepFrames(1);
  EXPECT_DOUBLE_EQ(t.time(), 10.0);
}

TEST(Transport, PlayingFollowsSpeedAndStopsAtTheEnd) {
  studio::Transport t = shipped();
  t.seek(10.0);
  t.advance(1.0);
  EXPECT_DOUBLE_EQ(t.time(), 10.0);  // paused
  t.setPlaying(true);
  t.setSpeed(0.25);
  t.advance(2.0);
  // At speed 0.25, two seconds of advance move the time by 0.5 s.
  EXPECT_DOUBLE_EQ(t.time(), 10.5);
  t.setSpeed(1.0);
  t.advance(500.0);
  // Advancing far past the end clamps to the last frame and stops playback.
  EXPECT_DOUBLE_EQ(t.time(), t.lastTime());
  EXPECT_FALSE(t.playing());
}

TEST(Transport, LoopWrapsBetweenMarksInEitherOrder) {
  studio::Transport t = shipped();
  t.seek(30.0);
  t.markOut();
  t.seek(20.0);
  t.markIn();  // out was set first
  t.seek(12.0);
  // A second markIn replaces the first, so in ends at 12 and out stays at 30.
  t.markIn();
  EXPECT_DOUBLE_EQ(t.loopIn(), 12.0);
  EXPECT_DOUBLE_EQ(t.loopOut(), 30.0);
  t.setLooping(true);
  ASSERT_TRUE(t.looping());
  t.seek(29.0);
  t.setPlaying(true);
  const unsigned jumps = t.jumps();
  t.advance(1.5);
  // From 29 s, 1.5 s reaches 30.5, which is 0.5 s past out, so the wrap lands at 12 + 0.5 = 12.5.
  EXPECT_NEAR(t.time(), 12.5, 1e-9);
  EXPECT_GT(t.jumps(), jumps);  // the music follows the wrap
  t.clearLoop();
  EXPECT_FALSE(t.looping());
  // With the loop cleared, follow takes 31 s as given, past the old out mark.
  t.follow(31.0);
  EXPECT_DOUBLE_EQ(t.time(), 31.0);
}

TEST(Transport, ShotOfATime) {
  const studio::Transport t = shipped();
  EXPECT_EQ(t.shotAt(0.0), 0);
  EXPECT_EQ(t.shotAt(23.99), 0);
  EXPECT_EQ(t.shotAt(24.0), 1);
  EXPECT_EQ(t.shotAt(127.9), 3);
  // A time at the 128 s length lies in no shot and gives -1.
  EXPECT_EQ(t.shotAt(128.0), -1);
}

}  // namespace
