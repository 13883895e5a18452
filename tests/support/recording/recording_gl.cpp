/*
 * Stands in for OpenGL in tests that run without a GPU. Each call is appended to a call list as
 * its name, its numeric arguments as doubles and, where a string matters, its text. A little state
 * is kept so tests can ask what is bound. Entry points past OpenGL 1.1 are reached through
 * platform::glProcAddress, which looks them up by name in kEntries and counts the lookups. OpenGL
 * 1.1 functions are defined under their own names, or on Windows under recgl_ names behind __imp_
 * pointers. Tests shape the replies with declareUniforms, failLink and onDraw, read the record
 * through calls and the query functions, and start over with reset.
 */
#include "recording_gl.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform.h"

namespace recgl {
namespace {

// Shared by every function here through state(); reset replaces it whole.
struct State {
  std::vector<Call> calls;
  // A uniform's location is its index in this list, and names not in it get -1.
  std::vector<std::string> declared;
  // Programs listed here fail to link with the given log; every other program links.
  std::map<GLuint, std::string> linkFailures;
  // Values from glUniform1i and glProgramUniform1i, keyed by program and location, so uniformInt
  // can answer by name.
  std::map<std::pair<GLuint, GLint>, int> uniformInts;
  // The texture glBindTexture last bound on each of 32 units, indexed by activeUnit.
  GLuint unitTexture[32] = {};
  int activeUnit = 0;
  GLuint program = 0;
  GLuint framebuffer = 0;
  // Separate counters give separate ranges: programs from 1, textures from 1001 and framebuffers
  // from 2001. While no range runs into the next, a recorded name shows its kind.
  GLuint nextProgram = 1;
  GLuint nextTexture = 1001;
  GLuint nextFramebuffer = 2001;
  // Calls to platform::glProcAddress since the last reset or clearCalls.
  int lookups = 0;
  // Run by glRecti after the draw is recorded; null means none.
  void (*drawHook)() = nullptr;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

// The returned reference points into the vector and is valid only until the next record, which may
// reallocate it.
Call& record(const char* name, std::vector<double> args, std::string text) {
  state().calls.push_back(Call{name, std::move(args), std::move(text)});
  return state().calls.back();
}

namespace {

// Records location, count, then count×width floats. For example, glUniform3fv with count 2 records
// 2 + 6 = 8 values.
void recordArray(const char* name, GLint location, GLsizei count, int width, const GLfloat* v) {
  std::vector<double> args{static_cast<double>(location), static_cast<double>(count)};
  for (int i = 0; i < count * width; ++i) args.push_back(v[i]);
  record(name, std::move(args));
}

// ---- Entry points beyond OpenGL 1.1 -----------------------------------------

GLuint APIENTRY createShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings) {
  std::string joined;
  // A null string counts as empty, and the whole joined text goes into the call's text field.
  for (GLsizei i = 0; i < count; ++i) joined += strings[i] ? strings[i] : "";
  record("glCreateShaderProgramv", {static_cast<double>(type), static_cast<double>(count)},
         std::move(joined));
  // This never fails on its own. To make a link fail, a test calls failLink with the name this
  // will hand out, for example 1 for the first program after reset.
  return state().nextProgram++;
}

void APIENTRY getProgramiv(GLuint program, GLenum pname, GLint* value) {
  record("glGetProgramiv", {static_cast<double>(program), static_cast<double>(pname)});
  const auto failure = state().linkFailures.find(program);
  // GL_INFO_LOG_LENGTH counts the terminating NUL, so a 3-character log reports 4. Any other pname
  // leaves *value unchanged.
  if (pname == GL_LINK_STATUS) {
    *value = failure == state().linkFailures.end() ? GL_TRUE : GL_FALSE;
  } else if (pname == GL_INFO_LOG_LENGTH) {
    *value = failure == state().linkFailures.end()
                 ? 0
                 : static_cast<GLint>(failure->second.size() + 1);
  }
}

void APIENTRY getProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
  record("glGetProgramInfoLog", {static_cast<double>(program), static_cast<double>(size)});
  const auto failure = state().linkFailures.find(program);
  const std::string text = failure == state().linkFailures.end() ? "" : failure->second;
  GLsizei n = 0;
  // Copies at most size − 1 characters and always terminates. Log "bad" with size 4 gives n = 3,
  // and with size 2 gives "b" and n = 1. Size 0 writes nothing and sets length to 0.
  if (size > 0) {
    n = static_cast<GLsizei>(std::min<size_t>(text.size(), static_cast<size_t>(size - 1)));
    std::memcpy(log, text.data(), static_cast<size_t>(n));
    log[n] = '\0';
  }
  if (length) *length = n;
}

void APIENTRY genFramebuffers(GLsizei n, GLuint* names) {
  record("glGenFramebuffers", {static_cast<double>(n)});
  // Names count up from 2001 and are never reused, even after glDeleteFramebuffers.
  for (GLsizei i = 0; i < n; ++i) names[i] = state().nextFramebuffer++;
}

// The count, then the names.
std::vector<double> countAndNames(GLsizei n, const GLuint* names) {
  std::vector<double> args{static_cast<double>(n)};
  for (GLsizei i = 0; i < n; ++i) args.push_back(names[i]);
  return args;
}

void APIENTRY deleteFramebuffers(GLsizei n, const GLuint* names) {
  // Deletes are only recorded; no name goes back to a counter.
  record("glDeleteFramebuffers", countAndNames(n, names));
}

void APIENTRY deleteTextures(GLsizei n, const GLuint* names) {
  record("glDeleteTextures", countAndNames(n, names));
}

void APIENTRY bindFramebuffer(GLenum target, GLuint framebuffer) {
  record("glBindFramebuffer", {static_cast<double>(target), static_cast<double>(framebuffer)});
  // Only the name is kept, for boundFramebuffer; the target is ignored.
  state().framebuffer = framebuffer;
}

void APIENTRY framebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget,
                                   GLuint texture, GLint level) {
  record("glFramebufferTexture2D",
         {static_cast<double>(target), static_cast<double>(attachment),
          static_cast<double>(textarget), static_cast<double>(texture),
          static_cast<double>(level)});
}

void APIENTRY useProgram(GLuint program) {
  record("glUseProgram", {static_cast<double>(program)});
  // uniform1i stores its values under this program.
  state().program = program;
}

void APIENTRY drawBuffers(GLsizei n, const GLenum* buffers) {
  std::vector<double> args{static_cast<double>(n)};
  for (GLsizei i = 0; i < n; ++i) args.push_back(buffers[i]);
  record("glDrawBuffers", std::move(args));
}

GLint APIENTRY getUniformLocation(GLuint program, const GLchar* name) {
  // The name goes into the text field. The program argument is never checked; only an undeclared
  // name gives -1.
  record("glGetUniformLocation", {static_cast<double>(program)}, name);
  const auto& declared = state().declared;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i] == name) return static_cast<GLint>(i);
  }
  return -1;
}

void APIENTRY uniform1f(GLint location, GLfloat x) {
  record("glUniform1f", {static_cast<double>(location), x});
}

void APIENTRY uniform2f(GLint location, GLfloat x, GLfloat y) {
  record("glUniform2f", {static_cast<double>(location), x, y});
}

void APIENTRY uniform4f(GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
  record("glUniform4f", {static_cast<double>(location), x, y, z, w});
}

void APIENTRY uniform1i(GLint location, GLint x) {
  record("glUniform1i", {static_cast<double>(location), static_cast<double>(x)});
  // A location of -1 is recorded but not stored, just as GL ignores it.
  if (location >= 0) state().uniformInts[{state().program, location}] = x;
}

void APIENTRY programUniform1i(GLuint program, GLint location, GLint x) {
  record("glProgramUniform1i",
         {static_cast<double>(program), static_cast<double>(location), static_cast<double>(x)});
  // Keyed by the explicit program, whether or not it is current.
  if (location >= 0) state().uniformInts[{program, location}] = x;
}

void APIENTRY uniform1fv(GLint location, GLsizei count, const GLfloat* v) {
  recordArray("glUniform1fv", location, count, 1, v);
}
void APIENTRY uniform2fv(GLint location, GLsizei count, const GLfloat* v) {
  recordArray("glUniform2fv", location, count, 2, v);
}
void APIENTRY uniform3fv(GLint location, GLsizei count, const GLfloat* v) {
  recordArray("glUniform3fv", location, count, 3, v);
}
void APIENTRY uniform4fv(GLint location, GLsizei count, const GLfloat* v) {
  recordArray("glUniform4fv", location, count, 4, v);
}

void APIENTRY uniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose,
                               const GLfloat* v) {
  std::vector<double> args{static_cast<double>(location), static_cast<double>(count),
                           static_cast<double>(transpose)};
  // Records location, count, transpose as 0 or 1, then 16 floats per matrix.
  for (int i = 0; i < count * 16; ++i) args.push_back(v[i]);
  record("glUniformMatrix4fv", std::move(args));
}

void APIENTRY activeTexture(GLenum unit) {
  record("glActiveTexture", {static_cast<double>(unit)});
  // The unit is stored as an offset from GL_TEXTURE0, so GL_TEXTURE0 + 3 gives 3, which
  // glBindTexture then uses to index unitTexture.
  state().activeUnit = static_cast<int>(unit - GL_TEXTURE0);
}

void APIENTRY clearBufferfv(GLenum buffer, GLint drawbuffer, const GLfloat* v) {
  // Always reads four values from v, whatever buffer is named.
  record("glClearBufferfv",
         {static_cast<double>(buffer), static_cast<double>(drawbuffer), v[0], v[1], v[2], v[3]});
}

// Fills the texels with zeros: nothing is drawn here.
void APIENTRY getTextureImage(GLuint texture, GLint level, GLenum format, GLenum type,
                              GLsizei bufSize, void* pixels) {
  record("glGetTextureImage", {static_cast<double>(texture), static_cast<double>(level),
                               static_cast<double>(format), static_cast<double>(type),
                               static_cast<double>(bufSize)});
  // Exactly bufSize bytes are cleared, so the caller's stated size decides how much is zeroed.
  std::memset(pixels, 0, static_cast<size_t>(bufSize));
}

void APIENTRY copyImageSubData(GLuint source, GLenum sourceTarget, GLint sourceLevel, GLint,
                               GLint, GLint, GLuint destination, GLenum destinationTarget,
                               GLint destinationLevel, GLint, GLint, GLint, GLsizei width,
                               GLsizei height, GLsizei depth) {
  // The six offset arguments are unnamed and not recorded.
  record("glCopyImageSubData",
         {static_cast<double>(source), static_cast<double>(sourceTarget),
          static_cast<double>(sourceLevel), static_cast<double>(destination),
          static_cast<double>(destinationTarget), static_cast<double>(destinationLevel),
          static_cast<double>(width), static_cast<double>(height), static_cast<double>(depth)});
}

using Proc = platform::GlProc;

struct Entry {
  const char* name;
  Proc proc;
};

// Casts any function pointer to the generic GlProc. A caller must cast it back to its exact type
// before calling, because calling through another function type is undefined behaviour in C++.
template <typename Fn>
Proc asProc(Fn fn) {
  return reinterpret_cast<Proc>(fn);
}

const Entry kEntries[] = {
    {"glCreateShaderProgramv", asProc(createShaderProgramv)},
    {"glGetProgramiv", asProc(getProgramiv)},
    {"glGetProgramInfoLog", asProc(getProgramInfoLog)},
    {"glGenFramebuffers", asProc(genFramebuffers)},
    {"glDeleteFramebuffers", asProc(deleteFramebuffers)},
    {"glDeleteTextures", asProc(deleteTextures)},
    {"glBindFramebuffer", asProc(bindFramebuffer)},
    {"glFramebufferTexture2D", asProc(framebufferTexture2D)},
    {"glUseProgram", asProc(useProgram)},
    {"glDrawBuffers", asProc(drawBuffers)},
    {"glGetUniformLocation", asProc(getUniformLocation)},
    {"glUniform1f", asProc(uniform1f)},
    {"glUniform2f", asProc(uniform2f)},
    {"glUniform4f", asProc(uniform4f)},
    {"glUniform1i", asProc(uniform1i)},
    {"glProgramUniform1i", asProc(programUniform1i)},
    {"glUniform1fv", asProc(uniform1fv)},
    {"glUniform2fv", asProc(uniform2fv)},
    {"glUniform3fv", asProc(uniform3fv)},
    {"glUniform4fv", asProc(uniform4fv)},
    {"glUniformMatrix4fv", asProc(uniformMatrix4fv)},
    {"glActiveTexture", asProc(activeTexture)},
    {"glClearBufferfv", asProc(clearBufferfv)},
    {"glGetTextureImage", asProc(getTextureImage)},
    {"glCopyImageSubData", asProc(copyImageSubData)},
};

}  // namespace

// A fresh State: empty call list, no declared uniforms, failures or hook, and the counters back at
// 1, 1001 and 2001.
void reset() { state() = State{}; }

// Replaces the earlier list, and positions in the new list become locations.
void declareUniforms(const std::vector<std::string>& names) { state().declared = names; }

void failLink(GLuint program, const std::string& log) { state().linkFailures[program] = log; }

const std::vector<Call>& calls() { return state().calls; }

// Bindings, counters, declarations and failures are kept; only the call list and the lookup count
// start over.
void clearCalls() {
  state().calls.clear();
  state().lookups = 0;
}

int lookupCount() { return state().lookups; }

int activeUnit() { return state().activeUnit; }

// 0 for a unit nothing was bound to.
GLuint boundTexture(int unit) { return state().unitTexture[unit]; }

GLuint currentProgram() { return state().program; }

GLuint boundFramebuffer() { return state().framebuffer; }

// The first declared match wins. It returns 0 both for an undeclared name and for a declared one
// never set, so 0 cannot tell those cases apart.
int uniformInt(GLuint program, const std::string& name) {
  const auto& declared = state().declared;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i] != name) continue;
    const auto value = state().uniformInts.find({program, static_cast<GLint>(i)});
    return value == state().uniformInts.end() ? 0 : value->second;
  }
  return 0;
}

// Passing nullptr removes the hook.
void onDraw(void (*hook)()) { state().drawHook = hook; }

}  // namespace recgl

// ---- OpenGL 1.1, called directly ---------------------------------------------

// On Linux these definitions take the place of libOpenGL's. A Windows program
// calls OpenGL 1.1 through the import table of opengl32.dll, that is through
// pointers named __imp_<function>: there the stand-ins get other names and
// such pointers lead to them.
#ifdef _WIN32
#define GL11_STANDIN(name) recgl_##name
#define GL11_IMPORT(name) \
  extern "C" {            \
  decltype(&recgl_##name) __imp_##name = &recgl_##name;  \
  }
#else
#define GL11_STANDIN(name) name
#define GL11_IMPORT(name)
#endif

using recgl::record;

void GL11_STANDIN(glViewport)(GLint x, GLint y, GLsizei width, GLsizei height) {
  record("glViewport", {static_cast<double>(x), static_cast<double>(y),
                        static_cast<double>(width), static_cast<double>(height)});
}
GL11_IMPORT(glViewport)

void GL11_STANDIN(glBindTexture)(GLenum target, GLuint texture) {
  record("glBindTexture", {static_cast<double>(target), static_cast<double>(texture)});
  // Binds on whichever unit activeTexture last chose, which is unit 0 until then.
  recgl::state().unitTexture[recgl::state().activeUnit] = texture;
}
GL11_IMPORT(glBindTexture)

void GL11_STANDIN(glGenTextures)(GLsizei n, GLuint* textures) {
  record("glGenTextures", {static_cast<double>(n)});
  // Texture names count up from 1001 and are never reused.
  for (GLsizei i = 0; i < n; ++i) textures[i] = recgl::state().nextTexture++;
}
GL11_IMPORT(glGenTextures)

void GL11_STANDIN(glTexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                GLsizei height, GLint border, GLenum format, GLenum type,
                                const GLvoid* pixels) {
  // Records only whether pixels was given, as 1 or 0, not the data.
  record("glTexImage2D",
         {static_cast<double>(target), static_cast<double>(level),
          static_cast<double>(internalFormat), static_cast<double>(width),
          static_cast<double>(height), static_cast<double>(border), static_cast<double>(format),
          static_cast<double>(type), pixels ? 1.0 : 0.0});
}
GL11_IMPORT(glTexImage2D)

void GL11_STANDIN(glTexParameteri)(GLenum target, GLenum pname, GLint param) {
  record("glTexParameteri",
         {static_cast<double>(target), static_cast<double>(pname), static_cast<double>(param)});
}
GL11_IMPORT(glTexParameteri)

void GL11_STANDIN(glRecti)(GLint x1, GLint y1, GLint x2, GLint y2) {
  record("glRecti", {static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                     static_cast<double>(y2)});
  // The hook runs after the draw is recorded, so it sees the program, textures and framebuffer
  // bound at the draw.
  if (recgl::state().drawHook) recgl::state().drawHook();
}
GL11_IMPORT(glRecti)

void GL11_STANDIN(glClearColor)(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  record("glClearColor", {r, g, b, a});
}
GL11_IMPORT(glClearColor)

void GL11_STANDIN(glClear)(GLbitfield mask) { record("glClear", {static_cast<double>(mask)}); }
GL11_IMPORT(glClear)

void GL11_STANDIN(glFinish)() { record("glFinish", {}); }
GL11_IMPORT(glFinish)

void GL11_STANDIN(glPixelStorei)(GLenum pname, GLint param) {
  record("glPixelStorei", {static_cast<double>(pname), static_cast<double>(param)});
}
GL11_IMPORT(glPixelStorei)

// Reads zeros: nothing is drawn here.
void GL11_STANDIN(glReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                GLenum type, GLvoid* pixels) {
  record("glReadPixels",
         {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
          static_cast<double>(height), static_cast<double>(format), static_cast<double>(type)});
  // The size per pixel assumes four channels: 16 bytes for GL_FLOAT and 4 otherwise, whatever
  // format says. A 2×2 float read clears 64 bytes.
  const size_t bytes = type == GL_FLOAT ? 16 : 4;
  std::memset(pixels, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * bytes);
}
GL11_IMPORT(glReadPixels)

GLenum GL11_STANDIN(glGetError)() { return GL_NO_ERROR; }
// The glGetError above always reports GL_NO_ERROR and is not recorded as a call.
GL11_IMPORT(glGetError)

// What the load-time texture cache reads and writes. The stand-in names no
// driver, as without a context, so the cache never reads or writes a file.
const GLubyte* GL11_STANDIN(glGetString)(GLenum name) {
  record("glGetString", {static_cast<double>(name)});
  return nullptr;
}
GL11_IMPORT(glGetString)

void GL11_STANDIN(glGetTexImage)(GLenum target, GLint level, GLenum format, GLenum type,
                                 GLvoid*) {
  // Records only; the caller's buffer is left as it was.
  record("glGetTexImage", {static_cast<double>(target), static_cast<double>(level),
                           static_cast<double>(format), static_cast<double>(type)});
}
GL11_IMPORT(glGetTexImage)

void GL11_STANDIN(glTexSubImage2D)(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                                   GLsizei height, GLenum format, GLenum type, const GLvoid*) {
  // Records the region and format without the pixels.
  record("glTexSubImage2D",
         {static_cast<double>(target), static_cast<double>(level), static_cast<double>(x),
          static_cast<double>(y), static_cast<double>(width), static_cast<double>(height),
          static_cast<double>(format), static_cast<double>(type)});
}
GL11_IMPORT(glTexSubImage2D)

namespace platform {

GlProc glProcAddress(const char* name) {
  // Every lookup counts, found or not.
  ++recgl::state().lookups;
  for (const auto& entry : recgl::kEntries) {
    if (std::strcmp(entry.name, name) == 0) return entry.proc;
  }
  // Calling through the null pointer ends the test; say which one was missing.
  std::fprintf(stderr, "recording GL: no stand-in for %s\n", name);
  // The miss is also recorded, with the name as text, so a test can find it in calls().
  recgl::record("missing entry point", {}, name);
  return nullptr;
}

}  // namespace platform
