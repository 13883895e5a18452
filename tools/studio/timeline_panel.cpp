/*
 * Draws the timeline editor window each frame for the shot under the transport's time, running
 * curveChooser, plot, keyFields and fly in that order inside one ImGui window. curveChooser clamps
 * channel_ and component_ to the shot's records; plot and keyFields then build the same CurvePlace
 * from them to read and change keys through TimelineEdit. Key drags and fly mode are bracketed by
 * beginGesture and endGesture on the edit. selectedKey_, drag_ and flying_ live across frames and
 * are dropped when the keys they refer to disappear or the editor closes.
 */
#include "timeline_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "curve.h"

namespace studio {

namespace {

constexpr ImU32 kCurveColour = IM_COL32(120, 200, 255, 255);
constexpr ImU32 kKeyColour = IM_COL32(235, 235, 235, 255);
constexpr ImU32 kSelectedColour = IM_COL32(255, 170, 40, 255);
constexpr ImU32 kWaveColour = IM_COL32(70, 90, 70, 255);
constexpr ImU32 kBeatColour = IM_COL32(90, 90, 110, 255);
constexpr ImU32 kBarColour = IM_COL32(140, 140, 170, 255);
constexpr ImU32 kNowColour = IM_COL32(255, 210, 60, 255);
constexpr ImU32 kAxisColour = IM_COL32(60, 62, 72, 255);
constexpr ImU32 kLabelColour = IM_COL32(170, 170, 180, 255);
// In screen pixels: a press closer than this to a key or handle centre picks it.
constexpr float kPickRadius = 7.0f;

constexpr float kValueAxis = 56.0f;  // left of the plot: value labels
constexpr float kTimeAxis = 16.0f;   // below it: time labels

// The plot's range placed in the window.
struct PlotFrame {
  ImVec2 origin;
  PlotRange range;
  // Maps shot-local time t and value v to the screen: range gives the offset inside the plot,
  // origin moves it to the plot's top-left corner.
  ImVec2 at(float t, float v) const {
    return ImVec2(origin.x + range.x(t), origin.y + range.y(v));
  }
};

// Snap callback for KeyDrag::at, with data pointing at the pair (grid, shot start). Snapping
// happens in timeline time, so beats line up with the music and not the shot: with the shot
// starting at 10 s, local 0.4 s is snapped as 10.4 s and 10 is subtracted again.
double snapLocal(double t, const void* data) {
  const auto* d = static_cast<const std::pair<const BeatGrid*, double>*>(data);
  return snapToBeat(*d->first, t + d->second) - d->second;
}

float distance(const ImVec2& a, const ImVec2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// channelOffset counts words, so dividing by kChannelRecordWords gives the index of the shot's
// first record in tables.channels.
int firstRecord(const content::ContentTables& tables, int shot) {
  return tables.shots[shot].channelOffset / content::kChannelRecordWords;
}

}  // namespace

void TimelinePanel::draw(CommandContext& c, const Music& music,
                         const content::ContentTables& tables) {
  if (!c.timeline) return;
  // The waveform is read once, as 8192 peak buckets, with the music's length; later frames reuse
  // both.
  if (!peaksRead_) {
    peaks_ = music.peaks(8192);
    musicLength_ = music.length();
    peaksRead_ = true;
  }
  // Editor closed: a running recording is stopped and an open fly gesture is ended, so hiding the
  // window never leaves a gesture open.
  if (!c.view.timelineEditor) {
    recorder_.stop(*c.timeline);
    if (flying_) c.timeline->endGesture();
    flying_ = false;
    return;
  }
  // Past the end, the last shot.
  const int at = c.transport.shotAt(c.transport.time());
  const int shot = at < 0 ? tables.shotCount - 1 : std::min(at, tables.shotCount - 1);
  // First over the channels on the left: the passes and the picture stay
  // in sight.
  const float width = 500.0f;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 24.0f), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(width, 450.0f), ImGuiCond_FirstUseEver);
  ImGui::Begin("Timeline editor", &c.view.timelineEditor);
  // Read later by fly. AllowWhenBlockedByActiveItem keeps this true while a widget of the editor,
  // such as the plot button, is held.
  overEditor_ = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                       ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // Order matters: curveChooser clamps channel_ and component_ before plot and keyFields build
  // their CurvePlace from them.
  curveChooser(tables, shot);
  plot(c, tables, shot);
  keyFields(c, shot);
  fly(c, tables, shot);
  ImGui::End();
}

void TimelinePanel::curveChooser(const content::ContentTables& tables, int shot) {
  const content::ShotDesc& s = tables.shots[shot];
  // Another shot may have fewer channels, so the kept index is clamped before it indexes the
  // records.
  channel_ = std::clamp(channel_, 0, s.channelCount - 1);
  const content::ChannelDesc& chosen = tables.channels[firstRecord(tables, shot) + channel_];
  ImGui::Text("shot %d (%.2f to %.2f s)", shot, s.start, s.end);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  if (ImGui::BeginCombo("channel", tables.sourceTable[chosen.nameIndex])) {
    for (int ch = 0; ch < s.channelCount; ++ch) {
      const int name = tables.channels[firstRecord(tables, shot) + ch].nameIndex;
      if (ImGui::Selectable(tables.sourceTable[name], ch == channel_)) {
        channel_ = ch;
        // A key index belongs to one curve, so changing curve drops the selection.
        selectedKey_ = -1;
      }
    }
    ImGui::EndCombo();
  }
  const int components = tables.channels[firstRecord(tables, shot) + channel_].componentCount;
  // Clamped too: after a four-component channel, a two-component one would otherwise keep
  // component 3.
  component_ = std::clamp(component_, 0, components - 1);
  for (int k = 0; k < components; ++k) {
    ImGui::SameLine();
    const char* names[4] = {"x", "y", "z", "w"};
    if (ImGui::RadioButton(names[k], component_ == k)) {
      component_ = k;
      selectedKey_ = -1;
    }
  }
}

// Draws one curve over the waveform and beat grid and handles picking, dragging and double-click
// insertion. keys is a copy taken at the start of the frame, so edits made here show in the curve
// from the next frame.
void TimelinePanel::plot(CommandContext& c, const content::ContentTables& tables, int shot) {
  TimelineEdit& edit = *c.timeline;
  BeatGrid& beats = grid(c);
  const content::ShotDesc& s = tables.shots[shot];
  const CurvePlace place{shot, channel_, component_};
  const std::vector<EditedKey> keys = edit.keys(place);
  const float duration = s.end - s.start;
  // A drag whose key no longer exists, after an undo for example, is dropped before its index is
  // used.
  if (drag_ && drag_->index() >= static_cast<int>(keys.size())) drag_.reset();

  const ImVec2 corner = ImGui::GetCursorScreenPos();
  // At least 100 px wide so the plot keeps some room in a narrow window.
  const float width = std::max(100.0f, ImGui::GetContentRegionAvail().x - kValueAxis);
  const float height = 200.0f;
  // Fitted to the curve, except while a drag lasts: then the drag's range
  // stays, or the scale would run after the dragged key.
  const PlotFrame frame{ImVec2(corner.x + kValueAxis, corner.y),
                        shownRange(drag_.get(), keys, duration, width, height)};
  ImGui::SetCursorScreenPos(frame.origin);
  // The invisible button takes the mouse over the plot; the Dummy below the time axis reserves the
  // layout space, so the widgets after it start under the labels.
  ImGui::InvisibleButton("curve", ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::SetCursorScreenPos(ImVec2(corner.x, corner.y + height + kTimeAxis));
  ImGui::Dummy(ImVec2(1.0f, 1.0f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(frame.origin.x + width, frame.origin.y + height);
  draw->AddRectFilled(frame.origin, end, IM_COL32(25, 27, 32, 255));

  // The music under the curve, then the beat grid.
  if (!peaks_.empty() && musicLength_ > 0.0) {
    const float middle = frame.origin.y + height * 0.5f;
    for (float x = 0; x < width; x += 1.0f) {
      const double t = s.start + frame.range.timeAt(x);
      // Bucket for timeline time t is its fraction of the music's length times the bucket count:
      // 30 s of 120 s with 8192 peaks is bucket 2048. Times before 0 or past the end draw no line.
      const auto bucket = static_cast<size_t>(t / musicLength_ * static_cast<double>(peaks_.size()));
      if (t < 0.0 || bucket >= peaks_.size()) continue;
      const float h = peaks_[bucket] * height * 0.5f;
      draw->AddLine(ImVec2(frame.origin.x + x, middle - h), ImVec2(frame.origin.x + x, middle + h),
                    kWaveColour);
    }
  }
  if (beats.shown && beats.bpm > 0.0f) {
    // Seconds per beat: 120 BPM gives 0.5 s.
    const double period = 60.0 / beats.bpm;
    const double beatsAcross = duration / period;
    // A 20 s shot at 120 BPM is 40 beats; a 500 px plot allows up to about 166, so the lines are
    // drawn.
    if (beatsAcross < width / 3.0) {  // no denser than a line every 3 pixels
      // Starts at the first beat number at or after the shot's start, counted from the grid
      // offset, and stops once a beat falls past the shot's end.
      for (double beat = std::ceil((s.start - beats.offset) / period);; beat += 1.0) {
        const double t = beats.offset + beat * period - s.start;
        if (t > duration) break;
        const float x = frame.at(static_cast<float>(t), 0).x;
        // Beat numbers 0, ±4, ±8 and so on are bars; fabs keeps beats before the offset on the
        // same pattern.
        const bool bar = std::fmod(std::fabs(beat), 4.0) < 0.5;
        draw->AddLine(ImVec2(x, frame.origin.y), ImVec2(x, end.y), bar ? kBarColour : kBeatColour);
      }
    }
  }

  // Axes: values on the left, local shot time below (the timeline's time in
  // brackets at the ends).
  char label[48];
  for (double v : axisTicks(frame.range.low, frame.range.high, 4)) {
    const float y = frame.at(0, static_cast<float>(v)).y;
    draw->AddLine(ImVec2(frame.origin.x - 4, y), ImVec2(end.x, y), kAxisColour);
    std::snprintf(label, sizeof label, "%.6g", v);
    const ImVec2 size = ImGui::CalcTextSize(label);
    // Labels are right-aligned 6 px left of the plot and centred on their tick.
    draw->AddText(ImVec2(frame.origin.x - 6 - size.x, y - size.y * 0.5f), kLabelColour, label);
  }
  // About one time tick per 70 px, at least 2: a 500 px plot passes 7.
  for (double t : axisTicks(0.0, duration, std::max(2, static_cast<int>(width / 70.0f)))) {
    const float x = frame.at(static_cast<float>(t), 0).x;
    draw->AddLine(ImVec2(x, end.y), ImVec2(x, end.y + 3), kLabelColour);
    std::snprintf(label, sizeof label, "%gs", t);
    const ImVec2 size = ImGui::CalcTextSize(label);
    // Centred on the tick but pulled left so the last label never runs past the plot's right edge.
    draw->AddText(ImVec2(std::min(x - size.x * 0.5f, end.x - size.x), end.y + 2), kLabelColour,
                  label);
  }

  // The curve is drawn as 200 straight segments, each evaluated with curveValue at both ends.
  const int samples = 200;
  for (int i = 0; i < samples; ++i) {
    const float t0 = duration * static_cast<float>(i) / samples;
    const float t1 = duration * static_cast<float>(i + 1) / samples;
    draw->AddLine(frame.at(t0, curveValue(keys, t0)), frame.at(t1, curveValue(keys, t1)),
                  kCurveColour, 2.0f);
  }
  // Transport time made shot-local; the line spans the whole value range shown.
  const float now = static_cast<float>(c.transport.time()) - s.start;
  draw->AddLine(frame.at(now, frame.range.high), frame.at(now, frame.range.low), kNowColour);

  // Tangent handles of the selected key: a third of the way to each
  // neighbour, as the segment's slope there.
  if (selectedKey_ >= static_cast<int>(keys.size())) selectedKey_ = -1;
  // Handle for side -1 (in) or +1 (out): a third of the time gap toward that neighbour and a third
  // of the tangent in value. Keys at 1 s and 4 s with out tangent 3 put the out handle at 2 s,
  // value plus 1. The first key has no in handle, the last no out handle, and an out tangent of
  // FLT_MAX, a step, none.
  auto handle = [&](int k, int side, ImVec2& at) {
    const int other = k + side;
    if (other < 0 || other >= static_cast<int>(keys.size())) return false;
    const EditedKey& key = keys[static_cast<size_t>(k)];
    const float span = std::fabs(keys[static_cast<size_t>(other)].time - key.time);
    const float tangent = side > 0 ? key.outTangent : key.inTangent;
    if (side > 0 && key.outTangent == FLT_MAX) return false;  // a step
    at = frame.at(key.time + side * span / 3.0f, key.value + side * tangent / 3.0f);
    return true;
  };
  for (size_t k = 0; k < keys.size(); ++k) {
    const bool selected = static_cast<int>(k) == selectedKey_;
    const ImVec2 p = frame.at(keys[k].time, keys[k].value);
    draw->AddCircleFilled(p, selected ? 6.0f : 4.5f, selected ? kSelectedColour : kKeyColour);
    if (!selected) continue;
    for (int side : {-1, 1}) {
      ImVec2 h;
      if (!handle(static_cast<int>(k), side, h)) continue;
      draw->AddLine(p, h, kSelectedColour);
      draw->AddCircle(h, 4.0f, kSelectedColour);
    }
  }

  // Picking: a handle of the selected key first, then any key; a double
  // click elsewhere adds a key on the curve, leaving its shape alone.
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 pressed = io.MouseClickedPos[ImGuiMouseButton_Left];
  const auto local = [&](const ImVec2& p) { return ImVec2(p.x - frame.origin.x, p.y - frame.origin.y); };
  // Handles are tested before keys, so a handle lying over a key still grabs the handle. Keys are
  // tried in order and the first hit is selected; a press on empty plot keeps the selection. The
  // KeyDrag keeps the keys, index, part, range and local press position, and beginGesture opens
  // the gesture that the release closes.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    drag_.reset();
    int index = -1;
    KeyDrag::Part part = KeyDrag::Key;
    if (selectedKey_ >= 0)
      for (int side : {-1, 1}) {
        ImVec2 h;
        if (handle(selectedKey_, side, h) && distance(h, pressed) < kPickRadius) {
          index = selectedKey_;
          part = side > 0 ? KeyDrag::OutTangent : KeyDrag::InTangent;
        }
      }
    for (size_t k = 0; index < 0 && k < keys.size(); ++k)
      if (distance(frame.at(keys[k].time, keys[k].value), pressed) < kPickRadius)
        selectedKey_ = index = static_cast<int>(k);
    if (index >= 0) {
      const ImVec2 at = local(pressed);
      drag_ = std::make_unique<KeyDrag>(keys, index, part, frame.range, at.x, at.y);
      edit.beginGesture();
    }
  }
  // Only when no drag began: the second press of a double click on a key starts a drag and inserts
  // nothing.
  if (hovered && !drag_ && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    double t = frame.range.timeAt(io.MousePos.x - frame.origin.x);
    // Snapped in timeline time, as in snapLocal; Shift places the key freely.
    if (beats.shown && beats.snap && !io.KeyShift) t = snapToBeat(beats, t + s.start) - s.start;
    // Kept inside the shot, from 0 to its duration.
    const float time = std::clamp(static_cast<float>(t), 0.0f, duration);
    std::string error;
    int index = -1;
    if (edit.insertKey(place, time, index, error)) {
      selectedKey_ = index;
      c.view.redraw = true;
    } else {
      // A refused edit leaves the reason in note_, shown under the buttons.
      note_ = error;
    }
  }
  // The frame that sees the button released still takes the last position:
  // with slow frames a short drag can start and end in one of them. A click
  // that only selects changes nothing.
  if (drag_) {
    // The dragged key is worked out every frame from the mouse's place against the press the
    // KeyDrag stored; the snap pair only has to live through the at call.
    const ImVec2 at = local(io.MousePos);
    const std::pair<const BeatGrid*, double> snap{&beats, s.start};
    const bool snapping = beats.shown && beats.snap && !io.KeyShift;
    const EditedKey key = drag_->at(at.x, at.y, snapping ? snapLocal : nullptr, &snap);
    // was comes from this frame's copy, which already holds the previous frame's change, so each
    // setKey carries only the step since then.
    const EditedKey& was = keys[static_cast<size_t>(drag_->index())];
    if (key.time != was.time || key.value != was.value || key.inTangent != was.inTangent ||
        key.outTangent != was.outTangent) {
      std::string error;
      if (edit.setKey(place, drag_->index(), key, error))
        c.view.redraw = true;
      else
        note_ = error;
    }
    // Ends the gesture that the press opened.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      edit.endGesture();
      drag_.reset();  // the range fits the curve again
    }
  }
}

// Exact fields for the selected key, applied only when Enter is pressed in one (EnterReturnsTrue)
// and then sent whole through setKey; also key insertion at the current time, undo and redo, save
// with an overwrite prompt, and the beat grid settings.
void TimelinePanel::keyFields(CommandContext& c, int shot) {
  TimelineEdit& edit = *c.timeline;
  BeatGrid& beats = grid(c);
  const CurvePlace place{shot, channel_, component_};
  const std::vector<EditedKey> keys = edit.keys(place);
  if (edit.shared(place))
    ImGui::TextDisabled("other channels share this curve: the first edit copies it");
  std::string error;
  // keys is read again after plot's edits of this frame, so the index is checked against the
  // current list.
  if (selectedKey_ >= 0 && selectedKey_ < static_cast<int>(keys.size())) {
    EditedKey key = keys[static_cast<size_t>(selectedKey_)];
    ImGui::Text("key %d", selectedKey_);
    bool entered = false;
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
    ImGui::PushItemWidth(130);
    entered |= ImGui::InputFloat("time", &key.time, 0, 0, "%.9g", flags);
    ImGui::SameLine();
    entered |= ImGui::InputFloat("value", &key.value, 0, 0, "%.9g", flags);
    entered |= ImGui::InputFloat("in", &key.inTangent, 0, 0, "%.9g", flags);
    ImGui::SameLine();
    entered |= ImGui::InputFloat("out", &key.outTangent, 0, 0, "%.9g", flags);
    ImGui::PopItemWidth();
    if (entered) {
      if (edit.setKey(place, selectedKey_, key, error))
        c.view.redraw = true;
      else
        note_ = error;
    }
    if (ImGui::Button("Delete key")) {
      if (edit.deleteKey(place, selectedKey_, error)) {
        // The deleted index may now name another key, so nothing stays selected.
        selectedKey_ = -1;
        c.view.redraw = true;
      } else {
        note_ = error;
      }
    }
    ImGui::SameLine();
  }
  if (ImGui::Button("Key at current time")) {
    // Local time from the edited snapshot's shot start; unlike the double click it is neither
    // snapped nor clamped to the shot.
    const float local = static_cast<float>(c.transport.time()) - edit.snapshot()->shots[shot].start;
    int index = -1;
    if (edit.insertKey(place, local, index, error)) {
      selectedKey_ = index;
      c.view.redraw = true;
    } else {
      note_ = error;
    }
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!edit.canUndo());
  // Undo and redo go through the studio's command verbs rather than calling the edit directly.
  if (ImGui::Button("Undo")) runCommand(*commandForVerb("undo"), Argument{}, c);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Ctrl+Z");
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!edit.canRedo());
  if (ImGui::Button("Redo")) runCommand(*commandForVerb("redo"), Argument{}, c);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Ctrl+Shift+Z or Ctrl+Y");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    const bool saved = edit.save(error);
    note_ = saved ? "saved to " + edit.sourcePath() + "; rebuild to compile it in"
                  : "not saved: " + error;
    // Only a save refused because the file changed since it was read opens the prompt; the popup
    // shows note_, which then holds the refusal.
    if (!saved && !edit.sourceAsSeen()) ImGui::OpenPopup("Overwrite the timeline file?");
  }
  // The file changed under the studio: overwriting it is the author's call.
  if (ImGui::BeginPopupModal("Overwrite the timeline file?", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(note_.c_str());
    if (ImGui::Button("Overwrite it")) {
      // save(error, true) writes despite the change and replaces the note with its outcome.
      note_ = edit.save(error, true) ? "saved to " + edit.sourcePath() + "; rebuild to compile it in"
                                     : "not saved: " + error;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep the file")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Ctrl+S");
  ImGui::SameLine();
  ImGui::TextUnformatted(edit.modified() ? "modified" : "as saved");
  if (!note_.empty()) ImGui::TextWrapped("%s", note_.c_str());

  ImGui::Separator();
  ImGui::Checkbox("beat grid", &beats.shown);
  ImGui::SameLine();
  ImGui::PushItemWidth(70);
  ImGui::InputFloat("BPM", &beats.bpm, 0, 0, "%.3f");
  ImGui::SameLine();
  ImGui::InputFloat("offset", &beats.offset, 0, 0, "%.3f s");
  ImGui::PopItemWidth();
  ImGui::SameLine();
  ImGui::Checkbox("snap", &beats.snap);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("key times snap to beats; hold Shift to place freely");
  // Typed values are repaired after the widgets: a BPM that is zero, negative, NaN or infinite
  // becomes 120, keeping the beat period finite in plot; a non-finite offset becomes 0.
  if (!(beats.bpm > 0.0f) || !std::isfinite(beats.bpm)) beats.bpm = 120.0f;
  if (!std::isfinite(beats.offset)) beats.offset = 0.0f;
}

// Fly mode: W A S D move, Q E down and up, Shift faster, the right mouse
// button turns. Paused, each move keys uOrigin and uAngles at the current
// time; playing, moves are keyed only while recording, at most one key per
// FlightRecorder::kInterval. The whole flight is one step of undo.
void TimelinePanel::fly(CommandContext& c, const content::ContentTables& tables, int shot) {
  TimelineEdit& edit = *c.timeline;
  // Cleared every frame and set only on a frame that moves or turns.
  c.view.flightMoving = false;
  ImGui::Separator();
  // The checkbox writes through a local copy into the shared view flag.
  bool wanted = c.view.flying;
  ImGui::Checkbox("fly the camera [F]", &wanted);
  c.view.flying = wanted;
  ImGui::SameLine();
  ImGui::Checkbox("record [R]", &c.view.recording);
  if (c.view.recording) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.25f, 0.2f, 1.0f), "REC");
  }
  if (wanted) {
    ImGui::TextDisabled("W A S D, Q E, Shift; right button turns. Playing, R records a key "
                        "every %g s.", static_cast<double>(FlightRecorder::kInterval));
  }
  const float local = static_cast<float>(c.transport.time()) - tables.shots[shot].start;
  const bool recordNow = c.view.flying && c.view.recording && c.transport.playing();
  // A recording stops when playback stops, fly or record is switched off, or the shot changes, so
  // one recording never spans two shots.
  if (recorder_.recording() && (!recordNow || recorder_.shot() != shot)) {
    recorder_.stop(edit);
    c.view.redraw = true;
  }
  // A recording starts at the current shot-local time.
  if (recordNow && !recorder_.recording()) recorder_.start(edit, shot, local);
  // Leaving fly mode ends the gesture opened when it began.
  if (!c.view.flying) {
    if (flying_) edit.endGesture();
    flying_ = false;
    return;
  }
  // The gesture opens on the first flying frame and stays open until fly mode ends or the editor
  // closes.
  if (!flying_) edit.beginGesture();
  flying_ = true;

  const ImGuiIO& io = ImGui::GetIO();
  // Ctrl+S and the like are not moves.
  if (io.WantTextInput || io.KeyCtrl) return;
  const Uint8* down = SDL_GetKeyboardState(nullptr);
  // 8 per second, 40 with Shift, times the frame time: at 60 frames a second about 0.13 a frame.
  const float step = io.DeltaTime * (io.KeyShift ? 40.0f : 8.0f);
  // Each axis is 1, -1 or 0 from a pair of opposing keys; holding both cancels.
  const float move[3] = {
      static_cast<float>(down[SDL_SCANCODE_D] - down[SDL_SCANCODE_A]) * step,
      static_cast<float>(down[SDL_SCANCODE_E] - down[SDL_SCANCODE_Q]) * step,
      static_cast<float>(down[SDL_SCANCODE_W] - down[SDL_SCANCODE_S]) * step};
  // The picture is a panel too, so only the editor's own window keeps the
  // mouse from turning the camera.
  const bool turning = ImGui::IsMouseDown(ImGuiMouseButton_Right) && !overEditor_;
  // 0.004 per pixel of mouse motion this frame: 100 px turns by 0.4.
  const float yaw = turning ? io.MouseDelta.x * 0.004f : 0.0f;
  const float pitch = turning ? io.MouseDelta.y * 0.004f : 0.0f;
  const CameraMove camera{move[0], move[1], move[2], yaw, pitch};
  c.view.flightMoving =
      move[0] != 0.0f || move[1] != 0.0f || move[2] != 0.0f || yaw != 0.0f || pitch != 0.0f;
  std::string error;
  // While recording the recorder decides when a key is set; a change in its key count marks a
  // redraw.
  if (recorder_.recording()) {
    const int before = recorder_.keysSet();
    if (!recorder_.fly(edit, local, camera, error)) note_ = error;
    if (recorder_.keysSet() != before) c.view.redraw = true;
    return;
  }
  if (move[0] == 0.0f && move[1] == 0.0f && move[2] == 0.0f && yaw == 0.0f && pitch == 0.0f)
    return;
  // Playing without recording, moves are refused with a note instead of keyed.
  if (c.transport.playing()) {
    note_ = "playing: tick record (R) to key the flight";
    return;
  }
  // Keys the move at the current time; the picture is redrawn even when refused.
  if (!flyCamera(edit, shot, local, camera, error)) note_ = error;
  c.view.redraw = true;
}

}  // namespace studio
