// The start-up sequence, the loading bar's fade-in and the main loop's
// endings, run against a recording host.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "display_choice.h"
#include "startup.h"

namespace {

using platform::DialogResult;

class RecordingHost : public player::Host {
 public:
  std::vector<std::string> calls;
  std::vector<float> drawBrightness;
  std::vector<float> drawProgress;

  bool musicOk = true;
  bool windowOk = true;
  bool contextOk = true;
  DialogResult dialogResult = DialogResult::Ok;
  platform::DialogAnswer answer{1, true};
  platform::Size screen{800, 600};
  platform::Size client{1280, 720};
  std::deque<uint32_t> tickValues{0, 300};
  std::deque<double> positions{1.0, 1.0};
  std::deque<bool> frameResults;  // empty: true
  std::deque<int> events;         // 1 = event, 0 = quit event
  std::deque<bool> escapes;       // empty: false
  bool quit = false;

  void log(std::string s) { calls.push_back(std::move(s)); }

  bool musicOpen(const char* path, const char** error) override {
    log(std::string("musicOpen ") + path);
    if (!musicOk) *error = "No such file or directory";
    return musicOk;
  }
  DialogResult runSetupDialog(const char* const* items, int count,
                              platform::DialogAnswer& a) override {
    std::string s = "dialog";
    for (int i = 0; i < count; ++i) s += std::string(" [") + items[i] + "]";
    log(s);
    if (dialogResult == DialogResult::Ok) a = answer;
    return dialogResult;
  }
  platform::Size screenSize() override {
    log("screenSize");
    return screen;
  }
  bool changeDisplayMode(int w, int h) override {
    log("changeDisplayMode " + std::to_string(w) + "x" + std::to_string(h));
    return false;
  }
  bool createWindow(const char* title, int w, int h, bool fullscreen, const char** error) override {
    log(std::string("createWindow ") + title + " " + std::to_string(w) + "x" + std::to_string(h) +
        (fullscreen ? " fullscreen" : " windowed"));
    if (!windowOk) *error = "no display available";
    return windowOk;
  }
  void hideCursor() override { log("hideCursor"); }
  bool createGlContext(const char** error) override {
    log("createGlContext");
    if (!contextOk) *error = "no OpenGL 4.2 compatibility context";
    return contextOk;
  }
  platform::Size clientSize() override {
    log("clientSize");
    return client;
  }
  uint32_t ticks() override {
    log("ticks");
    uint32_t t = tickValues.front();
    if (tickValues.size() > 1) tickValues.pop_front();
    return t;
  }
  void musicPlay(const char** warning) override {
    log("musicPlay");
    *warning = nullptr;
  }
  double musicPosition() override {
    log("musicPosition");
    double p = positions.front();
    if (positions.size() > 1) positions.pop_front();
    return p;
  }
  bool pollEvent() override {
    log("pollEvent");
    if (events.empty()) return false;
    int e = events.front();
    events.pop_front();
    return e == 1;
  }
  void swapBuffers() override { log("swapBuffers"); }
  bool escapePressed() override {
    log("escapePressed");
    if (escapes.empty()) return false;
    bool e = escapes.front();
    escapes.pop_front();
    return e;
  }
  bool quitRequested() override { return quit; }
  void showFatalError(const char* message) override {
    log(std::string("showFatalError ") + message);
  }
  void compileLoadingBar() override { log("compileLoadingBar"); }
  void drawLoadingBar(float progress, float brightness, float w, float h) override {
    log("drawLoadingBar " + std::to_string(static_cast<int>(w)) + "x" +
        std::to_string(static_cast<int>(h)));
    drawProgress.push_back(progress);
    drawBrightness.push_back(brightness);
  }
  void createPrograms(void (*after)()) override {
    for (int i = 0; i < 21; ++i) {
      log("program");
      after();
    }
  }
  void createRenderTargets(int w, int h) override {
    log("createRenderTargets " + std::to_string(w) + "x" + std::to_string(h));
  }
  void prepareStaticTargets(int w, int h) override {
    log("prepareStaticTargets " + std::to_string(w) + "x" + std::to_string(h));
  }
  bool renderFrame(int w, int h, float s, float b) override {
    char text[96];
    std::snprintf(text, sizeof text, "renderFrame %dx%d %g %g", w, h, s, b);
    log(text);
    if (frameResults.empty()) return true;
    bool r = frameResults.front();
    frameResults.pop_front();
    return r;
  }

  // The calls from the first of the given name on.
  std::vector<std::string> from(const std::string& first) const {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(first, 0) == 0) return {calls.begin() + i, calls.end()};
    return {};
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST(Startup, RunsEveryStepInOrder) {
  RecordingHost host;
  host.answer = {1, true};
  host.client = {1270, 710};  // the client size read back is what every later step uses
  host.positions = {0.5, 0.75, 0.75};
  ASSERT_EQ(player::playerMain(host), 0);

  std::vector<std::string> expected = {
      "musicOpen audio.mp3",
      "dialog [native] [1280 x 720] [1920 x 1080]",
      "createWindow Made with Dravelin 1280x720 windowed",
      "hideCursor",
      "createGlContext",
      "clientSize",
      "compileLoadingBar",
      "ticks",
      "drawLoadingBar 1270x710",  // fade-in: black
      "ticks",                    // 300 ms: the fade-in ends
      "drawLoadingBar 1270x710",  // step 1
  };
  for (int i = 0; i < 21; ++i) {
    expected.push_back("program");
    expected.push_back("drawLoadingBar 1270x710");
  }
  for (const char* s : {"createRenderTargets 1270x710", "prepareStaticTargets 1270x710",
                        "drawLoadingBar 1270x710", "renderFrame 1270x710 0 0",
                        "drawLoadingBar 1270x710", "musicPlay", "drawLoadingBar 1270x710",
                        "pollEvent", "musicPosition", "renderFrame 1270x710 0.5 0.5",
                        "swapBuffers", "escapePressed", "pollEvent", "musicPosition",
                        "renderFrame 1270x710 0.75 0.75", "swapBuffers", "escapePressed",
                        "pollEvent", "musicPosition"})
    expected.push_back(s);
  EXPECT_EQ(host.calls, expected);

  // 25 steps of the bar, the first frame black, every step at full brightness.
  ASSERT_EQ(host.drawProgress.size(), 26u);
  EXPECT_EQ(host.drawBrightness[0], 0.0f);
  EXPECT_EQ(host.drawProgress[0], 0.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(host.drawProgress[1]), 0x3D1D89D9u);
  float progress = 0.0f;
  for (size_t i = 1; i < host.drawProgress.size(); ++i) {
    progress += 0.03846154f;
    EXPECT_EQ(host.drawProgress[i], progress) << "step " << i;
    EXPECT_EQ(host.drawBrightness[i], 1.0f);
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
    RecordingHost host;
    host.answer = {c.index, c.checked};
    ASSERT_EQ(player::playerMain(host), 0);
    auto after = host.from("dialog");
    std::vector<std::string> display(after.begin() + 1, after.begin() + 1 + c.display.size());
    EXPECT_EQ(display, c.display) << "index " << c.index << " checked " << c.checked;
    EXPECT_EQ(after[1 + c.display.size()], "hideCursor");
  }
}

TEST(Startup, NotConfirmedLeavesEverythingUntouched) {
  struct Case {
    DialogResult result;
    const char* message;
  };
  for (const Case& c : {Case{DialogResult::Cancel, ""},
                        Case{DialogResult::Failed,
                             "player: cannot show the setup dialog: no display available\n"}}) {
    RecordingHost host;
    host.dialogResult = c.result;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player::playerMain(host), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "musicOpen audio.mp3", "dialog [native] [1280 x 720] [1920 x 1080]"}));
  }
}

TEST(Startup, UnplayableMusicIsReportedBeforeAnythingIsShown) {
  RecordingHost host;
  host.musicOk = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(player::playerMain(host), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio.mp3: No such file or directory\n");
  EXPECT_EQ(host.calls, (std::vector<std::string>{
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
    RecordingHost host;
    host.windowOk = c.windowOk;
    host.contextOk = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player::playerMain(host), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    EXPECT_EQ(host.calls.back(), std::string("showFatalError ") + c.message);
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
    RecordingHost host;
    host.tickValues = c.ticks;
    player::beginLoadingScreen(host, 320.0f, 180.0f);
    player::fadeInLoadingBar();
    std::vector<float> expected = c.frameBrightness;
    expected.push_back(1.0f);  // the first step
    EXPECT_EQ(host.drawBrightness, expected) << c.name;
    EXPECT_EQ(host.count("ticks"), static_cast<int>(c.ticks.size())) << c.name;
    EXPECT_EQ(host.drawProgress.back(), player::kLoadingStep) << c.name;
  }
}

// Main loop endings: runs the loop alone and reports which ending it took and
// what it drew.
TEST(MainLoop, Endings) {
  using player::LoopEnd;
  struct Case {
    const char* name;
    std::deque<double> positions;
    std::deque<bool> frames;
    std::deque<bool> escapes;
    bool quit;
    LoopEnd end;
    int rendered;
    int presented;
  };
  const Case cases[] = {
      {"two equal readings", {0.1, 0.2, 0.2}, {}, {}, false, LoopEnd::ClockStopped, 2, 2},
      {"equal as floats", {0.1, 0.1 + 1e-12}, {}, {}, false, LoopEnd::ClockStopped, 1, 1},
      {"first reading 0.0", {0.0}, {}, {}, false, LoopEnd::ClockStopped, 0, 0},
      {"timeline end", {0.1, 0.2, 128.0}, {true, true, false}, {}, false, LoopEnd::TimelineEnded, 3, 2},
      {"escape after present", {0.1, 0.2, 0.3}, {}, {false, true}, false, LoopEnd::Escape, 2, 2},
      {"close request", {0.1, 0.2}, {}, {}, true, LoopEnd::Escape, 1, 1},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    host.positions = c.positions;
    host.frameResults = c.frames;
    host.escapes = c.escapes;
    host.quit = c.quit;
    EXPECT_EQ(player::runMainLoop(host, 32, 18), c.end) << c.name;
    EXPECT_EQ(host.count("renderFrame"), c.rendered) << c.name;
    EXPECT_EQ(host.count("swapBuffers"), c.presented) << c.name;
  }
}

TEST(MainLoop, QuitEventOnlyCutsTheDrainingShort) {
  RecordingHost host;
  host.positions = {0.1, 0.2, 0.2};
  host.events = {1, 0, 1, 1};  // event, quit, then two more
  EXPECT_EQ(player::runMainLoop(host, 32, 18), player::LoopEnd::ClockStopped);
  const std::vector<std::string> expected = {
      "pollEvent", "pollEvent",  // the quit event ends the draining
      "musicPosition", "renderFrame 32x18 0.1 0.1", "swapBuffers", "escapePressed",
      "pollEvent", "pollEvent", "pollEvent",  // the rest before the next frame
      "musicPosition", "renderFrame 32x18 0.2 0.2", "swapBuffers", "escapePressed",
      "pollEvent", "musicPosition"};
  EXPECT_EQ(host.calls, expected);
}

TEST(DisplayChoice, FromDialogAnswer) {
  EXPECT_EQ(player::choiceFromAnswer({-1, true}).resolutionIndex, -1);
  EXPECT_EQ(player::choiceFromAnswer({2, true}).windowed, 1);
  EXPECT_EQ(player::choiceFromAnswer({2, false}).windowed, 0);
}

}  // namespace
