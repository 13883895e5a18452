#include "webgl_compat.h"

#include <GLES3/gl3.h>
#include <emscripten/html5_webgl.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "embedded_shaders.h"
#include "log.h"
#include "webgl_shader_defaults.h"

// The browser's own forms of the functions this layer takes the names of.
extern "C" {
void emscripten_glBindTexture(GLenum target, GLuint texture);
void emscripten_glTexParameteri(GLenum target, GLenum name, GLint value);
}

namespace gl {
namespace {

constexpr GLenum kLegacyClamp = 0x2900;      // GL_CLAMP
constexpr GLenum kClampToBorder = 0x812D;    // GL_CLAMP_TO_BORDER
constexpr int kImageElements = 8;            // uImages[0..7]
constexpr int kUnits = 32;

// Vertices (-1, -1), (3, -1), (-1, 3): one triangle that covers clip space.
const char* const kFullScreenVertexShader =
    "#version 300 es\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "    gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

struct ProgramState {
  unsigned outputs = 1;  // bit n: the shader writes output location n
  // Locations by name: fixed once linked, and asked for before every set.
  std::shared_ptr<std::deque<std::string>> names = std::make_shared<std::deque<std::string>>();
  std::unordered_map<std::string_view, GLint> locations;
  GLint imageLocation[kImageElements];
  GLint imageUnit[kImageElements];  // what each uImages element was set to
  GLint clampMaskLocation = -1;
  int clampMask = 0;  // last value uploaded
};

// Draw buffers of one framebuffer: as the runtime asked for them, and as
// last given to WebGL (without the attachments the program does not write).
struct DrawBuffers {
  std::vector<GLenum> asked;
  std::vector<GLenum> given;
};

struct ContextState {
  GLuint vertexShader = 0;
  GLuint current = 0;
  GLuint drawFramebuffer = 0;
  std::unordered_map<GLuint, DrawBuffers> drawBuffers;
  int activeUnit = 0;
  GLuint unitTexture[kUnits] = {};
  std::unordered_map<GLuint, ProgramState> programs;
  std::unordered_set<GLuint> clampedTextures;
};

// The state of the current context; a context made current for the first
// time (a new start of the demo) starts from nothing.
ContextState& state() {
  static ContextState s;
  static EMSCRIPTEN_WEBGL_CONTEXT_HANDLE known = 0;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE current = emscripten_webgl_get_current_context();
  if (current != known) {
    known = current;
    s = ContextState{};
  }
  return s;
}

ProgramState* programState(GLuint program) {
  auto found = state().programs.find(program);
  return found == state().programs.end() ? nullptr : &found->second;
}

void rememberImageUnit(GLuint program, GLint location, GLint unit) {
  ProgramState* p = programState(program);
  if (!p || location < 0) return;
  for (int i = 0; i < kImageElements; ++i)
    if (p->imageLocation[i] == location) p->imageUnit[i] = unit;
}

bool compiled(GLuint shader, const char* what) {
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  static char log[16384];
  GLsizei length = 0;
  log[0] = '\0';
  glGetShaderInfoLog(shader, sizeof log, &length, log);
  platform::log(platform::LogLevel::Error, "%s failed to compile:\n%s", what, log);
  return false;
}

// The snippet number of a source string (-1 the loading bar), or -2.
int snippetOf(const char* text) {
  for (int i = 0; i < shaders::kSnippetCount; ++i)
    if (shaders::kSnippets[i] == text) return i;
  return text == shaders::kLoadingBarSource ? -1 : -2;
}

void setDefaults(GLuint program, GLsizei count, const GLchar* const* strings) {
  for (GLsizei s = 0; s < count; ++s) {
    const int snippet = snippetOf(strings[s]);
    if (snippet == -2) continue;
    for (int d = 0; d < shaders::kUniformDefaultCount; ++d) {
      const shaders::UniformDefault& entry = shaders::kUniformDefaults[d];
      if (entry.snippet != snippet) continue;
      const GLint location = glGetUniformLocation(program, entry.name);
      if (location < 0) continue;
      switch (entry.components) {
        case 1: glUniform1fv(location, 1, entry.value); break;
        case 2: glUniform2fv(location, 1, entry.value); break;
        case 3: glUniform3fv(location, 1, entry.value); break;
        default: glUniform4fv(location, 1, entry.value); break;
      }
    }
  }
}

// The output locations a fragment shader text declares: "layout(location =
// N) out", or a plain "out" at location 0.
unsigned outputLocations(GLsizei count, const GLchar* const* strings) {
  std::string text;
  for (GLsizei i = 0; i < count; ++i) text += strings[i];
  unsigned found = 0;
  for (size_t at = text.find("location"); at != std::string::npos;
       at = text.find("location", at + 1)) {
    size_t i = at + 8;
    while (i < text.size() && (text[i] == ' ' || text[i] == '=')) ++i;
    unsigned n = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + static_cast<unsigned>(text[i++] - '0');
      digits = true;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == ')')) ++i;
    if (digits && n < 16 && text.compare(i, 4, "out ") == 0) found |= 1u << n;
  }
  return found ? found : 1u;
}

GLuint createShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings) {
  ContextState& s = state();
  if (type != GL_FRAGMENT_SHADER) {
    platform::log(platform::LogLevel::Error, "WebGL: only fragment-only programs are made here");
    return 0;
  }
  if (s.vertexShader == 0) {
    s.vertexShader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(s.vertexShader, 1, &kFullScreenVertexShader, nullptr);
    glCompileShader(s.vertexShader);
    compiled(s.vertexShader, "the full-screen vertex shader");
  }
  const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(fragment, count, strings, nullptr);
  glCompileShader(fragment);
  compiled(fragment, "a fragment shader");
  const GLuint program = glCreateProgram();
  glAttachShader(program, s.vertexShader);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDetachShader(program, fragment);
  glDeleteShader(fragment);

  ProgramState p;
  p.outputs = outputLocations(count, strings);
  char name[] = "uImages[0]";
  for (int i = 0; i < kImageElements; ++i) {
    name[8] = static_cast<char>('0' + i);
    p.imageLocation[i] = glGetUniformLocation(program, name);
    p.imageUnit[i] = 0;
  }
  p.clampMaskLocation = glGetUniformLocation(program, "uClampMask");
  s.programs[program] = p;

  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) {
    glUseProgram(program);
    setDefaults(program, count, strings);
    glUseProgram(s.current);
  }
  return program;
}

GLint getUniformLocation(GLuint program, const GLchar* name) {
  ProgramState* p = programState(program);
  if (!p) return glGetUniformLocation(program, name);
  auto found = p->locations.find(std::string_view(name));
  if (found != p->locations.end()) return found->second;
  const GLint location = glGetUniformLocation(program, name);
  p->names->emplace_back(name);
  p->locations.emplace(std::string_view(p->names->back()), location);
  return location;
}

// Setting location -1 does nothing in any GL; most of the runtime's sets are
// names a program does not declare, and each costs a call into the browser.
void uniform1f(GLint location, GLfloat x) {
  if (location >= 0) glUniform1f(location, x);
}
void uniform2f(GLint location, GLfloat x, GLfloat y) {
  if (location >= 0) glUniform2f(location, x, y);
}
void uniform4f(GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
  if (location >= 0) glUniform4f(location, x, y, z, w);
}
void uniform1fv(GLint location, GLsizei count, const GLfloat* v) {
  if (location >= 0) glUniform1fv(location, count, v);
}
void uniform2fv(GLint location, GLsizei count, const GLfloat* v) {
  if (location >= 0) glUniform2fv(location, count, v);
}
void uniform3fv(GLint location, GLsizei count, const GLfloat* v) {
  if (location >= 0) glUniform3fv(location, count, v);
}
void uniform4fv(GLint location, GLsizei count, const GLfloat* v) {
  if (location >= 0) glUniform4fv(location, count, v);
}
void uniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v) {
  if (location >= 0) glUniformMatrix4fv(location, count, transpose, v);
}

void useProgram(GLuint program) {
  state().current = program;
  glUseProgram(program);
}

void uniform1i(GLint location, GLint value) {
  if (location < 0) return;
  rememberImageUnit(state().current, location, value);
  glUniform1i(location, value);
}

void programUniform1i(GLuint program, GLint location, GLint value) {
  ContextState& s = state();
  rememberImageUnit(program, location, value);
  if (program != s.current) glUseProgram(program);
  glUniform1i(location, value);
  if (program != s.current) glUseProgram(s.current);
}

void activeTexture(GLenum unit) {
  const int index = static_cast<int>(unit) - static_cast<int>(GL_TEXTURE0);
  if (index >= 0 && index < kUnits) state().activeUnit = index;
  glActiveTexture(unit);
}

void deleteProgram(GLuint program) {
  ContextState& s = state();
  s.programs.erase(program);
  if (s.current == program) s.current = 0;
  glDeleteProgram(program);
}

void deleteTextures(GLsizei count, const GLuint* textures) {
  for (GLsizei i = 0; i < count; ++i) state().clampedTextures.erase(textures[i]);
  glDeleteTextures(count, textures);
}

void bindFramebuffer(GLenum target, GLuint framebuffer) {
  if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER)
    state().drawFramebuffer = framebuffer;
  glBindFramebuffer(target, framebuffer);
}

void drawBuffers(GLsizei count, const GLenum* buffers) {
  DrawBuffers& d = state().drawBuffers[state().drawFramebuffer];
  d.asked.assign(buffers, buffers + count);
  d.given = d.asked;
  glDrawBuffers(count, buffers);
}

void deleteFramebuffers(GLsizei count, const GLuint* framebuffers) {
  for (GLsizei i = 0; i < count; ++i) state().drawBuffers.erase(framebuffers[i]);
  glDeleteFramebuffers(count, framebuffers);
}

// WebGL refuses to draw while a draw buffer has no shader output (desktop
// OpenGL leaves such an attachment undefined): those buffers are switched
// off for the draw.
void matchDrawBuffers(const ProgramState& program) {
  ContextState& s = state();
  if (s.drawFramebuffer == 0) return;
  auto found = s.drawBuffers.find(s.drawFramebuffer);
  if (found == s.drawBuffers.end()) return;
  DrawBuffers& d = found->second;
  std::vector<GLenum> wanted = d.asked;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (i >= 16 || !(program.outputs & (1u << i))) wanted[i] = GL_NONE;
  if (wanted == d.given) return;
  d.given = wanted;
  glDrawBuffers(static_cast<GLsizei>(wanted.size()), wanted.data());
}

struct Entry {
  const char* name;
  platform::GlProc proc;
};

const Entry kEntries[] = {
    {"glCreateShaderProgramv", reinterpret_cast<platform::GlProc>(&createShaderProgramv)},
    {"glUseProgram", reinterpret_cast<platform::GlProc>(&useProgram)},
    {"glGetUniformLocation", reinterpret_cast<platform::GlProc>(&getUniformLocation)},
    {"glUniform1f", reinterpret_cast<platform::GlProc>(&uniform1f)},
    {"glUniform2f", reinterpret_cast<platform::GlProc>(&uniform2f)},
    {"glUniform4f", reinterpret_cast<platform::GlProc>(&uniform4f)},
    {"glUniform1fv", reinterpret_cast<platform::GlProc>(&uniform1fv)},
    {"glUniform2fv", reinterpret_cast<platform::GlProc>(&uniform2fv)},
    {"glUniform3fv", reinterpret_cast<platform::GlProc>(&uniform3fv)},
    {"glUniform4fv", reinterpret_cast<platform::GlProc>(&uniform4fv)},
    {"glUniformMatrix4fv", reinterpret_cast<platform::GlProc>(&uniformMatrix4fv)},
    {"glUniform1i", reinterpret_cast<platform::GlProc>(&uniform1i)},
    {"glProgramUniform1i", reinterpret_cast<platform::GlProc>(&programUniform1i)},
    {"glActiveTexture", reinterpret_cast<platform::GlProc>(&activeTexture)},
    {"glDeleteProgram", reinterpret_cast<platform::GlProc>(&deleteProgram)},
    {"glDeleteTextures", reinterpret_cast<platform::GlProc>(&deleteTextures)},
    {"glBindFramebuffer", reinterpret_cast<platform::GlProc>(&bindFramebuffer)},
    {"glDrawBuffers", reinterpret_cast<platform::GlProc>(&drawBuffers)},
    {"glDeleteFramebuffers", reinterpret_cast<platform::GlProc>(&deleteFramebuffers)},
};

}  // namespace

namespace {

platform::GlProc lookUp(const char* name) {
  for (const Entry& entry : kEntries)
    if (std::strcmp(entry.name, name) == 0) return entry.proc;
  return platform::glProcAddress(name);
}

}  // namespace

platform::GlProc webglProcAddress(const char* name) {
  // The browser's lookup compares the name with every WebGL function in
  // turn, and the runtime asks before every call: remembered by the name's
  // address (the callers pass string literals), checked by its text.
  struct Known {
    std::string name;
    platform::GlProc proc;
  };
  static std::unordered_map<const char*, Known> known;
  auto found = known.find(name);
  if (found != known.end() && found->second.name == name) return found->second.proc;
  const platform::GlProc proc = lookUp(name);
  known[name] = Known{name, proc};
  return proc;
}

}  // namespace gl

// The OpenGL 1.1 functions that the runtime calls directly and WebGL2 has in
// another form (or not at all).
extern "C" {

void glBindTexture(GLenum target, GLuint texture) {
  gl::ContextState& s = gl::state();
  if (target == GL_TEXTURE_2D) s.unitTexture[s.activeUnit] = texture;
  emscripten_glBindTexture(target, texture);
}

void glTexParameteri(GLenum target, GLenum name, GLint value) {
  gl::ContextState& s = gl::state();
  if (target == GL_TEXTURE_2D && (name == GL_TEXTURE_WRAP_S || name == GL_TEXTURE_WRAP_T)) {
    const GLuint texture = s.unitTexture[s.activeUnit];
    if (value == static_cast<GLint>(gl::kLegacyClamp) ||
        value == static_cast<GLint>(gl::kClampToBorder)) {
      s.clampedTextures.insert(texture);
      value = GL_CLAMP_TO_EDGE;
    } else {
      s.clampedTextures.erase(texture);
    }
  }
  emscripten_glTexParameteri(target, name, value);
}

// WebGL's finish() need not wait for the GPU; a read of one pixel of the
// canvas does, in every browser.
void glFinish() {
  GLint bound = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  GLubyte pixel[4];
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
}

// The runtime only ever draws (-1, -1)-(1, 1), the whole viewport.
void glRecti(GLint, GLint, GLint, GLint) {
  gl::ContextState& s = gl::state();
  if (gl::ProgramState* p = gl::programState(s.current)) {
    gl::matchDrawBuffers(*p);
    int mask = 0;
    for (int i = 0; i < gl::kImageElements; ++i) {
      if (p->imageLocation[i] < 0) continue;
      const GLint unit = p->imageUnit[i];
      if (unit >= 0 && unit < gl::kUnits && s.clampedTextures.count(s.unitTexture[unit]))
        mask |= 1 << i;
    }
    if (p->clampMaskLocation >= 0 && mask != p->clampMask) {
      glUniform1i(p->clampMaskLocation, mask);
      p->clampMask = mask;
    }
  }
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Reading a texture back has no WebGL form; only the desktop's texture cache
// asks for it, and the browser build runs without that cache.
void glGetTexImage(GLenum, GLint, GLenum, GLenum, void*) {
  platform::log(platform::LogLevel::Error, "WebGL cannot read a texture back");
}

}  // extern "C"
