/*
 * Draws a chosen texture through one fragment-only view program into a resizable RGBA8 target, or
 * uploads a CPU image into that target instead. It also reads one texel's packed normal back
 * through a 1x1 float target. create must run before draw or decodeNormal. Both of those bind the
 * program, their framebuffer and texture unit 0, then fill the viewport with one rectangle.
 */
#include "view.h"

#include <cmath>
#include <cstdio>

#include "gl.h"
#include "runtime_gl.h"

namespace studio {

extern const char* const kViewShaderSource;

namespace {

// Resolves the entry point by name through platform::glEntry at every use.
template <typename Fn>
Fn gl(const char* name) {
  return platform::glEntry<Fn>(name);
}

}  // namespace

void ColourTarget::resize(int w, int h) {
  // Texture storage is immutable, so a size change needs a new texture; the framebuffer is made
  // only once and kept.
  if (w == width && h == height && texture != 0) return;
  if (texture != 0) glDeleteTextures(1, &texture);
  if (framebuffer == 0) gl<PFNGLCREATEFRAMEBUFFERSPROC>("glCreateFramebuffers")(1, &framebuffer);
  gl<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &texture);
  gl<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(texture, 1, GL_RGBA8, w, h);
  gl<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Shrinking filters linearly, while enlarging keeps texels as hard squares.
  gl<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl<PFNGLNAMEDFRAMEBUFFERTEXTUREPROC>("glNamedFramebufferTexture")(
      framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
  width = w;
  height = h;
}

bool View::create() {
  const GLchar* source = kViewShaderSource;
  program_ =
      gl<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(GL_FRAGMENT_SHADER, 1, &source);
  render::reportLinkFailure(program_, "studio view program", 0);
  GLint linked = GL_FALSE;
  gl<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program_, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE;
}

void View::setUniforms(int mode, float scale, bool highlight, bool alphaIsBits, int x, int y) {
  const GLuint p = program_;
  auto location = [p](const char* name) {
    return gl<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(p, name);
  };
  // Unit 0 matches the glActiveTexture(GL_TEXTURE0) that both callers do before this.
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uSource"), 0);
  gl<PFNGLPROGRAMUNIFORM2IPROC>("glProgramUniform2i")(p, location("uOrigin"), x, y);
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uMode"), mode);
  gl<PFNGLPROGRAMUNIFORM1FPROC>("glProgramUniform1f")(p, location("uScale"), scale);
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uHighlight"), highlight);
  gl<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(p, location("uAlphaIsBits"), alphaIsBits);
}

void View::draw(unsigned source, int width, int height, const ViewSettings& settings,
                bool alphaIsBits) {
  target_.resize(width, height);
  gl<PFNGLUSEPROGRAMPROC>("glUseProgram")(program_);
  gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, target_.framebuffer);
  glViewport(0, 0, target_.width, target_.height);
  gl<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  // Exposure in stops becomes a linear factor: +1 stop gives 2.0, and -2 stops give 0.25.
  setUniforms(settings.mode, std::exp2(settings.exposureStops), settings.highlight, alphaIsBits, 0, 0);
  // Covers the whole viewport in normalized coordinates, so the shader runs once for each target
  // pixel.
  glRecti(-1, -1, 1, 1);
}

void View::show(const std::vector<unsigned char>& rgba, int w, int h) {
  // rgba must hold w*h*4 bytes; a new size makes a new texture before the upload.
  target_.resize(w, h);
  gl<PFNGLTEXTURESUBIMAGE2DPROC>("glTextureSubImage2D")(target_.texture, 0, 0, 0, w, h, GL_RGBA,
                                                      GL_UNSIGNED_BYTE, rgba.data());
}

void View::decodeNormal(unsigned source, int x, int y, float normal[3]) {
  // The probe target is made on first use and kept; RGBA32F keeps the decoded value unrounded.
  if (probeTexture_ == 0) {
    gl<PFNGLCREATEFRAMEBUFFERSPROC>("glCreateFramebuffers")(1, &probeFramebuffer_);
    gl<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &probeTexture_);
    gl<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(probeTexture_, 1, GL_RGBA32F, 1, 1);
    gl<PFNGLNAMEDFRAMEBUFFERTEXTUREPROC>("glNamedFramebufferTexture")(
        probeFramebuffer_, GL_COLOR_ATTACHMENT0, probeTexture_, 0);
  }
  gl<PFNGLUSEPROGRAMPROC>("glUseProgram")(program_);
  gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, probeFramebuffer_);
  glViewport(0, 0, 1, 1);
  gl<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  // uOrigin carries (x, y), the texel that the one output pixel decodes; a scale of 1 and no
  // highlight leave the value as decoded.
  setUniforms(kPackedNormal, 1.0f, false, true, x, y);
  glRecti(-1, -1, 1, 1);
  float shown[4] = {};
  gl<PFNGLGETTEXTURESUBIMAGEPROC>("glGetTextureSubImage")(probeTexture_, 0, 0, 0, 0, 1, 1, 1,
                                                          GL_RGBA, GL_FLOAT, sizeof shown, shown);
  // Maps the stored 0..1 components back to -1..1: 0.5 gives 0, and 1 gives 1.
  for (int c = 0; c < 3; ++c) normal[c] = shown[c] * 2.0f - 1.0f;
}

}  // namespace studio
