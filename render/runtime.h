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
// passes by their table numbers only (the few calls that hand out or take
// OpenGL names are in runtime_gl.h, for the studio and the non-finite check).
//
// Threads: there is one runtime per process. Every call below is made on the
// thread whose OpenGL context was current for loadDemo (or startOffscreen),
// with that context current; none may run on two threads at once. Callbacks
// (progress, link failures, pass observers) run on that thread, inside the
// call that reports them.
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

// Told about a program that failed to link, with its number and the driver's
// log; context is handed back untouched.
struct LinkFailureHandler {
  void (*call)(void* context, int program, const char* log) = nullptr;
  void* context = nullptr;
};

struct LoadOptions {
  LoadProgress progress{};
  // Read the load-time textures from the user's cache folder, or write them
  // there after drawing them (texture_cache.h). Off: always drawn, no file.
  bool useTextureCache = true;
  // Unset: a program that fails to link is logged as an error with its log.
  // Set: the handler is told instead and nothing is logged (a caller that
  // reports the errors its own way, mapped onto its files).
  LinkFailureHandler onLinkFailure{};
};

// Steps loadDemo reports: one per program, then two.
inline constexpr int kLoadSteps = content::kProgramCount + 2;

// With a current OpenGL context of the client size: builds the programs, the
// render targets and the textures generated at load, then draws one warm-up
// frame at time 0 (compiling what the first real frame needs; not meant to be
// shown). Remembers the tables and the client size as the defaults of
// drawFrame. False when a progress step stopped it; what was made so far
// stays.
bool loadDemo(int clientWidth, int clientHeight, const LoadOptions& options = {});
bool loadDemo(const content::ContentTables& tables, int clientWidth, int clientHeight,
              const LoadOptions& options = {});

// For programs without a screen: an offscreen framebuffer 0 of exactly
// width x height with an OpenGL context, then loadDemo. False with a message
// in error when no such context can be had or a progress step stopped it.
bool startOffscreen(int width, int height, const char* label, std::string& error,
                    const LoadOptions& options = {});
bool startOffscreen(const content::ContentTables& tables, int width, int height, const char* label,
                    std::string& error, const LoadOptions& options = {});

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
  int lastPassDrawn = -1;  // the pass drawn last; -1 when none was
  FrameInputs inputs{};
  ChannelValues channels{};
  timeline::CameraMatrices camera{};
};

// Finds the shot for beats and evaluates its channels and the camera, as a
// frame does before its first pass; draws nothing. Shot -1 (nothing
// evaluated) when no shot covers beats.
FrameState beginFrame(const content::ContentTables& tables, int clientWidth, int clientHeight,
                      float seconds, float beats);

// One pass as an observer sees it, before and after it is drawn.
struct PassView {
  int passId;
  int program;             // program index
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

// One frame to draw. Only the times are needed; the rest defaults to what
// loadDemo was given.
//
// Any client size may be asked for. The render targets and the load-time
// textures are made per client size: the runtime keeps the set of the loaded
// size and one other, the one used last. A frame at the size of the set in
// use costs nothing extra; switching to the other kept set, a few bindings; a
// size with no set frees the older non-loaded set and makes one as loading
// does (every target allocated, the load-time textures drawn, or read from
// the texture cache when the load used it: at 1280 x 720 on llvmpipe, seconds
// when drawn). Its frames equal, bit for bit, those of a load at that size.
// Below 64 pixels in either direction the smallest pyramid targets are 0
// pixels wide or high: OpenGL then draws nothing into them (an incomplete
// framebuffer error) and reads them as (0, 0, 0, 1), the same on every run.
struct FrameRequest {
  float seconds = 0.0f;  // music time, for the time uniforms
  float beats = 0.0f;    // timeline time: picks the shot and the curves' values
  const content::ContentTables* tables = nullptr;  // nullptr: the loaded tables
  int clientWidth = 0;   // 0 x 0: the loaded client size
  int clientHeight = 0;
  PassObserver observer{};  // told before and after every pass drawn
  int lastPass = -1;        // not -1: stop after this pass, its target as drawn

  // The player's frame: the music time is the timeline time.
  static FrameRequest at(float t) { return {.seconds = t, .beats = t}; }
};

// Draws the frame. Shot -1 in the result: nothing drawn, no call made (no shot
// covers beats: past the end of the timeline, or NaN).
FrameState drawFrame(const FrameRequest& request);

// ---- Programs ----------------------------------------------------------

// After the programs in changed were replaced (runtime_gl.h): fills the
// load-time textures of the targets of this client size again when one of
// them generates such a texture or samples the noise (restoring the bindings
// loadDemo leaves), and forgets the other size's set, which a later frame at
// that size makes again. True when it did.
bool refreshLoadTimeTextures(const content::ContentTables& tables, const std::vector<int>& changed,
                             int clientWidth, int clientHeight);

// ---- Reading back ------------------------------------------------------------

// Reads attachment `attachment` of target number `target` from the targets
// of this client size (made when there are none, see FrameRequest), or with target 0 the picture at the client size
// (from the output framebuffer), into rgba: 4 values a pixel, bottom row
// first, bytes 0..255 or the stored floats. Waits for the drawing. Returns the
// size read.
content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<uint8_t>& rgba);
content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<float>& rgba);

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

}  // namespace render
