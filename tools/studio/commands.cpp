/*
 * Defines every studio command once, in a single table that drives key bindings, panel buttons,
 * script verbs and the help, and runs them. A command is found from a key (commandForKey,
 * commandForControlKey), a script key name (commandForKeyName) or a verb (commandForVerb).
 * parseArgument turns the rest of a script line into an Argument according to the command's
 * argument kind, and runCommand calls the action on a CommandContext holding the transport, view
 * settings, effects, timeline and beat grid. Failing actions print why and set run.exitStatus to
 * 1, so a script run can end with an error status.
 */
#include "commands.h"

#include <SDL_keycode.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace studio {

namespace {

// parseArgument turns a show word into its index here, and showMode compares that index with
// kPackedNormal and stores it as the mode, so this order has to match the mode constants.
const char* const kModeNames[] = {"colour", "alpha", "normal", "distance"};

// State predicates for the transport's buttons; the speed ones compare exactly with the same
// literals the speed commands pass to setSpeed, so a speed set to any other value lights none of
// the radio buttons.
bool playing(const CommandContext& c) { return c.transport.playing(); }
bool looping(const CommandContext& c) { return c.transport.looping(); }
bool atQuarter(const CommandContext& c) { return c.transport.speed() == 0.25; }
bool atHalf(const CommandContext& c) { return c.transport.speed() == 0.5; }
bool atFull(const CommandContext& c) { return c.transport.speed() == 1.0; }

// A pass's target may hold fewer attachments than the one shown before, and
// only the G-buffer carries a packed normal: the view falls back to what the
// new pass has, and says so.
void selectPass(CommandContext& c, int pass) {
  ViewSettings& v = c.view.settings;
  // -1 stands for the final picture; clamping keeps Up at -1 and Down at the last pass, e.g. Up
  // from -1 asks for -2 and stays at -1.
  v.selectedPass = std::clamp(pass, -1, content::kPassCount - 1);
  c.view.redraw = true;
  // The final picture and passes without a target give a count of 0, and then the attachment and
  // mode are left as they are.
  const int count = attachmentsOf(v.selectedPass);
  if (count > 0 && v.attachment >= count) {
    c.effects.print("pass " + std::to_string(v.selectedPass) + " has no attachment " +
                    std::to_string(v.attachment) + "; showing attachment 0");
    v.attachment = 0;
  }
  if (count > 0 && v.mode == kPackedNormal && !holdsPackedNormal(v.selectedPass, v.attachment)) {
    c.effects.print("pass " + std::to_string(v.selectedPass) + " attachment " +
                    std::to_string(v.attachment) + " holds no packed normal; showing colour");
    v.mode = kColour;
  }
}

void selectAttachment(CommandContext& c, int attachment) {
  ViewSettings& v = c.view.settings;
  const int count = attachmentsOf(v.selectedPass);
  // Unlike selectPass, an attachment asked for by name is refused when out of range, and the exit
  // status lets a script fail; with a count of 0, as for the final picture, any attachment is
  // accepted.
  if (count > 0 && attachment >= count) {
    c.effects.complain("pass " + std::to_string(v.selectedPass) + " has " +
                       std::to_string(count) + (count == 1 ? " attachment" : " attachments") +
                       " (0 to " + std::to_string(count - 1) + "), not " +
                       std::to_string(attachment));
    c.run.exitStatus = 1;
    return;
  }
  v.attachment = attachment;
  c.view.redraw = true;
  if (count > 0 && v.mode == kPackedNormal && !holdsPackedNormal(v.selectedPass, attachment)) {
    c.effects.print("attachment " + std::to_string(attachment) +
                    " holds no packed normal; showing colour");
    v.mode = kColour;
  }
}

void showMode(CommandContext& c, int mode) {
  ViewSettings& v = c.view.settings;
  // Refused rather than switched to colour, so a script asking for the normal view on the wrong
  // attachment fails.
  if (mode == kPackedNormal && !holdsPackedNormal(v.selectedPass, v.attachment)) {
    c.effects.complain("the shown attachment holds no packed normal (only pass 2's attachment 1 "
                       "does)");
    c.run.exitStatus = 1;
    return;
  }
  v.mode = mode;
  c.view.redraw = true;
}

void toggleLoop(CommandContext& c) {
  Transport& t = c.transport;
  const bool on = !t.looping();
  // setLooping can refuse to turn on without usable marks, so the state is read back to tell the
  // user.
  t.setLooping(on);
  if (on && !t.looping())
    c.effects.print("no loop yet: set an in mark (I) and a later out mark (O) first");
}

// dump is the Effects member the caller picks, dumpPicture or dumpView; a false result marks the
// run as failed.
void dumpWith(CommandContext& c, bool (Effects::*dump)(const std::string&), const Argument& a) {
  if (!(c.effects.*dump)(a.text)) c.run.exitStatus = 1;
}

// ---- Timeline edits ----

void editFailed(CommandContext& c, const std::string& verb, const std::string& reason) {
  // Edit failures go straight to stderr rather than through effects.print, and set the failing
  // exit status.
  std::fprintf(stderr, "studio: %s: %s\n", verb.c_str(), reason.c_str());
  std::fflush(stderr);
  c.run.exitStatus = 1;
}

// The curve a command names; false after saying why there is none.
bool editedCurve(CommandContext& c, const char* verb, const Argument& a, CurvePlace& place) {
  std::string error;
  // find fills error when the shot, uniform or component names no curve.
  if (!c.timeline) error = "no timeline to edit";
  else if (c.timeline->find(a.curve.shot, a.curve.uniform, a.curve.component, place, error))
    return true;
  editFailed(c, verb, error);
  return false;
}

// A key's index given as a number; false after saying why it is none.
bool keyIndex(CommandContext& c, const char* verb, float number, int& index) {
  // Accepts whole numbers from 0 to 1e6: 3 gives 3, while 2.5 or -1 are refused; the upper bound
  // keeps the cast to int in range.
  if (number < 0.0f || number > 1e6f || number != std::floor(number)) {
    editFailed(c, verb, "a key index is a whole number from 0");
    return false;
  }
  index = static_cast<int>(number);
  return true;
}

void showCurve(CommandContext& c, const CurvePlace& place, const Argument& a) {
  // Dereferences c.timeline, so callers reach this only after editedCurve has succeeded.
  c.effects.print("shot " + std::to_string(a.curve.shot) + " " + a.curve.uniform + " " +
                  std::to_string(a.curve.component) + ": " + describeCurve(*c.timeline, place));
  c.view.redraw = true;
}

// With the beat grid on, a key time from a script snaps to the nearest beat,
// as a dragged key does.
float snappedTime(const CommandContext& c, int shot, float local) {
  const BeatGrid* grid = c.beatGrid;
  // Snapping needs the grid both shown and set to snap; otherwise the time is used as given.
  if (!grid || !grid->shown || !grid->snap || !c.timeline) return local;
  // Beats lie in absolute time, so the shot-local time is moved by the shot's start, snapped and
  // moved back: with a start of 10 s, 120 BPM and offset 0, local 1.1 is 11.1 s, snaps to 11.0 s
  // and returns 1.0.
  const double start = c.timeline->snapshot()->shots[shot].start;
  return static_cast<float>(snapToBeat(*grid, local + start) - start);
}

void setBeatGrid(CommandContext& c, const Argument& a) {
  if (!c.beatGrid) return editFailed(c, "beatgrid", "no beat grid here");
  BeatGrid& grid = *c.beatGrid;
  grid.shown = a.integer != 0;
  // Turning the grid off keeps its bpm, offset and snap setting for the next time it is shown.
  if (!grid.shown) return c.effects.print("beat grid off");
  // parseArgument has already checked both numbers are finite and the BPM above 0; turning the
  // grid on always turns snapping on too.
  grid.bpm = a.curve.numbers[0];
  grid.offset = a.curve.numbers[1];
  grid.snap = true;
  char line[96];
  std::snprintf(line, sizeof line, "beat grid %.9g BPM from %.9g s; key times snap to it",
                static_cast<double>(grid.bpm), static_cast<double>(grid.offset));
  c.effects.print(line);
}

// Runs one edit on the named key and shows the curve after it.
template <typename Edit>
void editKey(CommandContext& c, const char* verb, const Argument& a, Edit edit) {
  CurvePlace place;
  int index = 0;
  if (!editedCurve(c, verb, a, place)) return;
  if (!keyIndex(c, verb, a.curve.numbers[0], index)) return;
  // The key count is checked here to give a clear message; setKey may still refuse the edited key
  // with its own reason.
  const std::vector<EditedKey> keys = c.timeline->keys(place);
  if (index >= static_cast<int>(keys.size())) {
    editFailed(c, verb, "no key " + std::to_string(index) + " (the curve has " +
                            std::to_string(keys.size()) + ")");
    return;
  }
  // A copy of the key is edited and handed back whole, so fields the edit does not touch keep
  // their values.
  EditedKey key = keys[static_cast<size_t>(index)];
  edit(key);
  std::string error;
  if (!c.timeline->setKey(place, index, key, error)) return editFailed(c, verb, error);
  showCurve(c, place, a);
}

void undoOrRedo(CommandContext& c, bool undo) {
  const char* verb = undo ? "undo" : "redo";
  // No timeline and an empty history both count as nothing to undo or redo.
  if (!c.timeline || !(undo ? c.timeline->undo() : c.timeline->redo()))
    return editFailed(c, verb, undo ? "nothing to undo" : "nothing to redo");
  c.view.redraw = true;
  c.effects.print(std::string(undo ? "undone" : "redone") + ", revision " +
                  std::to_string(c.timeline->revision()));
}

// The command table. Its order is the order of the help and of the buttons.
std::vector<Command> makeCommands() {
  using A = ArgumentKind;
  using W = Widget;
  using P = Panel;
  // An action that does nothing, for print, whose only effect is the transport line runCommand
  // adds after it.
  auto none = [](CommandContext&, const Argument&) {};
  // Each entry reads as: verb, argument kind, argument name for the help, SDL key and key name (0
  // and null for script-only commands), panel, widget, label and second label, help text, state
  // predicate, action, whether runCommand prints the transport afterwards, and for number
  // arguments how many numbers follow.
  return {
      {"play", A::None, nullptr, SDLK_SPACE, "Space", P::Transport, W::Button, "Play", "Pause",
       "play / pause", playing,
       [](CommandContext& c, const Argument&) { c.transport.togglePlaying(); }, true},
      {"start", A::None, nullptr, SDLK_HOME, "Home", P::Transport, W::Button, "|<", nullptr,
       "to the start", nullptr, [](CommandContext& c, const Argument&) { c.transport.toStart(); },
       true},
      {"previous-shot", A::None, nullptr, SDLK_PAGEUP, "PageUp", P::Transport, W::Button, "<<",
       nullptr, "to the previous shot start", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.previousShot(); }, true},
      {"back", A::None, nullptr, SDLK_LEFT, "Left", P::Transport, W::Button, "-1 s", nullptr,
       "1 s back", nullptr, [](CommandContext& c, const Argument&) { c.transport.skip(-1.0); },
       true},
      {"frame-back", A::None, nullptr, SDLK_COMMA, ",", P::Transport, W::Button, "-1 f", nullptr,
       "1 frame back (60 fps, paused)", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.stepFrames(-1); }, true},
      {"frame-on", A::None, nullptr, SDLK_PERIOD, ".", P::Transport, W::Button, "+1 f", nullptr,
       "1 frame on (60 fps, paused)", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.stepFrames(1); }, true},
      {"forward", A::None, nullptr, SDLK_RIGHT, "Right", P::Transport, W::Button, "+1 s", nullptr,
       "1 s on", nullptr, [](CommandContext& c, const Argument&) { c.transport.skip(1.0); }, true},
      {"next-shot", A::None, nullptr, SDLK_PAGEDOWN, "PageDown", P::Transport, W::Button, ">>",
       nullptr, "to the next shot start", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.nextShot(); }, true},
      {"end", A::None, nullptr, SDLK_END, "End", P::Transport, W::Button, ">|", nullptr,
       "to the last frame", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.toEnd(); }, true},
      {"speed-quarter", A::None, nullptr, SDLK_1, "1", P::Transport, W::Radio, "0.25x", nullptr,
       "speed 0.25x", atQuarter,
       [](CommandContext& c, const Argument&) { c.transport.setSpeed(0.25); }, true},
      {"speed-half", A::None, nullptr, SDLK_2, "2", P::Transport, W::Radio, "0.5x", nullptr,
       "speed 0.5x", atHalf, [](CommandContext& c, const Argument&) { c.transport.setSpeed(0.5); },
       true},
      {"speed-full", A::None, nullptr, SDLK_3, "3", P::Transport, W::Radio, "1x", nullptr,
       "speed 1x", atFull, [](CommandContext& c, const Argument&) { c.transport.setSpeed(1.0); },
       true},
      {"loop-in", A::None, nullptr, SDLK_i, "I", P::Transport, W::Button, "In", nullptr,
       "loop in mark at the current time", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.markIn(); }, true},
      {"loop-out", A::None, nullptr, SDLK_o, "O", P::Transport, W::Button, "Out", nullptr,
       "loop out mark at the current time", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.markOut(); }, true},
      {"loop", A::None, nullptr, SDLK_l, "L", P::Transport, W::Checkbox, "Loop", nullptr,
       "loop on or off", looping,
       [](CommandContext& c, const Argument&) { toggleLoop(c); }, true},
      {"clear-loop", A::None, nullptr, SDLK_k, "K", P::None, W::None, nullptr, nullptr,
       "clear the loop marks", nullptr,
       [](CommandContext& c, const Argument&) { c.transport.clearLoop(); }, true},
      {"previous-pass", A::None, nullptr, SDLK_UP, "Up", P::None, W::None, nullptr, nullptr,
       "previous pass in the view", nullptr,
       [](CommandContext& c, const Argument&) { selectPass(c, c.view.settings.selectedPass - 1); }, false},
      {"next-pass", A::None, nullptr, SDLK_DOWN, "Down", P::None, W::None, nullptr, nullptr,
       "next pass in the view", nullptr,
       [](CommandContext& c, const Argument&) { selectPass(c, c.view.settings.selectedPass + 1); }, false},
      {"screenshot", A::OptionalPath, "[FILE]", SDLK_F12, "F12", P::None, W::None, nullptr, nullptr,
       "save the window as a PNG file (studio-screenshot.png, -2, -3 ...)", nullptr,
       [](CommandContext& c, const Argument& a) {
         // Without a file name the first unused studio-screenshot name is taken; the command only
         // records the name for the screenshot to be taken later.
         c.run.pendingScreenshot = a.text.empty() ? freeScreenshotName() : a.text;
       },
       false},
      {"picture-alone", A::None, nullptr, SDLK_TAB, "Tab", P::None, W::None, nullptr, nullptr,
       "the picture alone (panels hidden) or with its panels", nullptr,
       [](CommandContext& c, const Argument&) { c.view.pictureAlone = !c.view.pictureAlone; },
       false},
      {"channels-panel", A::None, nullptr, SDLK_F2, "F2", P::None, W::None, nullptr, nullptr,
       "hide or show the channels panel", nullptr,
       [](CommandContext& c, const Argument&) {
         // Showing or hiding a panel also leaves picture-alone mode, since the change would not be
         // seen otherwise.
         c.view.hideChannels = !c.view.hideChannels;
         c.view.pictureAlone = false;
       },
       false},
      {"passes-panel", A::None, nullptr, SDLK_F3, "F3", P::None, W::None, nullptr, nullptr,
       "hide or show the passes and view panels", nullptr,
       [](CommandContext& c, const Argument&) {
         c.view.hidePasses = !c.view.hidePasses;
         c.view.pictureAlone = false;
       },
       false},
      {"help", A::None, nullptr, SDLK_F1, "F1", P::None, W::None, nullptr, nullptr, "this help",
       nullptr, [](CommandContext& c, const Argument&) { c.view.help = !c.view.help; }, false},
      {"quit", A::None, nullptr, SDLK_ESCAPE, "Escape", P::None, W::None, nullptr, nullptr, "quit",
       nullptr, [](CommandContext& c, const Argument&) { c.run.quit = true; }, false},
      {"count", A::None, nullptr, 0, nullptr, P::Passes, W::Button, "Count NaN/Inf now", nullptr,
       "count the non-finite pixels of every pass", nullptr,
       [](CommandContext& c, const Argument&) {
         // The count may still be running after this call; announce then makes the result print
         // when it is done, otherwise it prints at once.
         c.effects.countNonFinite();
         if (c.counts.counting)
           c.counts.announce = true;  // printed when the count is done
         else
           printNonFinite(c.effects, c.counts);
       },
       false},
      // Script only.
      {"seek", A::Seconds, "SECONDS", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "to that time", nullptr,
       [](CommandContext& c, const Argument& a) { c.transport.seek(a.number); }, true},
      {"select", A::Pass, "PASS|final", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "show that pass's target (final: the picture)", nullptr,
       [](CommandContext& c, const Argument& a) { selectPass(c, a.integer); }, false},
      {"attachment", A::Attachment, "N", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "show attachment N of the selected pass", nullptr,
       [](CommandContext& c, const Argument& a) { selectAttachment(c, a.integer); }, false},
      {"show", A::Mode, "colour|alpha|normal|distance", 0, nullptr, P::None, W::None, nullptr,
       nullptr, "show the attachment's colour, alpha, packed normal or distance", nullptr,
       [](CommandContext& c, const Argument& a) { showMode(c, a.integer); }, false},
      {"wait", A::Frames, "FRAMES", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "let that many frames pass", nullptr,
       [](CommandContext& c, const Argument& a) { c.script.wait = a.integer; }, false},
      {"dump", A::Path, "FILE", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "save the demo's picture as a PNG file", nullptr,
       [](CommandContext& c, const Argument& a) { dumpWith(c, &Effects::dumpPicture, a); }, false},
      {"dumpview", A::Path, "FILE", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "save the selected attachment as shown as a PNG file", nullptr,
       [](CommandContext& c, const Argument& a) { dumpWith(c, &Effects::dumpView, a); }, false},
      {"redraw", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "draw the demo's frame again", nullptr,
       [](CommandContext& c, const Argument&) { c.view.redraw = true; }, false},
      {"print", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "print where the transport stands", nullptr, none, true},
      {"reload", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "look at the shader files now and rebuild what changed", nullptr,
       [](CommandContext& c, const Argument&) { c.effects.reloadShaders(); }, false},
      {"compare", A::Compare, "off|builtin|SECONDS", 0, nullptr, P::None, W::None, nullptr,
       nullptr,
       "show the selected attachment's difference from the built-in snippets' or that time's",
       nullptr,
       [](CommandContext& c, const Argument& a) {
         c.view.settings.compare = a.integer;
         c.view.settings.compareTime = a.number;
         c.view.redraw = true;
       },
       false},
      {"difference", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "print the largest difference and the PSNR of the comparison shown", nullptr,
       [](CommandContext& c, const Argument&) { c.effects.printDifference(); }, false},
      {"layout", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "print where the picture stands in the window", nullptr,
       [](CommandContext& c, const Argument&) { c.effects.printLayout(); }, false},
      {"timings", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "print the time of every pass", nullptr,
       [](CommandContext& c, const Argument&) { c.effects.printTimings(); }, false},
      {"key", A::Key, "NAME", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "as if that key were pressed", nullptr,
       [](CommandContext& c, const Argument& a) { runCommand(*a.command, Argument{}, c); }, false},
      // Timeline edits. A curve is SHOT (0-3) CHANNEL (its uniform, uExposure)
      // COMPONENT (0-3); KEY is a key's index in that curve.
      {"keys", A::CurveNumbers, "SHOT CHANNEL COMPONENT", 0, nullptr, P::None, W::None, nullptr,
       nullptr, "print a curve's keys (time: value, in- and out-tangent)", nullptr,
       [](CommandContext& c, const Argument& a) {
         // Only prints the curve; nothing is edited.
         CurvePlace place;
         if (editedCurve(c, "keys", a, place)) showCurve(c, place, a);
       },
       false, 0},
      {"setkey", A::CurveNumbers, "SHOT CHANNEL COMPONENT KEY VALUE", 0, nullptr, P::None,
       W::None, nullptr, nullptr, "set a key's value", nullptr,
       [](CommandContext& c, const Argument& a) {
         // numbers[0] is the key index and numbers[1] the new value, the two numbers this entry
         // asks for after the curve's names.
         editKey(c, "setkey", a, [&](EditedKey& k) { k.value = a.curve.numbers[1]; });
       },
       false, 2},
      {"setkeytime", A::CurveNumbers, "SHOT CHANNEL COMPONENT KEY TIME", 0, nullptr, P::None,
       W::None, nullptr, nullptr, "set a key's time (within its neighbours')", nullptr,
       [](CommandContext& c, const Argument& a) {
         editKey(c, "setkeytime", a, [&](EditedKey& k) {
           // A scripted key time snaps to the beat grid in the same way as addkey's.
           k.time = snappedTime(c, a.curve.shot, a.curve.numbers[1]);
         });
       },
       false, 2},
      {"settangents", A::CurveNumbers, "SHOT CHANNEL COMPONENT KEY IN OUT", 0, nullptr, P::None,
       W::None, nullptr, nullptr, "set a key's in- and out-tangent", nullptr,
       [](CommandContext& c, const Argument& a) {
         editKey(c, "settangents", a, [&](EditedKey& k) {
           k.inTangent = a.curve.numbers[1];
           k.outTangent = a.curve.numbers[2];
         });
       },
       false, 3},
      {"addkey", A::CurveNumbers, "SHOT CHANNEL COMPONENT TIME VALUE", 0, nullptr, P::None,
       W::None, nullptr, nullptr, "add a key with flat tangents", nullptr,
       [](CommandContext& c, const Argument& a) {
         // Here numbers[0] is a time, not a key index, and it snaps to the beat grid when snapping
         // is on.
         CurvePlace place;
         std::string error;
         if (!editedCurve(c, "addkey", a, place)) return;
         const float time = snappedTime(c, a.curve.shot, a.curve.numbers[0]);
         if (!c.timeline->addKey(place, time, a.curve.numbers[1], error))
           return editFailed(c, "addkey", error);
         showCurve(c, place, a);
       },
       false, 2},
      {"delkey", A::CurveNumbers, "SHOT CHANNEL COMPONENT KEY", 0, nullptr, P::None, W::None,
       nullptr, nullptr, "delete a key", nullptr,
       [](CommandContext& c, const Argument& a) {
         CurvePlace place;
         int index = 0;
         std::string error;
         if (!editedCurve(c, "delkey", a, place) ||
             !keyIndex(c, "delkey", a.curve.numbers[0], index))
           return;
         // The index was only checked for being a whole number; whether such a key exists is left
         // to deleteKey, which gives the reason.
         if (!c.timeline->deleteKey(place, index, error)) return editFailed(c, "delkey", error);
         showCurve(c, place, a);
       },
       false, 1},
      {"beatgrid", A::Grid, "BPM OFFSET|off", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "show the beat grid (a beat every 60/BPM s from OFFSET s), which setkeytime and addkey "
       "snap to, or hide it",
       nullptr, [](CommandContext& c, const Argument& a) { setBeatGrid(c, a); }, false},
      {"editor", A::None, nullptr, SDLK_t, "T", P::None, W::None, nullptr, nullptr,
       "show or hide the timeline editor", nullptr,
       [](CommandContext& c, const Argument&) { c.view.timelineEditor = !c.view.timelineEditor; },
       false},
      {"fly", A::None, nullptr, SDLK_f, "F", P::None, W::None, nullptr, nullptr,
       "fly the camera (in the timeline editor), or stop", nullptr,
       [](CommandContext& c, const Argument&) {
         c.view.flying = !c.view.flying;
         // Flying turns the timeline editor on; stopping leaves the editor as it is.
         if (c.view.flying) c.view.timelineEditor = true;
       },
       false},
      {"record", A::None, nullptr, SDLK_r, "R", P::None, W::None, nullptr, nullptr,
       "record the flight while playing (a key every 0.25 s), or stop", nullptr,
       [](CommandContext& c, const Argument&) { c.view.recording = !c.view.recording; }, false},
      {"flymove", A::Numbers, "RIGHT UP FORWARD YAW PITCH", 0, nullptr, P::None, W::None, nullptr,
       nullptr, "move and turn the camera at the current time and key uOrigin and uAngles there",
       nullptr,
       [](CommandContext& c, const Argument& a) {
         // The camera is keyed in the shot under the current time, at the time local to that
         // shot's start; a time in no shot fails.
         const int at = c.transport.shotAt(c.transport.time());
         if (!c.timeline || at < 0) return editFailed(c, "flymove", "no shot at this time");
         const float local =
             static_cast<float>(c.transport.time()) - c.timeline->snapshot()->shots[at].start;
         // The five numbers are right, up, forward, yaw and pitch, in that order.
         const std::vector<float>& n = a.curve.numbers;
         std::string error;
         if (!flyCamera(*c.timeline, at, local, {n[0], n[1], n[2], n[3], n[4]}, error))
           return editFailed(c, "flymove", error);
         c.view.redraw = true;
         c.effects.print("camera keyed at shot " + std::to_string(at) + " local time " +
                         std::to_string(local));
       },
       false, 5},
      {"undo", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "undo the last timeline edit", nullptr,
       [](CommandContext& c, const Argument&) { undoOrRedo(c, true); }, false},
      {"redo", A::None, nullptr, 0, nullptr, P::None, W::None, nullptr, nullptr,
       "redo the last undone timeline edit", nullptr,
       [](CommandContext& c, const Argument&) { undoOrRedo(c, false); }, false},
      {"save", A::Force, "[--force]", 0, nullptr, P::None, W::None, nullptr, nullptr,
       "write the timeline into its source file (then rebuild); --force: even over a file "
       "changed since the studio read it",
       nullptr,
       [](CommandContext& c, const Argument& a) {
         std::string error;
         if (!c.timeline) return editFailed(c, "save", "no timeline to save");
         // a.integer is 1 only for --force; when the save fails and the source changed since it
         // was read, the message points at --force.
         if (!c.timeline->save(error, a.integer == 1)) {
           if (!c.timeline->sourceAsSeen()) error += " (save --force overwrites it)";
           return editFailed(c, "save", error);
         }
         c.effects.print("saved the timeline to " + c.timeline->sourcePath());
       },
       false},
  };
}

// Case-insensitive; a null b, as for commands without a key name, never matches.
bool sameName(const std::string& a, const char* b) {
  return b != nullptr && strcasecmp(a.c_str(), b) == 0;
}

// The whole text must be a base-10 number from low to high inclusive: with 0 to 7, 3 gives 3,
// while 8, 3x and an empty text fail.
bool parseInteger(const std::string& text, long low, long high, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// Exactly count finite numbers, read straight into single precision.
bool parseNumbers(const std::string& text, size_t count, std::vector<float>& numbers) {
  // Non-finite words such as inf or nan fail, and so does any count of words other than count;
  // numbers may be partly filled on failure.
  std::istringstream in(text);
  numbers.clear();
  for (std::string word; in >> word;) {
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    numbers.push_back(v);
  }
  return numbers.size() == count;
}

// What a script line can check before anything runs: the shot, the channel's
// name and the component; the keys are counted when the line runs.
void checkCurveNames(const KeyCommand& curve, std::string& error) {
  // The sourceTable entries from kFirstChannelName up to kSourceCount are the channel names a
  // curve's uniform may be.
  const content::ContentTables& shipped = content::shippedContent();
  bool named = false;
  for (int n = content::kFirstChannelName; n < content::kSourceCount; ++n)
    named = named || curve.uniform == shipped.sourceTable[n];
  // Only the first problem is reported, checked in the order shot, name, component; error stays
  // empty when all pass, which parseArgument reads as success.
  if (curve.shot < 0 || curve.shot >= shipped.shotCount)
    error = "needs a shot from 0 to " + std::to_string(shipped.shotCount - 1);
  else if (!named)
    error = "needs a channel's uniform name (uExposure, uOrigin, ...), not '" + curve.uniform + "'";
  else if (curve.component < 0 || curve.component > 3)
    error = "needs a component from 0 to 3";
}

}  // namespace

const std::vector<Command>& commands() {
  // Built once on the first call and kept for the program's run, so the Command pointers the
  // lookups return stay valid.
  static const std::vector<Command> table = makeCommands();
  return table;
}

const Command* commandForVerb(const std::string& verb) {
  // Verbs match exactly and case-sensitively; the first entry with the verb wins.
  for (const Command& c : commands())
    if (verb == c.verb) return &c;
  return nullptr;
}

const Command* commandForKey(int key) {
  // Key 0 marks script-only commands, so a lookup of 0 must never match one of them.
  if (key == 0) return nullptr;
  for (const Command& c : commands())
    if (c.key == key) return &c;
  return nullptr;
}

const Command* commandForControlKey(int key, bool shift) {
  // Z gives undo, Z with shift redo, Y redo and S save; any other key has no command here and
  // gives null.
  if (key == SDLK_z) return commandForVerb(shift ? "redo" : "undo");
  if (key == SDLK_y) return commandForVerb("redo");
  if (key == SDLK_s) return commandForVerb("save");
  return nullptr;
}

const Command* commandForKeyName(const std::string& name) {
  // Scripts can spell the , and . keys as comma and period; names match case-insensitively, so
  // pageup finds PageUp.
  const std::string key = sameName(name, "comma") ? "," : sameName(name, "period") ? "." : name;
  for (const Command& c : commands())
    if (sameName(key, c.keyName)) return &c;
  return nullptr;
}

bool parseArgument(const Command& command, const std::string& text, Argument& argument,
                   std::string& error) {
  // argument is reset so nothing from an earlier parse survives; error must arrive empty, since
  // success is read from it at the end.
  argument = Argument{};
  argument.text = text;
  const std::string verb = command.verb;
  switch (command.argument) {
    case ArgumentKind::None:
      if (!text.empty()) error = verb + " takes no argument";
      break;
    case ArgumentKind::Force:
      // --force sets integer to 1; any other non-empty text is an error.
      argument.integer = text == "--force" ? 1 : 0;
      if (!text.empty() && text != "--force") error = verb + " takes nothing or --force";
      break;
    case ArgumentKind::Seconds: {
      char* end = nullptr;
      // The whole text must be one finite number; an empty text fails even though strtod reads it
      // as 0.
      argument.number = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(argument.number))
        error = verb + " needs a time in seconds";
      break;
    }
    case ArgumentKind::Pass:
      // final selects the picture as -1, the value selectPass takes for it.
      if (text == "final")
        argument.integer = -1;
      else if (!parseInteger(text, 0, content::kPassCount - 1, argument.integer))
        error = verb + " needs a pass from 0 to " + std::to_string(content::kPassCount - 1) +
                " or final";
      break;
    case ArgumentKind::Attachment:
      if (!parseInteger(text, 0, content::kMaxAttachments - 1, argument.integer))
        error =
            verb + " needs an attachment from 0 to " + std::to_string(content::kMaxAttachments - 1);
      break;
    case ArgumentKind::Frames:
      if (!parseInteger(text, 0, 1000000, argument.integer))
        error = verb + " needs a number of frames";
      break;
    case ArgumentKind::Path:
      if (text.empty()) error = verb + " needs a file name";
      break;
    case ArgumentKind::OptionalPath:
      break;
    case ArgumentKind::Key:
      // The key name is resolved to its command now, and the key action later runs that command
      // with an empty Argument, as a key press would.
      argument.command = commandForKeyName(text);
      if (!argument.command) error = "no command on the key '" + text + "'";
      break;
    case ArgumentKind::Numbers:
      if (!parseNumbers(text, static_cast<size_t>(command.numbers), argument.curve.numbers))
        error = verb + " needs " + command.argumentName;
      break;
    case ArgumentKind::CurveNumbers:
      // The names are checked only when the numbers parsed; either kind of error gets the verb in
      // front.
      if (parseKeyCommand(text, static_cast<size_t>(command.numbers), command.argumentName,
                          argument.curve, error))
        checkCurveNames(argument.curve, error);
      if (!error.empty()) error = verb + " " + error;
      break;
    case ArgumentKind::Compare: {
      char* end = nullptr;
      // integer picks the comparison: 0 off, 1 the built-in snippets, 2 the time held in number.
      if (text == "off") {
        argument.integer = 0;
      } else if (text == "builtin") {
        argument.integer = 1;
      } else {
        argument.number = std::strtod(text.c_str(), &end);
        argument.integer = 2;
        if (text.empty() || *end != '\0' || !std::isfinite(argument.number))
          error = verb + " needs off, builtin or a time in seconds";
      }
      break;
    }
    case ArgumentKind::Grid:
      if (text == "off") {
        argument.integer = 0;
      } else if (parseNumbers(text, 2, argument.curve.numbers) &&
                 argument.curve.numbers[0] > 0.0f) {
        argument.integer = 1;
      } else {
        error = verb + " needs BPM OFFSET (BPM above 0, OFFSET in seconds) or off";
      }
      break;
    case ArgumentKind::Mode: {
      // The mode is the word's index in kModeNames, e.g. normal gives 2.
      const auto* found = std::find(std::begin(kModeNames), std::end(kModeNames), text);
      if (found == std::end(kModeNames))
        error = verb + " needs colour, alpha, normal or distance";
      else
        argument.integer = static_cast<int>(found - std::begin(kModeNames));
      break;
    }
  }
  return error.empty();
}

void runCommand(const Command& command, const Argument& argument, CommandContext& context) {
  command.action(context, argument);
  // The transport line is printed after the action, so it shows the state the action left behind.
  if (command.reportsTime) context.effects.print(describeTransport(context.transport));
}

int attachmentsOf(int pass) {
  // Passes out of range, the final picture's -1 included, and passes without a target of their own
  // have 0 attachments.
  if (pass < 0 || pass >= content::kPassCount) return 0;
  const content::ContentTables& tables = content::shippedContent();
  const int target = tables.passes[pass].target;
  return target >= 1 ? tables.targets[target - 1].attachmentCount : 0;
}

bool holdsPackedNormal(int pass, int attachment) {
  // True only for the attachment whose texture is the G-buffer position texture; attachments out
  // of range are refused first.
  if (attachment < 0 || attachment >= attachmentsOf(pass)) return false;
  const content::ContentTables& tables = content::shippedContent();
  return content::textureOf(tables, tables.passes[pass].target, attachment) ==
         content::texture::GBufferPosition;
}

std::string freeScreenshotName() {
  std::string name = "studio-screenshot.png";
  struct stat info {};
  // Tries the plain name, then -2, -3 and so on up to -99999; lstat counts even a dangling link as
  // taken.
  for (int n = 2; lstat(name.c_str(), &info) == 0 && n < 100000; ++n)
    name = "studio-screenshot-" + std::to_string(n) + ".png";
  return name;
}

void printNonFinite(Effects& effects, const NonFiniteCounts& counts) {
  // Only passes with at least one non-finite pixel get a line.
  for (int p = 0; p < content::kPassCount; ++p) {
    const long pixels = counts.pixels[static_cast<size_t>(p)];
    if (pixels > 0)
      effects.print("non-finite pass " + std::to_string(p) + ": " + std::to_string(pixels) +
                    " pixels");
  }
}

std::string describeTransport(const Transport& t) {
  char text[160];
  // Gives e.g. t=1.500000 playing speed=0.5 shot=2 loop, with loop shown only while looping is on.
  std::snprintf(text, sizeof text, "t=%.6f %s speed=%g shot=%d%s", t.time(),
                t.playing() ? "playing" : "paused", t.speed(), t.shotAt(t.time()),
                t.looping() ? " loop" : "");
  return text;
}

}  // namespace studio
