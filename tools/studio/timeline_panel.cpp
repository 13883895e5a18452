#include "timeline_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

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
constexpr float kPickRadius = 7.0f;

// Maps local shot time and value to the plot's pixels and back.
struct PlotFrame {
  ImVec2 origin, size;
  float duration, low, high;

  ImVec2 at(float t, float v) const {
    return ImVec2(origin.x + t / duration * size.x,
                  origin.y + (1.0f - (v - low) / (high - low)) * size.y);
  }
  float timeAt(float x) const { return (x - origin.x) / size.x * duration; }
  float valueAt(float y) const { return low + (1.0f - (y - origin.y) / size.y) * (high - low); }
};

float distance(const ImVec2& a, const ImVec2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

int firstRecord(const content::ContentTables& tables, int shot) {
  return tables.shots[shot].channelOffset / content::kChannelRecordWords;
}

}  // namespace

void TimelinePanel::draw(CommandContext& c, const Music& music,
                         const content::ContentTables& tables) {
  if (!c.timeline) return;
  if (!peaksRead_) {
    peaks_ = music.peaks(8192);
    musicLength_ = music.length();
    peaksRead_ = true;
  }
  if (!c.view.timelineEditor) {
    if (flying_) c.timeline->endGesture();
    flying_ = false;
    return;
  }
  // Past the end, the last shot.
  const int at = c.transport.shotAt(c.transport.time());
  const int shot = at < 0 ? tables.shotCount - 1 : std::min(at, tables.shotCount - 1);
  // First over the right-hand panels, where it hides the least of the picture.
  const float width = 500.0f;
  ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, ImGui::GetIO().DisplaySize.x - width), 24.0f),
                          ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(width, 430.0f), ImGuiCond_FirstUseEver);
  ImGui::Begin("Timeline editor", &c.view.timelineEditor);
  overEditor_ = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                       ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  curveChooser(tables, shot);
  plot(c, tables, shot);
  keyFields(c, shot);
  fly(c, tables, shot);
  ImGui::End();
}

void TimelinePanel::curveChooser(const content::ContentTables& tables, int shot) {
  const content::ShotDesc& s = tables.shots[shot];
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
        selectedKey_ = -1;
      }
    }
    ImGui::EndCombo();
  }
  const int components = tables.channels[firstRecord(tables, shot) + channel_].componentCount;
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

void TimelinePanel::plot(CommandContext& c, const content::ContentTables& tables, int shot) {
  TimelineEdit& edit = *c.timeline;
  BeatGrid& beats = grid(c);
  const content::ShotDesc& s = tables.shots[shot];
  const CurvePlace place{shot, channel_, component_};
  const std::vector<EditedKey> keys = edit.keys(place);
  const content::CurveRef curve =
      tables.channels[firstRecord(tables, shot) + channel_].curves[component_];
  const float duration = s.end - s.start;
  const int samples = 200;

  // The value range of the keys and the curve between them.
  float low = FLT_MAX, high = -FLT_MAX;
  std::vector<float> values(samples + 1);
  for (int i = 0; i <= samples; ++i) {
    values[static_cast<size_t>(i)] =
        timeline::evaluateCurve(curve, duration * static_cast<float>(i) / samples, tables.curvePool);
    low = std::min(low, values[static_cast<size_t>(i)]);
    high = std::max(high, values[static_cast<size_t>(i)]);
  }
  for (const EditedKey& k : keys) {
    low = std::min(low, k.value);
    high = std::max(high, k.value);
  }
  if (!(high - low > 1e-6f)) {
    low -= 0.5f;
    high += 0.5f;
  }
  const float pad = (high - low) * 0.1f;
  PlotFrame frame{ImGui::GetCursorScreenPos(),
                  ImVec2(std::max(100.0f, ImGui::GetContentRegionAvail().x), 200.0f), duration,
                  low - pad, high + pad};
  ImGui::InvisibleButton("curve", frame.size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(frame.origin.x + frame.size.x, frame.origin.y + frame.size.y);
  draw->AddRectFilled(frame.origin, end, IM_COL32(25, 27, 32, 255));

  // The music under the curve, then the beat grid.
  if (!peaks_.empty() && musicLength_ > 0.0) {
    const float middle = frame.origin.y + frame.size.y * 0.5f;
    for (float x = 0; x < frame.size.x; x += 1.0f) {
      const double t = s.start + frame.timeAt(frame.origin.x + x);
      const auto bucket = static_cast<size_t>(t / musicLength_ * static_cast<double>(peaks_.size()));
      if (t < 0.0 || bucket >= peaks_.size()) continue;
      const float h = peaks_[bucket] * frame.size.y * 0.5f;
      draw->AddLine(ImVec2(frame.origin.x + x, middle - h), ImVec2(frame.origin.x + x, middle + h),
                    kWaveColour);
    }
  }
  if (beats.shown && beats.bpm > 0.0f) {
    const double period = 60.0 / beats.bpm;
    const double beatsAcross = duration / period;
    if (beatsAcross < frame.size.x / 3.0) {  // no denser than a line every 3 pixels
      for (double beat = std::ceil((s.start - beats.offset) / period);; beat += 1.0) {
        const double t = beats.offset + beat * period - s.start;
        if (t > duration) break;
        const float x = frame.at(static_cast<float>(t), 0).x;
        const bool bar = std::fmod(std::fabs(beat), 4.0) < 0.5;
        draw->AddLine(ImVec2(x, frame.origin.y), ImVec2(x, end.y), bar ? kBarColour : kBeatColour);
      }
    }
  }

  for (int i = 0; i < samples; ++i) {
    const float t0 = duration * static_cast<float>(i) / samples;
    const float t1 = duration * static_cast<float>(i + 1) / samples;
    draw->AddLine(frame.at(t0, values[static_cast<size_t>(i)]),
                  frame.at(t1, values[static_cast<size_t>(i + 1)]), kCurveColour, 2.0f);
  }
  const float now = static_cast<float>(c.transport.time()) - s.start;
  draw->AddLine(frame.at(now, frame.high), frame.at(now, frame.low), kNowColour);

  // Tangent handles of the selected key: a third of the way to each
  // neighbour, as the segment's slope there.
  if (selectedKey_ >= static_cast<int>(keys.size())) selectedKey_ = -1;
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
  // click elsewhere adds a key on the curve.
  const ImGuiIO& io = ImGui::GetIO();
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    dragging_ = -1;
    if (selectedKey_ >= 0)
      for (int side : {-1, 1}) {
        ImVec2 h;
        if (handle(selectedKey_, side, h) && distance(h, io.MousePos) < kPickRadius) {
          dragging_ = selectedKey_;
          draggingPart_ = side;
        }
      }
    for (size_t k = 0; dragging_ < 0 && k < keys.size(); ++k)
      if (distance(frame.at(keys[k].time, keys[k].value), io.MousePos) < kPickRadius) {
        dragging_ = selectedKey_ = static_cast<int>(k);
        draggingPart_ = 0;
      }
    if (dragging_ >= 0) edit.beginGesture();
  }
  if (hovered && dragging_ < 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    double t = frame.timeAt(io.MousePos.x);
    if (beats.shown && beats.snap && !io.KeyShift) t = snapToBeat(beats, t + s.start) - s.start;
    const float time = std::clamp(static_cast<float>(t), 0.0f, duration);
    std::string error;
    if (edit.addKey(place, time, timeline::evaluateCurve(curve, time, tables.curvePool), error))
      c.view.redraw = true;
    else
      note_ = error;
  }
  // The frame that sees the button released still takes the last position:
  // with slow frames a short drag can start and end in one of them.
  // A click that only selects changes nothing.
  const bool moved = distance(io.MousePos, io.MouseClickedPos[ImGuiMouseButton_Left]) > 2.0f;
  if (dragging_ >= 0 && dragging_ < static_cast<int>(keys.size()) && moved) {
    EditedKey key = keys[static_cast<size_t>(dragging_)];
    const float value = frame.valueAt(io.MousePos.y);
    if (draggingPart_ == 0) {
      double t = frame.timeAt(io.MousePos.x);
      if (beats.shown && beats.snap && !io.KeyShift) t = snapToBeat(beats, t + s.start) - s.start;
      const float lowest = dragging_ > 0 ? keys[static_cast<size_t>(dragging_ - 1)].time : 0.0f;
      const float highest = dragging_ + 1 < static_cast<int>(keys.size())
                                ? keys[static_cast<size_t>(dragging_ + 1)].time
                                : std::max(duration, key.time);
      key.time = std::clamp(static_cast<float>(t), lowest, highest);
      key.value = value;
    } else if (draggingPart_ > 0) {
      key.outTangent = 3.0f * (value - key.value);
    } else {
      key.inTangent = 3.0f * (key.value - value);
    }
    std::string error;
    if (edit.setKey(place, dragging_, key, error))
      c.view.redraw = true;
    else
      note_ = error;
  }
  if (dragging_ >= 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    edit.endGesture();
    dragging_ = -1;
  }
}

void TimelinePanel::keyFields(CommandContext& c, int shot) {
  TimelineEdit& edit = *c.timeline;
  BeatGrid& beats = grid(c);
  const CurvePlace place{shot, channel_, component_};
  const std::vector<EditedKey> keys = edit.keys(place);
  if (edit.shared(place))
    ImGui::TextDisabled("other channels share this curve: the first edit copies it");
  std::string error;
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
        selectedKey_ = -1;
        c.view.redraw = true;
      } else {
        note_ = error;
      }
    }
    ImGui::SameLine();
  }
  if (ImGui::Button("Key at current time")) {
    const std::shared_ptr<const content::ContentTables> held = edit.snapshot();
    const content::ContentTables& drawn = *held;
    const float local = static_cast<float>(c.transport.time()) - drawn.shots[shot].start;
    const content::CurveRef ref =
        drawn.channels[firstRecord(drawn, shot) + channel_].curves[component_];
    const float value = timeline::evaluateCurve(ref, local, drawn.curvePool);
    if (edit.addKey(place, local, value, error))
      c.view.redraw = true;
    else
      note_ = error;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!edit.canUndo());
  if (ImGui::Button("Undo")) runCommand(*commandForVerb("undo"), Argument{}, c);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!edit.canRedo());
  if (ImGui::Button("Redo")) runCommand(*commandForVerb("redo"), Argument{}, c);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    const bool saved = edit.save(error);
    note_ = saved ? "saved to " + edit.sourcePath() + "; rebuild to compile it in"
                  : "not saved: " + error;
    if (!saved && !edit.sourceAsSeen()) ImGui::OpenPopup("Overwrite the timeline file?");
  }
  // The file changed under the studio: overwriting it is the author's call.
  if (ImGui::BeginPopupModal("Overwrite the timeline file?", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(note_.c_str());
    if (ImGui::Button("Overwrite it")) {
      note_ = edit.save(error, true) ? "saved to " + edit.sourcePath() + "; rebuild to compile it in"
                                     : "not saved: " + error;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep the file")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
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
  if (!(beats.bpm > 0.0f) || !std::isfinite(beats.bpm)) beats.bpm = 120.0f;
  if (!std::isfinite(beats.offset)) beats.offset = 0.0f;
}

// Fly mode: W A S D move, Q E down and up, Shift faster, the right mouse
// button turns; every move keys uOrigin and uAngles at the current time, and
// the whole flight is one step of undo.
void TimelinePanel::fly(CommandContext& c, const content::ContentTables& tables, int shot) {
  TimelineEdit& edit = *c.timeline;
  ImGui::Separator();
  bool wanted = c.view.flying;
  ImGui::Checkbox("fly the camera [F]", &wanted);
  if (wanted) {
    ImGui::SameLine();
    ImGui::TextDisabled("W A S D, Q E, Shift; right button turns");
  }
  c.view.flying = wanted;
  if (!c.view.flying) {
    if (flying_) edit.endGesture();
    flying_ = false;
    return;
  }
  if (!flying_) edit.beginGesture();
  flying_ = true;

  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput) return;
  const Uint8* down = SDL_GetKeyboardState(nullptr);
  const float step = io.DeltaTime * (io.KeyShift ? 40.0f : 8.0f);
  const float move[3] = {
      static_cast<float>(down[SDL_SCANCODE_D] - down[SDL_SCANCODE_A]) * step,
      static_cast<float>(down[SDL_SCANCODE_E] - down[SDL_SCANCODE_Q]) * step,
      static_cast<float>(down[SDL_SCANCODE_W] - down[SDL_SCANCODE_S]) * step};
  // The picture is a panel too, so only the editor's own window keeps the
  // mouse from turning the camera.
  const bool turning = ImGui::IsMouseDown(ImGuiMouseButton_Right) && !overEditor_;
  const float yaw = turning ? io.MouseDelta.x * 0.004f : 0.0f;
  const float pitch = turning ? io.MouseDelta.y * 0.004f : 0.0f;
  if (move[0] == 0.0f && move[1] == 0.0f && move[2] == 0.0f && yaw == 0.0f && pitch == 0.0f)
    return;

  const float local = static_cast<float>(c.transport.time()) - tables.shots[shot].start;
  std::string error;
  if (!flyCamera(edit, shot, local, {move[0], move[1], move[2], yaw, pitch}, error)) note_ = error;
  c.view.redraw = true;
}

}  // namespace studio
