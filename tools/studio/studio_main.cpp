// build/studio: the demo in a window of its own, for its authors: scrub,
// pause and step, inspect every pass and its cost, edit shaders live.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL_keyboard.h>

#include "beat_settings.h"
#include "commands.h"
#include "content_tables.h"
#include "frame_size.h"
#include "frame_times.h"
#include "gl.h"
#include "imgui.h"
#include "log.h"
#include "nonfinite_check.h"
#include "panels.h"
#include "pass_timing.h"
#include "platform.h"
#include "preview_size.h"
#include "runtime.h"
#include "script.h"
#include "shader_library.h"
#include "studio_music.h"
#include "studio_state.h"
#include "studio_window.h"
#include "timeline_edit.h"
#include "timeline_panel.h"
#include "render_thread.h"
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
  std::string timeline = STUDIO_TIMELINE_SOURCE;  // where "save" writes
  bool frameTimes = false;
};

const char* kUsage =
    "usage: studio [--size WxH] [--window WxH] [--shaders DIR] [--audio FILE] "
    "[--at SECONDS]\n"
    "              [--script FILE] [--timeline FILE] [--frame-times]\n"
    "  --size WxH      size the demo is drawn at (default 1280x720)\n"
    "  --window WxH    initial window size (default 1600x900)\n"
    "  --shaders DIR   snippet files to build from and watch (default: the "
    "source tree's)\n"
    "  --audio FILE    music (default ./audio.mp3, else the source tree's)\n"
    "  --at SECONDS    start there (paused)\n"
    "  --script FILE   run the commands in FILE, one per drawn frame, then "
    "quit\n"
    "  --timeline FILE the generated source file \"save\" writes the timeline to\n"
    "                  (default: the source tree's content/timeline_data.cpp)\n"
    "  --frame-times   at the end, print how often the interface drew while the\n"
    "                  demo's frames were being drawn\n";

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
    if (name == "--frame-times") {
      args.frameTimes = true;
      continue;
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
    else if (name == "--timeline")
      args.timeline = value;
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

  std::unique_ptr<studio::RenderThread> renderer;
  studio::Transport* transport = nullptr;
  studio::Music music;
  studio::PanelLayout layout;
  studio::FrameResult shown;  // the last finished frame, on screen
  // The timeline being edited; every request carries its newest snapshot.
  studio::TimelineEdit timeline{content::shippedContent()};
  studio::TimelinePanel timelinePanel;
  studio::BeatGrid beatGrid;
  studio::RenderRequest posted;
  std::string timelineNote;  // how the timeline file was read, while shown
  bool askQuit = false;        // a quit waits for the author's answer on unsaved edits
  bool quitConfirmed = false;  // the author chose to quit anyway
  std::string quitNote;
  unsigned long redraws = 0;
  unsigned seenJumps = 0;
  bool wasScrubbing = false;
  unsigned long markedSerial = 0;  // the last picture reported as marked
  studio::PreviewSizer preview;  // the picture's size while the time moves

  // The edited timeline's tables; the pointers stay valid until the next edit.
  content::ContentTables tables() const { return *timeline.snapshot(); }

  studio::CommandContext commands() {
    return {*transport, ui, run, counts, cursor, *this, &timeline, &beatGrid};
  }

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
    if (shown.picture == 0) {
      complain("no frame drawn yet to save as " + path);
      return false;
    }
    return studio::saveTexture(path, shown.picture, shown.width, shown.height);
  }

  bool dumpView(const std::string& path) override {
    if (shown.view == 0) {
      complain("no attachment shown to save as " + path);
      return false;
    }
    return studio::saveTexture(path, shown.view, shown.viewWidth, shown.viewHeight);
  }

  void printTimings() override {
    const studio::TimingReport timing = renderer->timing();
    int timed = 0;
    for (int p = 0; p < content::kPassCount; ++p) {
      if (content::isGeneratedAtLoad(tables(), p)) continue;
      const studio::PassTime& t = timing.passes[static_cast<size_t>(p)];
      std::printf("studio: pass %d %.4f ms samples %d\n", p, t.averageMs, t.samples);
      if (t.samples > 0) ++timed;
    }
    std::printf("studio: %d passes timed, frame %.4f ms\n", timed, timing.totalMs);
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

  // The count runs on the render thread with the next frame while the
  // interface goes on; its result arrives in takeCount() (a script's next
  // line waits for it).
  void countNonFinite() override {
    if (!counts.counting) renderer->requestCount();
    counts.counting = true;
  }

  // A count from the render thread, when one has finished.
  void takeCount() {
    std::vector<check::PassCount> found;
    double time = 0.0;
    if (!renderer->takeCount(found, time)) return;
    std::fill(counts.pixels.begin(), counts.pixels.end(), 0);
    for (const check::PassCount& c : found) counts.pixels[static_cast<size_t>(c.passId)] = c.pixels;
    counts.countedAt = time;
    counts.last = Clock::now();
    counts.counting = false;
    if (counts.announce) studio::printNonFinite(*this, counts);
    counts.announce = false;
  }

  void reloadShaders() override { renderer->reloadNow(); }

  void printDifference() override {
    const studio::Difference& d = shown.difference;
    if (!d.made) {
      complain(ui.settings.compare == 0 ? "no comparison shown (compare builtin or compare SECONDS)"
                               : "nothing to compare: select a pass drawn at both times");
      run.exitStatus = 1;
      return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "difference from %s: largest %.9g, PSNR %.2f dB",
                  d.against.c_str(), d.largest, d.psnr);
    print(line);
  }
};

// What the panels ask to see now. Playing on, the frame in progress is
// finished (else none would ever be); any other change supersedes it.
void postRequest(Studio& s) {
  studio::RenderRequest request;
  request.tables = s.timeline.snapshot();
  request.time = s.transport->time();
  // While the time moves, a smaller picture in time for the hand; the full
  // one when it rests.
  const bool moving =
      s.transport->playing() || (s.ui.flying && s.ui.flightMoving) || s.ui.scrubbing;
  const studio::PictureSize size = moving ? s.preview.choose(s.args.width, s.args.height)
                                          : studio::PictureSize{s.args.width, s.args.height};
  request.width = size.width;
  request.height = size.height;
  request.settings = s.ui.settings;
  if (s.ui.redraw) ++s.redraws;
  s.ui.redraw = false;
  request.redraws = s.redraws;
  studio::RenderRequest timeOnly = s.posted;
  timeOnly.time = request.time;
  const bool timeOnlyChanged = timeOnly == request;
  const bool playingOn =
      s.transport->playing() && s.transport->jumps() == s.seenJumps && timeOnlyChanged;
  // Scrubbing, each frame is finished too, so that pictures follow the hand;
  // at the release an older one in progress gives way to the last time (a
  // change of size, as when the time starts or stops moving, gives way at
  // once).
  const bool scrubbing = s.ui.scrubbing && timeOnlyChanged;
  s.seenJumps = s.transport->jumps();
  s.renderer->post(request, !playingOn && !scrubbing);
  if (s.wasScrubbing && !s.ui.scrubbing) s.renderer->giveUpOlder();
  s.wasScrubbing = s.ui.scrubbing;
  s.posted = request;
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

// A script is a short text: a FIFO, a device or a huge file is refused
// rather than waited on or read without end.
constexpr size_t kScriptLimit = 1u << 20;

bool readScript(Studio& s) {
  std::string text, error;
  if (studio::readTextFile(s.args.script, kScriptLimit, text, error) != studio::TextRead::Read) {
    std::fprintf(stderr, "studio: the script: %s\n", error.c_str());
    return false;
  }
  if (!s.script.parse(text, error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The timeline file may hold edits saved by an earlier studio that this one
// was not rebuilt with: those are what the author edits on, not the timeline
// compiled in. A file that cannot be read back is left alone.
void loadTimelineFile(Studio& s) {
  const std::string& path = s.args.timeline;
  studio::SourceSeen seen = studio::lookAtSource(path);
  if (seen.state == studio::SourceSeen::Readable &&
      seen.text != studio::timelineSourceText(studio::compiledTimeline())) {
    studio::AuthoredTimeline fromFile;
    std::string error;
    if (studio::parseTimelineSource(seen.text, fromFile, error)) {
      s.timeline = studio::TimelineEdit(content::shippedContent(), std::move(fromFile));
      s.timelineNote = path + " differs from the timeline compiled into this studio: editing "
                       "the file's timeline (rebuild to compile it in)";
    } else {
      seen.state = studio::SourceSeen::Unusable;
      s.timelineNote = path + " differs from the timeline compiled into this studio and cannot "
                       "be read back (" + error + "): editing the compiled-in timeline; save "
                       "overwrites the file only with --force";
    }
  } else if (seen.state == studio::SourceSeen::Unusable) {
    std::string error;
    studio::readTextFile(path, studio::kTimelineFileLimit, seen.text, error);
    seen.text.clear();
    s.timelineNote = error + ": editing the compiled-in timeline; save overwrites the file only "
                     "with --force";
  }
  s.timeline.setSourcePath(path);
  s.timeline.setSourceSeen(std::move(seen));
  if (!s.timelineNote.empty()) s.complain(s.timelineNote);
}

// The timeline note, on screen until dismissed.
void drawTimelineNote(Studio& s) {
  if (s.timelineNote.empty()) return;
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
  ImGui::Begin("Timeline file", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
  ImGui::TextUnformatted(s.timelineNote.c_str());
  ImGui::PopTextWrapPos();
  if (ImGui::Button("OK")) s.timelineNote.clear();
  ImGui::End();
}

// Quitting with unsaved edits asks first (interactive only).
void drawQuitQuestion(Studio& s) {
  const char* title = "Unsaved timeline edits";
  if (s.askQuit && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    s.quitNote.clear();
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    s.askQuit = false;  // closed by Escape: go on editing
    return;
  }
  ImGui::Text("The timeline has edits not saved to %s.", s.timeline.sourcePath().c_str());
  if (!s.quitNote.empty()) ImGui::TextUnformatted(s.quitNote.c_str());
  if (ImGui::Button("Save and quit")) {
    std::string error;
    if (s.timeline.save(error)) {
      s.quitConfirmed = s.run.quit = true;
    } else {
      s.quitNote = "not saved: " + error;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Quit without saving")) s.quitConfirmed = s.run.quit = true;
  ImGui::SameLine();
  if (ImGui::Button("Go on editing")) {
    s.askQuit = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

int run(Studio& s) {
  if (!s.args.script.empty() && !readScript(s)) return 2;
  loadTimelineFile(s);
  studio::installQuitSignals();
  std::string error;
  if (!s.window.open(s.args.windowWidth, s.args.windowHeight, error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return 1;
  }
  s.renderer = std::make_unique<studio::RenderThread>(s.window, s.args.shaders, s.args.width,
                                                      s.args.height);
  if (!s.renderer->start(error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return 1;
  }
  // The interface stays alive while the demo is built on its own thread;
  // Escape or a close request stops the building at the next program.
  while (!s.renderer->loaded()) {
    const bool closed = s.window.pollEvents([&](int key) {
      if (key == SDLK_ESCAPE) s.run.quit = true;
    });
    if (closed) s.run.quit = true;
    if (s.run.quit) s.renderer->abandonLoading();
    s.window.beginFrame();
    studio::drawLoadingPanel(s.renderer->loadingSteps(), studio::RenderThread::kLoadingSteps,
                             s.renderer->loadingStage());
    s.window.present("");
    s.window.waitForEvents(50);
  }
  if (s.run.quit) {
    s.renderer->stop();
    s.window.close(false);
    return s.run.exitStatus;
  }

  // The beat grid belongs to the project: kept beside the timeline's source.
  const std::string beatSettings = studio::beatSettingsPath(s.args.timeline);
  if (!studio::readBeatSettings(beatSettings, s.beatGrid, error))
    std::fprintf(stderr, "studio: %s; the beat grid starts from its defaults\n", error.c_str());
  studio::BeatGrid savedGrid = s.beatGrid;
  std::vector<double> starts;
  const content::ContentTables& tables = s.tables();
  for (int shot = 0; shot < tables.shotCount; ++shot) starts.push_back(tables.shots[shot].start);
  studio::Transport transport(starts, tables.shots[tables.shotCount - 1].end);
  s.transport = &transport;
  transport.seek(s.args.start);
  s.seenJumps = transport.jumps();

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
  studio::FrameTimes frameTimes;
  frameTimes.on = s.args.frameTimes;
  const bool scripted = !s.args.script.empty();
  studio::LibraryStatus library = s.renderer->libraryStatus();
  studio::TimingReport timing;
  postRequest(s);
  s.timers.lastFrame = Clock::now();
  Clock::time_point lastStart = Clock::now();
  while (!s.run.quit) {
    frameTimes.begin(Clock::now());
    const bool pending = s.renderer->pending();
    // Nothing moving: sleep until an event or a finished frame. While the
    // demo draws, the interface keeps about 60 frames a second.
    if (!scripted || pending) {
      const bool still = !transport.playing() && !pending && !s.ui.autoCount;
      // Moving, a frame every 16 ms at most: only what is left of that.
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          Clock::now() - lastStart);
      // While the demo draws and the author does nothing, nothing on screen
      // changes: the interface draws a few times a second and leaves the
      // rasteriser to the demo (any event wakes it at once).
      const bool idle = pending && !transport.playing() && !s.ui.flying && !s.ui.scrubbing &&
                        !s.ui.autoCount && s.window.secondsSinceInput() > 0.5;
      const int budget = scripted ? 5 : idle ? 200 : 16;
      s.window.waitForEvents(still ? 100 : std::max(1, budget - static_cast<int>(spent.count())));
    }
    const Clock::time_point start = Clock::now();
    lastStart = start;
    frameTimes.lap(studio::FrameTimes::Wait);
    const bool closed = s.window.pollEvents([&](int key) {
      const int held = s.window.keyModifiers();
      const studio::Command* command =
          held & KMOD_CTRL ? studio::commandForControlKey(key, (held & KMOD_SHIFT) != 0)
                           : studio::commandForKey(key);
      // A shortcut with nothing to undo or redo does nothing (the script
      // verbs complain).
      if (command && command->verb == std::string("undo") && !s.timeline.canUndo()) return;
      if (command && command->verb == std::string("redo") && !s.timeline.canRedo()) return;
      if (command) studio::runCommand(*command, studio::Argument{}, commands);
    });
    if (closed) s.run.quit = true;
    frameTimes.lap(studio::FrameTimes::Events);
    if (s.renderer->take(s.shown)) {
      // A frame that made its size's targets says little of the next ones.
      if (!s.shown.madeTargets) s.preview.observe(s.shown.width, s.shown.height, s.shown.drawMs);
      const bool smaller = s.shown.width != s.args.width || s.shown.height != s.args.height;
      frameTimes.demoFrames += 1;
      frameTimes.demoMsSum += s.shown.drawMs;
      if (s.ui.scrubbing) frameTimes.whileScrubbing += 1;
      if (smaller) frameTimes.smaller += 1;
      char size[48] = "";
      if (smaller)
        std::snprintf(size, sizeof size, " at %dx%d of %dx%d", s.shown.width, s.shown.height,
                      s.args.width, s.args.height);
      if (frameTimes.on)
        std::printf("studio: picture of t=%.6f shown%s%s\n", s.shown.request.time, size,
                    s.ui.scrubbing ? " while scrubbing" : "");
      if (frameTimes.on) std::fflush(stdout);
      s.drawn.state = s.shown.state;
      s.drawn.time = s.shown.request.time;
      timing = s.shown.timing;
      library = s.renderer->libraryStatus();
    }
    s.takeCount();
    frameTimes.lap(studio::FrameTimes::Take);
    // A script sees, at each line, the frame its predecessor asked for.
    const bool answered = !s.renderer->pending();
    if (scripted && !s.run.quit && answered) s.script.step(commands);
    if (s.run.quit && !scripted && !s.quitConfirmed && !studio::quitSignalled() &&
        s.timeline.modified()) {
      s.run.quit = false;
      s.askQuit = true;
    }
    if (s.run.quit) break;
    frameTimes.lap(studio::FrameTimes::Script);

    const Clock::time_point now = Clock::now();
    const double wall = std::chrono::duration<double>(now - s.timers.lastFrame).count();
    if (!scripted || answered) {
      s.timers.lastFrame = now;
      syncMusic(s, wall);
      if (s.ui.autoCount && !s.counts.counting && now - s.counts.last > std::chrono::seconds(2))
        s.countNonFinite();
      postRequest(s);
    }
    if (now - s.timers.lastShaderPoll > std::chrono::milliseconds(500)) {
      s.timers.lastShaderPoll = now;
      library = s.renderer->libraryStatus();
    }
    frameTimes.lap(studio::FrameTimes::Post);

    s.renderer->interfaceDrawing(true);
    s.window.beginFrame();
    // Held for the whole interface frame: an edit in a panel replaces it.
    const std::shared_ptr<const content::ContentTables> timelineHeld = s.timeline.snapshot();
    studio::PanelInputs panels{*timelineHeld,      library,       timing,   s.shown, s.drawn,
                               s.musicState, s.args.width,  s.args.height, commands,
                               s.layout};
    studio::drawPanels(panels);
    s.timelinePanel.draw(commands, s.music, *timelineHeld);
    drawTimelineNote(s);
    drawQuitQuestion(s);
    // Once per picture shown marked as not of the current time.
    if (frameTimes.on && s.layout.pictureMarked && s.shown.serial != s.markedSerial) {
      s.markedSerial = s.shown.serial;
      std::printf("studio: picture of t=%.6f marked as not of t=%.6f%s\n", s.shown.request.time,
                  transport.time(), s.layout.channelsMarked ? ", the channels too" : "");
      std::fflush(stdout);
    }
    if (!studio::sameGrid(s.beatGrid, savedGrid)) {
      if (!studio::writeBeatSettings(beatSettings, s.beatGrid, error))
        std::fprintf(stderr, "studio: beat grid not kept: %s\n", error.c_str());
      savedGrid = s.beatGrid;
    }
    frameTimes.lap(studio::FrameTimes::Panels);
    // A picture that could not be written fails the script.
    if (!s.window.present(s.run.pendingScreenshot) && scripted) s.run.exitStatus = 1;
    frameTimes.stages[studio::FrameTimes::Draw] = s.window.lastPresent().draw;
    frameTimes.stages[studio::FrameTimes::Swap] = s.window.lastPresent().swap;
    frameTimes.stages[studio::FrameTimes::Finish] = s.window.lastPresent().finish;
    s.renderer->interfaceDrawing(false);
    s.run.pendingScreenshot.clear();
    frameTimes.record(start, Clock::now(), s.renderer->pending());
  }

  frameTimes.print(s.renderer->framesGivenUp());
  if (s.timeline.modified() && !s.quitConfirmed)
    s.complain("the timeline's edits were not saved to " + s.timeline.sourcePath());
  s.renderer->stop();
  s.music.close();
  s.window.close(s.music.stuck());
  // Ended by Ctrl-C or SIGTERM: the shell's convention, as the player's.
  if (const int signal = studio::quitSignalNumber()) return 128 + signal;
  return s.run.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("windmill-demo studio %s\n", DEMO_VERSION);
    return 0;
  }
  // The studio opens its own window on the desktop and handles quit signals
  // itself (a compile in progress decides how they end it).
  platform::init({platform::VideoDriver::Desktop, false});
  Studio studio;
  const int parsed = parseArguments(argc, argv, studio.args);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  return run(studio);
}
