/*
 * Draws the studio's Dear ImGui interface each frame. arrange splits the window into the picture
 * area, a left channels column, a right column holding the passes and inspect panels, and a bottom
 * transport panel. drawPanels first paints the letterboxed picture onto the background draw list
 * and then the docked panels. The panels write the widths and heights the author dragged, and
 * their folded states, back into PanelLayout, so the next frame's arrangement uses them. Controls
 * that change what is drawn edit InterfaceState settings and set redraw, and outOfDate marks a
 * picture whose time or tables no longer match the current ones.
 */
#include "panels.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "curve.h"
#include "runtime.h"
#include "gl.h"
#include "nonfinite_check.h"
#include "pass_timing.h"
#include "shader_library.h"

namespace studio {

namespace {

// Panels stay where the layout puts them; the author drags their inner edge
// to resize them and folds them by their title bar.
constexpr ImGuiWindowFlags kDocked = ImGuiWindowFlags_NoMove;
// dock uses min(kNarrowest, w) as the floor, so a panel already narrower than this keeps its
// current width as its lower bound.
constexpr float kNarrowest = 120.0f;  // a panel dragged narrower stops here

// Places the next panel at x, y with size w x h; only the width (resizable
// true) or the height can be dragged.
void dock(float x, float y, float w, float h, bool widthDrags, float most) {
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Always);
  // Only one axis can move, because the other axis's minimum and maximum are equal. Example: w =
  // 300 and most = 500 let the width range from 120 to 500 while the height stays at h.
  if (widthDrags)
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(kNarrowest, w), h),
                                        ImVec2(std::max(most, w), h));
  else
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, std::min(60.0f, h)),
                                        ImVec2(w, std::max(most, h)));
}

// Begins a docked panel; false when it is folded (End must still follow).
bool beginPanel(const char* name, bool& collapsed) {
  // Begin returns false while the panel is folded, and the caller still calls End in that case.
  const bool open = ImGui::Begin(name, nullptr, kDocked);
  // The folded state goes into the layout, so on the next frame arrange gives a folded panel only
  // its title bar.
  collapsed = ImGui::IsWindowCollapsed();
  return open;
}

// The width the author dragged the panel to (a column on the left or right).
void adoptWidth(float& width, float shown) {
  if (ImGui::IsWindowCollapsed()) return;
  // Dear ImGui keeps whole pixels: a difference below two is rounding.
  const float now = ImGui::GetWindowWidth();
  // Example: with 300 shown, a reading of 301 is ignored and a reading of 320 becomes the new
  // width.
  if (std::fabs(now - shown) >= 2.0f) width = now;
}

// The unit normal packed into a G-buffer word: x and y in 15 bits each,
// bit 30 set for a negative z (as the scene writes it).
void unpackNormal(float word, float n[3]) {
  int32_t w;
  std::memcpy(&w, &word, sizeof w);
  // Each 15-bit field from 0 to 32767 maps onto -1 to 1: 0 becomes -1, 32767 becomes 1, and the
  // clamp guards the ends.
  float x = std::clamp(static_cast<float>(w & 32767) / 16383.5f - 1.0f, -1.0f, 1.0f);
  float y = std::clamp(static_cast<float>((w >> 15) & 32767) / 16383.5f - 1.0f, -1.0f, 1.0f);
  // z is rebuilt so the vector has unit length; max(0, ...) keeps the square root defined when
  // rounding pushes x² + y² above 1.
  float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
  // With the arithmetic shift this test holds only when bit 30 is set and the sign bit is clear.
  if ((w >> 30) == 1) z = -z;
  // The result is renormalised, because after clamping x, y and the rebuilt z need not have unit
  // length.
  const float length = std::sqrt(x * x + y * y + z * z);
  n[0] = x / length;
  n[1] = y / length;
  n[2] = z / length;
}

// A command's control as the table describes it.
void commandControl(const Command& command, CommandContext& context) {
  // A command without an on test is drawn as off.
  const bool on = command.on && command.on(context);
  bool pressed = false;
  switch (command.widget) {
    case Widget::Button:
      // While the command is on, a button shows its activeLabel if it has one.
      pressed = ImGui::Button(on && command.activeLabel ? command.activeLabel : command.label);
      break;
    case Widget::Radio:
      pressed = ImGui::RadioButton(command.label, on);
      break;
    case Widget::Checkbox: {
      // The checkbox toggles a local copy; the state changes only through runCommand, and the next
      // frame reads it back through on.
      bool checked = on;
      pressed = ImGui::Checkbox(command.label, &checked);
      break;
    }
    case Widget::None:
      return;
  }
  // A pressed control runs its command with an empty Argument.
  if (pressed) runCommand(command, Argument{}, context);
}

// Names for the pass table, by program row and target number.
constexpr const char* kProgramNames[content::kProgramCount] = {
    "lens dirt",          "noise",           "G-buffer",           "reflection",
    "refl. blur H2",      "refl. blur V2",   "refl. blur H3",      "refl. blur V3",
    "refl. composite",    "copy",            "DOF vertical",       "DOF diagonal",
    "downsample",         "blur H2",         "blur V2",            "blur H3",
    "blur V3",            "bloom combine",   "chromatic aberr.",   "grading",
    "anti-aliasing"};

std::string programName(int program) {
  // A program outside the name table is shown by its number.
  return program >= 0 && program < content::kProgramCount ? kProgramNames[program]
                                                            : std::to_string(program);
}

std::string targetName(int target) {
  switch (target) {
    case content::target::Window: return "window";
    case content::target::LensDirt: return "lens dirt";
    case content::target::Noise: return "noise";
    case content::target::GBuffer: return "G-buffer";
    case content::target::WorkA: return "work A";
    case content::target::WorkB: return "work B";
    default: break;
  }
  if (target >= content::target::Bloom1 && target < content::target::End) {
    // Bloom targets come in pairs, one per level. Example: Bloom1 is "bloom 1", Bloom1 + 1 is
    // "bloom 1 scratch", and Bloom1 + 2 is "bloom 2".
    const int level = (target - content::target::Bloom1) / 2 + 1;
    const bool scratch = (target - content::target::Bloom1) % 2 == 1;
    return "bloom " + std::to_string(level) + (scratch ? " scratch" : "");
  }
  return std::to_string(target);
}

// The pass's program, with its bloom level where it has one.
std::string passName(const content::ContentTables& tables, int pass) {
  std::string name = programName(tables.passes[pass].program);
  // Passes from BloomLevel1 up to BloomCombine get an "L<level>" prefix, with kPassesPerBloomLevel
  // passes to each level.
  const int bloom = pass - content::pass::BloomLevel1;
  if (bloom >= 0 && pass < content::pass::BloomCombine)
    name = "L" + std::to_string(bloom / content::kPassesPerBloomLevel + 1) + " " + name;
  return name;
}

void timelineStrip(PanelInputs& in) {
  Transport& t = in.commands.transport;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = 34.0f;
  ImGui::InvisibleButton("timeline", ImVec2(width, height));
  // The scrubbing flag stays set only while the strip is held.
  in.commands.view.scrubbing = ImGui::IsItemActive();
  if (ImGui::IsItemActive()) {
    const float x = ImGui::GetIO().MousePos.x - origin.x;
    // Example: on an 800-pixel strip, a mouse 200 pixels in seeks to a quarter of end(); positions
    // outside the strip clamp to its ends.
    const double target = std::clamp(x / width, 0.0f, 1.0f) * t.end();
    // The seek happens only when the time would change, so a mouse held still does not seek again
    // every frame.
    if (std::fabs(target - t.time()) > 1e-9) t.seek(target);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  auto xAt = [&](double time) { return origin.x + static_cast<float>(time / t.end()) * width; };
  const ImU32 shades[2] = {IM_COL32(60, 70, 95, 255), IM_COL32(80, 95, 125, 255)};
  // Shots alternate between two shades so that neighbouring shots stay apart.
  for (int shot = 0; shot < in.tables.shotCount; ++shot) {
    const float x0 = xAt(in.tables.shots[shot].start), x1 = xAt(in.tables.shots[shot].end);
    draw->AddRectFilled(ImVec2(x0, origin.y), ImVec2(x1, origin.y + height), shades[shot % 2]);
    char label[16];
    std::snprintf(label, sizeof label, "shot %d", shot);
    draw->AddText(ImVec2(x0 + 4, origin.y + 2), IM_COL32(220, 220, 220, 255), label);
  }
  // A negative loop point counts as unset: a missing in point draws from 0, a missing out point
  // draws to end(). The band is green while looping and grey otherwise.
  if (t.loopIn() >= 0.0 || t.loopOut() >= 0.0) {
    const float a = xAt(std::max(0.0, t.loopIn())),
                b = xAt(t.loopOut() >= 0 ? t.loopOut() : t.end());
    draw->AddRectFilled(ImVec2(a, origin.y + height - 8), ImVec2(b, origin.y + height),
                        t.looping() ? IM_COL32(90, 200, 90, 200) : IM_COL32(120, 120, 120, 160));
  }
  // The playhead is a yellow line at the current time.
  const float x = xAt(t.time());
  draw->AddLine(ImVec2(x, origin.y), ImVec2(x, origin.y + height), IM_COL32(255, 210, 60, 255),
                2.0f);
}

void transportWindow(PanelInputs& in, const ImVec2& size, const Arrangement& a) {
  Transport& t = in.commands.transport;
  PanelLayout& layout = in.layout;
  // The transport spans the bottom edge, and its height can be dragged up to half the window.
  dock(0, size.y - a.bottom, size.x, a.bottom, false, size.y * 0.5f);
  if (!beginPanel("Transport", layout.transportCollapsed)) {
    ImGui::End();
    return;
  }
  const float dragged = ImGui::GetWindowHeight();
  // As in adoptWidth, a change under two pixels counts as rounding; a larger one becomes the
  // stored height.
  if (std::fabs(dragged - a.bottom) >= 2.0f) layout.transportHeight = dragged;
  for (const Command& command : commands()) {
    if (command.panel != Panel::Transport) continue;
    commandControl(command, in.commands);
    // SameLine after each control keeps all the transport commands, and the text after them, on
    // one row.
    ImGui::SameLine();
  }
  // The 1e-6 keeps a time that lies exactly on a frame from showing the previous frame when the
  // product falls just below a whole number.
  const double frameNumber = t.time() * kStepFps;
  ImGui::Text("  %8.3f s  frame %.0f  shot %d  %s", t.time(), std::floor(frameNumber + 1e-6),
              t.shotAt(t.time()), in.music.ok ? "music" : in.music.note.c_str());
  // A time typed exactly: one pixel of the strip is a tenth of a second.
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90.0f);
  // These statics outlive the frame: while the field is being edited, typed keeps what the author
  // enters; otherwise it follows the playing time.
  static double typed = 0.0;
  static bool typing = false;
  if (!typing) typed = t.time();
  // The seek happens only on Enter. A non-finite entry is ignored, and any other entry is clamped
  // to the range 0 to lastTime().
  if (ImGui::InputDouble("go to (s)", &typed, 0.0, 0.0, "%.3f",
                         ImGuiInputTextFlags_EnterReturnsTrue) &&
      std::isfinite(typed))
    t.seek(std::clamp(typed, 0.0, t.lastTime()));
  // The field's active state is read after the widget and takes effect on the next frame.
  typing = ImGui::IsItemActive();
  timelineStrip(in);
  ImGui::End();
}

// The passes on top of the right column, the view settings below (each
// takes the whole column while the other is folded).
float passesHeight(const PanelLayout& layout, const Arrangement& a, float titleBar) {
  // The column is the height above the transport.
  const float column = a.areaY1;
  if (layout.passesCollapsed) return titleBar;
  if (layout.inspectCollapsed) return column - titleBar;
  // Example: an 800-pixel column gives the passes 496 pixels and the inspect panel the remaining
  // 304.
  return column * 0.62f;
}

void passesWindow(PanelInputs& in, const ImVec2& size, const Arrangement& a) {
  const content::ContentTables& tables = in.tables;
  InterfaceState& ui = in.commands.view;
  const NonFiniteCounts& counts = in.commands.counts;
  const float height = passesHeight(in.layout, a, ImGui::GetFrameHeight());
  // Docked at the right edge; its width can grow to half the window less the left column.
  dock(size.x - a.right, 0, a.right, height, true, size.x * 0.5f - a.left);
  if (!beginPanel("Passes", in.layout.passesCollapsed)) {
    ImGui::End();
    return;
  }
  // The passes and inspect panels both adopt into passesWidth, so dragging either one resizes the
  // whole column.
  adoptWidth(in.layout.passesWidth, a.right);
  bool wall = ui.settings.wallClock;
  ImGui::Text("frame %.2f ms (%s)", in.timing.totalMs, in.timing.wallClock ? "wall clock" : "GPU queries");
  ImGui::SameLine();
  // Changing the timing method asks for a redraw so that new times are measured.
  if (ImGui::Checkbox("glFinish + clock", &wall)) {
    ui.settings.wallClock = wall;
    ui.redraw = true;
  }
  for (const Command& command : commands())
    if (command.panel == Panel::Passes) commandControl(command, in.commands);
  ImGui::SameLine();
  ImGui::Checkbox("every 2 s", &ui.autoCount);
  if (counts.counting) {
    ImGui::SameLine();
    ImGui::TextUnformatted("(counting...)");
  } else if (counts.countedAt >= 0.0) {
    ImGui::SameLine();
    ImGui::Text("(at %.3f s)", counts.countedAt);
  }
  // A selectedPass of -1 stands for the final picture.
  if (ImGui::Selectable("final picture", ui.settings.selectedPass < 0)) {
    ui.settings.selectedPass = -1;
    ui.redraw = true;
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_ScrollX | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable("passes", 7, flags)) {
    // The header row stays visible while the table scrolls.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("pass");
    ImGui::TableSetupColumn("program");
    ImGui::TableSetupColumn("target");
    ImGui::TableSetupColumn("size");
    ImGui::TableSetupColumn("inputs");
    ImGui::TableSetupColumn("ms");
    // Wide enough for any count at 3840x2160 (eight digits).
    ImGui::TableSetupColumn("NaN", ImGuiTableColumnFlags_WidthFixed,
                            ImGui::CalcTextSize("00000000").x);
    ImGui::TableHeadersRow();
    // The sizes of the picture shown, whose times these are.
    const int drawnW = in.shown.picture != 0 ? in.shown.width : in.width;
    const int drawnH = in.shown.picture != 0 ? in.shown.height : in.height;
    for (int p = 0; p < tables.passCount; ++p) {
      const content::PassDesc& pass = tables.passes[p];
      const bool generated = content::isGeneratedAtLoad(tables, p);
      const content::TargetSize sz = content::passSize(tables, p, drawnW, drawnH);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      char label[32];
      std::snprintf(label, sizeof label, "%d%s", p, generated ? " (load)" : "");
      // Picking a pass resets the attachment to 0, because the new pass's target may have fewer
      // attachments.
      if (ImGui::Selectable(label, ui.settings.selectedPass == p, ImGuiSelectableFlags_SpanAllColumns)) {
        ui.settings.selectedPass = p;
        ui.settings.attachment = 0;
        ui.redraw = true;
      }
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(passName(tables, p).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("program %d", pass.program);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(targetName(pass.target).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("target %d", pass.target);
      ImGui::TableNextColumn();
      ImGui::Text("%dx%d", sz.width, sz.height);
      ImGui::TableNextColumn();
      std::string inputs;
      for (int i = 0; i < tables.passInputs[p].count; ++i)
        inputs.append(i ? "," : "").append(std::to_string(tables.passInputs[p].texture[i]));
      ImGui::TextUnformatted(inputs.empty() ? "-" : inputs.c_str());
      ImGui::TableNextColumn();
      const PassTime& time = in.timing.passes[static_cast<size_t>(p)];
      // Passes made at load, and passes with no samples, show "-"; the slowest pass is drawn
      // orange with a star.
      if (generated || time.samples == 0) {
        ImGui::TextUnformatted("-");
      } else if (p == in.timing.slowest) {
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.2f, 1.0f), "%.2f *", time.averageMs);
      } else {
        ImGui::Text("%.2f", time.averageMs);
      }
      ImGui::TableNextColumn();
      const long bad = counts.pixels[static_cast<size_t>(p)];
      // A count above zero is shown in magenta; zero shows "0" and a negative count leaves the
      // cell blank.
      if (bad > 0)
        ImGui::TextColored(ImVec4(1.0f, 0.2f, 1.0f, 1.0f), "%ld", bad);
      else
        ImGui::TextUnformatted(bad == 0 ? "0" : "");
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

void inspectWindow(PanelInputs& in, const ImVec2& size, const Arrangement& a) {
  InterfaceState& ui = in.commands.view;
  const float top = passesHeight(in.layout, a, ImGui::GetFrameHeight());
  // The inspect panel sits below the passes: it is only a title bar when folded, and otherwise
  // takes the rest of the column, at least one pixel.
  const float height =
      in.layout.inspectCollapsed ? ImGui::GetFrameHeight() : std::max(1.0f, a.areaY1 - top);
  dock(size.x - a.right, top, a.right, height, true, size.x * 0.5f - a.left);
  if (!beginPanel("View and shaders", in.layout.inspectCollapsed)) {
    ImGui::End();
    return;
  }
  adoptWidth(in.layout.passesWidth, a.right);
  if (ui.settings.selectedPass >= 0) {
    const content::PassDesc& pass = in.tables.passes[ui.settings.selectedPass];
    ImGui::Text("pass %d: program %d (%s) into target %d (%s)", ui.settings.selectedPass, pass.program,
                programName(pass.program).c_str(), pass.target, targetName(pass.target).c_str());
    // Target 0 lists no attachments here; the other targets are indexed from one, hence
    // targets[target - 1].
    if (pass.target >= 1) {
      const int count = in.tables.targets[pass.target - 1].attachmentCount;
      for (int k = 0; k < count; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "att %d (tex %d)", k,
                      check::textureOf(in.tables, pass.target, k));
        if (ImGui::RadioButton(label, ui.settings.attachment == k)) {
          ui.settings.attachment = k;
          // When the newly picked attachment holds no packed normal, packed-normal mode falls back
          // to colour.
          if (ui.settings.mode == kPackedNormal && !holdsPackedNormal(ui.settings.selectedPass, k)) ui.settings.mode = kColour;
          ui.redraw = true;
        }
        ImGui::SameLine();
      }
      ImGui::NewLine();
      // The packed normal only where the G-buffer keeps one.
      const bool normal = holdsPackedNormal(ui.settings.selectedPass, ui.settings.attachment);
      const char* modes[] = {"colour", "alpha", "packed normal", "distance (alpha)"};
      // The mode is clamped so that the label lookup stays inside modes.
      const char* shown = modes[std::clamp(ui.settings.mode, 0, 3)];
      if (ImGui::BeginCombo("show", shown)) {
        for (int m = 0; m < 4; ++m) {
          // The packed-normal choice is offered only where the attachment holds one.
          if (m == kPackedNormal && !normal) continue;
          if (ImGui::Selectable(modes[m], ui.settings.mode == m)) {
            ui.settings.mode = m;
            ui.redraw = true;
          }
        }
        ImGui::EndCombo();
      }
      if (ImGui::SliderFloat("exposure (stops)", &ui.settings.exposureStops, -10.0f, 10.0f, "%.1f"))
        ui.redraw = true;
      if (ImGui::Checkbox("paint NaN/Inf (magenta checker)", &ui.settings.highlight)) ui.redraw = true;
      // Difference view: a heat map of what an edit changed, and how much.
      ImGui::TextUnformatted("compare with:");
      ImGui::SameLine();
      // compare is 0 for nothing, 1 for the built-in snippets and 2 for another time.
      if (ImGui::RadioButton("nothing", ui.settings.compare == 0)) ui.settings.compare = 0;
      ImGui::SameLine();
      if (ImGui::RadioButton("built-in snippets", ui.settings.compare == 1)) ui.settings.compare = 1;
      ImGui::SameLine();
      if (ImGui::RadioButton("time", ui.settings.compare == 2)) ui.settings.compare = 2;
      if (ui.settings.compare == 2) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90.0f);
        // compareTime changes only when Enter is pressed.
        ImGui::InputDouble("s##compareTime", &ui.settings.compareTime, 0.0, 0.0, "%.3f",
                           ImGuiInputTextFlags_EnterReturnsTrue);
      }
      const Difference& d = in.shown.difference;
      // While compare is on and no difference has been made yet, the reference is still being
      // drawn.
      if (ui.settings.compare != 0 && d.made)
        ImGui::Text("largest difference %.6g, PSNR %.2f dB", d.largest, d.psnr);
      else if (ui.settings.compare != 0)
        ImGui::TextUnformatted("(drawing the reference...)");
    } else {
      ImGui::TextUnformatted("draws the final picture");
    }
  } else {
    ImGui::TextUnformatted("showing the final picture (pick a pass to inspect it)");
  }
  ImGui::Separator();
  if (in.library.readsFiles)
    ImGui::TextWrapped("shaders: %s (watched)", in.library.folder.c_str());
  else
    ImGui::TextUnformatted("shaders: built-in copies (no folder to watch)");
  for (const std::string& note : in.library.notes) ImGui::TextWrapped("%s", note.c_str());
  if (!in.library.reloadNote.empty()) ImGui::TextWrapped("%s", in.library.reloadNote.c_str());
  // errors is indexed by program, and an empty string means that program has none. builtIn tells
  // whether the built-in program replaced it or the last good one was kept.
  for (int p = 0; p < static_cast<int>(in.library.errors.size()); ++p) {
    const std::string& error = in.library.errors[static_cast<size_t>(p)];
    if (error.empty()) continue;
    ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "program %d (%s):", p,
                       in.library.builtIn[static_cast<size_t>(p)] ? "built-in program in use" : "last good kept");
    ImGui::TextWrapped("%s", error.c_str());
  }
  ImGui::End();
}

struct CurveSampler {
  const content::ContentTables* tables;
  content::CurveRef curve;
  float duration;
  // This is the PlotLines callback. Dividing by 119 puts sample 0 at local time 0 and sample 119,
  // the last of the 120, at the shot's duration.
  static float at(void* data, int i) {
    const CurveSampler& c = *static_cast<CurveSampler*>(data);
    return timeline::evaluateCurve(c.curve, c.duration * static_cast<float>(i) / 119.0f,
                                   c.tables->curvePool);
  }
};

void channelsWindow(PanelInputs& in, const ImVec2& size, const Arrangement& a) {
  dock(0, 0, a.left, a.areaY1, true, size.x * 0.5f - a.right);
  if (!beginPanel("Channels", in.layout.channelsCollapsed)) {
    ImGui::End();
    return;
  }
  adoptWidth(in.layout.channelsWidth, a.left);
  // Each plot is at least 40 pixels wide.
  const float plotWidth = std::max(40.0f, ImGui::GetContentRegionAvail().x);
  const content::ContentTables& tables = in.tables;
  const render::FrameState& f = in.drawn.state;
  // A negative shot means no shot was drawn, and the panel shows only that message.
  if (f.shot < 0) {
    ImGui::TextUnformatted("no shot drawn");
    ImGui::End();
    return;
  }
  const content::ShotDesc& shot = tables.shots[f.shot];
  ImGui::Text("shot %d: %.2f to %.2f s, local %.3f s", f.shot, shot.start, shot.end, f.localTime);
  // Mark the channels whenever a picture exists and no longer matches the current time or tables.
  in.layout.channelsMarked =
      in.shown.picture != 0 && outOfDate(in.shown.request, in.commands.transport.time(), tables);
  if (in.layout.channelsMarked)
    ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "as drawn at %.3f s%s; now %.3f s",
                       in.drawn.time,
                       in.shown.request.tables.get() != &tables ? " (older timeline)" : "",
                       in.commands.transport.time());
  const timeline::Mat4& v = f.camera.uV;
  // The position is read from elements 12 to 14 of uV, and the point looked at adds elements 8 to
  // 10 to it.
  ImGui::Text("camera at   %.3f %.3f %.3f", v.m[12], v.m[13], v.m[14]);
  ImGui::Text("looking at  %.3f %.3f %.3f", v.m[12] + v.m[8], v.m[13] + v.m[9], v.m[14] + v.m[10]);
  ImGui::Separator();
  // channelOffset counts words, so dividing by the record size gives the index of the shot's first
  // channel.
  const content::ChannelDesc* channels =
      &tables.channels[shot.channelOffset / content::kChannelRecordWords];
  const float duration = shot.end - shot.start;
  for (int c = 0; c < shot.channelCount; ++c) {
    const content::ChannelDesc& ch = channels[c];
    const float* value = f.channels.value[c];
    char text[128];
    int n = std::snprintf(text, sizeof text, "%s", tables.sourceTable[ch.nameIndex]);
    // Appending stops once 100 characters are written, and snprintf is bounded by the space left
    // in the 128-byte buffer.
    for (int k = 0; k < ch.componentCount && n < 100; ++k)
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %.3f", value[k]);
    ImGui::TextUnformatted(text);
    for (int k = 0; k < ch.componentCount; ++k) {
      CurveSampler sampler{&tables, ch.curves[k], duration};
      char id[32];
      std::snprintf(id, sizeof id, "##c%dk%d", c, k);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 plot(plotWidth, 26.0f);
      ImGui::PlotLines(id, &CurveSampler::at, &sampler, 120, 0, nullptr, FLT_MAX, FLT_MAX, plot);
      // A yellow marker shows the local time as a fraction of the shot, clamped to the plot.
      const float x = at.x + std::clamp(f.localTime / duration, 0.0f, 1.0f) * plot.x;
      ImGui::GetWindowDrawList()->AddLine(ImVec2(x, at.y), ImVec2(x, at.y + plot.y),
                                          IM_COL32(255, 210, 60, 255));
    }
  }
  ImGui::End();
}

// The value under the mouse, exactly as stored.
void probe(PanelInputs& in, const ImVec2& p0, const ImVec2& p1, int srcW, int srcH) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The probe works only inside the picture and only when no ImGui window wants the mouse.
  if (mouse.x < p0.x || mouse.y < p0.y || mouse.x >= p1.x || mouse.y >= p1.y) return;
  if (ImGui::GetIO().WantCaptureMouse) return;
  // Mouse positions map onto source pixels with y flipped so that row 0 is at the bottom. Example:
  // a mouse three quarters of the way down a 1080-row picture reads row 270.
  const int x = std::clamp(static_cast<int>((mouse.x - p0.x) / (p1.x - p0.x) * srcW), 0, srcW - 1);
  const int y =
      std::clamp(static_cast<int>((1.0f - (mouse.y - p0.y) / (p1.y - p0.y)) * srcH), 0, srcH - 1);
  ImGui::BeginTooltip();
  ImGui::Text("pixel %d, %d (from bottom left)", x, y);
  const GLuint source = in.shown.source;
  if (source != 0) {
    float v[4] = {};
    // One texel of the float source is read back, and each channel is shown both as a value and as
    // its raw bits in hexadecimal.
    platform::glEntry<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(
        source, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof v, v);
    uint32_t bits[4];
    std::memcpy(bits, v, sizeof bits);
    for (int c = 0; c < 4; ++c)
      ImGui::Text("%c %.9g  (0x%08x)", "rgba"[c], static_cast<double>(v[c]), bits[c]);
    // Where alpha holds a packed normal word, it is decoded as well.
    if (in.shown.alphaIsBits) {
      float n[3] = {};
      unpackNormal(v[3], n);
      ImGui::Text("normal %.4f %.4f %.4f", n[0], n[1], n[2]);
    }
  } else {
    // Without a float source, the shown 8-bit picture is read instead.
    uint8_t v[4] = {};
    platform::glEntry<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(
        in.shown.picture, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof v, v);
    ImGui::Text("rgb %d %d %d", v[0], v[1], v[2]);
  }
  ImGui::EndTooltip();
}

void pictureArea(PanelInputs& in, const Arrangement& a) {
  const float left = a.areaX0, right = a.areaX1;
  const float top = a.areaY0, bottom = a.areaY1;
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), IM_COL32(12, 12, 14, 255));
  if (in.shown.picture == 0) return;  // nothing drawn yet
  struct {
    unsigned texture;
    int width, height;
  } shown = {in.shown.picture, in.shown.width, in.shown.height};
  // A smaller picture drawn while the time moves takes the full one's place.
  int boxW = in.width, boxH = in.height;
  if (in.shown.view != 0) {
    shown = {in.shown.view, in.shown.viewWidth, in.shown.viewHeight};
    boxW = shown.width;
    boxH = shown.height;
  }
  const float areaW = std::max(1.0f, right - left), areaH = std::max(1.0f, bottom - top);
  // Letterboxed at the shown picture's aspect ratio.
  const float scale =
      std::min(areaW / static_cast<float>(boxW), areaH / static_cast<float>(boxH));
  const float dw = static_cast<float>(boxW) * scale;
  const float dh = static_cast<float>(boxH) * scale;
  const ImVec2 p0(left + (areaW - dw) * 0.5f, top + (areaH - dh) * 0.5f);
  const ImVec2 p1(p0.x + dw, p0.y + dh);
  // The UVs run from (0, 1) to (1, 0), flipping the texture vertically.
  draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(shown.texture)), p0, p1,
                 ImVec2(0, 1), ImVec2(1, 0));
  // A picture of another time or of an older timeline is dimmed and says
  // which time it shows until the new one arrives.
  const double now = in.commands.transport.time();
  // Any mismatch in time or tables counts, even a tiny one, because outOfDate compares them
  // exactly.
  in.layout.pictureMarked = outOfDate(in.shown.request, now, in.tables);
  if (in.layout.pictureMarked) {
    draw->AddRectFilled(p0, p1, IM_COL32(0, 0, 0, 110));
    char label[96];
    std::snprintf(label, sizeof label, "t=%.3f s (drawing %.3f s)", in.shown.request.time, now);
    const ImVec2 size = ImGui::CalcTextSize(label);
    draw->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p0.x + size.x + 8, p0.y + size.y + 4),
                        IM_COL32(0, 0, 0, 170));
    draw->AddText(ImVec2(p0.x + 4, p0.y + 2), IM_COL32(200, 200, 200, 255), label);
  }
  in.layout.pictureX = p0.x;
  in.layout.pictureY = p0.y;
  in.layout.pictureW = dw;
  in.layout.pictureH = dh;
  // The probe receives the size of the shown texture, so its pixels are that texture's own.
  probe(in, p0, p1, shown.width, shown.height);
}

void helpWindow(PanelInputs& in, const ImVec2& size) {
  InterfaceState& ui = in.commands.view;
  if (!ui.help) return;
  // The help window is centred horizontally at 40 % of the height, pivoting on its own centre.
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.4f), 0, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::Begin("Keys", &ui.help, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
  for (const Command& command : commands())
    if (command.keyName) ImGui::Text("%-10s %s", command.keyName, command.help);
  ImGui::End();
}

}  // namespace

bool outOfDate(const RenderRequest& request, double now, const content::ContentTables& current) {
  // The picture is stale when its requested time differs at all from now, or when it was drawn
  // from other tables.
  return request.time != now || request.tables.get() != &current;
}

Arrangement arrange(const PanelLayout& layout, const InterfaceState& ui, float w, float h,
                    float titleBarHeight) {
  Arrangement a;
  a.areaX1 = w;
  a.areaY1 = h;
  // With the picture alone, it fills the whole window and every margin stays zero.
  if (ui.pictureAlone) return a;
  // The bottom margin is the title bar when the transport is folded; otherwise it is the dragged
  // height, capped at half the window.
  a.bottom = layout.transportCollapsed ? titleBarHeight
                                       : std::min(layout.transportHeight, h * 0.5f);
  float left = ui.hideChannels || layout.channelsCollapsed ? 0.0f : layout.channelsWidth;
  // The right column gives up its width only when it is hidden or when both of its panels are
  // folded.
  float right = ui.hidePasses || (layout.passesCollapsed && layout.inspectCollapsed)
                    ? 0.0f
                    : layout.passesWidth;
  // The columns give way together so that the picture keeps half the width.
  const float most = w * 0.5f;
  // Example: w = 1000 with left 400 and right 300 exceeds 500, so k = 0.714, which gives left 286
  // and right 214.
  if (left + right > most) {
    const float k = most / (left + right);
    left *= k;
    right *= k;
  }
  a.left = left;
  a.right = right;
  a.areaX0 = left;
  a.areaX1 = w - right;
  a.areaY1 = h - a.bottom;
  return a;
}

void drawPanels(PanelInputs& in) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const InterfaceState& ui = in.commands.view;
  // The marks are cleared first, so panels that are not drawn this frame leave none set.
  in.layout.pictureMarked = in.layout.channelsMarked = false;
  const Arrangement a = arrange(in.layout, ui, size.x, size.y, ImGui::GetFrameHeight());
  pictureArea(in, a);
  if (!ui.pictureAlone) {
    // A folded column keeps its title bar at its last width.
    Arrangement panels = a;
    // arrange gave a folded column no width so that the picture takes the space, but its title bar
    // still needs one, capped at a quarter of the window.
    if (panels.left == 0.0f && !ui.hideChannels)
      panels.left = std::min(in.layout.channelsWidth, size.x * 0.25f);
    if (panels.right == 0.0f && !ui.hidePasses)
      panels.right = std::min(in.layout.passesWidth, size.x * 0.25f);
    if (!ui.hideChannels) channelsWindow(in, size, panels);
    if (!ui.hidePasses) {
      passesWindow(in, size, panels);
      inspectWindow(in, size, panels);
    }
    // The transport uses the unwidened arrangement, so it spans the full width above the bottom
    // margin.
    transportWindow(in, size, a);
  }
  helpWindow(in, size);
}

void drawLoadingPanel(int done, int total, const char* stage) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
  ImGui::Begin("Loading", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
  // The step number is shown counting from one and never exceeds the total.
  ImGui::Text("%s (step %d of %d)", stage, std::min(done + 1, total), total);
  ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(total));
  ImGui::TextDisabled("Escape stops");
  ImGui::End();
}

}  // namespace studio
