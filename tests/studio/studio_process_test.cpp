// build/studio as a user runs it: headless with a script (its frames against
// build/capture --at, bit for bit) and in a window under Xvfb driven by keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "png_reading.h"
#include "pulse_server.h"
#include "scratch_folder.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kStudio = STUDIO_BINARY;
const std::string kCapture = CAPTURE_BINARY;

using testsupport::Outcome;
using testsupport::Picture;
using testsupport::readFile;
using testsupport::readPng;
using Environment = std::map<std::string, std::string>;

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("studio-process-test"));

fs::path scratch(const std::string& name) {
  return testsupport::scratchFolder("studio-process-test", name);
}

// Runs argv in dir with extra environment entries, killed after limit.
Outcome runIn(const fs::path& dir, const std::vector<std::string>& argv, const Environment& env,
              int limit) {
  return testsupport::runProgram(argv, dir, env, std::chrono::seconds(limit));
}

std::string timeText(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(t)));
  return text;
}

// Frames reached by seeking forwards, backwards, across shots, by stepping
// and after playing and pausing equal the capture tool's frames at those times.
TEST(StudioProcess, FramesAfterSeeksEqualCaptureFrames) {
  const fs::path dir = scratch("determinism");
  struct Stop {
    const char* commands;
    double time;
  };
  const std::vector<Stop> stops = {
      {"seek 30.5", 30.5},
      {"seek 10.25", 10.25},                                // backwards, into shot 0
      {"key PageDown\nkey PageDown", 48.0},                 // two shot starts on
      {"key Left\nkey period\nkey period", 2822.0 / 60.0},  // 47 s, two frames on
      {"key space\nwait 3\nkey space\nseek 100", 100.0},    // after playing and pausing
      {"key End", 7679.0 / 60.0},
  };
  std::string script = "select 2\n";  // a pass view drawn between frames too
  for (size_t i = 0; i < stops.size(); ++i)
    script.append(stops[i].commands).append("\ndump s").append(std::to_string(i)).append(".png\n");
  script += "quit\n";
  std::ofstream(dir / "script.txt") << script;
  const Outcome studio =
      runIn(dir, {kStudio, "--size", "96x54", "--window", "900x600", "--script", "script.txt"},
            {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 300);
  ASSERT_EQ(studio.status, 0) << studio.err << studio.out;
  for (size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(stops[i].commands);
    const std::string name = "c" + std::to_string(i) + ".png";
    const Outcome capture =
        runIn(dir, {kCapture, "--size", "96x54", "--at", timeText(stops[i].time), "--out", name},
              {}, 120);
    ASSERT_EQ(capture.status, 0) << capture.err;
    const std::string studioFrame = readFile(dir / ("s" + std::to_string(i) + ".png"));
    ASSERT_FALSE(studioFrame.empty());
    EXPECT_TRUE(studioFrame == readFile(dir / name)) << "frame " << i << " differs";
  }
  fs::remove_all(dir);
}

TEST(StudioProcess, BadArgumentsAndScriptLines) {
  const fs::path dir = scratch("arguments");
  EXPECT_EQ(runIn(dir, {kStudio, "--size", "10x10"}, {}, 30).status, 2);
  EXPECT_EQ(runIn(dir, {kStudio, "--frobnicate", "1"}, {}, 30).status, 2);
  std::ofstream(dir / "bad.txt") << "juggle 3\n";
  const Outcome bad =
      runIn(dir, {kStudio, "--size", "32x18", "--window", "400x300", "--script", "bad.txt"},
            {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 120);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("script line 1 not understood: juggle 3"), std::string::npos);
  fs::remove_all(dir);
}

// Rough edges an author met, each driven through the script mode: what the
// studio prints, its exit status and the files it leaves.
TEST(StudioProcess, ScriptModeAnswersEveryRequest) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // besides --size and --script
    const char* script;
    int status;
    std::vector<const char*> out;  // each found on standard output
    std::vector<const char*> err;  // each found on standard error
    std::vector<const char*> files;
    std::vector<const char*> notOut = {};
  };
  const std::vector<Case> cases = {
      {"a pass with fewer attachments", {},
       "select 2\nattachment 2\nkey Down\nredraw\ndumpview v.png\nquit\n", 0,
       {"pass 3 has no attachment 2; showing attachment 0", "wrote v.png"}, {}, {"v.png"}},
      {"an attachment chosen before its pass", {},
       "attachment 1\nselect 43\nredraw\ndumpview x.png\nquit\n", 0,
       {"pass 43 has no attachment 1; showing attachment 0", "wrote x.png"}, {}, {"x.png"}},
      {"an attachment the pass does not have", {}, "select 43\nattachment 1\nquit\n", 1, {},
       {"pass 43 has 1 attachment (0 to 0), not 1"}, {}},
      {"a packed normal where there is none", {}, "select 43\nshow normal\nquit\n", 1, {},
       {"the shown attachment holds no packed normal"}, {}},
      {"the G-buffer's packed normal", {},
       "select 2\nattachment 1\nshow normal\nredraw\ndumpview n.png\nquit\n", 0,
       {"wrote n.png"}, {}, {"n.png"}},
      {"a pass out of range", {}, "select 99\n", 2, {},
       {"script line 1: select needs a pass from 0 to 45 or final"}, {}},
      {"loop without marks", {}, "key L\nquit\n", 0,
       {"no loop yet: set an in mark (I) and a later out mark (O) first"}, {}, {}},
      {"loop with marks", {}, "seek 3\nkey I\nseek 5\nkey O\nkey L\nquit\n", 0,
       {"t=5.000000 paused speed=1 shot=0 loop"}, {}, {}, {"no loop yet"}},
      {"a start before the timeline", {"--at", "-5"}, "quit\n", 2, {},
       {"--at -5 lies outside the timeline (0 to 128 s)"}, {}},
      {"a start after it", {"--at", "128"}, "quit\n", 2, {}, {"lies outside the timeline"}, {}},
      {"screenshots without a name", {}, "key F12\nwait 1\nkey F12\nwait 1\nquit\n", 0,
       {"wrote studio-screenshot.png", "wrote studio-screenshot-2.png"}, {},
       {"studio-screenshot.png", "studio-screenshot-2.png"}},
  };
  const fs::path top = scratch("requests");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = top / std::to_string(index++);
    fs::create_directories(dir);
    std::ofstream(dir / "script.txt") << c.script;
    std::vector<std::string> argv = {kStudio, "--size", "48x27", "--window", "800x450",
                                     "--script", "script.txt"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome studio =
        runIn(dir, argv, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 120);
    EXPECT_EQ(studio.status, c.status) << studio.err << studio.out;
    for (const char* text : c.out) EXPECT_NE(studio.out.find(text), std::string::npos) << studio.out;
    for (const char* text : c.notOut)
      EXPECT_EQ(studio.out.find(text), std::string::npos) << studio.out;
    for (const char* text : c.err) EXPECT_NE(studio.err.find(text), std::string::npos) << studio.err;
    for (const char* file : c.files) EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
  fs::remove_all(top);
}

// What the studio is handed from outside: the script file, the pictures it
// writes and the timeline file it saves to. Each case names its failure and
// leaves what was there whole.
TEST(StudioProcess, OutsideFilesAreCheckedAndNeverHalfWritten) {
  struct Case {
    const char* what;
    void (*setup)(const fs::path& dir);
    std::vector<std::string> args;  // besides --size and --window
    int fileSizeLimitKb;            // 0: none
    int status;
    std::vector<const char*> err;   // each found on standard error
    void (*check)(const fs::path& dir);
  };
  const auto none = [](const fs::path&) {};
  static const std::string kOld = "the previous picture";
  const std::vector<Case> cases = {
      {"a folder as the script", [](const fs::path& d) { fs::create_directory(d / "s"); },
       {"--script", "s"}, 0, 2, {"the script: cannot read s: not a regular file"}, none},
      {"a FIFO as the script", [](const fs::path& d) { mkfifo((d / "s").c_str(), 0600); },
       {"--script", "s"}, 0, 2, {"the script: cannot read s: not a regular file"}, none},
      {"a device as the script", none, {"--script", "/dev/zero"}, 0, 2,
       {"cannot read /dev/zero: not a regular file"}, none},
      {"a script over a megabyte",
       [](const fs::path& d) {
         std::ofstream out(d / "s");
         for (int i = 0; i < 110000; ++i) out << "# comment\n";
       },
       {"--script", "s"}, 0, 2, {"cannot read s: it is over 1024 KB"}, none},
      {"a byte-order mark", [](const fs::path& d) {
         std::ofstream(d / "s", std::ios::binary) << "\xEF\xBB\xBFseek 5\nquit\n"; },
       {"--script", "s"}, 0, 0, {}, none},
      {"a screenshot into a missing folder",
       [](const fs::path& d) { std::ofstream(d / "s") << "screenshot /nonexistent/x.png\nwait 1\nquit\n"; },
       {"--script", "s"}, 0, 1, {"cannot write /nonexistent/x.png: "}, none},
      {"a picture that does not fit",
       [](const fs::path& d) {
         std::ofstream(d / "pic.png") << kOld;
         std::ofstream(d / "s") << "seek 36\nredraw\ndump pic.png\nscreenshot shot.png\nwait 1\nquit\n";
       },
       {"--script", "s", "--size", "320x180"}, 16, 1,
       {"cannot write pic.png: File too large", "cannot write shot.png: File too large"},
       [](const fs::path& d) {
         EXPECT_EQ(readFile(d / "pic.png"), kOld);
         EXPECT_FALSE(fs::exists(d / "shot.png"));
         for (const auto& entry : fs::directory_iterator(d))
           EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
               << entry.path();
       }},
      {"edits left unsaved",
       [](const fs::path& d) { std::ofstream(d / "s") << "setkey 3 uExposure 0 1 0.75\nquit\n"; },
       {"--script", "s", "--timeline", "t.cpp"}, 0, 0,
       {"the timeline's edits were not saved to t.cpp"},
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "t.cpp")); }},
      {"a timeline file that cannot be read back",
       [](const fs::path& d) {
         std::ofstream(d / "t.cpp") << "<<<<<<< HEAD\n";
         std::ofstream(d / "s") << "setkey 3 uExposure 0 1 0.75\nsave\n";
       },
       {"--script", "s", "--timeline", "t.cpp"}, 0, 1,
       {"t.cpp differs from the timeline compiled into this studio and cannot be read back "
        "(line ",
        "save: t.cpp could not be read back when the studio started; not overwritten (save "
        "--force overwrites it)"},
       [](const fs::path& d) { EXPECT_EQ(readFile(d / "t.cpp"), "<<<<<<< HEAD\n"); }},
      {"forced over it",
       [](const fs::path& d) {
         std::ofstream(d / "t.cpp") << "<<<<<<< HEAD\n";
         std::ofstream(d / "s") << "setkey 3 uExposure 0 1 0.75\nsave --force\n";
       },
       {"--script", "s", "--timeline", "t.cpp"}, 0, 0, {},
       [](const fs::path& d) {
         EXPECT_EQ(readFile(d / "t.cpp").rfind("// The demo's timeline", 0), 0u);
       }},
  };
  const fs::path top = scratch("outside-files");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = top / std::to_string(index++);
    fs::create_directories(dir);
    c.setup(dir);
    std::vector<std::string> argv = {kStudio, "--size", "48x27", "--window", "800x450"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (c.fileSizeLimitKb > 0) {
      // ulimit -f counts blocks of 1024 bytes.
      std::vector<std::string> limited = {"/bin/sh", "-c",
                                          "ulimit -f " + std::to_string(c.fileSizeLimitKb) +
                                              " && exec \"$@\"",
                                          "sh"};
      limited.insert(limited.end(), argv.begin(), argv.end());
      argv = limited;
    }
    const Outcome studio = runIn(dir, argv,
                                 {{"SDL_VIDEODRIVER", "offscreen"},
                                  {"SDL_AUDIODRIVER", "dummy"},
                                  {"XDG_CACHE_HOME", (dir / "cache").string()}},
                                 180);
    EXPECT_EQ(studio.status, c.status) << studio.err << studio.out;
    for (const char* text : c.err) EXPECT_NE(studio.err.find(text), std::string::npos) << studio.err;
    c.check(dir);
  }
  fs::remove_all(top);
}

// Saved, the timeline is what a later studio edits on, even one that was not
// rebuilt since: its keys are the file's, and its save keeps the earlier edit.
TEST(StudioProcess, ALaterStudioEditsOnTheSavedTimeline) {
  const fs::path dir = scratch("saved-timeline");
  const Environment env = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};
  const std::vector<std::string> argv = {kStudio, "--size", "32x18", "--window", "400x300",
                                         "--timeline", "t.cpp", "--script", "s"};
  std::ofstream(dir / "s") << "setkey 3 uExposure 0 1 0.75\nsave\n";
  const Outcome first = runIn(dir, argv, env, 120);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err.find("differs"), std::string::npos) << first.err;

  std::ofstream(dir / "s") << "keys 3 uExposure 0\nsetkey 3 uOrigin 1 0 2.5\nsave\n";
  const Outcome second = runIn(dir, argv, env, 120);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("t.cpp differs from the timeline compiled into this studio: editing "
                            "the file's timeline"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.out.find("16: 0.75 ("), std::string::npos) << second.out;

  std::ofstream(dir / "s") << "keys 3 uExposure 0\nkeys 3 uOrigin 1\n";
  const Outcome third = runIn(dir, argv, env, 120);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("16: 0.75 ("), std::string::npos) << third.out;
  EXPECT_NE(third.out.find(": 2.5 ("), std::string::npos) << third.out;
  fs::remove_all(dir);
}

// At 800x450 and 1024x576 the picture keeps half the window's width with
// every panel shown, shows lit pixels where it says it is, and Tab gives it
// the whole window.
TEST(StudioProcess, PictureKeepsHalfOfSmallWindows) {
  const fs::path dir = scratch("layout");
  std::ofstream(dir / "script.txt")
      << "seek 30\nwait 1\nlayout\nscreenshot panels.png\nkey Tab\nwait 1\nlayout\nquit\n";
  for (const auto& [w, h] : {std::pair{800, 450}, std::pair{1024, 576}}) {
    const std::string window = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(window);
    const Outcome studio = runIn(
        dir, {kStudio, "--size", "64x36", "--window", window, "--script", "script.txt"},
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 120);
    ASSERT_EQ(studio.status, 0) << studio.err;
    std::vector<std::array<int, 4>> rects;
    for (size_t at = studio.out.find("picture "); at != std::string::npos;
         at = studio.out.find("picture ", at + 1)) {
      std::array<int, 4> r{};
      ASSERT_EQ(std::sscanf(studio.out.c_str() + at, "picture %dx%d at %d,%d", &r[0], &r[1], &r[2],
                            &r[3]),
                4);
      rects.push_back(r);
    }
    ASSERT_EQ(rects.size(), 2u) << studio.out;
    EXPECT_GE(rects[0][0], w / 2);
    EXPECT_EQ(rects[1][0], w);  // alone: the whole width at 16:9
    EXPECT_EQ(rects[1][1], h);
    const Picture shot = readPng(dir / "panels.png");
    ASSERT_EQ(shot.width, w);
    long lit = 0, pixels = 0;
    for (int y = rects[0][3] + 4; y < rects[0][3] + rects[0][1] - 4; y += 2)
      for (int x = rects[0][2] + 4; x < rects[0][2] + rects[0][0] - 4; x += 2, ++pixels) {
        const uint8_t* p = shot.at(x, y);
        if (p[0] + p[1] + p[2] > 60) ++lit;
      }
    EXPECT_GT(lit, pixels * 9 / 10);
  }
  fs::remove_all(dir);
}

// A pass poisoned in the shader folder: the studio's count names it, and its
// view paints the non-finite pixels as a magenta checker, which no clipped
// colour makes (a bright out-of-range magenta stays plain).
TEST(StudioProcess, PoisonedPassIsCountedAndPainted) {
  const fs::path dir = scratch("poison");
  const fs::path shaders = dir / "shaders";
  fs::create_directories(shaders);
  for (const auto& entry : fs::directory_iterator(SHADER_DIR))
    if (entry.path().extension() == ".glsl")
      fs::copy_file(entry.path(), shaders / entry.path().filename());
  std::ofstream(shaders / "28_chromatic_aberration.glsl") << R"glsl(#version 410
uniform vec2 uResolution;
layout(location = 0) out vec4 c;
void main() {
  float zero = gl_FragCoord.x > uResolution.x * 0.5 ? 0.0 : 1.0;
  c = gl_FragCoord.y < 8.0 ? vec4(4.0, -2.0, 4.0, 1.0) : vec4(0.5, zero / zero, 0.5, 1.0);
}
)glsl";
  std::ofstream(dir / "script.txt") << "seek 40\ncount\nselect 43\nredraw\ndumpview view.png\n"
                                       "key Right\nprint\nquit\n";
  const Outcome studio = runIn(dir,
                               {kStudio, "--size", "64x36", "--window", "900x600", "--shaders",
                                "shaders", "--script", "script.txt"},
                               {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                               300);
  const std::string& out = studio.out;
  ASSERT_EQ(studio.status, 0) << studio.err << out;
  EXPECT_NE(out.find("studio: non-finite pass 43: 896 pixels"), std::string::npos) << out;
  EXPECT_EQ(out.find("non-finite pass 42"), std::string::npos) << out;
  const Picture view = readPng(dir / "view.png");
  ASSERT_EQ(view.width, 64);
  ASSERT_EQ(view.height, 36);
  auto is = [](const uint8_t* p, int r, int g, int b) {
    return p[0] == r && p[1] == g && p[2] == b;
  };
  int magenta = 0, black = 0;
  for (int y = 0; y < 36; ++y) {
    const bool clipped = y >= 28;  // the PNG's rows run top down
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = view.at(x, y);
      if (clipped) {
        EXPECT_TRUE(is(p, 255, 0, 255)) << x << "," << y;
      } else if (x < 32) {
        EXPECT_EQ(p[0], 128);  // 0.5 unchanged at exposure 0
      } else {
        magenta += is(p, 255, 0, 255);
        black += is(p, 0, 0, 0);
      }
    }
  }
  EXPECT_EQ(magenta + black, 28 * 32);
  EXPECT_GT(magenta, 28 * 32 / 3);
  EXPECT_GT(black, 28 * 32 / 3);
  fs::remove_all(dir);
}

// The difference view: the selected pass against the built-in snippets and
// against another time, as numbers and as a heat map that is black where
// nothing changed.
TEST(StudioProcess, CompareShowsWhatAnEditChanged) {
  struct Case {
    const char* what;
    const char* edit;  // the new 28_chromatic_aberration.glsl, or nullptr
    const char* script;
    int status;
    std::vector<const char*> out;
    bool heatLit;
  };
  const char* half = R"glsl(#version 410
uniform vec2 uResolution;
layout(location = 0) out vec4 c;
void main() { c = gl_FragCoord.x > uResolution.x * 0.5 ? vec4(0.75, 0.5, 0.25, 1.0) : vec4(0.0); }
)glsl";
  const std::vector<Case> cases = {
      {"unedited against the built-in snippets", nullptr,
       "seek 40\nselect 43\ncompare builtin\ndifference\ndumpview heat.png\nquit\n", 0,
       {"difference from the built-in snippets: largest 0, PSNR inf dB"}, false},
      {"edited against the built-in snippets", half,
       "seek 40\nselect 43\ncompare builtin\ndifference\ndumpview heat.png\nquit\n", 0,
       {"difference from the built-in snippets: largest "}, true},
      {"the same time, then another", nullptr,
       "seek 40\nselect 43\ncompare 40\ndifference\ncompare 41\ndifference\n"
       "dumpview heat.png\nquit\n",
       0, {"difference from t=40.000000: largest 0, PSNR inf dB", "difference from t=41.000000"},
       true},
      {"no comparison asked for", nullptr, "select 43\ndifference\nquit\n", 1, {}, false},
  };
  const fs::path top = scratch("compare");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = top / std::to_string(index++);
    fs::create_directories(dir / "shaders");
    for (const auto& entry : fs::directory_iterator(SHADER_DIR))
      if (entry.path().extension() == ".glsl")
        fs::copy_file(entry.path(), dir / "shaders" / entry.path().filename());
    if (c.edit) std::ofstream(dir / "shaders" / "28_chromatic_aberration.glsl") << c.edit;
    std::ofstream(dir / "script.txt") << c.script;
    const Outcome studio = runIn(dir,
                                 {kStudio, "--size", "64x36", "--window", "800x450", "--shaders",
                                  "shaders", "--script", "script.txt"},
                                 {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                                 120);
    EXPECT_EQ(studio.status, c.status) << studio.err << studio.out;
    for (const char* text : c.out) EXPECT_NE(studio.out.find(text), std::string::npos) << studio.out;
    if (c.edit) {
      // Half the pass changed: a finite PSNR and a difference above zero.
      double largest = 0.0, psnr = 0.0;
      const size_t at = studio.out.find("largest ");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(std::sscanf(studio.out.c_str() + at, "largest %lf, PSNR %lf", &largest, &psnr), 2);
      EXPECT_GT(largest, 0.0);
      EXPECT_TRUE(std::isfinite(psnr));
    }
    if (c.status != 0) continue;
    const Picture heat = readPng(dir / "heat.png");
    ASSERT_EQ(heat.width, 64);
    long lit = 0;
    for (int y = 0; y < heat.height; ++y)
      for (int x = 0; x < heat.width; ++x) lit += heat.at(x, y)[0] > 0;
    if (c.heatLit)
      EXPECT_GT(lit, 0);
    else
      EXPECT_EQ(lit, 0);
  }
  fs::remove_all(top);
}

// Waits until the studio's output holds text (at most limit seconds).
bool waitFor(const fs::path& file, const std::string& text, double limit) {
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < limit) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The studio in dir with a script; stdout and stderr go to files beside it.
std::vector<std::string> studioCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kStudio};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Entries given as "NAME=value".
Environment environment(const std::vector<std::string>& entries) {
  Environment env;
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return env;
}

// The music plays into a real sound server. Once that server is stopped, a
// quit request still ends the studio, which leaves the silent device behind;
// stopped before the studio starts, the studio plays silently.
TEST(StudioProcess, StoppedSoundServerDoesNotHoldTheQuit) {
  struct Case {
    const char* name;
    bool stopBeforeStart;
  };
  const Case cases[] = {{"stopped while playing", false}, {"stopped before start", true}};
  const fs::path top = scratch("pulse");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = top / std::to_string(index++);
    fs::create_directories(dir);
    soundtest::PulseServer server(dir / "pulse");
    ASSERT_TRUE(server.ready()) << server.log();
    std::ofstream(dir / "script.txt") << "key space\nwait 1000000\n";
    Environment env = environment(server.clientEnvironment());
    env["SDL_VIDEODRIVER"] = "offscreen";
    if (c.stopBeforeStart) kill(server.pid(), SIGSTOP);
    testsupport::ChildProcess studio(
        studioCommand({"--size", "32x18", "--window", "400x300", "--script", "script.txt"}), dir,
        env);
    const fs::path err = studio.errPath();
    EXPECT_TRUE(waitFor(studio.outPath(), "playing", 120)) << readFile(err);
    if (c.stopBeforeStart) {
      EXPECT_NE(readFile(err).find("the sound device does not answer; playing silently"),
                std::string::npos)
          << readFile(err);
    } else {
      EXPECT_TRUE(server.waitForPlayback(30)) << readFile(err);
      kill(server.pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    studio.signal(SIGTERM);
    // The device gets a second and a half to close.
    const Outcome ended = studio.finish(std::chrono::seconds(20));
    EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
  }
  fs::remove_all(top);
}

// A studio watching a copy of the snippet files, running until it is told
// to quit.
struct WatchingStudio {
  fs::path dir;
  fs::path shaders;
  testsupport::ChildProcess process;
  std::optional<Outcome> ended;

  explicit WatchingStudio(const std::string& name)
      : dir(prepare(name)),
        shaders(dir / "shaders"),
        process(studioCommand({"--size", "32x18", "--window", "400x300", "--shaders", "shaders",
                               "--script", "script.txt"}),
                dir, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}) {}

  static fs::path prepare(const std::string& name) {
    const fs::path dir = scratch(name);
    fs::create_directories(dir / "shaders");
    for (const auto& entry : fs::directory_iterator(SHADER_DIR))
      if (entry.path().extension() == ".glsl")
        fs::copy_file(entry.path(), dir / "shaders" / entry.path().filename());
    std::ofstream(dir / "script.txt") << "wait 1000000\n";
    return dir;
  }
  // Its exit code, 128 + signal, or -1 when it had to be killed.
  int waitForExit(int limit) {
    ended = process.finish(std::chrono::seconds(limit));
    return ended->status;
  }
  std::string out() const { return ended ? ended->out : readFile(process.outPath()); }
  std::string err() const { return ended ? ended->err : readFile(process.errPath()); }
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A 50 MB snippet once kept the studio compiling for minutes: it is refused
// in one line, and the studio goes on answering.
TEST(StudioProcess, OversizedSnippetIsRefusedInOneLine) {
  WatchingStudio studio("oversized");
  ASSERT_TRUE(waitFor(studio.process.outPath(), "studio: ready", 120)) << studio.err();
  {
    std::ofstream big(studio.dir / "big.tmp", std::ios::binary);
    const std::string line(63, '/');
    for (int i = 0; i < 50 * 1024 * 1024 / 64; ++i) big << line << '\n';
  }
  fs::rename(studio.dir / "big.tmp", studio.shaders / "29_grading.glsl");
  const std::string refusal = "29_grading.glsl is over 256 KB; not read, the last good text stays";
  EXPECT_TRUE(waitFor(studio.process.errPath(), refusal, 30)) << studio.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // three more looks at the folder
  EXPECT_EQ(occurrences(studio.err(), "29_grading.glsl"), 1u) << studio.err();
  studio.process.signal(SIGTERM);
  EXPECT_EQ(studio.waitForExit(20), 128 + SIGTERM) << studio.err();
}

// The driver holds the studio while it compiles: a SIGTERM then ends it at
// once instead of after the reload.
TEST(StudioProcess, SigtermDuringReloadEndsTheStudio) {
  WatchingStudio studio("reload-term");
  ASSERT_TRUE(waitFor(studio.process.outPath(), "studio: ready", 120)) << studio.err();
  // Every program includes the common header: a long reload.
  std::ofstream(studio.shaders / "00_common_header.glsl", std::ios::app) << "// edited\n";
  const auto start = Clock::now();
  while (studio.out().find("reloading the changed shaders") == std::string::npos &&
         std::chrono::duration<double>(Clock::now() - start).count() < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  studio.process.signal(SIGTERM);
  EXPECT_NE(studio.waitForExit(20), -1);
  EXPECT_NE(studio.out().find("reloading the changed shaders"), std::string::npos);
  EXPECT_EQ(studio.out().find("rebuilt:"), std::string::npos) << studio.out();
}

// Ctrl-C or SIGTERM in the middle of a script ends the studio with the
// shell's 128 + signal, as the player and the capture tool do, and says that
// edits were not saved.
TEST(StudioProcess, QuitSignalsEndWith128PlusTheSignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const fs::path dir = scratch(std::string("signal-").append(std::to_string(signal)));
    std::ofstream(dir / "script.txt")
        << "setkey 3 uExposure 0 1 0.75\nkeys 3 uExposure 0\nwait 1000000\n";
    testsupport::ChildProcess studio(
        studioCommand({"--size", "32x18", "--window", "400x300", "--script", "script.txt"}), dir,
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(waitFor(studio.outPath(), ": 0.75 (", 120)) << readFile(studio.errPath());
    studio.signal(signal);
    const Outcome ended = studio.finish(std::chrono::seconds(20));
    EXPECT_EQ(ended.status, 128 + signal) << ended.err;
    EXPECT_NE(ended.err.find("the timeline's edits were not saved"), std::string::npos)
        << ended.err;
    fs::remove_all(dir);
  }
}

// A broken snippet names only the programs that failed and what runs
// instead; fixing it names the rebuilt ones.
TEST(StudioProcess, ReloadNotesNameWhatHappened) {
  WatchingStudio studio("reload-notes");
  ASSERT_TRUE(waitFor(studio.process.outPath(), "studio: ready", 120)) << studio.err();
  const fs::path grading = studio.shaders / "29_grading.glsl";
  const std::string good = readFile(grading);
  std::ofstream(grading, std::ios::app) << "\nvoid broken() { oops }\n";
  EXPECT_TRUE(waitFor(studio.process.outPath(),
                      "studio: changed: 29_grading.glsl; failed (previous kept): 19\n", 60))
      << studio.out();
  std::ofstream(grading, std::ios::trunc) << good << "// fixed\n";
  EXPECT_TRUE(waitFor(studio.process.outPath(), "studio: changed: 29_grading.glsl; rebuilt: 19\n",
                      60))
      << studio.out();
  studio.process.signal(SIGTERM);
  EXPECT_EQ(studio.waitForExit(20), 128 + SIGTERM) << studio.err();
  EXPECT_EQ(studio.out().find("rebuilt:;"), std::string::npos) << studio.out();
}

// A snippet changed while the script waits: the frame drawn before the
// reload no longer counts as the current one, so the studio draws again with
// the new program although nothing else changed, and the script's next line
// sees that frame.
TEST(StudioProcess, FrameDrawnBeforeAReloadIsNotCurrent) {
  const fs::path dir = WatchingStudio::prepare("reload-generation");
  std::ofstream(dir / "script.txt") << "seek 40\ndump before.png\nwait 3000\ndump after.png\nquit\n";
  testsupport::ChildProcess studio(
      studioCommand({"--size", "32x18", "--window", "400x300", "--shaders", "shaders",
                     "--script", "script.txt"}),
      dir, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(waitFor(studio.outPath(), "wrote before.png", 120)) << readFile(studio.errPath());
  std::ofstream(dir / "shaders" / "28_chromatic_aberration.glsl") << R"glsl(#version 410
layout(location = 0) out vec4 c;
void main() { c = vec4(0.75, 0.0, 0.75, 1.0); }
)glsl";
  const Outcome ended = studio.finish(std::chrono::seconds(120));
  ASSERT_EQ(ended.status, 0) << ended.err << ended.out;
  const size_t rebuilt = ended.out.find("rebuilt:");
  ASSERT_NE(rebuilt, std::string::npos) << ended.out;
  ASSERT_LT(rebuilt, ended.out.find("wrote after.png"))
      << "the script's wait ended before the reload: " << ended.out;
  const Picture before = readPng(dir / "before.png");
  const Picture after = readPng(dir / "after.png");
  ASSERT_EQ(after.width, 32);
  ASSERT_EQ(before.width, 32);
  const uint8_t* middle = after.at(16, 9);
  EXPECT_GT(middle[0], 150);
  EXPECT_LT(middle[1], 40) << "the picture drawn before the reload was kept";
  EXPECT_NE(std::memcmp(before.at(16, 9), middle, 3), 0);
  fs::remove_all(dir);
}

// After a seek or an edit, the picture and the channels panel still show the
// last frame drawn until the new one arrives: both are marked as not of the
// current time (or timeline), once per picture, and a current picture is not.
TEST(StudioProcess, PictureNotOfTheCurrentTimeIsMarked) {
  const fs::path dir = scratch("marked");
  fs::copy_file(SOURCE_TIMELINE, dir / "timeline_data.cpp");
  std::ofstream(dir / "script.txt") << "seek 30\nseek 79.9\nsetkey 3 uExposure 0 1 0.75\n"
                                       "wait 2\nquit\n";
  const Outcome run = runIn(
      dir,
      studioCommand({"--size", "32x18", "--window", "400x300", "--frame-times", "--timeline",
                     "timeline_data.cpp", "--script", "script.txt"}),
      {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 300);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  std::vector<std::string> events;  // the pictures shown and marked, in order
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("studio: picture of", 0) == 0) events.push_back(line.substr(8));
  const std::vector<std::string> expected = {
      "picture of t=0.000000 shown",
      "picture of t=0.000000 marked as not of t=30.000000, the channels too",
      "picture of t=30.000000 shown",
      "picture of t=30.000000 marked as not of t=79.900000, the channels too",
      "picture of t=79.900000 shown",
      // The edit: the same time, an older timeline.
      "picture of t=79.900000 marked as not of t=79.900000, the channels too",
      "picture of t=79.900000 shown",
  };
  EXPECT_EQ(events, expected) << run.out;
  fs::remove_all(dir);
}

// CPU seconds the process has used (all its threads).
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Paused and left alone, the studio waits for events instead of drawing
// flat out (it used a whole core).
TEST(StudioProcess, PausedStudioLeavesTheProcessorAlone) {
  const fs::path dir = scratch("idle");
  testsupport::ChildProcess studio(
      studioCommand({"--size", "32x18", "--window", "400x300", "--at", "30"}), dir,
      {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(waitFor(studio.outPath(), "studio: ready", 120)) << readFile(studio.errPath());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = cpuSeconds(studio.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = cpuSeconds(studio.pid()) - before;
  ASSERT_GE(before, 0.0);
  EXPECT_LT(used, 3.0 * 0.3) << "CPU seconds in 3 s while paused";
  studio.signal(SIGTERM);
  EXPECT_EQ(studio.finish(std::chrono::seconds(20)).status, 128 + SIGTERM);
  fs::remove_all(dir);
}

// ---- Under Xvfb ------------------------------------------------------------------

using testsupport::Xvfb;

void xdotool(const std::string& display, const std::string& args) {
  const std::string command = "DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

void press(const std::string& display, const std::string& key) {
  xdotool(display, "keydown " + key + " sleep 0.1 keyup " + key);
}

// Seeks in quick succession while slow frames are drawn: each new request
// makes the frame in progress give up, and the interface went on drawing.
TEST(StudioProcess, NewRequestsSupersedeAFrameInProgress) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("supersede");
  testsupport::ChildProcess studio(
      studioCommand({"--size", "640x360", "--window", "1000x620", "--at", "30", "--frame-times"}),
      dir, {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  const fs::path out = studio.outPath();
  ASSERT_TRUE(waitFor(out, "studio: ready", 120)) << readFile(studio.errPath());
  const std::string d = server.display();
  for (int i = 0; i < 4; ++i) press(d, "Right");
  EXPECT_TRUE(waitFor(out, "t=34.000000 paused", 30)) << readFile(out);
  press(d, "Escape");
  const Outcome ended = studio.finish(std::chrono::seconds(60));
  ASSERT_EQ(ended.status, 0) << ended.err;
  unsigned long frames = 0, givenUp = 0;
  const size_t at = ended.out.find("interface frames ");
  ASSERT_NE(at, std::string::npos) << ended.out;
  ASSERT_EQ(std::sscanf(ended.out.c_str() + at, "interface frames %lu", &frames), 1);
  const size_t given = ended.out.find("; ", at);
  ASSERT_NE(given, std::string::npos);
  ASSERT_EQ(std::sscanf(ended.out.c_str() + given, "; %lu frames given up", &givenUp), 1)
      << ended.out;
  EXPECT_GE(givenUp, 1u) << ended.out;
  EXPECT_GT(frames, 4u) << ended.out;
  fs::remove_all(dir);
}

// Escape while a list is open closes the list (Dear ImGui alone leaves it
// open) and does not quit; the next Escape quits.
TEST(StudioProcess, EscapeClosesAnOpenListBeforeQuitting) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("escape");
  std::ofstream(dir / "script.txt") << "editor\nlayout\nwait 1000000\n";
  testsupport::ChildProcess studio(
      studioCommand({"--size", "160x90", "--window", "1000x620", "--at", "30", "--script",
                     "script.txt"}),
      dir, {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  // "layout" runs on the frame after the one that drew the editor.
  ASSERT_TRUE(waitFor(studio.outPath(), "studio: picture ", 120)) << readFile(studio.errPath());
  const std::string d = server.display();
  // The editor's channel list, right of "shot 1 (24.00 to 48.00 s)" in its
  // first row (the editor opens at the window's left edge, over the channels).
  xdotool(d, "search --sync --name '^Studio$' mousemove --window %1 271 60 "
             "mousedown 1 sleep 0.1 mouseup 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  press(d, "Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(studio.running()) << "the first Escape quit with the channel list open";
  press(d, "Escape");
  const Outcome ended = studio.finish(std::chrono::seconds(30));
  EXPECT_EQ(ended.status, 0) << "the second Escape did not quit: the list stayed open\n"
                             << ended.err;
  fs::remove_all(dir);
}

// Undo, redo and save on their usual keys, each answered on standard output;
// the beat grid a script sets is kept beside the timeline.
TEST(StudioProcess, ControlKeysUndoRedoAndSave) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("control-keys");
  std::ofstream(dir / "script.txt") << "beatgrid 100 0.5\nflymove 0 0 1 0 0\nwait 1000000\n";
  testsupport::ChildProcess studio(
      studioCommand({"--size", "160x90", "--window", "1000x620", "--at", "30", "--script",
                     "script.txt", "--timeline", (dir / "timeline.cpp").string()}),
      dir, {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  const fs::path out = studio.outPath();
  ASSERT_TRUE(waitFor(out, "camera keyed", 120)) << readFile(studio.errPath());
  const std::string d = server.display();
  struct Step {
    const char* keys;
    const char* answer;
    size_t times;  // the answer's count in the output once it came
  };
  const Step steps[] = {{"ctrl+z", "studio: undone", 1}, {"ctrl+y", "studio: redone", 1},
                        {"ctrl+z", "studio: undone", 2}, {"ctrl+shift+z", "studio: redone", 2},
                        {"ctrl+s", "studio: saved the timeline to", 1}};
  for (const Step& step : steps) {
    // Pressed and released at once: held on a busy machine, a key repeats.
    xdotool(d, std::string("key ") + step.keys);
    const auto lastTry = Clock::now() + std::chrono::seconds(30);
    while (occurrences(readFile(out), step.answer) < step.times && Clock::now() < lastTry)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(occurrences(readFile(out), step.answer), step.times) << step.keys << "\n"
                                                                  << readFile(out);
  }
  EXPECT_TRUE(fs::exists(dir / "timeline.cpp"));
  // The beat grid went into its settings file beside the timeline.
  EXPECT_EQ(readFile(dir / "timeline.studio"), "bpm 100\noffset 0.5\ngrid on\nsnap on\n");
  press(d, "Escape");
  EXPECT_EQ(studio.finish(std::chrono::seconds(30)).status, 0);
  fs::remove_all(dir);
}

// Escape while the demo is still being built ends the studio there, before
// it is ready, and successfully.
TEST(StudioProcess, EscapeWhileLoadingQuits) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("escape-loading");
  // At full size the warm-up frame alone takes seconds on llvmpipe.
  testsupport::ChildProcess studio(studioCommand({"--size", "1280x720", "--window", "1000x620"}),
                                   dir, {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  const std::string d = server.display();
  xdotool(d, "search --sync --name '^Studio$'");
  press(d, "Escape");
  const Outcome ended = studio.finish(std::chrono::seconds(120));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out.find("studio: ready"), std::string::npos) << ended.out;
  fs::remove_all(dir);
}

// The pictures shown while scrubbing, from --frame-times: "picture of t=T
// shown at WxH of 640x360 while scrubbing".
struct ScrubPictures {
  int smaller = 0;        // drawn smaller than the full size
  int tooLarge = 0;       // of them, more than a quarter of the full pixels
  int full = 0;           // at the full size while scrubbing
  int markedSmaller = 0;  // smaller pictures later marked as not of the current time
};

ScrubPictures scrubPictures(const std::string& out) {
  ScrubPictures found;
  std::vector<std::string> smallerTimes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    double t = 0.0, now = 0.0;
    int w = 0, h = 0, fullW = 0, fullH = 0;
    if (std::sscanf(line.c_str(), "studio: picture of t=%lf shown at %dx%d of %dx%d", &t, &w, &h,
                    &fullW, &fullH) == 5) {
      if (line.find("while scrubbing") == std::string::npos) continue;
      ++found.smaller;
      if (4 * w * h > fullW * fullH) ++found.tooLarge;
      smallerTimes.push_back(line.substr(0, line.find(" shown")));
    } else if (line.find(" shown while scrubbing") != std::string::npos) {
      ++found.full;
    } else if (std::sscanf(line.c_str(), "studio: picture of t=%lf marked as not of t=%lf", &t,
                           &now) == 2) {
      const std::string picture = line.substr(0, line.find(" marked"));
      for (const std::string& shown : smallerTimes) found.markedSmaller += shown == picture;
    }
  }
  return found;
}

// Scrubbing the timeline strip with frames (640x360: a second or more each on
// llvmpipe, many on a loaded machine) that take far longer than the mouse's
// steps: smaller pictures (a quarter of the pixels or fewer) come while the
// mouse moves, each dimmed and labelled with its time once the time moved
// on; after the release the picture of the last time comes at full size.
TEST(StudioProcess, ScrubbingShowsPicturesAsTheMouseMoves) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("scrub");
  testsupport::ChildProcess studio(
      studioCommand({"--size", "640x360", "--window", "1000x620", "--at", "30", "--frame-times"}),
      dir, {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  const fs::path out = studio.outPath();
  ASSERT_TRUE(waitFor(out, "picture of t=30.000000 shown\n", 600)) << readFile(studio.errPath());
  const std::string d = server.display();
  // The strip lies across the transport panel's bottom (y 550 to 584 of 620).
  const int y = 567;
  int x = 250;
  xdotool(d, "search --sync --name '^Studio$' mousemove --window %1 " + std::to_string(x) + " " +
                 std::to_string(y) + " mousedown 1");
  const auto lastTry = Clock::now() + std::chrono::seconds(600);
  // Steps of 3 pixels 20 times a second, far quicker than a frame.
  std::string steps;
  for (int i = 0; i < 20; ++i) steps += " mousemove_relative 3 0 sleep 0.05";
  while ((scrubPictures(readFile(out)).smaller < 3 ||
          scrubPictures(readFile(out)).markedSmaller < 1) &&
         Clock::now() < lastTry) {
    if (x >= 900) {
      xdotool(d, "mousemove_relative -- -650 0");
      x -= 650;
    }
    xdotool(d, steps);
    x += 60;
  }
  xdotool(d, "mouseup 1");
  const ScrubPictures seen = scrubPictures(readFile(out));
  EXPECT_GE(seen.smaller, 3) << readFile(out);
  EXPECT_GE(seen.markedSmaller, 1) << readFile(out);
  EXPECT_EQ(seen.tooLarge, 0) << readFile(out);
  // Where the scrub ended ("loop-in" prints the time), and its picture.
  const size_t reports = occurrences(readFile(out), "studio: t=");
  press(d, "i");
  const auto answered = Clock::now() + std::chrono::seconds(30);
  while (occurrences(readFile(out), "studio: t=") == reports && Clock::now() < answered)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string text = readFile(out);
  double end = -1.0;
  for (size_t at = text.find("studio: t="); at != std::string::npos; at = text.find("studio: t=", at + 1))
    std::sscanf(text.c_str() + at, "studio: t=%lf", &end);
  ASSERT_GE(end, 0.0) << text;
  // At full size: the line names no smaller size.
  char last[64];
  std::snprintf(last, sizeof last, "picture of t=%.6f shown\n", end);
  EXPECT_TRUE(waitFor(out, last, 600)) << last << readFile(out);
  press(d, "Escape");
  const Outcome ended = studio.finish(std::chrono::seconds(60));
  EXPECT_EQ(ended.status, 0) << ended.err;
  // The studio's own count of them agrees.
  long shown = 0, whileScrubbing = 0, smaller = 0;
  const size_t summary = ended.out.find("demo frames shown (");
  ASSERT_NE(summary, std::string::npos) << ended.out;
  const size_t open = ended.out.rfind("; ", summary);
  ASSERT_EQ(std::sscanf(ended.out.c_str() + open,
                        "; %ld demo frames shown (%ld while scrubbing, %ld smaller", &shown,
                        &whileScrubbing, &smaller),
            3)
      << ended.out;
  EXPECT_GE(whileScrubbing, seen.smaller) << ended.out;
  EXPECT_GE(smaller, seen.smaller) << ended.out;
  fs::remove_all(dir);
}

TEST(StudioProcess, WindowUnderXvfbTakesKeysAndShowsTheDemo) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1024x640x24");
  ASSERT_FALSE(server.display().empty());
  const fs::path dir = scratch("xvfb");
  testsupport::ChildProcess studio(
      studioCommand({"--size", "160x90", "--window", "1000x620", "--at", "30"}), dir,
      {{"DISPLAY", server.display()}, {"SDL_AUDIODRIVER", "dummy"}});
  const fs::path out = studio.outPath();
  ASSERT_TRUE(waitFor(out, "studio: ready", 120)) << readFile(studio.errPath());
  const std::string d = server.display();
  press(d, "space");
  EXPECT_TRUE(waitFor(out, "playing", 30));
  press(d, "space");
  EXPECT_TRUE(waitFor(out, "paused speed=1 shot=1", 30));
  press(d, "Home");
  EXPECT_TRUE(waitFor(out, "t=0.000000 paused", 30));
  press(d, "period");
  EXPECT_TRUE(waitFor(out, "t=0.016667 paused", 30));
  press(d, "Right");
  EXPECT_TRUE(waitFor(out, "t=1.016667 paused", 30));
  press(d, "Next");  // Page Down
  EXPECT_TRUE(waitFor(out, "t=24.000000 paused speed=1 shot=1", 30));
  // The frame at 24 s comes from the render thread some time after the key
  // that asked for it (longer on a busy machine): screenshots until the
  // picture shows it, within a minute.
  const auto picture = [](const Picture& shot) {
    long lit = 0, pixels = 0;
    for (int y = 215; y < 285; ++y)
      for (int x = 345; x < 485; ++x, ++pixels) {
        const uint8_t* p = shot.at(x, y);
        if (p[0] + p[1] + p[2] > 60) ++lit;
      }
    return std::pair{lit, pixels};
  };
  const auto lastTry = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::error_code ignored;
    fs::remove(dir / "studio-screenshot.png", ignored);
    press(d, "F12");
    ASSERT_TRUE(waitFor(dir / "studio-screenshot.png", "IEND", 30)) << readFile(out);
    const Picture shot = readPng(dir / "studio-screenshot.png");
    if (shot.valid() && shot.width == 1000 && shot.height == 620) {
      const auto [lit, pixels] = picture(shot);
      if (lit > pixels / 2 || Clock::now() > lastTry) break;
    }
  }
  std::error_code ignored;
  fs::rename(dir / "studio-screenshot.png", dir / "plain.png", ignored);
  press(d, "F1");
  press(d, "F12");
  EXPECT_TRUE(waitFor(dir / "studio-screenshot.png", "PNG", 30));
  press(d, "Escape");
  const Outcome ended = studio.finish(std::chrono::seconds(30));
  if (ended.status == -1) {
    ADD_FAILURE() << "Escape did not end the studio";
  } else {
    EXPECT_EQ(ended.status, 0);
  }

  // The interface around a picture that is not black: the picture is
  // letterboxed between the side panels (x 330 to 500) above the transport.
  const Picture shot = readPng(dir / "plain.png");
  ASSERT_EQ(shot.width, 1000);
  ASSERT_EQ(shot.height, 620);
  const auto [lit, pixels] = picture(shot);
  EXPECT_GT(lit, pixels / 2);
  long panel = 0;  // the panels' title bars and widgets in the dark theme's blues
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.at(x, y);
      if (p[2] > p[0] + 40) ++panel;
    }
  EXPECT_GT(panel, 2000);

  // F1 lays the key help over the middle of the window.
  const Picture help = readPng(dir / "studio-screenshot.png");
  ASSERT_EQ(help.width, 1000);
  long changed = 0;
  for (int y = 150; y < 350; ++y)
    for (int x = 300; x < 700; ++x)
      if (std::memcmp(help.at(x, y), shot.at(x, y), 3) != 0) ++changed;
  EXPECT_GT(changed, 5000);
  fs::remove_all(dir);
}

}  // namespace
