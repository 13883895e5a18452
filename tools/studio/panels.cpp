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

constexpr float kSideWidth = 330.0f;
constexpr float kPassesWidth = 500.0f;
constexpr float kTransportHeight = 120.0f;
constexpr ImGuiWindowFlags kFixed =
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;

// The texture number of the shown attachment of the selected pass.
int shownTexture(const PanelInputs& in) {
  const content::PassDesc& pass = in.tables.passes[in.commands.view.selectedPass];
  return check::textureOf(in.tables, pass.target, in.commands.view.attachment);
}

// A command's control as the table describes it.
void commandControl(const Command& command, CommandContext& context) {
  const bool on = command.on && command.on(context);
  bool pressed = false;
  switch (command.widget) {
    case Widget::Button:
      pressed = ImGui::Button(on && command.activeLabel ? command.activeLabel : command.label);
      break;
    case Widget::Radio:
      pressed = ImGui::RadioButton(command.label, on);
      break;
    case Widget::Checkbox: {
      bool checked = on;
      pressed = ImGui::Checkbox(command.label, &checked);
      break;
    }
    case Widget::None:
      return;
  }
  if (pressed) runCommand(command, Argument{}, context);
}

void timelineStrip(PanelInputs& in) {
  Transport& t = in.commands.transport;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = 34.0f;
  ImGui::InvisibleButton("timeline", ImVec2(width, height));
  if (ImGui::IsItemActive()) {
    const float x = ImGui::GetIO().MousePos.x - origin.x;
    const double target = std::clamp(x / width, 0.0f, 1.0f) * t.end();
    if (std::fabs(target - t.time()) > 1e-9) t.seek(target);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  auto xAt = [&](double time) { return origin.x + static_cast<float>(time / t.end()) * width; };
  const ImU32 shades[2] = {IM_COL32(60, 70, 95, 255), IM_COL32(80, 95, 125, 255)};
  for (int shot = 0; shot < in.tables.shotCount; ++shot) {
    const float x0 = xAt(in.tables.shots[shot].start), x1 = xAt(in.tables.shots[shot].end);
    draw->AddRectFilled(ImVec2(x0, origin.y), ImVec2(x1, origin.y + height), shades[shot % 2]);
    char label[16];
    std::snprintf(label, sizeof label, "shot %d", shot);
    draw->AddText(ImVec2(x0 + 4, origin.y + 2), IM_COL32(220, 220, 220, 255), label);
  }
  if (t.loopIn() >= 0.0 || t.loopOut() >= 0.0) {
    const float a = xAt(std::max(0.0, t.loopIn())),
                b = xAt(t.loopOut() >= 0 ? t.loopOut() : t.end());
    draw->AddRectFilled(ImVec2(a, origin.y + height - 8), ImVec2(b, origin.y + height),
                        t.looping() ? IM_COL32(90, 200, 90, 200) : IM_COL32(120, 120, 120, 160));
  }
  const float x = xAt(t.time());
  draw->AddLine(ImVec2(x, origin.y), ImVec2(x, origin.y + height), IM_COL32(255, 210, 60, 255),
                2.0f);
}

void transportWindow(PanelInputs& in, const ImVec2& size) {
  const Transport& t = in.commands.transport;
  ImGui::SetNextWindowPos(ImVec2(0, size.y - kTransportHeight));
  ImGui::SetNextWindowSize(ImVec2(size.x, kTransportHeight));
  ImGui::Begin("Transport", nullptr, kFixed);
  for (const Command& command : commands()) {
    if (command.panel != Panel::Transport) continue;
    commandControl(command, in.commands);
    ImGui::SameLine();
  }
  const double frameNumber = t.time() * kStepFps;
  ImGui::Text("  %8.3f s  frame %.0f  shot %d  %s", t.time(), std::floor(frameNumber + 1e-6),
              t.shotAt(t.time()), in.music.ok ? "music" : in.music.note.c_str());
  timelineStrip(in);
  ImGui::End();
}

void passesWindow(PanelInputs& in, const ImVec2& size) {
  const content::ContentTables& tables = in.tables;
  InterfaceState& ui = in.commands.view;
  const NonFiniteCounts& counts = in.commands.counts;
  ImGui::SetNextWindowPos(ImVec2(size.x - kPassesWidth, 0));
  ImGui::SetNextWindowSize(ImVec2(kPassesWidth, (size.y - kTransportHeight) * 0.62f));
  ImGui::Begin("Passes", nullptr, kFixed);
  bool wall = in.timer.wallClock();
  ImGui::Text("frame %.2f ms (%s)", in.timer.frameTotalMs(), wall ? "wall clock" : "GPU queries");
  ImGui::SameLine();
  if (ImGui::Checkbox("glFinish + clock", &wall)) {
    in.timer.setWallClock(wall);
    in.timer.reset();
    ui.redraw = true;
  }
  for (const Command& command : commands())
    if (command.panel == Panel::Passes) commandControl(command, in.commands);
  ImGui::SameLine();
  ImGui::Checkbox("every 2 s", &ui.autoCount);
  if (counts.countedAt >= 0.0) {
    ImGui::SameLine();
    ImGui::Text("(at %.3f s)", counts.countedAt);
  }
  if (ImGui::Selectable("final picture", ui.selectedPass < 0)) {
    ui.selectedPass = -1;
    ui.redraw = true;
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable("passes", 7, flags)) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("pass");
    ImGui::TableSetupColumn("prog");
    ImGui::TableSetupColumn("target");
    ImGui::TableSetupColumn("size");
    ImGui::TableSetupColumn("inputs");
    ImGui::TableSetupColumn("ms");
    ImGui::TableSetupColumn("NaN");
    ImGui::TableHeadersRow();
    for (int p = 0; p < tables.passCount; ++p) {
      const content::PassDesc& pass = tables.passes[p];
      const bool generated = render::isGeneratedAtLoad(tables, p);
      const content::TargetSize sz = render::passSize(tables, p, in.width, in.height);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      char label[32];
      std::snprintf(label, sizeof label, "%d%s", p, generated ? " (load)" : "");
      if (ImGui::Selectable(label, ui.selectedPass == p, ImGuiSelectableFlags_SpanAllColumns)) {
        ui.selectedPass = p;
        ui.attachment = 0;
        ui.redraw = true;
      }
      ImGui::TableNextColumn();
      ImGui::Text("%d", pass.program);
      ImGui::TableNextColumn();
      ImGui::Text("%d", pass.target);
      ImGui::TableNextColumn();
      ImGui::Text("%dx%d", sz.width, sz.height);
      ImGui::TableNextColumn();
      std::string inputs;
      for (int i = 0; i < tables.passInputs[p].count; ++i)
        inputs.append(i ? "," : "").append(std::to_string(tables.passInputs[p].texture[i]));
      ImGui::TextUnformatted(inputs.empty() ? "-" : inputs.c_str());
      ImGui::TableNextColumn();
      const PassTime& time = in.timer.time(p);
      if (generated || time.samples == 0) {
        ImGui::TextUnformatted("-");
      } else if (p == in.timer.slowestPass()) {
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.2f, 1.0f), "%.2f *", time.averageMs);
      } else {
        ImGui::Text("%.2f", time.averageMs);
      }
      ImGui::TableNextColumn();
      const long bad = counts.pixels[static_cast<size_t>(p)];
      if (bad > 0)
        ImGui::TextColored(ImVec4(1.0f, 0.2f, 1.0f, 1.0f), "%ld", bad);
      else
        ImGui::TextUnformatted(bad == 0 ? "0" : "");
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

void inspectWindow(PanelInputs& in, const ImVec2& size) {
  InterfaceState& ui = in.commands.view;
  const float top = (size.y - kTransportHeight) * 0.62f;
  ImGui::SetNextWindowPos(ImVec2(size.x - kPassesWidth, top));
  ImGui::SetNextWindowSize(ImVec2(kPassesWidth, size.y - kTransportHeight - top));
  ImGui::Begin("View and shaders", nullptr, kFixed);
  if (ui.selectedPass >= 0) {
    const content::PassDesc& pass = in.tables.passes[ui.selectedPass];
    ImGui::Text("pass %d: program %d into target %d", ui.selectedPass, pass.program, pass.target);
    if (pass.target >= 1) {
      const int count = in.tables.targets[pass.target - 1].attachmentCount;
      for (int k = 0; k < count; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "att %d (tex %d)", k,
                      check::textureOf(in.tables, pass.target, k));
        if (ImGui::RadioButton(label, ui.attachment == k)) {
          ui.attachment = k;
          ui.redraw = true;
        }
        ImGui::SameLine();
      }
      ImGui::NewLine();
      const char* modes[] = {"colour", "alpha", "packed normal", "distance (alpha)"};
      if (ImGui::Combo("show", &ui.mode, modes, 4)) ui.redraw = true;
      if (ImGui::SliderFloat("exposure (stops)", &ui.exposureStops, -10.0f, 10.0f, "%.1f"))
        ui.redraw = true;
      if (ImGui::Checkbox("paint NaN/Inf magenta", &ui.highlight)) ui.redraw = true;
    } else {
      ImGui::TextUnformatted("draws the final picture");
    }
  } else {
    ImGui::TextUnformatted("showing the final picture (pick a pass to inspect it)");
  }
  ImGui::Separator();
  if (in.library.readsFiles())
    ImGui::TextWrapped("shaders: %s (watched)", in.library.folder().c_str());
  else
    ImGui::TextUnformatted("shaders: built-in copies (no folder to watch)");
  for (const std::string& note : in.library.notes()) ImGui::TextWrapped("%s", note.c_str());
  if (!in.reloadNote.empty()) ImGui::TextWrapped("%s", in.reloadNote.c_str());
  for (int p = 0; p < content::kProgramCount; ++p) {
    const std::string& error = in.library.programError(p);
    if (error.empty()) continue;
    ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "program %d (%s):", p,
                       in.library.builtInInUse(p) ? "built-in program in use" : "last good kept");
    ImGui::TextWrapped("%s", error.c_str());
  }
  ImGui::End();
}

struct CurveSampler {
  const content::ContentTables* tables;
  content::CurveRef curve;
  float duration;
  static float at(void* data, int i) {
    const CurveSampler& c = *static_cast<CurveSampler*>(data);
    return timeline::evaluateCurve(c.curve, c.duration * static_cast<float>(i) / 119.0f,
                                   c.tables->curvePool);
  }
};

void channelsWindow(PanelInputs& in, const ImVec2& size) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kSideWidth, size.y - kTransportHeight));
  ImGui::Begin("Channels", nullptr, kFixed);
  const content::ContentTables& tables = in.tables;
  const render::FrameState& f = in.drawn.state;
  if (f.shot < 0) {
    ImGui::TextUnformatted("no shot drawn");
    ImGui::End();
    return;
  }
  const content::ShotDesc& shot = tables.shots[f.shot];
  ImGui::Text("shot %d: %.2f to %.2f s, local %.3f s", f.shot, shot.start, shot.end, f.localTime);
  const timeline::Mat4& v = f.camera.uV;
  ImGui::Text("camera at   %.3f %.3f %.3f", v.m[12], v.m[13], v.m[14]);
  ImGui::Text("looking at  %.3f %.3f %.3f", v.m[12] + v.m[8], v.m[13] + v.m[9], v.m[14] + v.m[10]);
  ImGui::Separator();
  const content::ChannelDesc* channels =
      &tables.channels[shot.channelOffset / content::kChannelRecordWords];
  const float duration = shot.end - shot.start;
  for (int c = 0; c < shot.channelCount; ++c) {
    const content::ChannelDesc& ch = channels[c];
    const float* value = f.channels.value[c];
    char text[128];
    int n = std::snprintf(text, sizeof text, "%s", tables.sourceTable[ch.nameIndex]);
    for (int k = 0; k < ch.componentCount && n < 100; ++k)
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %.3f", value[k]);
    ImGui::TextUnformatted(text);
    for (int k = 0; k < ch.componentCount; ++k) {
      CurveSampler sampler{&tables, ch.curves[k], duration};
      char id[32];
      std::snprintf(id, sizeof id, "##c%dk%d", c, k);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 plot(kSideWidth - 30.0f, 26.0f);
      ImGui::PlotLines(id, &CurveSampler::at, &sampler, 120, 0, nullptr, FLT_MAX, FLT_MAX, plot);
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
  if (mouse.x < p0.x || mouse.y < p0.y || mouse.x >= p1.x || mouse.y >= p1.y) return;
  if (ImGui::GetIO().WantCaptureMouse) return;
  const int x = std::clamp(static_cast<int>((mouse.x - p0.x) / (p1.x - p0.x) * srcW), 0, srcW - 1);
  const int y =
      std::clamp(static_cast<int>((1.0f - (mouse.y - p0.y) / (p1.y - p0.y)) * srcH), 0, srcH - 1);
  ImGui::BeginTooltip();
  ImGui::Text("pixel %d, %d (from bottom left)", x, y);
  const GLuint source = shownSource(in.timer, in.commands.view);
  if (source != 0) {
    float v[4] = {};
    platform::glEntry<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(
        source, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof v, v);
    uint32_t bits[4];
    std::memcpy(bits, v, sizeof bits);
    for (int c = 0; c < 4; ++c)
      ImGui::Text("%c %.9g  (0x%08x)", "rgba"[c], static_cast<double>(v[c]), bits[c]);
    if (check::holdsBitPattern(shownTexture(in), 3)) {
      float n[3] = {};
      in.view.decodeNormal(source, x, y, n);
      ImGui::Text("normal %.4f %.4f %.4f", n[0], n[1], n[2]);
    }
  } else {
    uint8_t v[4] = {};
    platform::glEntry<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(
        in.picture.texture, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof v, v);
    ImGui::Text("rgb %d %d %d", v[0], v[1], v[2]);
  }
  ImGui::EndTooltip();
}

void pictureArea(PanelInputs& in, const ImVec2& size) {
  const float left = kSideWidth, right = size.x - kPassesWidth;
  const float top = 0.0f, bottom = size.y - kTransportHeight;
  const bool showView = shownSource(in.timer, in.commands.view) != 0;
  const ColourTarget& shown = showView ? in.view.target() : in.picture;
  const float areaW = std::max(1.0f, right - left), areaH = std::max(1.0f, bottom - top);
  // Letterboxed at the shown picture's aspect ratio.
  const float scale =
      std::min(areaW / static_cast<float>(shown.width), areaH / static_cast<float>(shown.height));
  const float dw = static_cast<float>(shown.width) * scale;
  const float dh = static_cast<float>(shown.height) * scale;
  const ImVec2 p0(left + (areaW - dw) * 0.5f, top + (areaH - dh) * 0.5f);
  const ImVec2 p1(p0.x + dw, p0.y + dh);
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), IM_COL32(12, 12, 14, 255));
  draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(shown.texture)), p0, p1,
                 ImVec2(0, 1), ImVec2(1, 0));
  probe(in, p0, p1, shown.width, shown.height);
}

void helpWindow(PanelInputs& in, const ImVec2& size) {
  InterfaceState& ui = in.commands.view;
  if (!ui.help) return;
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.4f), 0, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::Begin("Keys", &ui.help, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
  for (const Command& command : commands())
    if (command.keyName) ImGui::Text("%-10s %s", command.keyName, command.help);
  ImGui::End();
}

}  // namespace

void drawPanels(PanelInputs& in) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  pictureArea(in, size);
  channelsWindow(in, size);
  passesWindow(in, size);
  inspectWindow(in, size);
  transportWindow(in, size);
  helpWindow(in, size);
}

void drawLoadingPanel(int built, int total) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
  ImGui::Begin("Loading", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
  ImGui::Text("building program %d of %d", built, total);
  ImGui::ProgressBar(static_cast<float>(built) / static_cast<float>(total));
  ImGui::End();
}

}  // namespace studio
