// The browser build as a visitor meets it: the site that scripts/build-web.sh
// wrote to dist/web, served on 127.0.0.1 and opened in Debian's Chromium
// (headless, WebGL2 on SwiftShader or on ANGLE over llvmpipe) and Firefox
// (in a window on Xvfb, WebGL2 on llvmpipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "free_port.h"
#include "png_reading.h"
#include "scratch_folder.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("web-page-test"));

const fs::path kSite = fs::path(SOURCE_DIR) / "dist" / "web";

bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

// A folder served over http on a free loopback port, with the site's files
// (links) and whatever a case puts beside them.
class SiteServer {
 public:
  explicit SiteServer(const std::string& name, bool withMusic = true)
      : dir_(testsupport::scratchFolder("web-page-test", "site-" + name)) {
    for (const char* file : {"index.html", "player.js", "player.wasm"})
      fs::create_symlink(kSite / file, dir_ / file);
    if (withMusic) fs::create_symlink(kSite / "audio.mp3", dir_ / "audio.mp3");
    port_ = testsupport::freePort();
    server_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{testsupport::findProgram("python3"), "-m", "http.server",
                                 std::to_string(port_), "--bind", "127.0.0.1"},
        dir_);
    for (int i = 0; i < 200 && !testsupport::accepting(port_); ++i)
      std::this_thread::sleep_for(50ms);
  }
  ~SiteServer() {
    if (server_) server_->finish(0s);
  }
  bool up() const { return testsupport::accepting(port_); }
  const fs::path& dir() const { return dir_; }
  std::string url(const std::string& page) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + page;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> server_;
};

enum class Gpu {
  SwiftShader,  // Chromium's own software renderer
  Llvmpipe,     // ANGLE on Mesa's llvmpipe, the renderer of the native build here
};

// Headless Chromium as the platform notes give it: no sandbox (root in CI),
// WebGL2 in software, a profile of its own, sound allowed without a click.
std::vector<std::string> browser(const fs::path& profile, Gpu gpu = Gpu::SwiftShader) {
  std::vector<std::string> argv{testsupport::findProgram("chromium"), "--headless=new",
                                "--no-sandbox"};
  if (gpu == Gpu::SwiftShader) {
    argv.insert(argv.end(), {"--use-angle=swiftshader", "--enable-unsafe-swiftshader"});
  } else {
    argv.insert(argv.end(), {"--use-gl=angle", "--use-angle=gl-egl", "--ignore-gpu-blocklist"});
  }
  argv.insert(argv.end(), {
          "--user-data-dir=" + profile.string(),
          "--autoplay-policy=no-user-gesture-required",
          "--hide-scrollbars",
          "--enable-logging=stderr",
          "--v=0"});
  return argv;
}

// The page's title once it has settled (time runs virtually, so waiting
// costs nothing).
std::string titleOf(const std::string& url, const std::string& name,
                    const std::string& extraFlag = "", std::string* console = nullptr) {
  const fs::path profile = testsupport::scratchFolder("web-page-test", name + "-profile");
  std::vector<std::string> argv = browser(profile);
  if (!extraFlag.empty()) argv.push_back(extraFlag);
  argv.push_back("--virtual-time-budget=30000");
  argv.push_back("--dump-dom");
  argv.push_back(url);
  const testsupport::Outcome run =
      testsupport::runProgram(argv, testsupport::scratchFolder("web-page-test", name), {}, 120s);
  if (console) *console = run.err;
  std::smatch match;
  if (!std::regex_search(run.out, match, std::regex("<title>([^<]*)</title>")))
    return "(no title; browser said: " + run.err.substr(0, 2000) + ")";
  return match[1];
}

// A screenshot of url in a window of width x height.
testsupport::Picture screenshot(const std::string& url, int width, int height,
                                const std::string& name, Gpu gpu) {
  const fs::path dir = testsupport::scratchFolder("web-page-test", name);
  const fs::path profile = testsupport::scratchFolder("web-page-test", name + "-profile");
  std::vector<std::string> argv = browser(profile, gpu);
  argv.push_back("--virtual-time-budget=30000");
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back("--screenshot=" + (dir / "shot.png").string());
  argv.push_back(url);
  const testsupport::Outcome run = testsupport::runProgram(argv, dir, {}, 120s);
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  return testsupport::readPng(dir / "shot.png");
}

testsupport::Picture nativeCapture(float seconds, int width, int height, const std::string& name) {
  const fs::path dir = testsupport::scratchFolder("web-page-test", name);
  char at[32];
  std::snprintf(at, sizeof at, "%g", seconds);
  const testsupport::Outcome run = testsupport::runProgram(
      {CAPTURE_TOOL, "--size", std::to_string(width) + "x" + std::to_string(height), "--at", at,
       "--out", (dir / "native.png").string()},
      dir, {{"LP_NUM_THREADS", "1"}}, 300s);
  EXPECT_EQ(run.status, 0) << run.err;
  return testsupport::readPng(dir / "native.png");
}

struct Psnr {
  double whole;
  double edges;  // the outermost two pixels all round
  int largest;
};

// Picture a (the canvas at the screenshot's top-left) against b.
Psnr compare(const testsupport::Picture& a, const testsupport::Picture& b) {
  double all = 0.0, rim = 0.0;
  long allCount = 0, rimCount = 0;
  int largest = 0;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const bool edge = x < 2 || y < 2 || x >= b.width - 2 || y >= b.height - 2;
      for (int c = 0; c < 3; ++c) {
        const int d = int(a.at(x, y)[c]) - int(b.at(x, y)[c]);
        all += double(d) * d;
        ++allCount;
        largest = std::max(largest, std::abs(d));
        if (edge) {
          rim += double(d) * d;
          ++rimCount;
        }
      }
    }
  }
  const auto db = [](double squared, long count) {
    return squared == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squared);
  };
  return {db(all, allCount), db(rim, rimCount), largest};
}

class WebPage : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (testsupport::findProgram("chromium").empty()) missing = "chromium is not installed";
    for (const char* file : {"index.html", "player.js", "player.wasm", "audio.mp3"})
      if (!fs::exists(kSite / file))
        missing = (kSite / file).string() + " is missing (run scripts/build-web.sh)";
    if (missing.empty()) return;
    if (runningInCi()) FAIL() << missing;
    GTEST_SKIP() << missing;
  }
};

// The browsers a visitor may use: Chromium headless on SwiftShader, and
// Firefox, which has WebGL2 here only with a window (on Xvfb, on llvmpipe).
enum class Engine { Chromium, Firefox };

const char* engineName(Engine engine) { return engine == Engine::Chromium ? "chromium" : "firefox"; }

const fs::path kDriver = fs::path(SOURCE_DIR) / "tests" / "web" / "drive.cjs";

// Why the engine's checks cannot run here; empty when they can.
std::string driverMissing(Engine engine) {
  if (testsupport::findProgram("node").empty()) return "node is not installed";
  if (!fs::exists(fs::path(SOURCE_DIR) / "tests" / "web" / "node_modules" / "puppeteer-core"))
    return "puppeteer-core is not installed (scripts/setup.sh test, or npm ci in tests/web)";
  if (engine == Engine::Firefox && testsupport::findProgram("firefox-esr").empty())
    return "firefox-esr is not installed";
  if (engine == Engine::Chromium && testsupport::findProgram("chromium").empty())
    return "chromium is not installed";
  return "";
}

// tests/web/drive.cjs in the engine with the given arguments; its output.
// Firefox gets an X server of its own.
std::string drive(Engine engine, const std::vector<std::string>& args, const std::string& name) {
  const fs::path dir = testsupport::scratchFolder("web-page-test", name + "-driver");
  std::vector<std::string> argv{testsupport::findProgram("node"), kDriver.string(),
                                engineName(engine)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env{{"HOME", dir.string()}};
  std::unique_ptr<testsupport::Xvfb> display;
  if (engine == Engine::Firefox) {
    display = std::make_unique<testsupport::Xvfb>("1280x1024x24");
    if (display->display().empty()) return "(Xvfb did not start)";
    env["DISPLAY"] = display->display();
  }
  testsupport::ChildProcess child(argv, dir, env);
  const testsupport::Outcome run = child.finish(400s);
  // Nothing of the browser outlives the run, also when the driver failed.
  child.signalGroup(SIGKILL);
  return run.out + run.err;
}

std::string tail(const std::string& log) { return log.substr(log.size() > 4000 ? log.size() - 4000 : 0); }

// The page at url in Firefox, the canvas's width x height and a margin of
// the page beside it, once its title says "done".
testsupport::Picture firefoxShot(const std::string& url, int width, int height,
                                 const std::string& name) {
  const fs::path file = testsupport::scratchFolder("web-page-test", name) / "shot.png";
  const std::string log = drive(Engine::Firefox,
                                {"shot", url, std::to_string(width), std::to_string(height),
                                 file.string()},
                                name);
  EXPECT_NE(log.find("drive: done"), std::string::npos) << tail(log);
  return testsupport::readPng(file);
}

class WebEngine : public WebPage, public testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    WebPage::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string missing = driverMissing(GetParam());
    if (missing.empty()) return;
    if (runningInCi()) FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  // A visitor's run of the case, at the page's plain address.
  std::string visit(const std::string& which) {
    SiteServer site(std::string(engineName(GetParam())) + "-" + which);
    EXPECT_TRUE(site.up());
    const std::string log = drive(GetParam(), {"visit", site.url("index.html"), which},
                                  std::string(engineName(GetParam())) + "-" + which);
    EXPECT_NE(log.find("drive: done"), std::string::npos) << tail(log);
    return log;
  }
};

struct FrameCase {
  float seconds;
  int width, height;
};

// The page's one-frame interface against the native capture tool, at the
// golden times (the fade from white, a frame in each shot, the fade to black)
// and a larger size; the edges, where the legacy clamp of the blurred passes
// shows, on their own. Both on Mesa's llvmpipe (Chromium through ANGLE,
// Firefox through its own WebGL on OpenGL): on another renderer the thin
// stalks of the tulip field land on other pixels by rounding alone, which
// hides what the translation does.
TEST_P(WebEngine, FramesMatchTheNativeCapture) {
  const FrameCase cases[] = {{0.5f, 160, 90},  {12.0f, 160, 90},  {36.0f, 160, 90},
                             {60.0f, 160, 90}, {100.0f, 160, 90}, {127.9f, 160, 90},
                             {36.0f, 320, 180}};
  SiteServer site(std::string("frames-") + engineName(GetParam()));
  ASSERT_TRUE(site.up());
  // Chromium's headless window has a minimum size: a larger window, and the
  // canvas must sit in its top-left corner with black page around it.
  const int window = 400;
  for (const FrameCase& c : cases) {
    char label[64];
    std::snprintf(label, sizeof label, "%gs-%dx%d", c.seconds, c.width, c.height);
    SCOPED_TRACE(label);
    char query[96];
    std::snprintf(query, sizeof query, "index.html?at=%g&size=%dx%d", c.seconds, c.width,
                  c.height);
    const testsupport::Picture shot = GetParam() == Engine::Chromium
        ? screenshot(site.url(query), window, window, std::string("shot-") + label, Gpu::Llvmpipe)
        : firefoxShot(site.url(query), c.width, c.height, std::string("shot-") + label);
    const testsupport::Picture native =
        nativeCapture(c.seconds, c.width, c.height, std::string("native-") + label);
    ASSERT_TRUE(shot.valid());
    ASSERT_TRUE(native.valid());
    ASSERT_EQ(native.width, c.width);
    ASSERT_GE(shot.width, c.width + 1);
    ASSERT_GE(shot.height, c.height + 1);
    const Psnr psnr = compare(shot, native);
    std::printf("%s: PSNR %.1f dB, edges %.1f dB, largest difference %d\n", label, psnr.whole,
                psnr.edges, psnr.largest);
    std::fflush(stdout);
    EXPECT_GE(psnr.whole, 40.0);
    EXPECT_GE(psnr.edges, 40.0);
    int outside = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        if ((x >= c.width || y >= c.height) && (shot.at(x, y)[0] | shot.at(x, y)[1] | shot.at(x, y)[2]))
          ++outside;
    EXPECT_EQ(outside, 0) << "pixels outside the canvas are not the black page";
  }
}

// A visitor's run: the start screen, OK, the 25 loading steps one after the
// other, the music clock the player follows, Escape, the start screen again,
// and a second start from it.
TEST_P(WebEngine, PlaysFollowsTheMusicClockAndEscapeReturnsToTheStartScreen) {
  const std::string log = visit("play");

  // Until the start screen the page says what it waits for: the download
  // of the music and its decoding, never a blank page.
  EXPECT_EQ(log.find("visit: the page was blank before the start screen"), std::string::npos)
      << tail(log);
  std::smatch said;
  ASSERT_TRUE(std::regex_search(log, said, std::regex("before the start screen the page said: ([^\n]*)")))
      << tail(log);
  const std::string texts = said[1];
  EXPECT_NE(texts.find("Fetching the music"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Decoding the music"), std::string::npos) << texts;

  std::vector<int> steps;
  const std::regex step("\"loading step ([0-9]+) of 25\"");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), step); it != std::sregex_iterator();
       ++it)
    steps.push_back(std::stoi((*it)[1]));
  std::vector<int> expected;
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(steps, expected);

  std::smatch clock;
  ASSERT_TRUE(std::regex_search(
      log, clock,
      std::regex("visit: clock never went back: ([0-9]+) readings from ([-0-9.e]+) to ([-0-9.e]+) s")))
      << tail(log);
  EXPECT_GT(std::stod(clock[2]), 0.0) << "a first reading of 0 would end playback at once";
  EXPECT_GT(std::stod(clock[3]), std::stod(clock[2]));
  EXPECT_NE(log.find("\"the demo ended\""), std::string::npos);
  // Soon after Escape, not at the end of the music two minutes later.
  std::smatch back;
  ASSERT_TRUE(std::regex_search(log, back, std::regex("visit: start screen back after ([0-9]+) ms")))
      << tail(log);
  EXPECT_LT(std::stoi(back[1]), 15000);
  EXPECT_NE(log.find("visit: played again"), std::string::npos) << "OK on the second start screen";

  // The music starts once the warm-up frame is done: the first frame shows
  // the music's beginning, within one frame (the mean of the first ten; the
  // last loading step lies between).
  std::smatch first, tenth;
  ASSERT_TRUE(std::regex_search(log, first, std::regex("music at the first frame: ([0-9.]+) s")))
      << tail(log);
  ASSERT_TRUE(std::regex_search(log, tenth, std::regex("music at frame 10: ([0-9.]+) s")))
      << tail(log);
  const double frame = (std::stod(tenth[1]) - std::stod(first[1])) / 9.0;
  EXPECT_GT(std::stod(first[1]), 0.0) << "a first reading of 0 would end playback at once";
  EXPECT_LE(std::stod(first[1]), frame) << "a frame lasted " << frame << " s";
}

// An Escape pressed on the start screen belongs to no run: the run started
// by OK plays on.
TEST_P(WebEngine, EscapeOnTheStartScreenDoesNotEndTheNextRun) {
  const std::string log = visit("escape-first");
  ASSERT_NE(log.find("visit: pressed Escape on the start screen"), std::string::npos) << tail(log);
  EXPECT_NE(log.find("visit: played past 4 s"), std::string::npos) << tail(log);
}

// A windowed canvas larger than the page is scaled down into it, its aspect
// kept, and follows the page as it shrinks and grows.
TEST_P(WebEngine, ALargerCanvasIsFittedIntoThePage) {
  const std::string log = visit("fit");
  EXPECT_NE(log.find("visit: first: canvas 1920x1080 shown at 320x180 in a page of 320x180, "
                     "aspect kept true, inside the page"),
            std::string::npos)
      << tail(log);
  EXPECT_NE(log.find("visit: after the resize to 200x300: canvas 1920x1080 shown at 200x113 in a "
                     "page of 200x300, aspect kept true, inside the page"),
            std::string::npos)
      << tail(log);
  EXPECT_NE(log.find("visit: after the resize to 480x400: canvas 1920x1080 shown at 480x270 in a "
                     "page of 480x400, aspect kept true, inside the page"),
            std::string::npos)
      << tail(log);
}

// At a device pixel ratio of 2, "native" draws at the screen's pixels: twice
// the page's size in each direction, shown at the page's size.
TEST_P(WebEngine, NativeDrawsAtDevicePixels) {
  const std::string log = visit("dpr");
  EXPECT_NE(log.find("visit: canvas 640x360 shown at 320x180 in a page of 320x180, aspect kept "
                     "true, inside the page"),
            std::string::npos)
      << tail(log);
}

INSTANTIATE_TEST_SUITE_P(Engines, WebEngine, testing::Values(Engine::Chromium, Engine::Firefox),
                         [](const testing::TestParamInfo<Engine>& engine) {
                           return std::string(engineName(engine.param));
                         });

struct SentenceCase {
  const char* name;
  const char* page;
  const char* music;  // "" none, "shipped", or "noise"
  const char* title;
  const char* flag = "";  // for the browser
  const char* missing = "";  // a file of the site taken away
  bool prefix = false;       // the title starts with title (the rest is the browser's)
};

// What the page says, in its title and on the page, when it cannot do what
// it was asked; and that a good request answers "done".
TEST_P(WebEngine, SaysWhyInOneSentence) {
  const SentenceCase cases[] = {
      {"no-music", "index.html", "", "The music file audio.mp3 cannot be fetched from beside the page."},
      {"noise-music", "index.html", "noise", "The music file audio.mp3 is not music this browser can decode."},
      {"past-the-end", "index.html?at=128&size=64x36", "shipped",
       "The demo ends at 128 seconds: there is no frame at that time."},
      {"bad-time", "index.html?at=twelve&size=64x36", "shipped",
       "The address gives at= no time in seconds."},
      {"bad-size", "index.html?at=12&size=64", "shipped",
       "The address needs size=WxH, for example size=640x360."},
      {"before-the-start", "index.html?at=-1&size=64x36", "shipped",
       "The demo starts at 0 seconds: there is no frame at that time."},
      {"no-webgl", "index.html?at=12&size=64x36", "shipped",
       "This browser cannot show the demo: it has no WebGL2.", "--disable-3d-apis"},
      // Said before the music is fetched: here there is none to fetch.
      {"no-webgl-first", "index.html", "", "This browser cannot show the demo: it has no WebGL2.",
       "--disable-3d-apis"},
      {"a-frame", "index.html?at=12&size=64x36", "shipped", "done"},
      {"no-player-js", "index.html", "shipped",
       "The demo could not start: player.js cannot be fetched from beside the page.", "",
       "player.js"},
      {"no-player-wasm", "index.html", "shipped", "The demo could not start: ", "", "player.wasm",
       true},
  };
  for (const SentenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(engineName(GetParam())) + "-" + c.name;
    SiteServer site(name, std::string(c.music) == "shipped");
    ASSERT_TRUE(site.up());
    if (*c.missing) fs::remove(site.dir() / c.missing);
    if (std::string(c.music) == "noise") {
      std::ofstream noise(site.dir() / "audio.mp3", std::ios::binary);
      uint32_t x = 12345;
      for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.put(static_cast<char>(x >> 24));
      }
    }
    std::string console, title;
    if (GetParam() == Engine::Chromium) {
      title = titleOf(site.url(c.page), name, c.flag, &console);
    } else {
      // Firefox's switch for the same browser without WebGL.
      std::vector<std::string> args;
      if (*c.flag) args.push_back("--no-webgl");
      args.insert(args.end(), {"title", site.url(c.page)});
      console = drive(Engine::Firefox, args, name);
      std::smatch said;
      title = std::regex_search(console, said, std::regex("title: ([^\\n]*)")) ? std::string(said[1])
                                                                               : "(no title) " + tail(console);
    }
    // A failure is handled where it happens: none escapes as an uncaught
    // error or rejection (undecodable music did). A program file that is
    // missing aborts the runtime, which throws by design.
    if (!*c.missing) {
      EXPECT_EQ(console.find("Uncaught"), std::string::npos) << console.substr(0, 4000);
      EXPECT_EQ(console.find("uncaught:"), std::string::npos) << console.substr(0, 4000);
    }
    if (c.prefix) {
      EXPECT_EQ(title.rfind(c.title, 0), 0u) << title;
    } else {
      EXPECT_EQ(title, c.title);
    }
  }
}

}  // namespace
