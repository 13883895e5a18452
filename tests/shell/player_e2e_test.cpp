// The real player, end to end: its own Xvfb, the setup dialog driven by
// xdotool, SDL's dummy or disk audio driver. Every wait is for a window or a
// process, with a time limit.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kPlayer = PLAYER_PATH;
const std::string kShortTrack = SHORT_TRACK;  // 4 s
const std::string kFullTrack = FULL_TRACK;    // 130 s
const std::string kLongTrack = LONG_TRACK;    // 200 s, well past the timeline's 128 s

const std::string kWindowName = "^Made with Dravelin$";
const std::string kDialogName = "^Setup$";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls until done() holds or timeout seconds have passed; true if it held.
bool waitUntil(double timeout, const std::function<bool()>& done) {
  const auto start = Clock::now();
  for (;;) {
    if (done()) return true;
    if (secondsSince(start) > timeout) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

using testsupport::Xvfb;

// Output of a shell command run with DISPLAY set; at most 30 s.
std::string x(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY=" + display + " timeout 30 " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The first mapped window whose name matches, or empty.
std::string findWindow(const std::string& display, const std::string& name) {
  std::istringstream ids(x(display, "xdotool search --onlyvisible --name '" + name + "'"));
  std::string id;
  ids >> id;
  return id;
}

std::string waitForWindow(const std::string& display, const std::string& name, double timeout) {
  std::string id;
  waitUntil(timeout, [&] { return !(id = findWindow(display, name)).empty(); });
  return id;
}

// Xlib connection that reports errors (a window that has just gone away)
// instead of ending the test.
class XConnection {
 public:
  explicit XConnection(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XConnection() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

 private:
  Display* d_;
};

struct WindowFacts {
  bool found = false;
  int x = 0, y = 0, width = 0, height = 0;
};

WindowFacts windowFacts(const std::string& display, const std::string& id) {
  WindowFacts facts;
  XConnection connection(display);
  Display* d = connection.get();
  if (!d || id.empty()) return facts;
  const Window window = std::stoul(id);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, window, &attributes)) return facts;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, attributes.root, 0, 0, &facts.x, &facts.y, &child))
    return facts;
  facts.found = true;
  facts.width = attributes.width;
  facts.height = attributes.height;
  return facts;
}

// Whether a window asked to be fullscreen. With no window manager running,
// SDL's request is a _NET_WM_STATE message to the root window (or, before the
// window is mapped, that property on the window itself); listening on the
// root from before the window exists sees the message.
class FullscreenWatch {
 public:
  explicit FullscreenWatch(const std::string& display) : connection_(display) {
    if (Display* d = connection_.get()) {
      state_ = XInternAtom(d, "_NET_WM_STATE", False);
      fullscreen_ = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
      XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
      XSync(d, False);
    }
  }

  bool asked(const std::string& id) {
    Display* d = connection_.get();
    if (!d || id.empty()) return false;
    const Window window = std::stoul(id);
    constexpr long kAdd = 1;
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      const XClientMessageEvent& m = event.xclient;
      if (event.type == ClientMessage && m.message_type == state_ && m.data.l[0] == kAdd &&
          (static_cast<Atom>(m.data.l[1]) == fullscreen_ ||
           static_cast<Atom>(m.data.l[2]) == fullscreen_))
        askedBy_.push_back(m.window);
    }
    for (Window w : askedBy_)
      if (w == window) return true;
    return propertyHoldsFullscreen(d, window);
  }

 private:
  bool propertyHoldsFullscreen(Display* d, Window window) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, window, state_, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found |= atoms[i] == fullscreen_;
      XFree(data);
    }
    return found;
  }

  XConnection connection_;
  Atom state_ = 0;
  Atom fullscreen_ = 0;
  std::vector<Window> askedBy_;
};

// What a window manager sends when the user closes a window.
void sendCloseRequest(const std::string& display, const std::string& id) {
  XConnection connection(display);
  Display* d = connection.get();
  ASSERT_TRUE(d);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(id);
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  ASSERT_TRUE(XSendEvent(d, event.xclient.window, False, NoEventMask, &event));
  XSync(d, False);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The player as a child process in dir, with these extra environment entries;
// DISPLAY is removed when display is empty. Killed if still running when the
// test leaves.
class Player {
 public:
  Player(const fs::path& dir, const std::string& display, const std::vector<std::string>& env)
      : stderrPath_((dir / "stderr.txt").string()) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      // Keeps GTK from waiting for an accessibility bus that a bare X server
      // does not have.
      setenv("NO_AT_BRIDGE", "1", 1);
      if (display.empty()) unsetenv("DISPLAY");
      else setenv("DISPLAY", display.c_str(), 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  pid_t pid() const { return pid_; }
  std::string errors() const { return readFile(stderrPath_); }

  bool running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // Exit code (128 + signal when killed by one), or -1 when it had not ended
  // after timeout seconds.
  int waitExit(double timeout) {
    if (!waitUntil(timeout, [&] { return !running(); })) return -1;
    return code_;
  }

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
  bool exited_ = false;
  int code_ = -1;
};

bool haveXTools() {
  return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0;
}

class PlayerE2E : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) /
          ("player_e2e_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void withMusic(const std::string& track) {
    fs::remove(dir / "audio.mp3");
    fs::copy_file(track, dir / "audio.mp3");
  }

  // Waits for the setup dialog, gives it the keyboard and types keys; the
  // combo box has the focus first.
  static void typeIntoDialog(Player& player, const std::string& display, const std::string& keys) {
    const std::string dialog = waitForWindow(display, kDialogName, 60);
    ASSERT_FALSE(dialog.empty()) << "no setup dialog; the player said: " << player.errors();
    x(display, "xdotool windowfocus --sync " + dialog);
    x(display, "xdotool key --delay 100 " + keys);
  }

  // Waits for the player's window and the loading screen in it.
  static std::string waitForPlayerWindow(Player& player, const std::string& display) {
    const std::string window = waitForWindow(display, kWindowName, 120);
    EXPECT_FALSE(window.empty()) << "no player window; the player said: " << player.errors();
    return window;
  }

  // Escape pressed in the player's window, held long enough for a poll.
  static void pressEscape(const std::string& display, const std::string& window) {
    x(display, "xdotool windowfocus --sync " + window + " keydown Escape sleep 0.1 keyup Escape");
  }

  fs::path dir;
};

TEST_F(PlayerE2E, MissingMusicIsAnErrorBeforeAnythingIsShown) {
  Player player(dir, "", {});
  EXPECT_EQ(player.waitExit(30), 1);
  EXPECT_EQ(player.errors(), "audio.mp3: No such file or directory\n");
}

TEST_F(PlayerE2E, NoDialogPossibleIsAFailure) {
  withMusic(kShortTrack);
  Player player(dir, "", {});
  EXPECT_EQ(player.waitExit(30), 1);
  EXPECT_EQ(player.errors(), "player: cannot show the setup dialog: no display available\n");
}

// Escape cancels from any control; Return on the focused Cancel button
// presses Cancel, not the default OK. No player window ever appears.
TEST_F(PlayerE2E, CancelFromAnyControlExitsWithoutAWindow) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  for (const std::string keys : {"Escape", "Tab Escape", "Tab Tab Return"}) {
    SCOPED_TRACE(keys);
    Player player(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
    typeIntoDialog(player, server.display(), keys);
    bool windowSeen = false;
    waitUntil(60, [&] {
      windowSeen = windowSeen || !findWindow(server.display(), kWindowName).empty();
      return !player.running();
    });
    EXPECT_EQ(player.waitExit(0), 0) << player.errors();
    EXPECT_FALSE(windowSeen);
  }
}

// Return presses OK from the combo box and from the check box; the choice
// gives a borderless window of that size at the top-left corner.
TEST_F(PlayerE2E, ReturnPressesOkFromAnyControl) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  struct Case {
    std::string keys;
    int width, height;
  };
  for (const Case& c : {Case{"Return", 320, 180},                 // "native": the screen, windowed
                        Case{"Down Tab space Return", 1280, 720}}) {  // "1280 x 720", windowed
    SCOPED_TRACE(c.keys);
    FullscreenWatch fullscreen(server.display());
    Player player(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
    typeIntoDialog(player, server.display(), c.keys);
    const std::string window = waitForPlayerWindow(player, server.display());
    if (window.empty()) continue;
    const WindowFacts facts = windowFacts(server.display(), window);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.x, 0);
    EXPECT_EQ(facts.y, 0);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_FALSE(fullscreen.asked(window));
    // Pressed during the loading screen, it ends playback once the first
    // frame is presented.
    pressEscape(server.display(), window);
    EXPECT_EQ(player.waitExit(300), 0) << player.errors();
  }
}

// "1920 x 1080" not windowed, on a screen of that size (Xvfb's only mode, so
// the mode change asks for the mode in force): a fullscreen window of the
// whole screen.
TEST_F(PlayerE2E, FullscreenAtTheScreenSize) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("1920x1080x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  FullscreenWatch fullscreen(server.display());
  Player player(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  typeIntoDialog(player, server.display(), "Down Down Return");
  const std::string window = waitForPlayerWindow(player, server.display());
  ASSERT_FALSE(window.empty());
  const WindowFacts facts = windowFacts(server.display(), window);
  EXPECT_TRUE(facts.found);
  EXPECT_EQ(facts.x, 0);
  EXPECT_EQ(facts.y, 0);
  EXPECT_EQ(facts.width, 1920);
  EXPECT_EQ(facts.height, 1080);
  EXPECT_TRUE(waitUntil(10, [&] { return fullscreen.asked(window); }));
  pressEscape(server.display(), window);
  EXPECT_EQ(player.waitExit(600), 0) << player.errors();
}

// The music is a few seconds long; the player plays it and ends with it.
TEST_F(PlayerE2E, PlaysToTheEndOfTheMusic) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kShortTrack);
  Player player(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
  typeIntoDialog(player, server.display(), "Return");
  ASSERT_FALSE(waitForPlayerWindow(player, server.display()).empty());
  const auto shown = Clock::now();
  EXPECT_EQ(player.waitExit(240), 0) << player.errors();
  // The loading screen and then four seconds of music.
  EXPECT_GT(secondsSince(shown), 3.5);
}

// The music runs 200 s; the timeline ends at 128 s. SDL's disk driver takes
// the samples a few times faster than real time and keeps every one it was
// handed, so the file shows how far the music had got when the player ended.
TEST_F(PlayerE2E, EndsAtTheTimelineEndNotTheMusicEnd) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("160x90x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kLongTrack);
  const std::string played = (dir / "played.raw").string();
  Player player(dir, server.display(),
                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=5", "SDL_DISKAUDIOFILE=" + played});
  typeIntoDialog(player, server.display(), "Return");
  EXPECT_EQ(player.waitExit(600), 0) << player.errors();

  // 16-bit stereo at 44100 Hz. The device may take silence before playback
  // starts; the music begins at the first sound.
  const std::string bytes = readFile(played);
  const size_t frames = bytes.size() / 4;
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
  size_t first = 0;
  while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0) ++first;
  ASSERT_LT(first, frames) << "no sound reached the device";
  const double musicSeconds = static_cast<double>(frames - first) / 44100.0;
  // The track fades in over its first milliseconds, so its first samples may
  // round to silence.
  EXPECT_GE(musicSeconds, 127.95);
  EXPECT_LT(musicSeconds, 150.0);
}

// A window manager's close request (WM_DELETE_WINDOW) and SIGTERM each end
// playback long before the music would.
TEST_F(PlayerE2E, CloseRequestAndSigtermEndPlayback) {
  if (!haveXTools()) GTEST_SKIP() << "Xvfb and xdotool are needed";
  Xvfb server("320x180x24");
  ASSERT_FALSE(server.display().empty());
  withMusic(kFullTrack);
  for (const bool closeRequest : {true, false}) {
    SCOPED_TRACE(closeRequest ? "close request" : "SIGTERM");
    Player player(dir, server.display(), {"SDL_AUDIODRIVER=dummy"});
    typeIntoDialog(player, server.display(), "Return");
    const std::string window = waitForPlayerWindow(player, server.display());
    if (window.empty()) continue;
    if (closeRequest) sendCloseRequest(server.display(), window);
    else kill(player.pid(), SIGTERM);
    EXPECT_EQ(player.waitExit(90), 0) << player.errors();
  }
}

}  // namespace
