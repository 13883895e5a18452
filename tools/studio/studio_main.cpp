// build/studio: the demo in a window of its own, for its authors: scrub,
// pause and step, inspect every pass and its cost, edit shaders live.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "content_tables.h"
#include "frame_size.h"
#include "gl.h"
#include "imgui.h"
#include "log.h"
#include "nonfinite_check.h"
#include "panels.h"
#include "pass_timing.h"
#include "platform.h"
#include "runtime.h"
#include "script.h"
#include "shader_library.h"
#include "studio_music.h"
#include "studio_state.h"
#include "studio_window.h"
#include "transport.h"
#include "view.h"

namespace {

using studio::Clock;

struct Arguments {
  int width = 1280;
  int height = 720;
  int windowWidth = 1600;
  int windowHeight = 900;
  std::string shaders = STUDIO_SHADER_DIR;
  std::string audio;
  std::string script;
  double start = 0.0;
};

const char* kUsage =
    "usage: studio [--size WxH] [--window WxH] [--shaders DIR] [--audio FILE] "
    "[--at SECONDS]\n"
    "              [--script FILE]\n"
    "  --size WxH      size the demo is drawn at (default 1280x720)\n"
    "  --window WxH    initial window size (default 1600x900)\n"
    "  --shaders DIR   snippet files to build from and watch (default: the "
    "source tree's)\n"
    "  --audio FILE    music (default ./audio.mp3, else the source tree's)\n"
    "  --at SECONDS    start there (paused)\n"
    "  --script FILE   run the commands in FILE, one per drawn frame, then "
    "quit\n";

// The script commands, from the command table.
void printCommands() {
  std::fputs("script commands (and keys):\n", stdout);
  for (const studio::Command& c : studio::commands()) {
    std::string usage = c.verb;
    if (c.argumentName) usage.append(" ").append(c.argumentName);
    std::printf("  %-22s %s", usage.c_str(), c.help);
    if (c.keyName) std::printf(" [%s]", c.keyName);
    std::fputs("\n", stdout);
  }
}

bool parseSize(const std::string& text, int& w, int& h) {
  return capture::parseFrameSize(text, w, h) == capture::SizeParse::Ok;
}

// 0 ok, 1 help printed, 2 error.
int parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      printCommands();
      return 1;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "studio: %s needs a value\n%s", name.c_str(), kUsage);
      return 2;
    }
    const std::string value = argv[++i];
    bool ok = true;
    if (name == "--size")
      ok = parseSize(value, args.width, args.height);
    else if (name == "--window")
      ok = parseSize(value, args.windowWidth, args.windowHeight);
    else if (name == "--shaders")
      args.shaders = value;
    else if (name == "--audio")
      args.audio = value;
    else if (name == "--script")
      args.script = value;
    else if (name == "--at") {
      char* end = nullptr;
      args.start = std::strtod(value.c_str(), &end);
      ok = end && *end == '\0' && std::isfinite(args.start);
      const content::ContentTables& shipped = content::shippedContent();
      const double last = shipped.shots[shipped.shotCount - 1].end;
      if (ok && !(args.start >= 0.0 && args.start < last)) {
        std::fprintf(stderr, "studio: --at %s lies outside the timeline (0 to %g s)\n",
                     value.c_str(), last);
        return 2;
      }
    } else {
      std::fprintf(stderr, "studio: unknown argument '%s'\n%s", name.c_str(), kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "studio: bad value '%s' for %s\n", value.c_str(), name.c_str());
      return 2;
    }
  }
  return 0;
}

struct Studio : studio::Effects {
  Arguments args;
  studio::StudioWindow window;
  studio::InterfaceState ui;
  studio::DrawnFrame drawn;
  studio::RunState run;
  studio::MusicState musicState;
  studio::NonFiniteCounts counts;
  studio::ScriptCursor cursor;
  studio::Timers timers;
  studio::Script script;
  std::string reloadNote;

  studio::ShaderLibrary* library = nullptr;
  studio::PassTimer* timer = nullptr;
  studio::Transport* transport = nullptr;
  studio::Music music;
  studio::ColourTarget picture;  // what the demo draws into the window
  studio::View view;
  studio::PanelLayout layout;

  const content::ContentTables& tables() const { return library->tables(); }

  studio::CommandContext commands() { return {*transport, ui, run, counts, cursor, *this}; }

  // ---- What the commands ask of the outside world ----

  void print(const std::string& line) override {
    std::printf("studio: %s\n", line.c_str());
    std::fflush(stdout);
  }

  void complain(const std::string& line) override {
    std::fflush(stdout);
    std::fprintf(stderr, "studio: %s\n", line.c_str());
  }

  bool dumpPicture(const std::string& path) override {
    return studio::saveFramebuffer(path, picture.framebuffer, picture.width, picture.height);
  }

  bool dumpView(const std::string& path) override {
    if (studio::shownSource(*timer, ui) == 0) {
      std::fprintf(stderr, "studio: no attachment shown to save as %s\n", path.c_str());
      return false;
    }
    const studio::ColourTarget& shown = view.target();
    return studio::saveFramebuffer(path, shown.framebuffer, shown.width, shown.height);
  }

  void printTimings() override {
    int timed = 0;
    for (int p = 0; p < content::kPassCount; ++p) {
      if (render::isGeneratedAtLoad(tables(), p)) continue;
      const studio::PassTime& t = timer->time(p);
      std::printf("studio: pass %d %.4f ms samples %d\n", p, t.averageMs, t.samples);
      if (t.samples > 0) ++timed;
    }
    std::printf("studio: %d passes timed, frame %.4f ms\n", timed, timer->frameTotalMs());
    std::fflush(stdout);
  }

  void printLayout() override {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    char line[160];
    std::snprintf(line, sizeof line, "picture %.0fx%.0f at %.0f,%.0f in a %.0fx%.0f window",
                  layout.pictureW, layout.pictureH, layout.pictureX, layout.pictureY, size.x,
                  size.y);
    print(line);
  }

  void countNonFinite() override {
    std::vector<check::PassCount> found;
    std::fill(counts.pixels.begin(), counts.pixels.end(), 0);
    check::countFrame(tables(), args.width, args.height, static_cast<float>(transport->time()),
                      found);
    for (const check::PassCount& c : found) counts.pixels[static_cast<size_t>(c.passId)] = c.pixels;
    counts.countedAt = transport->time();
    counts.last = Clock::now();
    ui.redraw = true;  // the check drew the frame without timers or snapshot
  }
};

int shownTexture(const Studio& s) {
  const content::PassDesc& pass = s.tables().passes[s.ui.selectedPass];
  return check::textureOf(s.tables(), pass.target, s.ui.attachment);
}

void renderDemo(Studio& s) {
  const double t = s.transport->time();
  s.drawn.state = s.timer->drawFrame(s.tables(), s.args.width, s.args.height, static_cast<float>(t),
                                     s.ui.selectedPass);
  s.drawn.time = t;
  const unsigned source = studio::shownSource(*s.timer, s.ui);
  if (source != 0)
    s.view.draw(source, s.timer->snapshotWidth(), s.timer->snapshotHeight(), s.ui,
                check::holdsBitPattern(shownTexture(s), 3));
  s.ui.redraw = false;
}

void pollShaders(Studio& s) {
  if (!s.library->filesChanged()) return;
  std::printf("studio: reloading the changed shaders\n");
  std::fflush(stdout);
  studio::setCompiling(true);
  const studio::ReloadOutcome outcome = s.library->poll(s.args.width, s.args.height);
  studio::setCompiling(false);
  for (const std::string& refusal : outcome.refused) {
    std::fprintf(stderr, "studio: %s\n", refusal.c_str());
    s.reloadNote = refusal;
  }
  if (outcome.changedSnippets.empty()) return;
  std::string note = "changed:";
  // Appended piece by piece: g++ 12's optimised -Wrestrict rejects " " +
  // string.
  for (int f : outcome.changedSnippets) note.append(" ").append(s.library->fileName(f));
  if (!outcome.rebuiltPrograms.empty()) {
    note += "; rebuilt:";
    for (int p : outcome.rebuiltPrograms) note.append(" ").append(std::to_string(p));
  }
  // A program that failed at start runs the built-in text, not a last good one.
  for (const bool builtIn : {false, true}) {
    std::string programs;
    for (int p : outcome.failedPrograms)
      if (s.library->builtInInUse(p) == builtIn) programs.append(" ").append(std::to_string(p));
    if (!programs.empty())
      note.append(builtIn ? "; failed (built-in kept):" : "; failed (previous kept):")
          .append(programs);
  }
  if (outcome.rebuiltPrograms.empty() && outcome.failedPrograms.empty())
    note += "; no program uses it";
  s.reloadNote = note;
  std::printf("studio: %s\n", note.c_str());
  for (int p : outcome.failedPrograms) {
    std::fprintf(stderr, "studio: program %d:\n%s\n", p, s.library->programError(p).c_str());
  }
  std::fflush(stdout);
  s.ui.redraw = true;
  s.timer->reset();
}

void syncMusic(Studio& s, double wallSeconds) {
  studio::Transport& t = *s.transport;
  // Past the end of the music the wall clock carries on.
  const bool audible =
      s.musicState.ok && t.playing() && t.speed() == 1.0 && t.time() < s.music.length() - 0.05;
  if (!audible) {
    if (s.music.playing()) s.music.pause();
    t.advance(wallSeconds);
    return;
  }
  if (!s.music.playing() || t.jumps() != s.musicState.seenJumps) {
    s.music.playFrom(t.time());
    s.musicState.seenJumps = t.jumps();
  }
  t.follow(s.music.position());
  if (t.jumps() != s.musicState.seenJumps) {  // the loop wrapped
    s.music.playFrom(t.time());
    s.musicState.seenJumps = t.jumps();
  }
}

// Shows how far building the programs has come; drawn only between programs,
// where no frame state is pending.
struct LoadingScreen {
  Studio* studio;
  int programs;

  // Always goes on: the studio needs every program and target even when a
  // close request came while loading (it quits after).
  static bool step(void* context, render::LoadStage stage) {
    auto& screen = *static_cast<LoadingScreen*>(context);
    Studio& s = *screen.studio;
    if (stage != render::LoadStage::ProgramBuilt) return true;
    ++screen.programs;
    if (s.window.pollEvents([](int) {})) s.run.quit = true;
    s.window.beginFrame();
    studio::drawLoadingPanel(screen.programs, content::kProgramCount);
    s.window.present("");
    return true;
  }
};

bool readScript(Studio& s) {
  std::ifstream in(s.args.script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "studio: cannot read the script %s\n", s.args.script.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!s.script.parse(text.str(), error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return false;
  }
  return true;
}

int run(Studio& s) {
  if (!s.args.script.empty() && !readScript(s)) return 2;
  studio::installQuitSignals();
  std::string error;
  if (!s.window.open(s.args.windowWidth, s.args.windowHeight, error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return 1;
  }

  studio::ShaderLibrary library(s.args.shaders);
  s.library = &library;
  for (const std::string& note : library.notes())
    std::fprintf(stderr, "studio: %s\n", note.c_str());
  std::fprintf(stderr, "studio: building the demo at %dx%d...\n", s.args.width, s.args.height);
  LoadingScreen loading{&s, 0};
  studio::setCompiling(true);
  std::vector<int> builtIn;
  {
    const studio::LinkReportsDropped mappedBelow;
    render::loadDemo(library.tables(), s.args.width, s.args.height,
                     {&LoadingScreen::step, &loading});
    builtIn = library.inspectLoadedPrograms(s.args.width, s.args.height);
  }
  studio::setCompiling(false);
  for (int p = 0; p < content::kProgramCount; ++p) {
    if (library.programError(p).empty()) continue;
    const bool kept = std::find(builtIn.begin(), builtIn.end(), p) != builtIn.end();
    std::fprintf(stderr, "studio: program %d%s:\n%s\n", p,
                 kept ? " (the built-in one is in use)" : "", library.programError(p).c_str());
  }

  // The demo's window is the studio's picture target from now on.
  s.picture.resize(s.args.width, s.args.height);
  render::setOutputFramebuffer(s.picture.framebuffer);

  s.view.create();

  studio::PassTimer timer;
  s.timer = &timer;
  std::vector<double> starts;
  const content::ContentTables& tables = library.tables();
  for (int shot = 0; shot < tables.shotCount; ++shot) starts.push_back(tables.shots[shot].start);
  studio::Transport transport(starts, tables.shots[tables.shotCount - 1].end);
  s.transport = &transport;
  transport.seek(s.args.start);

  std::string audio = s.args.audio;
  struct stat info {};
  if (audio.empty()) audio = stat("audio.mp3", &info) == 0 ? "audio.mp3" : STUDIO_AUDIO_FILE;
  s.musicState.ok = s.music.open(audio, s.musicState.note);
  if (!s.musicState.ok) {
    std::fprintf(stderr, "studio: %s; playing silently\n", s.musicState.note.c_str());
    s.musicState.note = "silent";
  }

  std::printf("studio: ready\n");
  s.print(studio::describeTransport(transport));
  studio::CommandContext commands = s.commands();
  s.timers.lastFrame = Clock::now();
  while (!s.run.quit) {
    // Paused with nothing to do: sleep until an event, and look at the
    // shader files and the timers now and then.
    const bool idle = s.args.script.empty() && !transport.playing() && !s.ui.redraw &&
                      transport.time() == s.drawn.time;
    if (idle) s.window.waitForEvents(100);
    const bool closed = s.window.pollEvents([&](int key) {
      if (const studio::Command* command = studio::commandForKey(key))
        studio::runCommand(*command, studio::Argument{}, commands);
    });
    if (closed) s.run.quit = true;
    if (!s.args.script.empty() && !s.run.quit) s.script.step(commands);
    if (s.run.quit) break;

    const Clock::time_point now = Clock::now();
    const double wall = std::chrono::duration<double>(now - s.timers.lastFrame).count();
    s.timers.lastFrame = now;
    syncMusic(s, wall);

    if (now - s.timers.lastShaderPoll > std::chrono::milliseconds(500)) {
      s.timers.lastShaderPoll = now;
      pollShaders(s);
    }
    if (s.ui.autoCount && now - s.counts.last > std::chrono::seconds(2)) s.countNonFinite();
    if (s.ui.redraw || transport.playing() || transport.time() != s.drawn.time) renderDemo(s);

    s.window.beginFrame();
    studio::PanelInputs panels{tables,       library,       timer,        s.view,
                               s.picture,    s.drawn,       s.musicState, s.reloadNote,
                               s.args.width, s.args.height, commands,     s.layout};
    studio::drawPanels(panels);
    s.window.present(s.run.pendingScreenshot);
    s.run.pendingScreenshot.clear();
  }

  s.music.close();
  s.window.close(s.music.stuck());
  return s.run.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // The studio opens its own window on the desktop and handles quit signals
  // itself (a compile in progress decides how they end it).
  platform::init({platform::VideoDriver::Desktop, false});
  Studio studio;
  const int parsed = parseArguments(argc, argv, studio.args);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  return run(studio);
}
