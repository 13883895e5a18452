// The browser build as a visitor meets it: the site that scripts/build-web.sh
// wrote to dist/web, served on 127.0.0.1 and opened in Debian's headless
// Chromium (WebGL2 on SwiftShader).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "free_port.h"
#include "png_reading.h"
#include "scratch_folder.h"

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
    fs::create_symlink(fs::path(SOURCE_DIR) / "tests" / "web" / "harness.html",
                       dir_ / "harness.html");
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

struct FrameCase {
  float seconds;
  int width, height;
};

// The page's one-frame interface against the native capture tool, at the
// golden times (the fade from white, a frame in each shot, the fade to black)
// and a larger size; the edges, where the legacy clamp of the blurred passes
// shows, on their own. Both on Mesa's llvmpipe (the browser through ANGLE):
// on another renderer the thin stalks of the tulip field land on other
// pixels by rounding alone, which hides what the translation does.
TEST_F(WebPage, FramesMatchTheNativeCapture) {
  const FrameCase cases[] = {{0.5f, 160, 90},  {12.0f, 160, 90},  {36.0f, 160, 90},
                             {60.0f, 160, 90}, {100.0f, 160, 90}, {127.9f, 160, 90},
                             {36.0f, 320, 180}};
  SiteServer site("frames");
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
    const testsupport::Picture shot =
        screenshot(site.url(query), window, window, std::string("shot-") + label, Gpu::Llvmpipe);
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

// The console of a run of the harness page (tests/web/harness.html) with
// the given query, until the harness says "done" or the limit.
std::string harnessLog(const SiteServer& site, const std::string& query, const std::string& name,
                       const std::string& extraFlag = "") {
  const fs::path dir = testsupport::scratchFolder("web-page-test", name + "-browser");
  const fs::path profile = testsupport::scratchFolder("web-page-test", name + "-profile");
  std::vector<std::string> argv = browser(profile);
  if (!extraFlag.empty()) argv.push_back(extraFlag);
  argv.push_back(site.url("harness.html" + query));
  testsupport::ChildProcess chromium(argv, dir);
  // A page that stops answering is caught by the limit.
  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (std::chrono::steady_clock::now() < deadline && chromium.running()) {
    log = testsupport::readFile(chromium.errPath());
    if (log.find("harness: done") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  chromium.signalGroup(SIGKILL);
  chromium.finish(10s);
  return log;
}

std::string tail(const std::string& log) { return log.substr(log.size() > 4000 ? log.size() - 4000 : 0); }

// A visitor's run, through the harness page: the start screen, OK, the 25
// loading steps one after the other, the music clock the player follows,
// Escape, the start screen again, and a second start from it.
TEST_F(WebPage, PlaysFollowsTheMusicClockAndEscapeReturnsToTheStartScreen) {
  SiteServer site("play");
  ASSERT_TRUE(site.up());
  const std::string log = harnessLog(site, "", "play");

  // Until the start screen the page says what it waits for: the download
  // of the music and its decoding, never a blank page.
  EXPECT_EQ(log.find("harness: the page was blank before the start screen"), std::string::npos)
      << tail(log);
  std::smatch said;
  ASSERT_TRUE(std::regex_search(log, said, std::regex("before the start screen the page said: ([^\"]*)")))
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
      std::regex("harness: clock never went back: ([0-9]+) readings from ([-0-9.e]+) to ([-0-9.e]+) s")))
      << tail(log);
  EXPECT_GT(std::stod(clock[2]), 0.0) << "a first reading of 0 would end playback at once";
  EXPECT_GT(std::stod(clock[3]), std::stod(clock[2]));
  EXPECT_NE(log.find("harness: audio context running"), std::string::npos)
      << "the music did not play through Web Audio";
  EXPECT_NE(log.find("\"the demo ended\""), std::string::npos);
  // Soon after Escape, not at the end of the music two minutes later.
  std::smatch back;
  ASSERT_TRUE(std::regex_search(log, back, std::regex("harness: start screen back after ([0-9]+) ms")))
      << tail(log);
  EXPECT_LT(std::stoi(back[1]), 15000);
  EXPECT_NE(log.find("harness: played again"), std::string::npos) << "OK on the second start screen";

  // The music starts once the warm-up frame is done: the first frame shows
  // the music's beginning (one frame, the last loading step, lies between).
  std::smatch first;
  ASSERT_TRUE(std::regex_search(log, first, std::regex("music at the first frame: ([0-9.]+) s")))
      << tail(log);
  EXPECT_LT(std::stod(first[1]), 0.1);
}

// An Escape pressed on the start screen belongs to no run: the run started
// by OK plays on.
TEST_F(WebPage, EscapeOnTheStartScreenDoesNotEndTheNextRun) {
  SiteServer site("escape-first");
  ASSERT_TRUE(site.up());
  const std::string log = harnessLog(site, "?case=escape-first", "escape-first");
  ASSERT_NE(log.find("harness: pressed Escape on the start screen"), std::string::npos) << tail(log);
  EXPECT_NE(log.find("harness: played past 4 s"), std::string::npos) << tail(log);
}

// A windowed canvas larger than the page is scaled down into it, its aspect
// kept, and follows the page when it shrinks.
TEST_F(WebPage, ALargerCanvasIsFittedIntoThePage) {
  SiteServer site("fit");
  ASSERT_TRUE(site.up());
  const std::string log = harnessLog(site, "?case=fit", "fit");
  EXPECT_NE(log.find("harness: first: canvas 1920x1080 shown at 320x180 in a page of 320x180, "
                     "aspect kept true, inside the page"),
            std::string::npos)
      << tail(log);
  EXPECT_NE(log.find("harness: after the resize: canvas 1920x1080 shown at 200x113 in a page of "
                     "200x300, aspect kept true, inside the page"),
            std::string::npos)
      << tail(log);
}

// At a device pixel ratio of 2, "native" draws at the screen's pixels: twice
// the page's size in each direction, shown at the page's size.
TEST_F(WebPage, NativeDrawsAtDevicePixels) {
  SiteServer site("dpr");
  ASSERT_TRUE(site.up());
  const std::string log = harnessLog(site, "?case=dpr", "dpr", "--force-device-scale-factor=2");
  EXPECT_NE(log.find("harness: canvas 640x360 shown at 320x180 in a page of 320x180, aspect kept "
                     "true, inside the page"),
            std::string::npos)
      << tail(log);
}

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
TEST_F(WebPage, SaysWhyInOneSentence) {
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
    SiteServer site(c.name, std::string(c.music) == "shipped");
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
    std::string console;
    const std::string title = titleOf(site.url(c.page), c.name, c.flag, &console);
    // A failure is handled where it happens: none escapes as an uncaught
    // error or rejection (undecodable music did). A program file that is
    // missing aborts the runtime, which throws by design.
    if (!*c.missing) {
      EXPECT_EQ(console.find("Uncaught"), std::string::npos) << console.substr(0, 4000);
    }
    if (c.prefix) {
      EXPECT_EQ(title.rfind(c.title, 0), 0u) << title;
    } else {
      EXPECT_EQ(title, c.title);
    }
  }
}

}  // namespace
