// The start-up sequence, the loading bar's fade-in and the main loop's
// endings, run against the recording platform and OpenGL: the real player,
// loader and renderer, with every platform and GL call recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "content_tables.h"
#include "display_choice.h"
#include "gpu_resources.h"
#include "recording_platform.h"
#include "startup.h"

namespace {

using platform::DialogResult;

// The recording in the terms of the player's steps: platform calls as
// "name text", each program build, the render targets, every loading-bar
// frame with its size, and every frame with its client size and time (the
// frame begins with the scene pass, whose uSeconds upload gives the time).
struct Steps {
  std::vector<std::string> calls;
  std::vector<float> barProgress;
  std::vector<float> barBrightness;

  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  // The steps from the first of the given name on.
  std::vector<std::string> from(const std::string& first) const {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(first, 0) == 0) return {calls.begin() + i, calls.end()};
    return {};
  }
};

const char* const kPlatformCalls[] = {
    "runSetupDialog", "screenSize", "changeDisplayMode", "createWindow", "hideCursor",
    "createGlContext", "clientSize", "swapBuffers", "pollEvent", "ticks", "escapePressed",
    "shutdown", "musicOpen", "musicPlay", "musicPosition", "showFatalError"};

bool isPlatformCall(const std::string& name) {
  for (const char* p : kPlatformCalls)
    if (name == p) return true;
  return false;
}

Steps steps() {
  Steps out;
  const auto& calls = recgl::calls();
  const GLuint sceneProgram = gpu::resources().programs[2];
  int viewport[2] = {0, 0};
  bool awaitingFrameTime = false;
  std::string pendingUniform;
  for (size_t i = 0; i < calls.size(); ++i) {
    const recgl::Call& c = calls[i];
    if (isPlatformCall(c.name)) {
      out.calls.push_back(c.text.empty() ? c.name : c.name + " " + c.text);
    } else if (c.name == "glCreateShaderProgramv") {
      // The bar's program is the only one made from a single text before
      // the others.
      const bool bar =
          c.args[1] == 1 && out.count("program") == 0 && out.count("compileLoadingBar") == 0;
      out.calls.push_back(bar ? "compileLoadingBar" : "program");
    } else if (c.name == "glFinish") {
      out.calls.push_back("glFinish");
    } else if (c.name == "glGenFramebuffers") {
      out.calls.push_back("createRenderTargets");
    } else if (c.name == "glUniform4f") {
      // The bar's one uniform: progress, width, height, brightness.
      out.calls.push_back("drawLoadingBar " + std::to_string(int(c.args[2])) + "x" +
                          std::to_string(int(c.args[3])));
      out.barProgress.push_back(static_cast<float>(c.args[1]));
      out.barBrightness.push_back(static_cast<float>(c.args[4]));
    } else if (c.name == "glUseProgram" && c.args[0] == sceneProgram) {
      awaitingFrameTime = true;
    } else if (c.name == "glViewport" && awaitingFrameTime) {
      viewport[0] = int(c.args[2]);
      viewport[1] = int(c.args[3]);
    } else if (c.name == "glGetUniformLocation") {
      pendingUniform = c.text;
    } else if (c.name == "glUniform1f" && awaitingFrameTime && pendingUniform == "uSeconds") {
      char text[96];
      std::snprintf(text, sizeof text, "drawFrame %dx%d %g", viewport[0], viewport[1],
                    c.args[1]);
      out.calls.push_back(text);
      awaitingFrameTime = false;
    }
  }
  return out;
}

// Every uniform name of the shipped programs answers with a location, so
// uploads are recorded with their values.
void resetRecording() {
  recplat::reset();
  std::vector<std::string> names = {"u", "uResolution", "uSeconds", "uBeats", "uV", "uFrustum"};
  for (int i = content::kFirstChannelName; i < content::kSourceCount; ++i)
    names.push_back(content::kSourceTable[i]);
  recgl::declareUniforms(names);
  gpu::resources() = gpu::GpuResources{};
}

TEST(Startup, RunsEveryStepInOrder) {
  resetRecording();
  recplat::Script& script = recplat::script();
  script.answer = {1, true};
  script.client = {1270, 710};  // the client size read back is what every later step uses
  script.positions = {0.5, 0.75, 0.75};
  ASSERT_EQ(player::playerMain(), 0);

  std::vector<std::string> expected = {
      "musicOpen audio.mp3",
      "runSetupDialog [native] [1280 x 720] [1920 x 1080]",
      "createWindow Made with Dravelin 1280x720 windowed",
      "hideCursor",
      "createGlContext",
      "clientSize",
      "compileLoadingBar",
      "ticks",
      "drawLoadingBar 1270x710",  // fade-in: black
      "swapBuffers",
      "ticks",                    // 300 ms: the fade-in ends
      "drawLoadingBar 1270x710",  // step 1
      "swapBuffers",
  };
  for (int i = 0; i < 21; ++i) {
    for (const char* s : {"program", "drawLoadingBar 1270x710", "swapBuffers"})
      expected.push_back(s);
  }
  for (const char* s : {"createRenderTargets", "drawLoadingBar 1270x710", "swapBuffers",
                        "drawFrame 1270x710 0",  // warm-up, not presented
                        "drawLoadingBar 1270x710", "swapBuffers",
                        "glFinish",  // the music starts once the warm-up frame is done
                        "musicPlay",
                        "drawLoadingBar 1270x710", "swapBuffers",
                        "pollEvent", "musicPosition", "drawFrame 1270x710 0.5",
                        "swapBuffers", "escapePressed", "pollEvent", "musicPosition",
                        "drawFrame 1270x710 0.75", "swapBuffers", "escapePressed",
                        "pollEvent", "musicPosition"})
    expected.push_back(s);
  const Steps got = steps();
  EXPECT_EQ(got.calls, expected);

  // 25 steps of the bar, the first frame black, every step at full brightness.
  ASSERT_EQ(got.barProgress.size(), 26u);
  EXPECT_EQ(got.barBrightness[0], 0.0f);
  EXPECT_EQ(got.barProgress[0], 0.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(got.barProgress[1]), 0x3D1D89D9u);
  float progress = 0.0f;
  for (size_t i = 1; i < got.barProgress.size(); ++i) {
    progress += 0.03846154f;
    EXPECT_EQ(got.barProgress[i], progress) << "step " << i;
    EXPECT_EQ(got.barBrightness[i], 1.0f);
  }
  EXPECT_NEAR(progress, 25.0f / 26.0f, 1e-6f);
}

TEST(Startup, DisplayChoices) {
  struct Case {
    int32_t index;
    bool checked;
    std::vector<std::string> display;  // calls between the dialog and hideCursor
  };
  const Case cases[] = {
      {0, false, {"screenSize", "createWindow Made with Dravelin 800x600 windowed"}},
      {0, true, {"screenSize", "createWindow Made with Dravelin 800x600 windowed"}},
      {-1, false, {"screenSize", "createWindow Made with Dravelin 800x600 windowed"}},
      {7, false, {"screenSize", "createWindow Made with Dravelin 800x600 windowed"}},
      {1, true, {"createWindow Made with Dravelin 1280x720 windowed"}},
      {2, true, {"createWindow Made with Dravelin 1920x1080 windowed"}},
      {1, false, {"changeDisplayMode 1280x720", "createWindow Made with Dravelin 0x0 fullscreen"}},
      {2, false,
       {"changeDisplayMode 1920x1080", "createWindow Made with Dravelin 0x0 fullscreen"}},
  };
  for (const Case& c : cases) {
    resetRecording();
    recplat::script().answer = {c.index, c.checked};
    ASSERT_EQ(player::playerMain(), 0);
    auto after = steps().from("runSetupDialog");
    std::vector<std::string> display(after.begin() + 1, after.begin() + 1 + c.display.size());
    EXPECT_EQ(display, c.display) << "index " << c.index << " checked " << c.checked;
    EXPECT_EQ(after[1 + c.display.size()], "hideCursor");
  }
}

// Cancel is a normal way out; a dialog that cannot be shown at all is a
// failure.
TEST(Startup, NotConfirmedLeavesEverythingUntouched) {
  struct Case {
    DialogResult result;
    int code;
    const char* message;
  };
  for (const Case& c : {Case{DialogResult::Cancel, 0, ""},
                        Case{DialogResult::Failed, 1,
                             "player: cannot show the setup dialog: no display available\n"}}) {
    resetRecording();
    recplat::script().dialogResult = c.result;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player::playerMain(), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(steps().calls,
              (std::vector<std::string>{"musicOpen audio.mp3",
                                        "runSetupDialog [native] [1280 x 720] [1920 x 1080]"}));
    EXPECT_TRUE(recgl::calls().size() == 2u) << "no OpenGL call";
  }
}

// A quit request (window close, SIGTERM, SIGINT) while loading ends the
// player at the next step of the bar, before the music starts.
TEST(Startup, QuitWhileLoadingStopsAtTheNextStep) {
  for (const int reading : {0, 1, 5, 21, 22}) {
    resetRecording();
    recplat::script().quitFromReading = reading;
    EXPECT_EQ(player::playerMain(), 0);
    const Steps got = steps();
    // Reading 0 follows the fade-in; reading n the n-th loading step.
    EXPECT_EQ(got.count("program"), std::min(reading, 21)) << reading;
    EXPECT_EQ(got.count("drawFrame"), reading > 22 ? 1 : 0) << reading;
    EXPECT_EQ(got.count("musicPlay"), 0) << reading;
  }
}

TEST(Startup, UnplayableMusicIsReportedBeforeAnythingIsShown) {
  resetRecording();
  recplat::script().musicOk = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(player::playerMain(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio.mp3: No such file or directory\n");
  EXPECT_EQ(steps().calls, (std::vector<std::string>{
                               "musicOpen audio.mp3",
                               "showFatalError audio.mp3: No such file or directory"}));
}

TEST(Startup, NoWindowOrContextIsShownAsAnErrorAndEndsWithOne) {
  struct Case {
    bool windowOk;
    const char* message;
  };
  for (const Case& c :
       {Case{false, "player: cannot create the window: no display available"},
        Case{true, "player: cannot create the OpenGL context: no OpenGL 4.2 compatibility context"}}) {
    resetRecording();
    recplat::script().windowOk = c.windowOk;
    recplat::script().contextOk = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player::playerMain(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    EXPECT_EQ(steps().calls.back(), std::string("showFatalError ") + c.message);
  }
}

TEST(LoadingBar, FadeInFollowsTheTickCounter) {
  struct Case {
    const char* name;
    std::deque<uint32_t> ticks;           // start, then one reading per frame
    std::vector<float> frameBrightness;   // the fade-in frames drawn
  };
  const Case cases[] = {
      {"249 ms draws once more, 250 ends", {1000, 1100, 1249, 1250}, {0.0f, 0.4f, 249 * 0.004f}},
      {"at once past 250", {5, 100000}, {0.0f}},
      // 128 ms before the wrap: 127, 138 and 249 ms draw, 250 ms ends.
      {"counter wraps", {0xFFFFFF80u, 0xFFFFFFFFu, 10, 121, 122},
       {0.0f, 127 * 0.004f, 138 * 0.004f, 249 * 0.004f}},
  };
  for (const Case& c : cases) {
    resetRecording();
    recplat::script().ticks = c.ticks;
    player::LoadingScreen screen;
    screen.width = 320.0f;
    screen.height = 180.0f;
    player::fadeInLoadingBar(screen);
    const Steps got = steps();
    std::vector<float> expected = c.frameBrightness;
    expected.push_back(1.0f);  // the first step
    EXPECT_EQ(got.barBrightness, expected) << c.name;
    EXPECT_EQ(got.count("ticks"), static_cast<int>(c.ticks.size())) << c.name;
    EXPECT_EQ(got.barProgress.back(), player::kLoadingStep) << c.name;
  }
}

// Main loop endings: runs the loop alone and reports which ending it took and
// what it drew.
TEST(MainLoop, Endings) {
  using player::LoopEnd;
  struct Case {
    const char* name;
    std::deque<double> positions;
    std::deque<bool> escapes;
    bool quit;
    LoopEnd end;
    int rendered;
    int presented;
  };
  const Case cases[] = {
      {"two equal readings", {0.1, 0.2, 0.2}, {}, false, LoopEnd::ClockStopped, 2, 2},
      {"equal as floats", {0.1, 0.1 + 1e-12}, {}, false, LoopEnd::ClockStopped, 1, 1},
      {"first reading 0.0", {0.0}, {}, false, LoopEnd::ClockStopped, 0, 0},
      // The renderer draws nothing at the end of the timeline.
      {"timeline end", {0.1, 0.2, 128.0}, {}, false, LoopEnd::TimelineEnded, 2, 2},
      {"escape after present", {0.1, 0.2, 0.3}, {false, true}, false, LoopEnd::Escape, 2, 2},
      {"close request", {0.1, 0.2}, {}, true, LoopEnd::Escape, 1, 1},
  };
  for (const Case& c : cases) {
    resetRecording();
    gpu::createPrograms();
    recplat::Script& script = recplat::script();
    script.positions = c.positions;
    script.escapes = c.escapes;
    script.quit = c.quit;
    EXPECT_EQ(player::runMainLoop(32, 18), c.end) << c.name;
    const Steps got = steps();
    EXPECT_EQ(got.count("drawFrame"), c.rendered) << c.name;
    EXPECT_EQ(got.count("swapBuffers"), c.presented) << c.name;
  }
}

TEST(MainLoop, QuitEventOnlyCutsTheDrainingShort) {
  resetRecording();
  gpu::createPrograms();
  recgl::clearCalls();
  recplat::Script& script = recplat::script();
  script.positions = {0.1, 0.2, 0.2};
  script.events = {1, 0, 1, 1};  // event, quit, then two more
  EXPECT_EQ(player::runMainLoop(32, 18), player::LoopEnd::ClockStopped);
  const std::vector<std::string> expected = {
      "pollEvent", "pollEvent",  // the quit event ends the draining
      "musicPosition", "drawFrame 32x18 0.1", "swapBuffers", "escapePressed",
      "pollEvent", "pollEvent", "pollEvent",  // the rest before the next frame
      "musicPosition", "drawFrame 32x18 0.2", "swapBuffers", "escapePressed",
      "pollEvent", "musicPosition"};
  EXPECT_EQ(steps().calls, expected);
}

TEST(DisplayChoice, FromDialogAnswer) {
  EXPECT_EQ(player::choiceFromAnswer({-1, true}).resolutionIndex, -1);
  EXPECT_EQ(player::choiceFromAnswer({2, true}).windowed, 1);
  EXPECT_EQ(player::choiceFromAnswer({2, false}).windowed, 0);
}

}  // namespace
