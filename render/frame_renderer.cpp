/*
 * Evaluates a shot's animation channels into one shared store and draws single passes from it.
 * beginFrame finds the shot for the timeline time, and evaluateShot fills the store and hands each
 * channel to the camera rig. drawPass then binds the pass's program and framebuffer, sets its
 * viewport and uploads the time, input, constant, channel and camera uniforms before drawing a
 * rectangle over the viewport. drawPass reads the live store and camera rather than a FrameState
 * copy, so it relies on the latest evaluateShot having been for the same shot.
 */
#include "frame_renderer.h"

#include <algorithm>

#include "camera.h"
#include "curve.h"
#include "gl.h"
#include "gpu_resources.h"

namespace render {

using platform::glEntry;

// A function-local static: one store for the process, zeroed on first use and kept between frames,
// which is why components a channel does not evaluate keep older values.
ChannelValues& channelValues() {
  static ChannelValues values{};
  return values;
}

FrameState evaluateShot(const content::ContentTables& tables, int shot, float tl, int clientWidth,
                        int clientHeight, float seconds, float beats) {
  const content::ShotDesc& desc = tables.shots[shot];
  // channelOffset is divided by kChannelRecordWords to become an index into the channel records.
  const content::ChannelDesc* channels =
      &tables.channels[desc.channelOffset / content::kChannelRecordWords];
  float(*values)[4] = channelValues().value;
  // Channel c of the shot always goes to slot c of the store, so each shot reuses the slots from 0
  // up.
  for (int c = 0; c < desc.channelCount; ++c) {
    const content::ChannelDesc& channel = channels[c];
    // Components past componentCount keep what they held before.
    values[c][0] = timeline::evaluateCurve(channel.curves[0], tl, tables.curvePool);
    if (channel.componentCount > 1) {
      values[c][1] = timeline::evaluateCurve(channel.curves[1], tl, tables.curvePool);
    }
    if (channel.componentCount > 2) {
      values[c][2] = timeline::evaluateCurve(channel.curves[2], tl, tables.curvePool);
    }
    if (channel.componentCount > 3) {
      values[c][3] = timeline::evaluateCurve(channel.curves[3], tl, tables.curvePool);
    }
    // Each channel is handed to the camera rig with its name string, right after its components
    // are updated.
    timeline::updateCamera(tables.sourceTable[channel.nameIndex], values[c], clientWidth,
                           clientHeight);
  }
  FrameState state;
  state.shot = shot;
  state.localTime = tl;
  // channels points into the tables' records rather than a copy, so the tables must outlive any
  // use of these inputs.
  state.inputs = {clientWidth, clientHeight, seconds, beats, channels, desc.channelCount};
  // The store and the camera matrices are copied by value into the state.
  state.channels = channelValues();
  state.camera = timeline::cameraMatrices();
  return state;
}

FrameState beginFrame(const content::ContentTables& tables, int clientWidth, int clientHeight,
                      float seconds, float beats) {
  // A negative index means no shot covers beats; the default FrameState then carries shot -1 and
  // nothing is evaluated.
  const int shot = content::findShot(tables, beats);
  if (shot < 0) return FrameState{};
  // Local time is beats minus the shot's start: a shot starting at 32 seen at 40.5 gives tl 8.5.
  return evaluateShot(tables, shot, beats - tables.shots[shot].start, clientWidth, clientHeight,
                      seconds, beats);
}

namespace {

// Looked up on every upload, with no caching; a name the program lacks yields -1, which OpenGL
// uniform calls ignore.
GLint locationOf(GLuint program, const char* name) {
  return glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation")(program, name);
}

// Sets a float uniform of 1 to 4 components from values; any count outside
// 1..3 uploads four.
void setVector(GLuint program, const char* name, int componentCount, const float* values) {
  const GLint location = locationOf(program, name);
  switch (componentCount) {
    case 1:
      glEntry<PFNGLUNIFORM1FVPROC>("glUniform1fv")(location, 1, values);
      break;
    case 2:
      glEntry<PFNGLUNIFORM2FVPROC>("glUniform2fv")(location, 1, values);
      break;
    case 3:
      glEntry<PFNGLUNIFORM3FVPROC>("glUniform3fv")(location, 1, values);
      break;
    default:
      glEntry<PFNGLUNIFORM4FVPROC>("glUniform4fv")(location, 1, values);
      break;
  }
}

}  // namespace

void drawPass(const content::ContentTables& tables, int passId, const FrameInputs& frame) {
  const gpu::GpuResources& res = gpu::resources();
  const content::PassDesc& pass = tables.passes[passId];
  // pass.program and pass.target index the GPU resource arrays; framebuffer slot 0 is the output.
  const GLuint program = res.programs[pass.program];

  glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER,
                                                              res.framebuffers[pass.target]);
  // Only targets numbered 1 and up get a draw-buffer list; target n is described by targets[n -
  // 1].
  if (pass.target >= 1) {
    // Only the attachments the program writes: a draw buffer without an
    // output would receive undefined values (the grading pass writes one of
    // the G-buffer's three).
    glEntry<PFNGLDRAWBUFFERSPROC>("glDrawBuffers")(
        std::min(tables.targets[pass.target - 1].attachmentCount,
                 tables.programs[pass.program].outputCount),
        content::kAttachmentList);
  }
  // The viewport and uResolution both come from this size, so each pass sees its own target's
  // resolution.
  const content::TargetSize size = content::passSize(tables, passId, frame.clientWidth, frame.clientHeight);
  const int w = size.width;
  const int h = size.height;
  glViewport(0, 0, w, h);

  glEntry<PFNGLUNIFORM2FPROC>("glUniform2f")(locationOf(program, "uResolution"),
                                                  static_cast<float>(w), static_cast<float>(h));
  glEntry<PFNGLUNIFORM1FPROC>("glUniform1f")(locationOf(program, "uSeconds"), frame.seconds);
  glEntry<PFNGLUNIFORM1FPROC>("glUniform1f")(locationOf(program, "uBeats"), frame.beats);

  const content::PassInputs& inputs = tables.passInputs[passId];
  // The digits are rewritten in place from index 8, just after "uImages[": input 3 gives
  // "uImages[3]", input 12 gives "uImages[12]".
  char name[] = "uImages[00]";  // fixed buffer: no allocation per input
  for (int i = 0; i < inputs.count; ++i) {
    // Input i is bound on texture unit i, and its sampler uImages[i] is set to that unit.
    glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, res.textures[inputs.texture[i]]);
    int at = 8;
    if (i >= 10) name[at++] = static_cast<char>('0' + i / 10);
    name[at++] = static_cast<char>('0' + i % 10);
    name[at++] = ']';
    name[at] = '\0';
    glEntry<PFNGLUNIFORM1IPROC>("glUniform1i")(locationOf(program, name), i);
  }

  // Constant uniforms take their values from curvePool at poolOffset, the pool the curves also
  // use.
  const content::ConstantUniformList& constants = tables.constantUniforms[passId];
  for (int u = 0; u < constants.count; ++u) {
    const content::ConstantUniform& entry = constants.entries[u];
    setVector(program, tables.sourceTable[entry.nameIndex], entry.componentCount,
              &tables.curvePool[entry.poolOffset]);
  }

  const float(*values)[4] = channelValues().value;
  // The channel list comes from frame, but values come from the live store, slot c for channel c.
  for (int c = 0; c < frame.channelCount; ++c) {
    const content::ChannelDesc& channel = frame.channels[c];
    setVector(program, tables.sourceTable[channel.nameIndex], channel.componentCount, values[c]);
  }

  // The matrices are read live from the rig, as the last updateCamera left them.
  const timeline::CameraMatrices& camera = timeline::cameraMatrices();
  glEntry<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv")(locationOf(program, "uV"), 1,
                                                                GL_FALSE, camera.uV.m);
  glEntry<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv")(locationOf(program, "uFrustum"),
                                                                1, GL_FALSE, camera.uFrustum.m);
  // One rectangle from -1 to 1 on both axes, covering the viewport.
  glRecti(-1, -1, 1, 1);
}

}  // namespace render
