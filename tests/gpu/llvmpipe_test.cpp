// The GPU objects and whole frames on Mesa's software renderer (headless).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "embedded_shaders.h"
#include "frame_renderer.h"
#include "runtime.h"
#include "runtime_gl.h"
#include "gl_harness.h"
#include "gpu_resources.h"

namespace {

using platform::glEntry;

// Small, so a frame stays cheap; 72 / 64 still leaves the last level a row.
constexpr int kWidth = 128;
constexpr int kHeight = 72;

std::string linkLog(GLuint program) {
  GLint linked = GL_FALSE;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return {};
  GLint length = 0;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(length > 1 ? length : 1), '\0');
  glEntry<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog")(program, length, nullptr, log.data());
  return "failed to link: " + std::string(log.c_str());
}

void drainErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

std::vector<float> readTexture(int number, int width, int height) {
  std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + 15);
  glBindTexture(GL_TEXTURE_2D, gpu::resources().textures[number]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  return pixels;
}

std::vector<float> readWindow() {
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
  return pixels;
}

class OnLlvmpipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ready_ = gltest::ensureContext(&error);
    if (!ready_) {
      contextError_ = error;
      return;
    }
    render::loadDemo(kWidth, kHeight);
    glFinish();
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << contextError_;
  }
  static bool ready_;
  static std::string contextError_;
};
bool OnLlvmpipe::ready_ = false;
std::string OnLlvmpipe::contextError_;

TEST_F(OnLlvmpipe, EveryProgramAndTheLoadingBarLink) {
  for (int p = 0; p < content::kProgramCount; ++p) {
    const std::string log = linkLog(gpu::resources().programs[p]);
    EXPECT_TRUE(log.empty()) << "program " << p << " " << log;
  }
  const char* source = shaders::kLoadingBarSource;
  const GLuint loadingBar = glEntry<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(
      GL_FRAGMENT_SHADER, 1, &source);
  const std::string log = linkLog(loadingBar);
  EXPECT_TRUE(log.empty()) << "loading bar " << log;
}

TEST_F(OnLlvmpipe, TexturesHaveTheirTargetSizesFormatAndWrap) {
  struct Expected {
    int width, height;
    GLint wrap;
  };
  // Texture by texture: targets 1 and 2 static, target 3 three attachments.
  constexpr GLint B = GL_CLAMP_TO_BORDER;
  const Expected expected[content::kTextureCount] = {
      {128, 72, GL_REPEAT}, {1024, 1024, GL_REPEAT}, {128, 72, B}, {128, 72, B}, {128, 72, B},
      {128, 72, B},         {128, 72, B},            {64, 36, B},  {64, 36, B},  {32, 18, B},
      {32, 18, B},          {16, 9, B},              {16, 9, B},   {8, 4, B},    {8, 4, B},
      {4, 2, B},            {4, 2, B},               {2, 1, B},    {2, 1, B}};
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + 15);
  for (int t = 0; t < content::kTextureCount; ++t) {
    glBindTexture(GL_TEXTURE_2D, gpu::resources().textures[t]);
    GLint width = 0, height = 0, format = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(width, expected[t].width) << "texture " << t;
    EXPECT_EQ(height, expected[t].height) << "texture " << t;
    EXPECT_EQ(format, GL_RGBA32F) << "texture " << t;
    EXPECT_EQ(minFilter, GL_LINEAR) << "texture " << t;
    EXPECT_EQ(magFilter, GL_LINEAR) << "texture " << t;
    EXPECT_EQ(wrapS, expected[t].wrap) << "texture " << t;
    EXPECT_EQ(wrapT, expected[t].wrap) << "texture " << t;
    // Taps past the edge must blend in black, transparent texels.
    GLfloat border[4] = {1, 1, 1, 1};
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    for (float c : border) EXPECT_EQ(c, 0.0f) << "texture " << t;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
}

TEST_F(OnLlvmpipe, FramesRaiseNoErrorAndRepeatBitForBit) {
  drainErrors();
  ASSERT_GE(render::drawFrame(render::FrameRequest::at(30.0f)).shot, 0);
  glFinish();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::vector<float> graded = readTexture(2, kWidth, kHeight);
  const std::vector<float> window = readWindow();
  // The grading pass ran: it writes alpha 1 over the whole image.
  for (size_t i = 3; i < graded.size(); i += 4) ASSERT_EQ(graded[i], 1.0f) << i / 4;

  // Another time in between, then the same time again.
  ASSERT_GE(render::drawFrame(render::FrameRequest::at(80.0f)).shot, 0);
  ASSERT_GE(render::drawFrame(render::FrameRequest::at(30.0f)).shot, 0);
  glFinish();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(readTexture(2, kWidth, kHeight) == graded);
  EXPECT_TRUE(readWindow() == window);
}

TEST_F(OnLlvmpipe, TheGradingPassLeavesTheGBuffersOtherAttachmentsAlone) {
  // The grading pass draws into the G-buffer's target but writes only its
  // first output: the position and material attachments keep the scene's
  // values to the end of the frame instead of receiving undefined ones.
  // Compared bit for bit: the packed normals include NaN patterns.
  const auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  const float t = 52.0f;
  render::FrameRequest upToTheScene = render::FrameRequest::at(t);
  upToTheScene.lastPass = content::pass::GBuffer;
  ASSERT_EQ(render::drawFrame(upToTheScene).lastPassDrawn, content::pass::GBuffer);
  glFinish();
  const std::vector<float> position = readTexture(content::texture::GBufferPosition, kWidth, kHeight);
  const std::vector<float> material = readTexture(content::texture::GBufferMaterial, kWidth, kHeight);
  ASSERT_GE(render::drawFrame(render::FrameRequest::at(t)).shot, 0);
  glFinish();
  EXPECT_TRUE(sameBits(readTexture(content::texture::GBufferPosition, kWidth, kHeight), position));
  EXPECT_TRUE(sameBits(readTexture(content::texture::GBufferMaterial, kWidth, kHeight), material));
}

TEST_F(OnLlvmpipe, TheGeneratorsFilledTheStaticTargetsAtLoad) {
  // Texture 0 is the client size, texture 1 fixed; both drawn once, with
  // defined values that vary over the image.
  const int sizes[2][2] = {{kWidth, kHeight}, {1024, 1024}};
  for (const int t : {0, 1}) {
    const std::vector<float> pixels = readTexture(t, sizes[t][0], sizes[t][1]);
    int nans = 0;
    float low = pixels[0], high = pixels[0];
    for (const float v : pixels) {
      nans += v != v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    EXPECT_EQ(nans, 0) << "texture " << t;
    EXPECT_LT(low, high) << "texture " << t << " holds one value only";
  }
}

// What a frame leaves in every target (each attachment, bit for bit) and in
// the corner of the window the harness has (64 x 64).
struct Drawn {
  std::vector<std::vector<float>> targets;
  std::vector<uint8_t> window;
};

Drawn frameAt(float t, int width, int height) {
  const content::ContentTables& c = content::shippedContent();
  Drawn drawn;
  EXPECT_GE(render::drawFrame({.seconds = t, .beats = t, .clientWidth = width, .clientHeight = height})
                .shot,
            0);
  for (int n = 1; n <= c.targetCount; ++n)
    for (int a = 0; a < c.targets[n - 1].attachmentCount; ++a) {
      std::vector<float> texels;
      render::readBack(c, n, a, width, height, texels);
      drawn.targets.push_back(texels);
    }
  render::readFramebuffer(0, 64, 64, drawn.window);
  return drawn;
}

// A frame at another client size than the loaded one equals the frame of a
// load at that size, load-time textures and pyramid included, and stays
// equal while the two sizes alternate. Compared as bytes: NaN patterns too.
TEST_F(OnLlvmpipe, FramesAtAnotherClientSizeEqualThoseOfALoadAtThatSize) {
  constexpr int kOtherWidth = 112, kOtherHeight = 64;  // every pyramid level a pixel at least
  const auto same = [](const Drawn& a, const Drawn& b) {
    if (a.targets.size() != b.targets.size() || a.window != b.window) return false;
    for (size_t i = 0; i < a.targets.size(); ++i)
      if (a.targets[i].size() != b.targets[i].size() ||
          std::memcmp(a.targets[i].data(), b.targets[i].data(), a.targets[i].size() * 4) != 0)
        return false;
    return true;
  };
  ASSERT_TRUE(render::loadDemo(kOtherWidth, kOtherHeight, {.useTextureCache = false}));
  const Drawn loadedThere = frameAt(52.0f, kOtherWidth, kOtherHeight);
  ASSERT_TRUE(render::loadDemo(kWidth, kHeight));  // as the suite loaded it
  drainErrors();
  const Drawn here = frameAt(52.0f, kWidth, kHeight);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(same(frameAt(52.0f, kOtherWidth, kOtherHeight), loadedThere));
    EXPECT_TRUE(same(frameAt(52.0f, kWidth, kHeight), here));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Every sampler element a drawn pass's program really reads (as the compiler
// sees it, dead code gone) is one of the pass's inputs; only the programs
// that sample the noise may read further elements, which load points at it.
TEST_F(OnLlvmpipe, EverySamplerAPassReadsIsOneOfItsInputsOrTheNoise) {
  const content::ContentTables& c = content::shippedContent();
  const auto samplesNoise = [](int program) {
    return std::find(std::begin(content::kNoiseSamplerPrograms), std::end(content::kNoiseSamplerPrograms),
                     program) != std::end(content::kNoiseSamplerPrograms);
  };
  for (int s = 0; s < c.shotCount; ++s) {
    const int32_t* list = c.passList + c.shots[s].passListOffset;
    for (int i = 1; i <= list[0]; ++i) {
      const content::PassDesc& pass = c.passes[list[i]];
      if (pass.target >= 1 && c.targets[pass.target - 1].isStatic != 0) continue;
      const GLuint program = gpu::resources().programs[pass.program];
      GLint uniforms = 0;
      glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_ACTIVE_UNIFORMS, &uniforms);
      for (GLint u = 0; u < uniforms; ++u) {
        char name[128];
        GLint size = 0;
        GLenum type = 0;
        glEntry<PFNGLGETACTIVEUNIFORMPROC>("glGetActiveUniform")(program, static_cast<GLuint>(u), sizeof name,
                                                                 nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D) continue;
        SCOPED_TRACE("shot " + std::to_string(s) + " pass " + std::to_string(list[i]) + " " + name);
        ASSERT_EQ(std::strncmp(name, "uImages", 7), 0) << "a sampler the frame never sets";
        // An array reports the length up to its last element in use.
        const int inputs = c.passInputs[list[i]].count;
        if (size > inputs) {
          EXPECT_TRUE(samplesNoise(pass.program)) << size << " elements read, " << inputs << " bound";
        }
      }
    }
  }
}

// What the G-buffer program samples during its pass: pass 2 binds nothing,
// so the bindings then are those left when the previous frame ended.
TEST_F(OnLlvmpipe, TheGBufferPassSamplesNoTextureOfItsOwnTarget) {
  ASSERT_GE(render::drawFrame(render::FrameRequest::at(10.0f)).shot, 0);
  const GLuint program = gpu::resources().programs[2];
  GLint uniforms = 0;
  glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_ACTIVE_UNIFORMS, &uniforms);
  int samplers = 0;
  for (GLint u = 0; u < uniforms; ++u) {
    char name[128];
    GLint size = 0;
    GLenum type = 0;
    glEntry<PFNGLGETACTIVEUNIFORMPROC>("glGetActiveUniform")(program, static_cast<GLuint>(u),
                                                             sizeof name, nullptr, &size, &type,
                                                             name);
    if (type != GL_SAMPLER_2D) continue;
    std::string base = name;
    if (base.find('[') != std::string::npos) base.resize(base.find('['));
    for (GLint i = 0; i < size; ++i) {
      const std::string element = size > 1 || std::strchr(name, '[') ? base + "[" + std::to_string(i) + "]" : base;
      const GLint location =
          glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, element.c_str());
      GLint unit = -1;
      glEntry<PFNGLGETUNIFORMIVPROC>("glGetUniformiv")(program, location, &unit);
      GLint texture = 0;
      glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + static_cast<GLenum>(unit));
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
      ++samplers;
      for (int t = 2; t <= 4; ++t) {
        EXPECT_NE(static_cast<GLuint>(texture), gpu::resources().textures[t])
            << element << " on unit " << unit << " reads texture " << t;
      }
      if (element == "uImages[3]") {
        EXPECT_EQ(static_cast<GLuint>(texture), gpu::resources().textures[1]);
      }
    }
  }
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  EXPECT_GT(samplers, 0) << "the scene samples the noise texture";
}

}  // namespace
