// Start-up of the GPU objects, recorded without a GPU: programs, render
// targets, the static-target fill and the scene's noise sampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "call_log.h"
#include "frame_renderer.h"
#include "gpu_resources.h"
#include "log_capture.h"
#include "recording_gl.h"
#include "runtime.h"
#include "runtime_gl.h"

namespace {

// Filters the recorded calls down to those of one GL entry point, keeping their recorded order, so
// a test can index the nth call of a kind directly.
std::vector<recgl::Call> only(const std::string& name) {
  std::vector<recgl::Call> out;
  for (const auto& c : recgl::calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

// Filled by recordStep and read by the first CreatePrograms test, which clears it before loading;
// it is global because the callback is a plain function.
std::vector<int> createdAtEachStep;
// Loading-step callback: it ignores its context pointer and returns true. Snapshotting the count
// at each call shows whether a step follows each program; one step per program gives {1, 2, …,
// 21}.
bool recordStep(void*) {
  createdAtEachStep.push_back(calllog::count(recgl::calls(), "glCreateShaderProgramv"));
  return true;
}

// Reading created[p], statusReads[p] and programs[p] by p relies on createPrograms working through
// the program table in order, one program at a time, each followed by its loading step.
TEST(CreatePrograms, BuildsEachProgramFromItsSnippetsWithALoadingStepAfter) {
  recgl::reset();
  createdAtEachStep.clear();
  gpu::createPrograms({&recordStep, nullptr});

  const auto created = only("glCreateShaderProgramv");
  ASSERT_EQ(created.size(), 21u);
  EXPECT_EQ(createdAtEachStep, (std::vector<int>{1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
  // Each program from its run of the source list, in table order.
  for (int p = 0; p < 21; ++p) {
    // The program's snippets are a run of sourceCount entries in the source list, starting at
    // sourceOffset; each entry indexes the source table.
    const content::ProgramDesc& desc = content::kProgramTable[p];
    std::string joined;
    for (int k = 0; k < desc.sourceCount; ++k)
      joined += content::kSourceTable[content::kProgramSourceList[desc.sourceOffset + k]];
    // The recorded arguments are the shader stage and the string count, while the concatenated
    // strings are compared separately as the call's text.
    EXPECT_EQ(created[p].args,
              (std::vector<double>{GL_FRAGMENT_SHADER, static_cast<double>(desc.sourceCount)}))
        << p;
    EXPECT_EQ(created[p].text, joined) << "program " << p;
    // The expected names assume the recorder hands out program names from 1 after a reset, so
    // table index p becomes name p + 1.
    EXPECT_EQ(gpu::resources().programs[p], static_cast<GLuint>(p + 1));
  }
  // The link status is read once per program, right after it is made.
  const auto statusReads = only("glGetProgramiv");
  // Exactly one status query per program, with arguments (name, GL_LINK_STATUS); with every link
  // succeeding, no info log is fetched at all.
  ASSERT_EQ(statusReads.size(), 21u);
  for (int p = 0; p < 21; ++p) {
    EXPECT_EQ(statusReads[p].args, (std::vector<double>{p + 1.0, GL_LINK_STATUS}));
  }
  EXPECT_EQ(calllog::count(recgl::calls(), "glGetProgramInfoLog"), 0);
}

TEST(CreatePrograms, AFailedLinkIsReportedWithItsLogAndTheProgramKept) {
  recgl::reset();
  // failLink takes the GL name, not the table index. Name 6 is index 5, which is why the message
  // names "program 5" and programs[5] still holds 6.
  recgl::failLink(6, "0:12(3): error: `wobble' undeclared");
  testlog::LogCapture log;
  gpu::createPrograms();
  // One error, for the program that failed, with the driver's log.
  ASSERT_EQ(log.messages().size(), 1u) << log.text();
  EXPECT_EQ(log.messages()[0].first, platform::LogLevel::Error);
  const std::string& err = log.messages()[0].second;
  EXPECT_NE(err.find("program 5"), std::string::npos) << err;
  EXPECT_NE(err.find("`wobble' undeclared"), std::string::npos) << err;
  EXPECT_EQ(gpu::resources().programs[5], 6u);
  // A failed link does not stop loading: all 21 programs are still created.
  EXPECT_EQ(calllog::count(recgl::calls(), "glCreateShaderProgramv"), 21);
}

// A loader with a handler of its own (the studio maps link errors onto its
// files) is told instead, and nothing reaches the log.
TEST(CreatePrograms, ALinkFailureHandlerIsToldInsteadOfTheLog) {
  recgl::reset();
  recgl::failLink(6, "0:12(3): error: `wobble' undeclared");
  testlog::LogCapture log;
  struct Told {
    int program = -1;
    std::string log;
    int times = 0;
  } told;
  // The handler is a captureless lambda plus a context pointer, so its results travel through the
  // Told struct rather than through captures.
  const render::LinkFailureHandler handler{[](void* context, int program, const char* text) {
                                             auto& t = *static_cast<Told*>(context);
                                             t.program = program;
                                             t.log = text;
                                             ++t.times;
                                           },
                                           &told};
  // Loaded at 64x36 with the texture cache off; a count of 1 shows one call for the one failing
  // program and none for the others.
  render::loadDemo(64, 36, {.useTextureCache = false, .onLinkFailure = handler});
  EXPECT_EQ(told.times, 1);
  EXPECT_EQ(told.program, 5);
  EXPECT_NE(told.log.find("`wobble' undeclared"), std::string::npos) << told.log;
  EXPECT_TRUE(log.messages().empty()) << log.text();
}

TEST(CreateRenderTargets, MakesNineteenTexturesInTargetOrder) {
  recgl::reset();
  // Target sizes derive from the client size by halving with truncation: 1920x1080 gives 960x540,
  // 480x270, 240x135, then 120x67 (135 / 2), 60x33 and 30x16.
  gpu::createRenderTargets(1920, 1080);
  const gpu::GpuResources& res = gpu::resources();
  // Slot 0 is the default framebuffer, so target n uses framebuffers[n], and the loop below
  // indexes from 1 to 17.
  EXPECT_EQ(res.framebuffers[0], 0u);

  // Expected calls, written out from the target rows: attachments, size, static.
  struct Target {
    int attachments, width, height;
    bool isStatic;
  };
  const Target targets[17] = {
      {1, 1920, 1080, true}, {1, 1024, 1024, true}, {3, 1920, 1080, false},
      {1, 1920, 1080, false}, {1, 1920, 1080, false}, {1, 960, 540, false},
      {1, 960, 540, false},  {1, 480, 270, false},   {1, 480, 270, false},
      {1, 240, 135, false},  {1, 240, 135, false},   {1, 120, 67, false},
      {1, 120, 67, false},   {1, 60, 33, false},     {1, 60, 33, false},
      {1, 30, 16, false},    {1, 30, 16, false}};
  // Both kinds of name come from a single batched call each. 19 textures are 17 targets plus the
  // two extra attachments of target 3.
  std::vector<std::string> expected = {"glGenFramebuffers 17", "glGenTextures 19"};
  int t = 0;
  for (int n = 1; n <= 17; ++n) {
    const Target& target = targets[n - 1];
    expected.push_back("glBindFramebuffer " + std::to_string(res.framebuffers[n]));
    // t runs across all targets, so textures are numbered in attachment order: target 3 takes
    // textures 2, 3 and 4.
    for (int k = 0; k < target.attachments; ++k, ++t) {
      const std::string texture = std::to_string(res.textures[t]);
      expected.push_back("glBindTexture " + texture);
      expected.push_back("glTexImage2D " + std::to_string(target.width) + "x" +
                         std::to_string(target.height));
      expected.push_back("glTexParameteri min linear");
      expected.push_back("glTexParameteri mag linear");
      // Only the non-static targets set clamp-to-border wrapping; the two static ones keep their
      // default.
      if (!target.isStatic) {
        expected.push_back("glTexParameteri wrap s border");
        expected.push_back("glTexParameteri wrap t border");
      }
      expected.push_back("glFramebufferTexture2D " + std::to_string(k) + " " + texture);
    }
  }

  // Each recorded call is normalised to the same string form as the expectations. Unrecognised
  // calls are kept by name, so any extra call breaks the equality below.
  std::vector<std::string> actual;
  for (const auto& c : recgl::calls()) {
    const auto& a = c.args;
    if (c.name == "glGenFramebuffers" || c.name == "glGenTextures") {
      actual.push_back(c.name + " " + std::to_string(static_cast<int>(a[0])));
    } else if (c.name == "glBindFramebuffer") {
      EXPECT_EQ(a[0], GL_FRAMEBUFFER);
      actual.push_back(c.name + " " + std::to_string(static_cast<GLuint>(a[1])));
    } else if (c.name == "glBindTexture") {
      EXPECT_EQ(a[0], GL_TEXTURE_2D);
      actual.push_back(c.name + " " + std::to_string(static_cast<GLuint>(a[1])));
    } else if (c.name == "glTexImage2D") {
      // The final argument 0 expects a null data pointer, so storage is allocated without
      // uploading texels; width and height are echoed back from the call.
      EXPECT_EQ(a, (std::vector<double>{GL_TEXTURE_2D, 0, GL_RGBA32F, a[3], a[4], 0, GL_RGBA,
                                        GL_FLOAT, 0}));
      actual.push_back(c.name + " " + std::to_string(static_cast<int>(a[3])) + "x" +
                       std::to_string(static_cast<int>(a[4])));
    } else if (c.name == "glTexParameteri") {
      const std::string pname = a[1] == GL_TEXTURE_MIN_FILTER   ? "min"
                                : a[1] == GL_TEXTURE_MAG_FILTER ? "mag"
                                : a[1] == GL_TEXTURE_WRAP_S     ? "wrap s"
                                : a[1] == GL_TEXTURE_WRAP_T     ? "wrap t"
                                                                : "?";
      const std::string value = a[2] == GL_LINEAR ? "linear" : a[2] == GL_CLAMP_TO_BORDER ? "border" : "?";
      actual.push_back(c.name + " " + pname + " " + value);
    } else if (c.name == "glFramebufferTexture2D") {
      EXPECT_EQ(a[0], GL_FRAMEBUFFER);
      EXPECT_EQ(a[2], GL_TEXTURE_2D);
      EXPECT_EQ(a[4], 0);
      // The attachment index is recovered by subtracting GL_COLOR_ATTACHMENT0 from the recorded
      // enum.
      actual.push_back(c.name + " " + std::to_string(static_cast<int>(a[1] - GL_COLOR_ATTACHMENT0)) +
                       " " + std::to_string(static_cast<GLuint>(a[3])));
    } else {
      actual.push_back(c.name);
    }
  }
  EXPECT_EQ(actual, expected);
  // What the next steps start from.
  EXPECT_EQ(recgl::boundFramebuffer(), res.framebuffers[17]);
  // After creation, the last target's framebuffer, texture unit 0 and the last texture (18) stay
  // bound; StaticTargets checks for this same state afterwards.
  EXPECT_EQ(recgl::activeUnit(), 0);
  EXPECT_EQ(recgl::boundTexture(0), res.textures[18]);
}

// The shipped frame at this client size; false when no shot covers beats.
bool drawn(int width, int height, float seconds, float beats) {
  // A negative shot index means no shot covers the given beats.
  return render::drawFrame(
             {.seconds = seconds, .beats = beats, .clientWidth = width, .clientHeight = height})
             .shot >= 0;
}

class StaticTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    render::forgetLoad();  // the resources below are the test's own
    recgl::reset();
    // Declares the uniforms the recorder should report for the programs created below.
    recgl::declareUniforms({"uResolution", "uImages[3]"});
    gpu::createRenderTargets(320, 180);
    gpu::createPrograms();
    // Drops the set-up calls, so the log holds only what the test body triggers.
    recgl::clearCalls();
  }
};

TEST_F(StaticTargets, ClearsThenDrawsTheGeneratorsOnceAndRestoresTheBindings) {
  const gpu::GpuResources& res = gpu::resources();
  render::prepareStaticTargets(320, 180);

  // Both static targets cleared to zero before anything draws.
  const auto& calls = recgl::calls();
  const auto clears = only("glClearBufferfv");
  ASSERT_EQ(clears.size(), 2u);
  // The arguments are the buffer GL_COLOR, draw buffer 0, then the four zero components.
  for (const auto& c : clears) EXPECT_EQ(c.args, (std::vector<double>{GL_COLOR, 0, 0, 0, 0, 0}));
  size_t lastClear = 0;
  // calls.size() marks "no draw seen yet", so only the first glUseProgram is recorded; every clear
  // must come before it.
  size_t firstDraw = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "glClearBufferfv") lastClear = i;
    if (calls[i].name == "glUseProgram" && firstDraw == calls.size()) firstDraw = i;
  }
  EXPECT_LT(lastClear, firstDraw);

  // Passes 0 and 1, as a frame runs them.
  const auto passes = calllog::passes(calls);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].find("glUseProgram")->args[0], res.programs[0]);
  EXPECT_EQ(passes[0].find("glBindFramebuffer")->args[1], res.framebuffers[1]);
  EXPECT_EQ(passes[0].find("glViewport")->args, (std::vector<double>{0, 0, 320, 180}));
  EXPECT_EQ(passes[1].find("glUseProgram")->args[0], res.programs[1]);
  EXPECT_EQ(passes[1].find("glBindFramebuffer")->args[1], res.framebuffers[2]);
  EXPECT_EQ(passes[1].find("glViewport")->args, (std::vector<double>{0, 0, 1024, 1024}));
  EXPECT_EQ(passes[1].setterOf("uResolution")->args, (std::vector<double>{0, 1024, 1024}));

  // Left behind as createRenderTargets left it, with the client viewport.
  EXPECT_EQ(recgl::boundFramebuffer(), res.framebuffers[17]);
  EXPECT_EQ(recgl::activeUnit(), 0);
  EXPECT_EQ(recgl::boundTexture(0), res.textures[18]);
  // The last viewport in the log must be the client's 320x180, set again after the 1024x1024 pass.
  const recgl::Call* viewport = nullptr;
  for (const auto& c : calls) {
    if (c.name == "glViewport") viewport = &c;
  }
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->args, (std::vector<double>{0, 0, 320, 180}));
}

TEST_F(StaticTargets, AGeneratorThatFailedToLinkLeavesItsZeros) {
  // The failing program is skipped, so only pass 1 draws, but both clears still run, leaving
  // target 1 all zeros.
  recgl::failLink(gpu::resources().programs[0], "broken");
  render::prepareStaticTargets(320, 180);
  const auto passes = calllog::passes(recgl::calls());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].find("glUseProgram")->args[0], gpu::resources().programs[1]);
  EXPECT_EQ(only("glClearBufferfv").size(), 2u);
}

// At the G-buffer pass's draw, the texture each uImages element reads.
std::vector<std::vector<GLuint>> samplerTexturesAtGBufferDraw;
// Draw hook that acts only for the G-buffer program. For each of uImages[0..7], it looks up the
// unit held in the uniform and records the texture bound there.
void atDraw() {
  if (recgl::currentProgram() != gpu::resources().programs[2]) return;
  std::vector<GLuint> textures;
  for (int i = 0; i < 8; ++i) {
    const int unit =
        recgl::uniformInt(recgl::currentProgram(), "uImages[" + std::to_string(i) + "]");
    textures.push_back(recgl::boundTexture(unit));
  }
  samplerTexturesAtGBufferDraw.push_back(textures);
}

TEST_F(StaticTargets, TheSceneNoiseSamplerNeverReadsTheGBufferItWrites) {
  const gpu::GpuResources& res = gpu::resources();
  recgl::declareUniforms({"uImages[0]", "uImages[1]", "uImages[2]", "uImages[3]", "uImages[4]",
                          "uImages[5]", "uImages[6]", "uImages[7]"});
  render::prepareStaticTargets(320, 180);
  // Both program 2 and program 3 point element 3 at the noise unit.
  EXPECT_EQ(recgl::uniformInt(res.programs[2], "uImages[3]"), gpu::kNoiseUnit);
  EXPECT_EQ(recgl::uniformInt(res.programs[3], "uImages[3]"), gpu::kNoiseUnit);
  // Keeping the noise unit at or above the highest unit a pass binds means binding pass inputs
  // never replaces the noise texture.
  EXPECT_GE(gpu::kNoiseUnit, content::kMaxPassInputs) << "a unit that passes bind";

  samplerTexturesAtGBufferDraw.clear();
  // The hook is removed again after the frames, so later draws in the process are not recorded
  // into the global vector.
  recgl::onDraw(&atDraw);
  // The warm-up frame and two more: from the second frame on, unit 0 holds
  // texture 2 when the G-buffer pass draws.
  for (const float time : {0.0f, 0.5f, 30.0f}) ASSERT_TRUE(drawn(320, 180, time, time));
  recgl::onDraw(nullptr);
  // Three frames give one G-buffer draw each; the first is the warm-up frame.
  ASSERT_EQ(samplerTexturesAtGBufferDraw.size(), 3u);
  for (const auto& textures : samplerTexturesAtGBufferDraw) {
    EXPECT_EQ(textures[3], res.textures[1]) << "the noise";
    for (int i = 0; i < 8; ++i) {
      for (int t = 2; t <= 4; ++t) {
        EXPECT_NE(textures[i], res.textures[t]) << "uImages[" << i << "] reads texture " << t;
      }
    }
  }
}

// Frames at other client sizes than the loaded one: each size's targets are
// made once and kept while it is the loaded size or the other size used last,
// the picture still goes to the output framebuffer, the scene's noise unit
// holds the noise of the targets in use, and a generator's reload makes the
// other size's targets again.
TEST(TargetSets, EachSizeIsMadeOnceAndTheLoadedOneIsKept) {
  render::forgetLoad();
  recgl::reset();
  recgl::declareUniforms({"uResolution", "uImages[3]"});
  // Loading at 160x90 makes it the loaded size, whose targets must survive any other size.
  ASSERT_TRUE(render::loadDemo(160, 90, {.useTextureCache = false}));
  render::setOutputFramebuffer(900);
  const gpu::GpuResources& res = gpu::resources();
  // Snapshots the names of every texture currently in use.
  const auto inUse = [&res] {
    return std::vector<GLuint>(res.textures, res.textures + content::kTextureCount);
  };
  // Maps each size to the texture names made for it; entries are erased as their textures are
  // deleted, mirroring the live sets.
  std::map<std::pair<int, int>, std::vector<GLuint>> texturesOf{{{160, 90}, inUse()}};
  struct Step {
    int width, height;
    bool made;
    std::pair<int, int> freed;  // the size whose targets go; {0, 0}: none
  };
  // made means new textures are generated for this frame; freed names the size whose textures are
  // deleted, e.g. {96, 54} evicts {80, 46} but never the loaded {160, 90}.
  const Step steps[] = {
      {80, 46, true, {0, 0}},      // the loaded size's targets wait
      {160, 90, false, {0, 0}},    // and come back as they were
      {80, 46, false, {0, 0}},
      {96, 54, true, {80, 46}},    // a third size: the other one goes, not the loaded one
      {160, 90, false, {0, 0}},
      {96, 54, false, {0, 0}},
      {200, 100, true, {96, 54}},  // made while the loaded size waits
      {160, 90, false, {0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    recgl::clearCalls();
    ASSERT_GE(render::drawFrame({.seconds = 30.0f,
                                 .beats = 30.0f,
                                 .clientWidth = step.width,
                                 .clientHeight = step.height})
                  .shot,
              0);
    const auto& calls = recgl::calls();
    // A new size costs exactly one batched glGenTextures, and a size still kept costs none.
    EXPECT_EQ(calllog::count(calls, "glGenTextures"), step.made ? 1 : 0);
    const auto deleted = std::find_if(calls.begin(), calls.end(), [](const recgl::Call& c) {
      return c.name == "glDeleteTextures";
    });
    if (step.freed.first == 0) {
      EXPECT_EQ(deleted, calls.end());
    } else {
      ASSERT_NE(deleted, calls.end());
      const std::vector<GLuint>& gone = texturesOf.at(step.freed);
      // The first recorded argument is the count, so the names start at index 1 and must match the
      // freed size's set exactly.
      EXPECT_EQ(std::vector<double>(deleted->args.begin() + 1, deleted->args.end()),
                std::vector<double>(gone.begin(), gone.end()));
      texturesOf.erase(step.freed);
    }
    const std::pair<int, int> size{step.width, step.height};
    if (step.made) texturesOf[size] = inUse();
    // A returning size must reuse the very names made for it earlier.
    EXPECT_EQ(inUse(), texturesOf.at(size));
    // Searches backwards for the last call of a name; it assumes such a call exists in this
    // frame's log.
    const auto lastOf = [&calls](const std::string& name) {
      return std::find_if(calls.rbegin(), calls.rend(),
                          [&name](const recgl::Call& c) { return c.name == name; })
          ->args;
    };
    // Whatever the size, the final bind targets output framebuffer 900 with a viewport of the
    // frame's own size.
    EXPECT_EQ(lastOf("glBindFramebuffer"), (std::vector<double>{GL_FRAMEBUFFER, 900}));
    EXPECT_EQ(lastOf("glViewport"), (std::vector<double>{0, 0, 1.0 * step.width, 1.0 * step.height}));
    // Even after a switch, the noise unit holds the noise texture of the set now in use.
    EXPECT_EQ(recgl::boundTexture(gpu::kNoiseUnit), res.textures[content::kNoiseTexture]);
  }

  // The lens-dirt generator rebuilt at the loaded size: the other size's
  // textures were drawn by the old one.
  recgl::clearCalls();
  // Rebuilding one generator at the loaded size deletes one set: the kept 200x100 textures, so the
  // next 200x100 frame generates them again.
  EXPECT_TRUE(render::refreshLoadTimeTextures(content::shippedContent(), {content::program::LensDirt},
                                              160, 90));
  EXPECT_EQ(calllog::count(recgl::calls(), "glDeleteTextures"), 1);
  recgl::clearCalls();
  render::drawFrame({.seconds = 30.0f, .beats = 30.0f, .clientWidth = 200, .clientHeight = 100});
  EXPECT_EQ(calllog::count(recgl::calls(), "glGenTextures"), 1);

  // Resets the output framebuffer and forgets the load, so later tests do not inherit this test's
  // resources.
  render::setOutputFramebuffer(0);
  render::forgetLoad();
}

}  // namespace
