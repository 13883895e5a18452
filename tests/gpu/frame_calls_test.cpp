// The frame renderer's calls, recorded without a GPU, on small tables that
// reach every branch: static skip, fixed-size and client-size targets, the
// window, constant uniforms, every setter width, shot choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "call_log.h"
#include "camera.h"
#include "curve.h"
#include "frame_renderer.h"
#include "gpu_resources.h"
#include "recording_gl.h"
#include "runtime_gl.h"

namespace {

using content::ChannelDesc;

// Fills the name table the tables point into: every entry below kFirstChannelName is an empty
// name, and the thirteen channel names follow in this order, so a name sits at kFirstChannelName
// plus its position here. The static array is refilled with the same values on each call.
const char* const* sourceTable() {
  static const char* names[content::kSourceCount] = {};
  static const char* const channelNames[] = {
      "uOrigin", "uAngles",   "uFovBias", "uSharpDist", "uSharpRange", "uBlurFalloff", "uMaxBlur",
      "uExposure", "uBlack", "uWhite",   "uBloom",     "uTulpen",     "uKaleido"};
  for (int i = 0; i < content::kFirstChannelName; ++i) names[i] = "";
  for (int i = 0; i < 13; ++i) names[content::kFirstChannelName + i] = channelNames[i];
  return names;
}

// Keys {in, time, value, out}: a ramp from 1 at time 0 to 5 at time 4, a
// constant 2.5, and the constant values for the pass uniforms at 16.
const float kPool[] = {0, 0, 1, 1, 1, 4, 5, 0,  //
                       0, 0, 2.5f, 0, 0, 0, 0, 0,  //
                       7, 8, 9, 10};
// A CurveRef is {first float, float count} into kPool: the ramp is its two keys of four floats
// each, the constant its single key.
const content::CurveRef kRamp{0, 8};
const content::CurveRef kConst{8, 4};

// Fields, read with the comments beside them: attachment count, width, height, divisor, static
// flag. Index 0 is the window, so these are targets 1 to 3. Example: target 3 at a client size of
// 640 x 360 divides by 4 to 160 x 90, the viewport the first test expects.
const content::TargetDesc kTargets[] = {
    {1, 0, 0, 1, 1},     // 1: static, client size
    {2, 100, 50, 2, 0},  // 2: fixed 100 x 50 halved, two attachments
    {1, 0, 77, 4, 0},    // 3: width 0, so the client size; height ignored
};
// Each pass is {program, target}: pass 0 draws into the static target 1 and is skipped, passes 1
// and 2 draw into targets 2 and 3, and pass 3 draws into the window. Program p becomes object 100
// + p in SetUp.
const content::PassDesc kPasses[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
// {sourceCount, sourceOffset, outputCount}: program 1 writes both of target
// 2's attachments.
const content::ProgramDesc kPrograms[] = {{1, 0, 1}, {1, 0, 2}, {1, 0, 1}, {1, 0, 1}};
// Each entry is {count, texture indices}: pass 1 samples textures 0 and 3 (objects 500 and 503),
// and pass 3 samples texture 4 (504).
const content::PassInputs kInputs[] = {{0, {}}, {2, {0, 3}}, {0, {}}, {1, {4}}};
// Each constant is {uniform id, pool offset, count}, and both read from float 16 on. uWhite takes
// 3 values, and uBlack's count of 5 becomes four, uploaded as 7, 8, 9, 10.
const content::ConstantUniform kPassOneConstants[] = {{40, 16, 3}, {39, 16, 5}};
const content::ConstantUniformList kConstants[] = {{0, nullptr}, {2, kPassOneConstants},
                                                   {0, nullptr}, {0, nullptr}};
// Shot 0: passes 0, 1, 2. Shot 1: a list whose count is 0 still runs pass 3.
const int32_t kPassList[] = {3, 0, 1, 2, 0, 3};
// The first three fields are start beat, end beat and pass-list offset, the last the number of
// channel records. Shot 0 covers beats 0 up to 10 with its list at 0 and the first four records.
// Shot 1 covers 10 up to 20 with its list at 4 and the fifth record.
const content::ShotDesc kShots[] = {{0, 10, 0, 0, 4}, {10, 20, 4, 40, 1}};
// Each record is {uniform id, width, up to four curves}. The width picks the setter (glUniform1fv
// to glUniform4fv) and how many slots of its channelValues entry are written. A record's position
// within its shot picks that entry.
const ChannelDesc kChannels[] = {
    {38, 1, {kRamp, {}, {}, {}}},                 // uExposure
    {43, 2, {kRamp, kConst, {}, {}}},             // uKaleido
    {42, 3, {kConst, kRamp, kConst, {}}},         // uTulpen
    {41, 4, {kRamp, kConst, kRamp, kConst}},      // uBloom
    {31, 3, {kRamp, kRamp, kConst, {}}},          // shot 1: uOrigin
};

// The counts are the lengths of the arrays above; fields not set stay value-initialised.
content::ContentTables tables() {
  content::ContentTables t{};
  t.sourceTable = sourceTable();
  t.targets = kTargets;
  t.targetCount = 3;
  t.programs = kPrograms;
  t.passes = kPasses;
  t.passInputs = kInputs;
  t.constantUniforms = kConstants;
  t.passCount = 4;
  t.passList = kPassList;
  t.passListWords = 6;
  t.shots = kShots;
  t.shotCount = 2;
  t.channels = kChannels;
  t.channelRecordCount = 5;
  t.curvePool = kPool;
  t.curvePoolSize = 20;
  return t;
}

// A whole frame at this client size; false when no shot covers beats.
bool drawn(const content::ContentTables& t, int width, int height, float seconds, float beats) {
  // The returned shot is negative when none was chosen. Seconds feeds uSeconds, while beats picks
  // the shot and its local time.
  return render::drawFrame({.seconds = seconds,
                            .beats = beats,
                            .tables = &t,
                            .clientWidth = width,
                            .clientHeight = height})
             .shot >= 0;
}

class FrameCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    render::forgetLoad();  // the resources below are the test's own
    // A fresh recording per test, so calls and lookupCount hold only this test's frames.
    recgl::reset();
    // Locations are handed out in declaration order, as the expected setter arguments show:
    // uResolution 0, uSeconds 1, uBeats 2, uImages[1] 4, uWhite 5, uBlack 6, uExposure 7, uKaleido
    // 8, uOrigin 11.
    recgl::declareUniforms({"uResolution", "uSeconds", "uBeats", "uImages[0]", "uImages[1]",
                            "uWhite", "uBlack", "uExposure", "uKaleido", "uTulpen", "uBloom",
                            "uOrigin", "uV", "uFrustum"});
    gpu::GpuResources& res = gpu::resources();
    for (int p = 0; p < content::kProgramCount; ++p) res.programs[p] = 100 + p;
    for (int t = 0; t < content::kTextureCount; ++t) res.textures[t] = 500 + t;
    // Slot 0 stays 0, so the window pass binds the default framebuffer. Programs, textures and the
    // other slots get distinct numbers, so every bound object names its index.
    res.framebuffers[0] = 0;
    for (int n = 1; n < content::kFramebufferSlots; ++n) res.framebuffers[n] = 700 + n;
  }
};

std::vector<std::string> namesOf(const calllog::Pass& pass) {
  std::vector<std::string> out;
  // A lookup's text is the uniform name, so a whole pass compares as one list of words.
  for (const auto& c : pass.calls) out.push_back(c.text.empty() ? c.name : c.name + " " + c.text);
  return out;
}

TEST_F(FrameCalls, RunsEachPassInOrderWithAllItsUniforms) {
  const content::ContentTables t = tables();
  ASSERT_TRUE(drawn(t, 640, 360, 1.25f, 3.0f));

  const auto passes = calllog::passes(recgl::calls());
  ASSERT_EQ(passes.size(), 2u) << "pass 0 draws into a static target and must be skipped";

  // Order within a pass: program, framebuffer, draw buffers and viewport come first. Then the
  // frame uniforms, a unit, texture and sampler per input, the pass constants, the shot's channels
  // in record order, the camera matrices, and last the draw.
  const std::vector<std::string> expected = {
      "glUseProgram", "glBindFramebuffer", "glDrawBuffers", "glViewport",
      "glGetUniformLocation uResolution", "glUniform2f",
      "glGetUniformLocation uSeconds", "glUniform1f",
      "glGetUniformLocation uBeats", "glUniform1f",
      "glActiveTexture", "glBindTexture", "glGetUniformLocation uImages[0]", "glUniform1i",
      "glActiveTexture", "glBindTexture", "glGetUniformLocation uImages[1]", "glUniform1i",
      "glGetUniformLocation uWhite", "glUniform3fv",
      "glGetUniformLocation uBlack", "glUniform4fv",
      "glGetUniformLocation uExposure", "glUniform1fv",
      "glGetUniformLocation uKaleido", "glUniform2fv",
      "glGetUniformLocation uTulpen", "glUniform3fv",
      "glGetUniformLocation uBloom", "glUniform4fv",
      "glGetUniformLocation uV", "glUniformMatrix4fv",
      "glGetUniformLocation uFrustum", "glUniformMatrix4fv",
      "glRecti"};
  EXPECT_EQ(namesOf(passes[0]), expected);

  const calllog::Pass& one = passes[0];
  // Program 1 maps to object 101, and target 2 to framebuffer slot 2, object 702.
  EXPECT_EQ(one.find("glUseProgram")->args, (std::vector<double>{101}));
  EXPECT_EQ(one.find("glBindFramebuffer")->args, (std::vector<double>{GL_FRAMEBUFFER, 702}));
  EXPECT_EQ(one.find("glDrawBuffers")->args,
            (std::vector<double>{2, GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT0 + 1}));
  // The fixed size halved, whatever the client size.
  EXPECT_EQ(one.find("glViewport")->args, (std::vector<double>{0, 0, 50, 25}));
  // uResolution at location 0 gets the viewport size, not the client size.
  EXPECT_EQ(one.find("glUniform2f")->args, (std::vector<double>{0, 50, 25}));
  // uSeconds gets the seconds (1.25), uBeats the beats (3).
  EXPECT_EQ(one.find("glUniform1f", 0)->args, (std::vector<double>{1, 1.25}));
  EXPECT_EQ(one.find("glUniform1f", 1)->args, (std::vector<double>{2, 3.0}));
  // The second input goes to texture unit 1 and binds texture 3 as object 503; its sampler
  // uImages[1], at location 4, is set to 1.
  EXPECT_EQ(one.find("glActiveTexture", 1)->args, (std::vector<double>{GL_TEXTURE0 + 1}));
  EXPECT_EQ(one.find("glBindTexture", 0)->args, (std::vector<double>{GL_TEXTURE_2D, 500}));
  EXPECT_EQ(one.find("glBindTexture", 1)->args, (std::vector<double>{GL_TEXTURE_2D, 503}));
  EXPECT_EQ(one.find("glUniform1i", 1)->args, (std::vector<double>{4, 1}));
  // Constant uniforms come from the pool; a count outside 1..3 uploads four.
  EXPECT_EQ(one.setterOf("uWhite")->args, (std::vector<double>{5, 1, 7, 8, 9}));
  EXPECT_EQ(one.setterOf("uBlack")->args, (std::vector<double>{6, 1, 7, 8, 9, 10}));
  EXPECT_EQ(one.find("glRecti")->args, (std::vector<double>{-1, -1, 1, 1}));

  const auto& camera = timeline::cameraMatrices();
  const auto* uV = one.setterOf("uV");
  // The arguments are location, count and transpose flag, then the sixteen floats of the matrix.
  ASSERT_EQ(uV->args.size(), 19u);
  EXPECT_EQ(uV->args[2], GL_FALSE);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(uV->args[3 + i], camera.uV.m[i]);
    EXPECT_EQ(one.setterOf("uFrustum")->args[3 + i], camera.uFrustum.m[i]);
  }

  // Width 0 takes the client size even with a height given; no inputs, no
  // texture calls.
  const calllog::Pass& two = passes[1];
  EXPECT_EQ(two.find("glViewport")->args, (std::vector<double>{0, 0, 160, 90}));
  EXPECT_EQ(two.find("glDrawBuffers")->args, (std::vector<double>{1, GL_COLOR_ATTACHMENT0}));
  EXPECT_EQ(two.count("glActiveTexture") + two.count("glBindTexture"), 0);

  // Entry points are looked up at every call, nothing cached.
  EXPECT_EQ(recgl::lookupCount(), calllog::entryPointCalls(recgl::calls()));
}

TEST_F(FrameCalls, DrawBuffersAreTheAttachmentsTheProgramWrites) {
  // A target attachment without an output would receive undefined values:
  // only as many draw buffers as the program writes, never more than the
  // target has.
  struct Case {
    int passOneOutputs, passTwoOutputs;
    std::vector<double> passOne, passTwo;
  };
  // Each case gives the output counts of programs 1 and 2 and the draw buffers expected. With
  // three outputs each, target 2 still gets two buffers and target 3 one.
  const Case cases[] = {
      {2, 1, {2, GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT0 + 1}, {1, GL_COLOR_ATTACHMENT0}},
      {1, 1, {1, GL_COLOR_ATTACHMENT0}, {1, GL_COLOR_ATTACHMENT0}},
      {3, 3, {2, GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT0 + 1}, {1, GL_COLOR_ATTACHMENT0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "outputs " << c.passOneOutputs << ", " << c.passTwoOutputs);
    recgl::clearCalls();
    content::ContentTables t = tables();
    // t.programs points into this local array, which lasts for this iteration's frame.
    const content::ProgramDesc programs[] = {{1, 0, 1}, {1, 0, c.passOneOutputs}, {1, 0, c.passTwoOutputs}, {1, 0, 1}};
    t.programs = programs;
    ASSERT_TRUE(drawn(t, 640, 360, 0.0f, 3.0f));
    const auto passes = calllog::passes(recgl::calls());
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].find("glDrawBuffers")->args, c.passOne);
    EXPECT_EQ(passes[1].find("glDrawBuffers")->args, c.passTwo);
  }
}

TEST_F(FrameCalls, ChannelsAreEvaluatedAtLocalTimeAndUploadedByWidth) {
  const content::ContentTables t = tables();
  float(*values)[4] = render::channelValues().value;
  // 42 marks the slots of entry 0 that a frame leaves untouched.
  for (auto& v : values[0]) v = 42.0f;
  auto curve = [](content::CurveRef ref, float time) {
    return timeline::evaluateCurve(ref, time, kPool);
  };

  // Shot 1 at local time 3: its one channel (uOrigin, three components)
  // fills x, y, z of entry 0; w keeps what it held.
  ASSERT_TRUE(drawn(t, 640, 360, 0.0f, 13.0f));
  const float shotOne[4] = {curve(kRamp, 3), curve(kRamp, 3), curve(kConst, 3), 42.0f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(values[0][k], shotOne[k]) << k;
  const auto passes = calllog::passes(recgl::calls());
  ASSERT_EQ(passes.size(), 1u);
  // uOrigin is set at location 11 with a count of 1 and three floats.
  EXPECT_EQ(passes[0].setterOf("uOrigin")->args,
            (std::vector<double>{11, 1, shotOne[0], shotOne[1], shotOne[2]}));

  // Shot 0 at a negative local time: uExposure writes x only.
  recgl::clearCalls();
  // Beats -2 lies before shot 0's start yet still picks it, and the values must equal the curves
  // evaluated at -2.
  ASSERT_TRUE(drawn(t, 640, 360, 0.0f, -2.0f));
  EXPECT_EQ(values[0][0], curve(kRamp, -2));
  // Slots 1 to 3 keep shot 1's values: a frame writes only as many slots as each record is wide,
  // and clears nothing.
  for (int k = 1; k < 4; ++k) EXPECT_EQ(values[0][k], shotOne[k]) << k;
  const float bloom[4] = {curve(kRamp, -2), curve(kConst, -2), curve(kRamp, -2),
                          curve(kConst, -2)};
  // uBloom, the fourth record, fills all four slots of entry 3.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(values[3][k], bloom[k]) << k;
  const auto second = calllog::passes(recgl::calls());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].setterOf("uExposure")->args, (std::vector<double>{7, 1, values[0][0]}));
  EXPECT_EQ(second[0].setterOf("uKaleido")->args,
            (std::vector<double>{8, 1, values[1][0], values[1][1]}));
}

TEST_F(FrameCalls, PicksTheFirstShotWhoseEndLiesBeyondTheTime) {
  const content::ContentTables t = tables();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float beats;
    bool drawn;
    std::vector<double> programs;  // in draw order
  };
  // Only the end is compared. -inf and -2 pick shot 0. Beat 10 is shot 0's end, so shot 1 is
  // picked. Beat 20 and infinity lie at or past every end, and NaN fails every comparison, so
  // neither draws.
  const Case cases[] = {
      {-inf, true, {101, 102}}, {-2.0f, true, {101, 102}}, {9.99f, true, {101, 102}},
      {10.0f, true, {103}},      {19.99f, true, {103}},      {20.0f, false, {}},
      {nan, false, {}},          {inf, false, {}},
  };
  for (const Case& c : cases) {
    // Reset per case, so lookupCount counts only this case's frame.
    recgl::reset();
    recgl::declareUniforms({"uImages[0]"});
    EXPECT_EQ(drawn(t, 640, 360, 0.0f, c.beats), c.drawn) << c.beats;
    std::vector<double> programs;
    for (const auto& pass : calllog::passes(recgl::calls())) {
      programs.push_back(pass.find("glUseProgram")->args[0]);
    }
    EXPECT_EQ(programs, c.programs) << c.beats;
    // Without a shot nothing reaches GL at all: no calls and no entry-point lookups.
    if (!c.drawn) {
      EXPECT_TRUE(recgl::calls().empty()) << c.beats;
      EXPECT_EQ(recgl::lookupCount(), 0) << c.beats;
    }
  }
}

TEST_F(FrameCalls, TheWindowPassUsesFramebufferZeroAtClientSize) {
  const content::ContentTables t = tables();
  // Beat 15 lies in shot 1, whose list runs only pass 3, into the window.
  ASSERT_TRUE(drawn(t, 333, 111, 0.0f, 15.0f));
  const auto passes = calllog::passes(recgl::calls());
  ASSERT_EQ(passes.size(), 1u);
  const calllog::Pass& window = passes[0];
  EXPECT_EQ(window.find("glBindFramebuffer")->args, (std::vector<double>{GL_FRAMEBUFFER, 0}));
  EXPECT_EQ(window.count("glDrawBuffers"), 0);
  // The window viewport is the client size itself, with no divisor.
  EXPECT_EQ(window.find("glViewport")->args, (std::vector<double>{0, 0, 333, 111}));
  EXPECT_EQ(window.find("glBindTexture")->args, (std::vector<double>{GL_TEXTURE_2D, 504}));
}

// What the tools see of a frame: the observer around every drawn pass, the
// replaced program and output framebuffer in the frame's own calls, and the
// readback from the right object at the right size.
struct Seen {
  std::vector<std::string> events;
};

// The context is the Seen passed with the callback. Each event records the pass id, the program
// index and the object it maps to now, the target, the size, the input texture indices, and the
// last recorded call. That last call shows whether the observer runs before the pass's first GL
// call or after its glRecti.
void note(void* context, const render::PassView& pass, bool after) {
  auto& seen = *static_cast<Seen*>(context);
  const std::string last = recgl::calls().empty() ? "" : recgl::calls().back().name;
  std::string inputs;
  for (int i = 0; i < pass.inputCount; ++i) inputs += " " + std::to_string(pass.inputTextures[i]);
  seen.events.push_back(std::string(after ? "after " : "before ") + std::to_string(pass.passId) +
                        " program " + std::to_string(pass.program) + "/" +
                        std::to_string(render::programObject(pass.program)) + " target " +
                        std::to_string(pass.target) + " " + std::to_string(pass.width) + "x" +
                        std::to_string(pass.height) + " inputs" + inputs + " last " + last);
}

TEST_F(FrameCalls, ObserverIsCalledAroundEveryDrawnPass) {
  const content::ContentTables t = tables();
  Seen seen;
  const render::FrameState frame =
      render::drawFrame({.seconds = 1.25f, .beats = 3.0f, .tables = &t, .clientWidth = 640,
                         .clientHeight = 360, .observer = {&note, &seen}});
  EXPECT_EQ(frame.shot, 0);
  // Pass 0 is skipped and never reported. The first before-event sees no recorded call, so the
  // frame made none ahead of it.
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "before 1 program 1/101 target 2 50x25 inputs 0 3 last ",
                             "after 1 program 1/101 target 2 50x25 inputs 0 3 last glRecti",
                             "before 2 program 2/102 target 3 160x90 inputs last glRecti",
                             "after 2 program 2/102 target 3 160x90 inputs last glRecti",
                         }));

  // Stopped after pass 1: pass 2 is neither drawn nor told.
  recgl::clearCalls();
  seen.events.clear();
  const render::FrameState stopped =
      render::drawFrame({.seconds = 1.25f, .beats = 3.0f, .tables = &t, .clientWidth = 640,
                         .clientHeight = 360, .observer = {&note, &seen}, .lastPass = 1});
  // lastPassDrawn is the last pass drawn: 1 for the stopped frame, 2 for the full one.
  EXPECT_EQ(stopped.lastPassDrawn, 1);
  EXPECT_EQ(frame.lastPassDrawn, 2);
  EXPECT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(calllog::passes(recgl::calls()).size(), 1u);
}

TEST_F(FrameCalls, ReplacedProgramAndOutputFramebufferReachTheFrame) {
  const content::ContentTables t = tables();
  // replaceProgram returns the object it replaced (103, from SetUp), and programObject then
  // reports the new one.
  EXPECT_EQ(render::replaceProgram(3, 55), 103u);
  EXPECT_EQ(render::programObject(3), 55u);
  // The window pass binds this framebuffer in place of object 0.
  render::setOutputFramebuffer(900);
  ASSERT_GE(render::drawFrame({.seconds = 0.0f, .beats = 15.0f, .tables = &t, .clientWidth = 333,
                               .clientHeight = 111})
                .shot,
            0);
  const auto passes = calllog::passes(recgl::calls());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].find("glUseProgram")->args, (std::vector<double>{55}));
  EXPECT_EQ(passes[0].find("glBindFramebuffer")->args,
            (std::vector<double>{GL_FRAMEBUFFER, 900}));
  // Set back to 0 so later frames draw to framebuffer 0 again.
  render::setOutputFramebuffer(0);
}

TEST_F(FrameCalls, ReadBackNamesTheAttachmentOrThePicture) {
  const content::ContentTables t = tables();
  render::setOutputFramebuffer(900);
  std::vector<uint8_t> picture;
  // Target 0 read into bytes is the picture: glReadPixels from the output framebuffer at the
  // client size given, as RGBA bytes.
  const content::TargetSize pictureSize = render::readBack(t, 0, 0, 333, 111, picture);
  EXPECT_EQ(pictureSize.width, 333);
  EXPECT_EQ(pictureSize.height, 111);
  EXPECT_EQ(picture.size(), 333u * 111u * 4u);
  const std::vector<recgl::Call>& calls = recgl::calls();
  auto bind = std::find_if(calls.begin(), calls.end(),
                           [](const recgl::Call& c) { return c.name == "glBindFramebuffer"; });
  ASSERT_NE(bind, calls.end());
  EXPECT_EQ(bind->args, (std::vector<double>{GL_READ_FRAMEBUFFER, 900}));
  EXPECT_EQ(calls.back().name, "glReadPixels");
  EXPECT_EQ(calls.back().args,
            (std::vector<double>{0, 0, 333, 111, GL_RGBA, GL_UNSIGNED_BYTE}));
  render::setOutputFramebuffer(0);

  // Target 2, attachment 1: the third texture (target 1 owns one), at the
  // fixed 100 x 50 halved.
  recgl::clearCalls();
  std::vector<float> texels;
  // Read into floats, a target's attachment comes from glGetTextureImage at the target's own size,
  // so the client size is ignored. The last argument is the buffer size in bytes: 50 * 25 texels
  // of four floats, four bytes each, 20000.
  const content::TargetSize size = render::readBack(t, 2, 1, 333, 111, texels);
  EXPECT_EQ(size.width, 50);
  EXPECT_EQ(size.height, 25);
  ASSERT_EQ(texels.size(), 50u * 25u * 4u);
  ASSERT_FALSE(recgl::calls().empty());
  EXPECT_EQ(recgl::calls().back().name, "glGetTextureImage");
  EXPECT_EQ(recgl::calls().back().args,
            (std::vector<double>{502, 0, GL_RGBA, GL_FLOAT, 50 * 25 * 4 * 4}));
}

}  // namespace
