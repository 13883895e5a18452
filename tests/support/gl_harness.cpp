/*
 * Drives a real OpenGL context to run one fragment program per call and read its colour targets
 * back as floats, and assembles shader text from the shipped snippet tables. run first brings up
 * the context once through ensureContext. It then gets a program from buildProgram, which compiles
 * each distinct joined source text once and keeps it in the process-wide HarnessState; failed
 * links are not kept. Each run makes its own framebuffer, target textures and input textures and
 * deletes them before it returns, so only the programs outlive a call. The snippet helpers read
 * the content tables only and need no context.
 */
#include "gl_harness.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "content_tables.h"
#include "embedded_shaders.h"
#include "gl.h"
#include "gpu_resources.h"
#include "platform.h"

namespace gltest {
namespace {

using platform::glEntry;

// Process-wide: tried keeps ensureContext to a single attempt, and ready and error hold that
// attempt's outcome for every later call.
struct HarnessState {
  bool tried = false;
  bool ready = false;
  std::string error;
  // Programs stay here, never deleted, until the process ends.
  std::map<std::string, GLuint> programs;  // by joined source text
};

// A function-local static built on first use, so the state exists before any test reaches it.
HarnessState& state() {
  static HarnessState s;
  return s;
}

GLuint buildProgram(const std::vector<std::string>& sources, RunResult& result) {
  // Plain concatenation, so {"ab", "c"} and {"a", "bc"} share one entry, which fits because
  // glCreateShaderProgramv joins its strings the same way. A hit reports linked without any GL
  // call.
  std::string key;
  for (const std::string& s : sources) key += s;
  auto found = state().programs.find(key);
  if (found != state().programs.end()) {
    result.linked = true;
    return found->second;
  }
  std::vector<const char*> pointers;
  for (const std::string& s : sources) pointers.push_back(s.c_str());
  // One call compiles and links a separable program from all the strings as one fragment shader,
  // so a compile error shows up here as a failed link.
  GLuint program = glEntry<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(
      GL_FRAGMENT_SHADER, static_cast<GLsizei>(pointers.size()), pointers.data());
  GLint linked = GL_FALSE;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint length = 0;
    glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so data() has room even when no log length is reported. c_str() in the
    // assignment below stops at the first NUL and drops the terminator GL wrote.
    std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
    glEntry<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog")(program, length, nullptr, log.data());
    result.log = log.c_str();
    // A failed program is deleted and not cached, so the same broken text is compiled again on
    // every run. The 0 return stops run before it makes any framebuffer.
    glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(program);
    return 0;
  }
  result.linked = true;
  state().programs.emplace(key, program);
  return program;
}

// Storage is RGBA32F whatever the data, and null data leaves the texels undefined. The texture
// stays bound to the active unit, which run relies on to place inputs. No mipmaps are made, so
// filter must be GL_NEAREST or GL_LINEAR for the texture to be complete.
GLuint makeTexture(int width, int height, const float* data, GLint filter, GLint wrap) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, data);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  return texture;
}

// glProgramUniform writes to the named program without making it current, which is why run can set
// uniforms before glUseProgram.
void setUniform(GLuint program, const Uniform& u) {
  GLint location = glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, u.name.c_str());
  // A name the linker dropped or never saw gives -1 and is skipped without a message.
  if (location < 0) return;
  const float* v = u.values.data();
  // An int uniform uses only values[0], converted to GLint, so values must hold at least one
  // entry.
  if (u.isInt) {
    glEntry<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(program, location,
                                                             static_cast<GLint>(v[0]));
    return;
  }
  switch (u.values.size()) {
    case 1: glEntry<PFNGLPROGRAMUNIFORM1FVPROC>("glProgramUniform1fv")(program, location, 1, v); break;
    case 2: glEntry<PFNGLPROGRAMUNIFORM2FVPROC>("glProgramUniform2fv")(program, location, 1, v); break;
    case 3: glEntry<PFNGLPROGRAMUNIFORM3FVPROC>("glProgramUniform3fv")(program, location, 1, v); break;
    case 4: glEntry<PFNGLPROGRAMUNIFORM4FVPROC>("glProgramUniform4fv")(program, location, 1, v); break;
    // Sixteen floats go in as one mat4 with transpose false, that is, column after column.
    case 16:
      glEntry<PFNGLPROGRAMUNIFORMMATRIX4FVPROC>("glProgramUniformMatrix4fv")(program, location, 1,
                                                                            GL_FALSE, v);
      break;
    // Any other count sets nothing. The run still goes ahead, and only this line on stderr shows
    // it.
    default: std::fprintf(stderr, "gltest: uniform %s has %zu values\n", u.name.c_str(), u.values.size());
  }
}

}  // namespace

bool ensureContext(std::string* error) {
  HarnessState& s = state();
  // Only the first call tries. A later call returns the same outcome and, on failure, the same
  // message without retrying.
  if (!s.tried) {
    s.tried = true;
    const char* message = nullptr;
    if (!platform::createWindow("gltest", 64, 64, false, &message) ||
        !platform::createGlContext(&message)) {
      s.error = message ? message : "no OpenGL context";
    } else {
      s.ready = true;
    }
  }
  if (!s.ready && error) *error = s.error;
  return s.ready;
}

RunResult run(const RunSpec& spec) {
  RunResult result;
  // Without a context, linked stays false and log holds the reason.
  if (!ensureContext(&result.log)) return result;
  GLuint program = buildProgram(spec.sources, result);
  if (!program) return result;

  GLuint framebuffer = 0;
  glEntry<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
  std::vector<GLuint> targets;
  std::vector<GLenum> drawBuffers;
  // Each output is a width×height RGBA32F texture on attachment k, read back later in this same
  // order.
  for (int k = 0; k < spec.outputs; ++k) {
    GLuint texture = makeTexture(spec.width, spec.height, nullptr, GL_NEAREST,
                                gpu::kTargetWrapMode);
    glEntry<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, GL_TEXTURE_2D, texture, 0);
    targets.push_back(texture);
    drawBuffers.push_back(GL_COLOR_ATTACHMENT0 + k);
  }
  glEntry<PFNGLDRAWBUFFERSPROC>("glDrawBuffers")(spec.outputs, drawBuffers.data());
  glViewport(0, 0, spec.width, spec.height);
  // Cleared to zero, so any pixel the program does not write reads back as 0 rather than undefined
  // texels.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);

  std::vector<GLuint> inputs;
  for (size_t i = 0; i < spec.inputs.size(); ++i) {
    const InputTexture& in = spec.inputs[i];
    // Unit i is made active before makeTexture, so its bind lands on unit i, matching uImages[i] =
    // i set just after.
    glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + static_cast<GLenum>(i));
    inputs.push_back(makeTexture(in.image.width, in.image.height, in.image.rgba.data(),
                                 in.nearest ? GL_NEAREST : GL_LINEAR,
                                 in.wrap         ? static_cast<GLint>(in.wrap)
                                 : in.repeat     ? GL_REPEAT
                                                 : static_cast<GLint>(gpu::kTargetWrapMode)));
    Uniform sampler{"uImages[" + std::to_string(i) + "]", {static_cast<float>(i)}, true};
    setUniform(program, sampler);
  }
  // Back to unit 0, so the readback binds below land there rather than on the last input's unit.
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  for (const Uniform& u : spec.uniforms) setUniform(program, u);

  glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
  // With the compatibility context's default identity matrices, this rectangle spans clip space
  // −1..1 and covers the whole viewport.
  glRecti(-1, -1, 1, 1);

  for (GLuint texture : targets) {
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    // Four floats per pixel, so a 3×2 target needs 24.
    image.rgba.resize(static_cast<size_t>(spec.width) * spec.height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, image.rgba.data());
    result.outputs.push_back(std::move(image));
  }
  // Taken after the readback. GL keeps its error flag until it is read, so this can report an
  // error from anywhere in the run or from before it.
  result.glError = glGetError();

  // The program is not deleted here; it stays cached for later runs.
  glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(0);
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  glEntry<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &framebuffer);
  glDeleteTextures(static_cast<GLsizei>(targets.size()), targets.data());
  glDeleteTextures(static_cast<GLsizei>(inputs.size()), inputs.data());
  return result;
}

// n is not range-checked.
std::string snippet(int n) { return shaders::kSnippets[n]; }

std::string snippets(std::initializer_list<int> numbers) {
  std::string text;
  for (int n : numbers) text += shaders::kSnippets[n];
  return text;
}

std::vector<int> programSnippets(int program) {
  const content::ContentTables& tables = content::shippedContent();
  if (program < 0 || program >= content::kProgramCount) {
    throw std::invalid_argument("no program " + std::to_string(program));
  }
  // The program's snippets are the slice [sourceOffset, sourceOffset + sourceCount) of
  // programSourceList. For example, offset 5 and count 3 give entries 5, 6 and 7.
  const content::ProgramDesc& desc = tables.programs[program];
  return std::vector<int>(tables.programSourceList + desc.sourceOffset,
                          tables.programSourceList + desc.sourceOffset + desc.sourceCount);
}

std::string programSource(int program) {
  std::string text;
  // Texts come from content::shippedContent().sourceTable, not from the shaders::kSnippets table
  // that snippet() reads.
  for (int n : programSnippets(program)) text += content::shippedContent().sourceTable[n];
  return text;
}

std::string programLibrary(int program, const std::map<int, std::string>& standIns) {
  std::vector<int> numbers = programSnippets(program);
  // The last snippet is taken as main and dropped.
  numbers.pop_back();
  for (const auto& standIn : standIns) {
    bool found = false;
    for (int n : numbers) found = found || n == standIn.first;
    if (!found) {
      throw std::invalid_argument("program " + std::to_string(program) + " has no snippet " +
                                  std::to_string(standIn.first) + " before its main");
    }
  }
  std::string text;
  for (int n : numbers) {
    auto standIn = standIns.find(n);
    text += standIn != standIns.end() ? standIn->second : content::shippedContent().sourceTable[n];
  }
  return text;
}

}  // namespace gltest
