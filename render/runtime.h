#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera.h"
#include "content_tables.h"

// The demo as every program runs it: the player, the capture tool, the
// benchmark, the studio and the tests load, draw and read back through these
// calls, so that what one shows is what the others show. The OpenGL objects
// behind them are the runtime's own; a program names programs, targets and
// passes by their table numbers only.
namespace render {

// ---- Loading -----------------------------------------------------------

enum class LoadStage {
  ProgramBuilt,  // once per program, in table order
  TargetsReady,  // render targets made and the load-time textures filled
  WarmedUp,      // the warm-up frame drawn
};

// Told about each step of loadDemo; context is handed back untouched. A step
// that returns false stops the loading there (a quit request while loading).
struct LoadProgress {
  bool (*step)(void* context, LoadStage stage) = nullptr;
  void* context = nullptr;
};

// Steps loadDemo reports: one per program, then two.
inline constexpr int kLoadSteps = content::kProgramCount + 2;

// With a current OpenGL context of the client size: builds the programs, the
// render targets and the textures generated at load, then draws one warm-up
// frame at time 0 (compiling what the first real frame needs; not meant to be
// shown). False when a progress step stopped it; what was made so far stays.
bool loadDemo(int clientWidth, int clientHeight, LoadProgress progress = {});
bool loadDemo(const content::ContentTables& tables, int clientWidth, int clientHeight,
              LoadProgress progress = {});

// For programs without a screen: an offscreen framebuffer 0 of exactly
// width x height with an OpenGL context, then loadDemo. False with a message
// in error when no such context can be had or a progress step stopped it.
bool startOffscreen(int width, int height, const char* label, std::string& error,
                    LoadProgress progress = {});
bool startOffscreen(const content::ContentTables& tables, int width, int height, const char* label,
                    std::string& error, LoadProgress progress = {});

// Reads the link status of program once; when it failed, logs label, number
// and the driver's info log as an error. Returns whether it linked.
bool reportLinkFailure(unsigned program, const char* label, int number);

// ---- Frames --------------------------------------------------------------

// One vec4 per channel of the current shot; kept from frame to frame.
struct ChannelValues {
  float value[content::kMaxChannels][4];
};

// What every pass of one frame receives.
struct FrameInputs {
  int clientWidth;
  int clientHeight;
  float seconds;
  float beats;
  const content::ChannelDesc* channels;  // the shot's first channel record
  int channelCount;
};

// One evaluated frame: the shot, its local time, and copies of the channel
// values and camera matrices that the passes upload.
struct FrameState {
  int shot = -1;
  float localTime = 0.0f;
  FrameInputs inputs{};
  ChannelValues channels{};
  timeline::CameraMatrices camera{};
};

// The first shot whose end lies beyond beats (start is never tested); -1 when
// none does (at or past the end of the timeline, or NaN).
int findShot(const content::ContentTables& tables, float beats);

// Finds the shot for beats and evaluates its channels and the camera, as a
// frame does before its first pass; draws nothing. Shot -1 (nothing
// evaluated) when no shot covers beats.
FrameState beginFrame(const content::ContentTables& tables, int clientWidth, int clientHeight,
                      float seconds, float beats);

// True for a pass into a target that is filled once at load and never drawn
// by a frame.
bool isGeneratedAtLoad(const content::ContentTables& tables, int passId);

// Pixel size a pass draws at: its target's size, or the client size for the
// window.
content::TargetSize passSize(const content::ContentTables& tables, int passId, int clientWidth,
                             int clientHeight);

// The frame at t seconds of music (as seconds and beats, as the player
// passes it). False, having drawn nothing, past the end of the timeline.
bool drawFrame(int clientWidth, int clientHeight, float t);

// One pass as an observer sees it, before and after it is drawn.
struct PassView {
  int passId;
  int program;             // program index
  unsigned programObject;  // the OpenGL program the pass binds
  int target;              // 0: the picture, else the target number
  int width;               // the pass's pixel size
  int height;
  int inputCount;
  const int32_t* inputTextures;  // texture numbers, inputCount of them
};

// Called before (after = false) and after (after = true) every pass a frame
// draws; context is handed back untouched.
struct PassObserver {
  void (*call)(void* context, const PassView& pass, bool after) = nullptr;
  void* context = nullptr;
};

// The frame at seconds and beats from tables, told pass by pass to observer.
// Stops after pass lastPass when it is not -1, leaving that pass's target as
// the pass wrote it. Shot -1 in the result: nothing drawn (no shot covers
// beats).
FrameState drawFrame(const content::ContentTables& tables, int clientWidth, int clientHeight,
                     float seconds, float beats, PassObserver observer, int lastPass = -1);

// The shipped frame at t drawn only up to and including pass lastPass. False
// when no shot covers t or the shot draws no such pass.
bool drawPassesUpTo(int clientWidth, int clientHeight, float t, int lastPass);

// ---- Programs and the picture ---------------------------------------------

// The OpenGL program in use for a program index.
unsigned programObject(int program);

// Puts object in place of program index program for every later frame and
// returns the one it replaces, which is the caller's from then on (to delete
// or to put back).
unsigned replaceProgram(int program, unsigned object);

// After the programs in changed were replaced: fills the load-time textures
// again when one of them generates such a texture or samples the noise
// (restoring the bindings loadDemo leaves). True when it did.
bool refreshLoadTimeTextures(const content::ContentTables& tables, const std::vector<int>& changed,
                             int clientWidth, int clientHeight);

// The framebuffer that receives the demo's picture (the passes into target
// 0); 0, the default, is the window.
void setOutputFramebuffer(unsigned framebuffer);

// ---- Reading back ------------------------------------------------------------

// Reads attachment `attachment` of target number `target` at the target's
// size for this client size, or with target 0 the picture at the client size
// (from the output framebuffer), into rgba: 4 values a pixel, bottom row
// first, bytes 0..255 or the stored floats. Waits for the drawing. Returns the
// size read.
content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<uint8_t>& rgba);
content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<float>& rgba);

// Reads a framebuffer of the caller's (0: the window) at width x height into
// rgba: 4 bytes a pixel, bottom row first. Waits for the drawing.
void readFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>& rgba);

// The picture at the client size read from the output framebuffer without
// waiting for it: start(slot) queues the read of the frame just drawn,
// finish(slot, destination) copies it out (RGBA bytes, bottom row first) once
// the next frame is under way, so that reading one frame overlaps drawing the
// next. Two slots in flight (slot n and n + 2 share a buffer). Made, used and
// destroyed with the OpenGL context current.
class PictureReader {
 public:
  PictureReader(int clientWidth, int clientHeight);
  ~PictureReader();
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  void start(int64_t slot);
  // False when the read could not be mapped (destination left as it was).
  bool finish(int64_t slot, uint8_t* destination);

 private:
  static constexpr int kSlots = 2;
  int width_, height_;
  size_t bytes_;
  unsigned buffers_[kSlots] = {};
};

// Copies attachment `attachment` of target number `target` (1 and up) into
// level 0 of the caller's texture object destination, of the same size and an
// RGBA32F format, on the GPU and bit for bit; no binding changes.
void copyAttachment(const content::ContentTables& tables, int target, int attachment,
                    unsigned destination, int clientWidth, int clientHeight);

}  // namespace render
