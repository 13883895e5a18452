// build/studio: the demo in a window of its own, for its authors: scrub,
// pause and step, inspect every pass and its cost, edit shaders live.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content_tables.h"
#include "curve.h"
#include "gl.h"
#include "nonfinite_check.h"
#include "pass_timing.h"
#include "png_writer.h"
#include "runtime.h"
#include "shader_library.h"
#include "studio_music.h"
#include "transport.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    "usage: studio [--size WxH] [--window WxH] [--shaders DIR] [--audio FILE] [--at SECONDS]\n"
    "              [--script FILE]\n"
    "  --size WxH      size the demo is drawn at (default 1280x720)\n"
    "  --window WxH    initial window size (default 1600x900)\n"
    "  --shaders DIR   snippet files to build from and watch (default: the source tree's)\n"
    "  --audio FILE    music (default ./audio.mp3, else the source tree's)\n"
    "  --at SECONDS    start there (paused)\n"
    "  --script FILE   run the commands in FILE, one per drawn frame, then quit\n";

bool parseSize(const std::string& text, int& w, int& h) {
  int a = 0, b = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &a, &x, &b, &rest) != 3 || x != 'x') return false;
  if (a < 16 || b < 16 || a > 3840 || b > 2160) return false;
  w = a;
  h = b;
  return true;
}

// 0 ok, 1 help printed, 2 error.
int parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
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

template <typename Fn>
Fn gl(const char* name) {
  return platform::glEntry<Fn>(name);
}

// Shows one attachment of a pass for people: exposure, the packed normal or
// the distance decoded, and non-finite values painted magenta.
const char* kViewShader = R"glsl(#version 410
uniform sampler2D uSource;
uniform int uMode;
uniform float uScale;
uniform int uHighlight;
uniform int uAlphaIsBits;
layout(location = 0) out vec4 outColor;
bool nonFinite(float v) { return (floatBitsToUint(v) & 0x7f800000u) == 0x7f800000u; }
void main() {
  vec4 v = texelFetch(uSource, ivec2(gl_FragCoord.xy), 0);
  bool bad = nonFinite(v.r) || nonFinite(v.g) || nonFinite(v.b) ||
             (uAlphaIsBits == 0 && uMode != 2 && nonFinite(v.a));
  vec3 c;
  if (uMode == 0) {
    c = v.rgb * uScale;
  } else if (uMode == 1) {
    c = vec3(v.a * uScale);
  } else if (uMode == 2) {
    int w = floatBitsToInt(v.a);
    vec2 xy = clamp(vec2(float(w & 32767), float((w >> 15) & 32767)) / 16383.5 - 1.0, -1.0, 1.0);
    float z = sqrt(max(0.0, 1.0 - dot(xy, xy)));
    if ((w >> 30) == 1) z = -z;
    c = normalize(vec3(xy, z)) * 0.5 + 0.5;
  } else {
    c = vec3(log2(1.0 + max(v.a, 0.0)) / log2(401.0) * uScale);
  }
  if (uHighlight != 0 && bad) c = vec3(1.0, 0.0, 1.0);
  outColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)glsl";

enum ViewMode { kColour, kAlpha, kPackedNormal, kDistance };

struct ColourTarget {
  GLuint framebuffer = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;

  void resize(int w, int h) {
    if (w == width && h == height && texture != 0) return;
    if (texture != 0) glDeleteTextures(1, &texture);
    if (framebuffer == 0) gl<PFNGLCREATEFRAMEBUFFERSPROC>("glCreateFramebuffers")(1, &framebuffer);
    gl<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &texture);
    gl<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(texture, 1, GL_RGBA8, w, h);
    gl<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(texture, GL_TEXTURE_MIN_FILTER,
                                                          GL_LINEAR);
    gl<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(texture, GL_TEXTURE_MAG_FILTER,
                                                          GL_NEAREST);
    gl<PFNGLNAMEDFRAMEBUFFERTEXTUREPROC>("glNamedFramebufferTexture")(
        framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
    width = w;
    height = h;
  }
};

struct Studio {
  Arguments args;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  studio::ShaderLibrary* library = nullptr;
  studio::PassTimer* timer = nullptr;
  studio::Transport* transport = nullptr;
  studio::Music music;
  bool musicOk = false;
  std::string musicNote;

  ColourTarget picture;  // what the demo draws into the window
  ColourTarget view;     // the selected attachment, made viewable
  GLuint viewProgram = 0;

  int selectedPass = -1;  // -1: the final picture
  int attachment = 0;
  int mode = kColour;
  float exposureStops = 0.0f;
  bool highlight = true;
  bool help = false;
  bool quit = false;
  bool dirty = true;
  render::FrameState frame;
  double drawnTime = -1.0;
  unsigned seenJumps = 0;

  std::vector<long> nonFiniteCounts = std::vector<long>(content::kPassCount, -1);
  double countedAt = -1.0;
  bool autoCount = false;
  Clock::time_point lastCount;

  Clock::time_point lastPoll = Clock::now();
  std::string reloadNote;
  std::vector<std::string> script;
  size_t scriptLine = 0;
  int scriptWait = 0;
  int exitStatus = 0;
  std::string pendingScreenshot;

  const content::ContentTables& tables() const { return library->tables(); }
};

void say(const Studio& s) {
  std::printf("studio: t=%.6f %s speed=%g shot=%d%s\n", s.transport->time(),
              s.transport->playing() ? "playing" : "paused", s.transport->speed(),
              s.transport->shotAt(s.transport->time()), s.transport->looping() ? " loop" : "");
  std::fflush(stdout);
}

void handleKey(Studio& s, SDL_Keycode key) {
  studio::Transport& t = *s.transport;
  switch (key) {
    case SDLK_ESCAPE:
      s.quit = true;
      return;
    case SDLK_F1:
      s.help = !s.help;
      return;
    case SDLK_F12:
      s.pendingScreenshot = "studio-screenshot.png";
      return;
    case SDLK_SPACE:
      t.togglePlaying();
      break;
    case SDLK_LEFT:
      t.skip(-1.0);
      break;
    case SDLK_RIGHT:
      t.skip(1.0);
      break;
    case SDLK_COMMA:
      t.stepFrames(-1);
      break;
    case SDLK_PERIOD:
      t.stepFrames(1);
      break;
    case SDLK_PAGEUP:
      t.previousShot();
      break;
    case SDLK_PAGEDOWN:
      t.nextShot();
      break;
    case SDLK_HOME:
      t.toStart();
      break;
    case SDLK_END:
      t.toEnd();
      break;
    case SDLK_i:
      t.markIn();
      break;
    case SDLK_o:
      t.markOut();
      break;
    case SDLK_l:
      t.setLooping(!t.looping());
      break;
    case SDLK_k:
      t.clearLoop();
      break;
    case SDLK_1:
      t.setSpeed(0.25);
      break;
    case SDLK_2:
      t.setSpeed(0.5);
      break;
    case SDLK_3:
      t.setSpeed(1.0);
      break;
    case SDLK_UP:
      s.selectedPass = std::max(-1, s.selectedPass - 1);
      s.dirty = true;
      return;
    case SDLK_DOWN:
      s.selectedPass = std::min(content::kPassCount - 1, s.selectedPass + 1);
      s.dirty = true;
      return;
    default:
      return;
  }
  say(s);
}

bool readPixelsToPng(const std::string& path, GLuint framebuffer, int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::string error;
  if (!capture::writePng(path, w, h, rgba.data(), error)) {
    std::fprintf(stderr, "studio: %s\n", error.c_str());
    return false;
  }
  std::printf("studio: wrote %s\n", path.c_str());
  std::fflush(stdout);
  return true;
}

// The attachment shown, as a texture of the snapshot, or 0 for the picture.
GLuint shownSource(const Studio& s) {
  if (s.selectedPass < 0 || s.timer->snapshotPass() != s.selectedPass) return 0;
  if (s.attachment >= s.timer->snapshotAttachments()) return 0;
  return s.timer->snapshot(s.attachment);
}

int shownTexture(const Studio& s) {
  const content::PassDesc& pass = s.tables().passes[s.selectedPass];
  return check::textureOf(s.tables(), pass.target, s.attachment);
}

void drawView(Studio& s) {
  const GLuint source = shownSource(s);
  if (source == 0) return;
  s.view.resize(s.timer->snapshotWidth(), s.timer->snapshotHeight());
  gl<PFNGLUSEPROGRAMPROC>("glUseProgram")(s.viewProgram);
  gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, s.view.framebuffer);
  glViewport(0, 0, s.view.width, s.view.height);
  gl<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  const GLuint p = s.viewProgram;
  auto location = [p](const char* name) {
    return gl<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(p, name);
  };
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uSource"), 0);
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uMode"), s.mode);
  gl<PFNGLPROGRAMUNIFORM1FPROC>("glProgramUniform1f")(p, location("uScale"),
                                                      std::exp2(s.exposureStops));
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uHighlight"), s.highlight);
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(
      p, location("uAlphaIsBits"), check::holdsBitPattern(shownTexture(s), 3) ? 1 : 0);
  glRecti(-1, -1, 1, 1);
}

void renderDemo(Studio& s) {
  const double t = s.transport->time();
  s.frame = s.timer->drawFrame(s.tables(), s.args.width, s.args.height, static_cast<float>(t),
                               s.selectedPass);
  s.drawnTime = t;
  drawView(s);
  s.dirty = false;
}

void countNonFinite(Studio& s) {
  std::vector<check::PassCount> found;
  std::fill(s.nonFiniteCounts.begin(), s.nonFiniteCounts.end(), 0);
  check::countFrame(s.tables(), s.args.width, s.args.height,
                    static_cast<float>(s.transport->time()), found);
  for (const check::PassCount& c : found)
    s.nonFiniteCounts[static_cast<size_t>(c.passId)] = c.pixels;
  s.countedAt = s.transport->time();
  s.lastCount = Clock::now();
  s.dirty = true;  // the check drew the frame without timers or snapshot
}

void pollShaders(Studio& s) {
  const studio::ReloadOutcome outcome = s.library->poll(s.args.width, s.args.height);
  if (outcome.changedSnippets.empty()) return;
  std::string note = "changed:";
  // Appended piece by piece: g++ 12's optimised -Wrestrict rejects " " + string.
  for (int f : outcome.changedSnippets) note.append(" ").append(s.library->fileName(f));
  note += "; rebuilt:";
  for (int p : outcome.rebuiltPrograms) note.append(" ").append(std::to_string(p));
  if (!outcome.failedPrograms.empty()) {
    note += "; failed (previous kept):";
    for (int p : outcome.failedPrograms) note.append(" ").append(std::to_string(p));
  }
  s.reloadNote = note;
  std::printf("studio: %s\n", note.c_str());
  for (int p : outcome.failedPrograms) {
    std::fprintf(stderr, "studio: program %d:\n%s\n", p, s.library->programError(p).c_str());
  }
  std::fflush(stdout);
  s.dirty = true;
  s.timer->reset();
}

// ---- Interface ---------------------------------------------------------------

constexpr float kSideWidth = 330.0f;
constexpr float kPassesWidth = 500.0f;
constexpr float kTransportHeight = 120.0f;

void timelineStrip(Studio& s) {
  studio::Transport& t = *s.transport;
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
  const content::ContentTables& tables = s.tables();
  for (int shot = 0; shot < tables.shotCount; ++shot) {
    const float x0 = xAt(tables.shots[shot].start), x1 = xAt(tables.shots[shot].end);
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

void transportWindow(Studio& s, const ImVec2& size) {
  studio::Transport& t = *s.transport;
  ImGui::SetNextWindowPos(ImVec2(0, size.y - kTransportHeight));
  ImGui::SetNextWindowSize(ImVec2(size.x, kTransportHeight));
  ImGui::Begin("Transport", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  if (ImGui::Button(t.playing() ? "Pause" : "Play")) t.togglePlaying();
  ImGui::SameLine();
  if (ImGui::Button("|<")) t.toStart();
  ImGui::SameLine();
  if (ImGui::Button("<<")) t.previousShot();
  ImGui::SameLine();
  if (ImGui::Button("-1 s")) t.skip(-1.0);
  ImGui::SameLine();
  if (ImGui::Button("-1 f")) t.stepFrames(-1);
  ImGui::SameLine();
  if (ImGui::Button("+1 f")) t.stepFrames(1);
  ImGui::SameLine();
  if (ImGui::Button("+1 s")) t.skip(1.0);
  ImGui::SameLine();
  if (ImGui::Button(">>")) t.nextShot();
  ImGui::SameLine();
  if (ImGui::Button(">|")) t.toEnd();
  ImGui::SameLine();
  const double speeds[3] = {0.25, 0.5, 1.0};
  const char* names[3] = {"0.25x", "0.5x", "1x"};
  for (int i = 0; i < 3; ++i) {
    if (ImGui::RadioButton(names[i], t.speed() == speeds[i])) t.setSpeed(speeds[i]);
    ImGui::SameLine();
  }
  if (ImGui::Button("In")) t.markIn();
  ImGui::SameLine();
  if (ImGui::Button("Out")) t.markOut();
  ImGui::SameLine();
  bool loop = t.looping();
  if (ImGui::Checkbox("Loop", &loop)) t.setLooping(loop);
  ImGui::SameLine();
  const double frameNumber = t.time() * studio::kStepFps;
  ImGui::Text("  %8.3f s  frame %.0f  shot %d  %s", t.time(), std::floor(frameNumber + 1e-6),
              t.shotAt(t.time()), s.musicOk ? "music" : s.musicNote.c_str());
  timelineStrip(s);
  ImGui::End();
}

void passesWindow(Studio& s, const ImVec2& size) {
  const content::ContentTables& tables = s.tables();
  ImGui::SetNextWindowPos(ImVec2(size.x - kPassesWidth, 0));
  ImGui::SetNextWindowSize(ImVec2(kPassesWidth, (size.y - kTransportHeight) * 0.62f));
  ImGui::Begin("Passes", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  bool wall = s.timer->wallClock();
  ImGui::Text("frame %.2f ms (GPU)", s.timer->frameTotalMs());
  ImGui::SameLine();
  if (ImGui::Checkbox("glFinish + clock", &wall)) {
    s.timer->setWallClock(wall);
    s.timer->reset();
    s.dirty = true;
  }
  if (ImGui::Button("Count NaN/Inf now")) countNonFinite(s);
  ImGui::SameLine();
  ImGui::Checkbox("every 2 s", &s.autoCount);
  if (s.countedAt >= 0.0) {
    ImGui::SameLine();
    ImGui::Text("(at %.3f s)", s.countedAt);
  }
  if (ImGui::Selectable("final picture", s.selectedPass < 0)) {
    s.selectedPass = -1;
    s.dirty = true;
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
      const content::TargetSize sz = render::passSize(tables, p, s.args.width, s.args.height);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      char label[32];
      std::snprintf(label, sizeof label, "%d%s", p, generated ? " (load)" : "");
      if (ImGui::Selectable(label, s.selectedPass == p, ImGuiSelectableFlags_SpanAllColumns)) {
        s.selectedPass = p;
        s.attachment = 0;
        s.dirty = true;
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
      const studio::PassTime& time = s.timer->time(p);
      if (generated || time.samples == 0) {
        ImGui::TextUnformatted("-");
      } else if (p == s.timer->slowestPass()) {
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.2f, 1.0f), "%.2f *", time.averageMs);
      } else {
        ImGui::Text("%.2f", time.averageMs);
      }
      ImGui::TableNextColumn();
      const long bad = s.nonFiniteCounts[static_cast<size_t>(p)];
      if (bad > 0)
        ImGui::TextColored(ImVec4(1.0f, 0.2f, 1.0f, 1.0f), "%ld", bad);
      else
        ImGui::TextUnformatted(bad == 0 ? "0" : "");
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

void inspectWindow(Studio& s, const ImVec2& size) {
  const float top = (size.y - kTransportHeight) * 0.62f;
  ImGui::SetNextWindowPos(ImVec2(size.x - kPassesWidth, top));
  ImGui::SetNextWindowSize(ImVec2(kPassesWidth, size.y - kTransportHeight - top));
  ImGui::Begin("View and shaders", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  if (s.selectedPass >= 0) {
    const content::PassDesc& pass = s.tables().passes[s.selectedPass];
    ImGui::Text("pass %d: program %d into target %d", s.selectedPass, pass.program, pass.target);
    if (pass.target >= 1) {
      const int count = s.tables().targets[pass.target - 1].attachmentCount;
      for (int k = 0; k < count; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "att %d (tex %d)", k,
                      check::textureOf(s.tables(), pass.target, k));
        if (ImGui::RadioButton(label, s.attachment == k)) {
          s.attachment = k;
          s.dirty = true;
        }
        ImGui::SameLine();
      }
      ImGui::NewLine();
      const char* modes[] = {"colour", "alpha", "packed normal", "distance (alpha)"};
      if (ImGui::Combo("show", &s.mode, modes, 4)) s.dirty = true;
      if (ImGui::SliderFloat("exposure (stops)", &s.exposureStops, -10.0f, 10.0f, "%.1f"))
        s.dirty = true;
      if (ImGui::Checkbox("paint NaN/Inf magenta", &s.highlight)) s.dirty = true;
    } else {
      ImGui::TextUnformatted("draws the final picture");
    }
  } else {
    ImGui::TextUnformatted("showing the final picture (pick a pass to inspect it)");
  }
  ImGui::Separator();
  if (s.library->readsFiles())
    ImGui::TextWrapped("shaders: %s (watched)", s.library->folder().c_str());
  else
    ImGui::TextUnformatted("shaders: built-in copies (no folder to watch)");
  for (const std::string& note : s.library->notes()) ImGui::TextWrapped("%s", note.c_str());
  if (!s.reloadNote.empty()) ImGui::TextWrapped("%s", s.reloadNote.c_str());
  for (int p = 0; p < content::kProgramCount; ++p) {
    const std::string& error = s.library->programError(p);
    if (error.empty()) continue;
    ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "program %d (last good kept):", p);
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

void channelsWindow(Studio& s, const ImVec2& size) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kSideWidth, size.y - kTransportHeight));
  ImGui::Begin("Channels", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  const content::ContentTables& tables = s.tables();
  const render::FrameState& f = s.frame;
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

void probe(Studio& s, const ImVec2& p0, const ImVec2& p1, int srcW, int srcH) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (mouse.x < p0.x || mouse.y < p0.y || mouse.x >= p1.x || mouse.y >= p1.y) return;
  if (ImGui::GetIO().WantCaptureMouse) return;
  const int x = std::clamp(static_cast<int>((mouse.x - p0.x) / (p1.x - p0.x) * srcW), 0, srcW - 1);
  const int y =
      std::clamp(static_cast<int>((1.0f - (mouse.y - p0.y) / (p1.y - p0.y)) * srcH), 0, srcH - 1);
  ImGui::BeginTooltip();
  ImGui::Text("pixel %d, %d (from bottom left)", x, y);
  const GLuint source = shownSource(s);
  if (source != 0) {
    float v[4] = {};
    gl<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(source, 0, x, y, 0, 1, 1, 1, GL_RGBA,
                                                            GL_FLOAT, sizeof v, v);
    uint32_t bits[4];
    std::memcpy(bits, v, sizeof bits);
    for (int c = 0; c < 4; ++c)
      ImGui::Text("%c %.9g  (0x%08x)", "rgba"[c], static_cast<double>(v[c]), bits[c]);
    if (check::holdsBitPattern(shownTexture(s), 3)) {
      const int32_t w = static_cast<int32_t>(bits[3]);
      float cx = std::clamp((w & 32767) / 16383.5f - 1.0f, -1.0f, 1.0f);
      float cy = std::clamp(((w >> 15) & 32767) / 16383.5f - 1.0f, -1.0f, 1.0f);
      float cz = std::sqrt(std::max(0.0f, 1.0f - cx * cx - cy * cy));
      if ((w >> 30) == 1) cz = -cz;
      const float len = std::sqrt(cx * cx + cy * cy + cz * cz);
      ImGui::Text("normal %.4f %.4f %.4f", cx / len, cy / len, cz / len);
    }
  } else {
    uint8_t v[4] = {};
    gl<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(s.picture.texture, 0, x, y, 0, 1, 1, 1,
                                                            GL_RGBA, GL_UNSIGNED_BYTE, sizeof v, v);
    ImGui::Text("rgb %d %d %d", v[0], v[1], v[2]);
  }
  ImGui::EndTooltip();
}

void pictureArea(Studio& s, const ImVec2& size) {
  const float left = kSideWidth, right = size.x - kPassesWidth;
  const float top = 0.0f, bottom = size.y - kTransportHeight;
  const GLuint source = shownSource(s);
  const bool showView = source != 0;
  const GLuint texture = showView ? s.view.texture : s.picture.texture;
  const int w = showView ? s.view.width : s.picture.width;
  const int h = showView ? s.view.height : s.picture.height;
  const float areaW = std::max(1.0f, right - left), areaH = std::max(1.0f, bottom - top);
  // Letterboxed at the shown picture's aspect ratio.
  const float scale = std::min(areaW / static_cast<float>(w), areaH / static_cast<float>(h));
  const float dw = static_cast<float>(w) * scale, dh = static_cast<float>(h) * scale;
  const ImVec2 p0(left + (areaW - dw) * 0.5f, top + (areaH - dh) * 0.5f);
  const ImVec2 p1(p0.x + dw, p0.y + dh);
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), IM_COL32(12, 12, 14, 255));
  draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), p0, p1,
                 ImVec2(0, 1), ImVec2(1, 0));
  probe(s, p0, p1, w, h);
}

void helpWindow(Studio& s, const ImVec2& size) {
  if (!s.help) return;
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.4f), 0, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::Begin("Keys", &s.help, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
  static const char* kKeys[][2] = {
      {"Space", "play / pause"},
      {"Left / Right", "-1 s / +1 s"},
      {", / .", "-1 / +1 frame (60 fps, paused)"},
      {"Page Up / Page Down", "previous / next shot start"},
      {"Home / End", "start / last frame"},
      {"I / O", "loop in / out mark at the current time"},
      {"L / K", "loop on or off / clear the marks"},
      {"1 / 2 / 3", "speed 0.25x / 0.5x / 1x"},
      {"Up / Down", "previous / next pass in the view"},
      {"F12", "save the window as studio-screenshot.png"},
      {"F1", "this help"},
      {"Escape", "quit"},
  };
  for (const auto& key : kKeys) ImGui::Text("%-20s %s", key[0], key[1]);
  ImGui::End();
}

// ---- Script ------------------------------------------------------------------

void printTimings(const Studio& s) {
  int timed = 0;
  for (int p = 0; p < content::kPassCount; ++p) {
    if (render::isGeneratedAtLoad(s.tables(), p)) continue;
    const studio::PassTime& t = s.timer->time(p);
    std::printf("studio: pass %d %.4f ms samples %d\n", p, t.averageMs, t.samples);
    if (t.samples > 0) ++timed;
  }
  std::printf("studio: %d passes timed, frame %.4f ms\n", timed, s.timer->frameTotalMs());
}

// One command; false when it is not understood.
bool runCommand(Studio& s, const std::string& line) {
  char verb[32] = {};
  char rest[1024] = {};
  if (std::sscanf(line.c_str(), "%31s %1023[^\n]", verb, rest) < 1) return true;
  const std::string v = verb, arg = rest;
  if (v[0] == '#') return true;
  if (v == "seek") {
    s.transport->seek(std::strtod(arg.c_str(), nullptr));
    say(s);
  } else if (v == "key") {
    const std::string name = arg == "period" ? "." : arg == "comma" ? "," : arg;
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    if (key == SDLK_UNKNOWN) return false;
    handleKey(s, key);
  } else if (v == "select") {
    s.selectedPass = arg == "final" ? -1 : std::atoi(arg.c_str());
    s.dirty = true;
  } else if (v == "attachment") {
    s.attachment = std::atoi(arg.c_str());
    s.dirty = true;
  } else if (v == "wait") {
    s.scriptWait = std::max(0, std::atoi(arg.c_str()));
  } else if (v == "dump") {
    if (!readPixelsToPng(arg, s.picture.framebuffer, s.picture.width, s.picture.height))
      s.exitStatus = 1;
  } else if (v == "dumpview") {
    if (shownSource(s) == 0 ||
        !readPixelsToPng(arg, s.view.framebuffer, s.view.width, s.view.height))
      s.exitStatus = 1;
  } else if (v == "screenshot") {
    s.pendingScreenshot = arg;
  } else if (v == "redraw") {
    s.dirty = true;
  } else if (v == "print") {
    say(s);
  } else if (v == "timings") {
    printTimings(s);
  } else if (v == "count") {
    countNonFinite(s);
    for (int p = 0; p < content::kPassCount; ++p)
      if (s.nonFiniteCounts[static_cast<size_t>(p)] > 0)
        std::printf("studio: non-finite pass %d: %ld pixels\n", p,
                    s.nonFiniteCounts[static_cast<size_t>(p)]);
  } else if (v == "quit") {
    s.quit = true;
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

void stepScript(Studio& s) {
  if (s.args.script.empty()) return;
  if (s.scriptWait > 0) {
    --s.scriptWait;
    return;
  }
  while (s.scriptLine < s.script.size()) {
    const std::string line = s.script[s.scriptLine++];
    if (!runCommand(s, line)) {
      std::fprintf(stderr, "studio: script line %zu not understood: %s\n", s.scriptLine,
                   line.c_str());
      s.exitStatus = 2;
      s.quit = true;
      return;
    }
    // One command per drawn frame, so each sees the frame its predecessor asked for.
    const bool blank = line.find_first_not_of(" \t\r") == std::string::npos ||
                       line[line.find_first_not_of(" \t")] == '#';
    if (!blank) return;
  }
  s.quit = true;
}

// ---- Main loop -----------------------------------------------------------------

void syncMusic(Studio& s, double wallSeconds) {
  studio::Transport& t = *s.transport;
  // Past the end of the music the wall clock carries on.
  const bool audible =
      s.musicOk && t.playing() && t.speed() == 1.0 && t.time() < s.music.length() - 0.05;
  if (!audible) {
    if (s.music.playing()) s.music.pause();
    t.advance(wallSeconds);
    return;
  }
  if (!s.music.playing() || t.jumps() != s.seenJumps) {
    s.music.playFrom(t.time());
    s.seenJumps = t.jumps();
  }
  t.follow(s.music.position());
  if (t.jumps() != s.seenJumps) {  // the loop wrapped
    s.music.playFrom(t.time());
    s.seenJumps = t.jumps();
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
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) s.quit = true;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
    ImGui::Begin("Loading", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
    ImGui::Text("building program %d of %d", screen.programs, content::kProgramCount);
    ImGui::ProgressBar(static_cast<float>(screen.programs) / content::kProgramCount);
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(s.window);
    return true;
  }
};

int run(Studio& s) {
  if (!s.args.script.empty()) {
    std::ifstream in(s.args.script);
    if (!in) {
      std::fprintf(stderr, "studio: cannot read the script %s\n", s.args.script.c_str());
      return 2;
    }
    for (std::string line; std::getline(in, line);) s.script.push_back(line);
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "studio: cannot open a display: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  s.window = SDL_CreateWindow("Studio", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              s.args.windowWidth, s.args.windowHeight,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!s.window) {
    std::fprintf(stderr, "studio: cannot create the window: %s\n", SDL_GetError());
    return 1;
  }
  s.context = SDL_GL_CreateContext(s.window);
  if (!s.context) {
    std::fprintf(stderr, "studio: no OpenGL 4.5 compatibility context: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_MakeCurrent(s.window, s.context);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplSDL2_InitForOpenGL(s.window, s.context);
  ImGui_ImplOpenGL3_Init("#version 410");

  studio::ShaderLibrary library(s.args.shaders);
  s.library = &library;
  for (const std::string& note : library.notes())
    std::fprintf(stderr, "studio: %s\n", note.c_str());
  std::fprintf(stderr, "studio: building the demo at %dx%d...\n", s.args.width, s.args.height);
  LoadingScreen loading{&s, 0};
  render::loadDemo(library.tables(), s.args.width, s.args.height, {&LoadingScreen::step, &loading});
  const std::vector<int> builtIn = library.inspectLoadedPrograms(s.args.width, s.args.height);
  for (int p = 0; p < content::kProgramCount; ++p) {
    if (library.programError(p).empty()) continue;
    const bool kept = std::find(builtIn.begin(), builtIn.end(), p) != builtIn.end();
    std::fprintf(stderr, "studio: program %d%s:\n%s\n", p,
                 kept ? " (the built-in one is in use)" : "", library.programError(p).c_str());
  }

  // The demo's window is the studio's picture target from now on.
  s.picture.resize(s.args.width, s.args.height);
  render::setOutputFramebuffer(s.picture.framebuffer);

  const GLchar* viewSource = kViewShader;
  s.viewProgram = gl<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(GL_FRAGMENT_SHADER, 1,
                                                                              &viewSource);
  render::reportLinkFailure(s.viewProgram, "studio view program", 0);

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
  s.musicOk = s.music.open(audio, s.musicNote);
  if (!s.musicOk) {
    std::fprintf(stderr, "studio: %s; playing silently\n", s.musicNote.c_str());
    s.musicNote = "silent";
  }

  std::printf("studio: ready\n");
  say(s);
  Clock::time_point last = Clock::now();
  while (!s.quit) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) s.quit = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
        s.quit = true;
      if (event.type == SDL_KEYDOWN && !ImGui::GetIO().WantTextInput)
        handleKey(s, event.key.keysym.sym);
    }
    stepScript(s);
    if (s.quit) break;

    const Clock::time_point now = Clock::now();
    const double wall = std::chrono::duration<double>(now - last).count();
    last = now;
    syncMusic(s, wall);

    if (now - s.lastPoll > std::chrono::milliseconds(500)) {
      s.lastPoll = now;
      pollShaders(s);
    }
    if (s.autoCount && now - s.lastCount > std::chrono::seconds(2)) countNonFinite(s);
    if (s.dirty || transport.playing() || transport.time() != s.drawnTime) renderDemo(s);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    pictureArea(s, size);
    channelsWindow(s, size);
    passesWindow(s, size);
    inspectWindow(s, size);
    transportWindow(s, size);
    helpWindow(s, size);
    ImGui::Render();

    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(s.window, &dw, &dh);
    gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, dw, dh);
    glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (!s.pendingScreenshot.empty()) {
      readPixelsToPng(s.pendingScreenshot, 0, dw, dh);
      s.pendingScreenshot.clear();
    }
    SDL_GL_SwapWindow(s.window);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  s.music.close();
  SDL_GL_DeleteContext(s.context);
  SDL_DestroyWindow(s.window);
  SDL_Quit();
  return s.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init({platform::VideoDriver::Desktop, false});
  Studio studio;
  const int parsed = parseArguments(argc, argv, studio.args);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  return run(studio);
}
