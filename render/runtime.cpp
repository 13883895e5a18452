/*
 * Holds the one runtime state behind loading, drawing and reading back: what loadDemo was given,
 * and up to two sets of render targets and load-time textures, one per client size. loadDemo
 * builds programs, targets and static textures, reports each stage and draws a warm-up frame.
 * drawFrame chooses tables and size from the request or the load, switches to that size's set
 * through useTargetsFor, then evaluates the shot and draws its passes with an optional observer.
 * The set in use lives in gpu::resources() and is sized `current`; exchange swaps it with a
 * waiting set in place and release deletes a set. The read-back calls switch sets the same way,
 * and PictureReader reads the output through two pixel-pack buffers without waiting.
 */
#include "runtime.h"

#include <cstring>
#include <utility>

#include "frame_renderer.h"
#include "gl.h"
#include "gpu_resources.h"
#include "platform.h"
#include "runtime_gl.h"
#include "texture_cache.h"

namespace render {

using platform::glEntry;

namespace {

// A missing step callback counts as going on; only a callback that returns false stops loading.
bool report(const LoadProgress& progress, LoadStage stage) {
  return !progress.step || progress.step(progress.context, stage);
}

// Adapter for gpu::createPrograms: context is loadDemo's LoadProgress, reported once per built
// program.
bool afterProgram(void* context) {
  return report(*static_cast<const LoadProgress*>(context), LoadStage::ProgramBuilt);
}

// Unwraps the LinkFailureHandler that loadDemo passes as context and forwards the program number
// and log.
void toHandler(void* context, int program, const char* log) {
  const auto& handler = *static_cast<const LinkFailureHandler*>(context);
  handler.call(handler.context, program, log);
}

// What loadDemo was given: the defaults of a frame request.
struct Loaded {
  // Null until loadDemo; while null, useTargetsFor changes nothing and drawFrame falls back to
  // shippedContent.
  const content::ContentTables* tables = nullptr;
  content::TargetSize clientSize{0, 0};
  // Reused by useTargetsFor when it makes a set for another size, so that set uses the cache
  // exactly as the load did.
  bool useTextureCache = false;
};
Loaded loaded;

// The render targets and load-time textures made for one client size.
struct TargetSet {
  content::TargetSize size{0, 0};
  // Element n here trades places with framebuffer slot n + 1 of gpu::resources(); slot 0, the
  // output, is never swapped.
  GLuint framebuffers[content::kTargetCount] = {};  // of target numbers 1 and up
  GLuint textures[content::kTextureCount] = {};
};

// The set in gpu::resources() is the one in use, made for `current`; at
// most one other waits here. Slot 0 of the framebuffers, the output, belongs
// to no set.
content::TargetSize current{0, 0};
// True when parked holds live objects; false means its names are all zero.
bool parkedKept = false;
TargetSet parked;

bool operator==(content::TargetSize a, content::TargetSize b) {
  return a.width == b.width && a.height == b.height;
}

// Swaps names and sizes both ways: with parked, the waiting set comes into use and the one in use
// waits; with an empty set, the objects in use are taken out and zero names are left in
// gpu::resources().
void exchange(TargetSet& set) {
  gpu::GpuResources& res = gpu::resources();
  for (int n = 0; n < content::kTargetCount; ++n)
    std::swap(set.framebuffers[n], res.framebuffers[n + 1]);
  for (int t = 0; t < content::kTextureCount; ++t) std::swap(set.textures[t], res.textures[t]);
  // Moving the size with the objects keeps each set labelled with the size it was made for.
  std::swap(set.size, current);
}

// By name like the later entry points, so that the WebGL layer forgets what
// it knew of the textures.
using DeleteTextures = void(APIENTRY*)(GLsizei, const GLuint*);

// Deletes every framebuffer and texture of the set, then resets it to zero names and size 0 x 0;
// OpenGL ignores zero names in delete calls.
void release(TargetSet& set) {
  glEntry<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(content::kTargetCount,
                                                               set.framebuffers);
  glEntry<DeleteTextures>("glDeleteTextures")(content::kTextureCount, set.textures);
  set = TargetSet{};
}

// Makes the targets of size the ones in use: nothing when they are, an
// exchange with the waiting set when it has that size, else a new set made
// as loading makes it, keeping of the two before the loaded size's (else the
// one in use) and freeing the other. Before any load the resources are the
// caller's own (the renderer's tests) and stay as they are.
void useTargetsFor(const content::ContentTables& tables, content::TargetSize size) {
  // Before any load, or at the size already in use, nothing changes.
  if (!loaded.tables || size == current) return;
  gpu::GpuResources& res = gpu::resources();
  // A hit on the waiting set costs a swap and one rebind; nothing is drawn.
  if (parkedKept && parked.size == size) {
    exchange(parked);
    // The scene's samplers read the noise from a unit no pass binds.
    glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + gpu::kNoiseUnit);
    glBindTexture(GL_TEXTURE_2D, res.textures[content::kNoiseTexture]);
    // Unit 0 is made active again so later bindings go where they went before.
    glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
    return;
  }
  // Only the loaded size's set may keep waiting. Example: loaded at 1280 x 720, asking for 640 x
  // 360 parks the 1280 set and makes a 640 set; then asking for 1920 x 1080 deletes the 640 set
  // and makes a 1920 set.
  if (parkedKept && !(parked.size == loaded.clientSize)) {
    release(parked);
    parkedKept = false;
  }
  if (parkedKept) {
    // The loaded size's set waits; the one in use goes.
    TargetSet inUse;
    exchange(inUse);
    release(inUse);
  } else {
    exchange(parked);  // the one in use waits
    parkedKept = true;
  }
  // Set after the exchanges, which left current at the empty set's 0 x 0 size.
  current = size;
  // The output framebuffer in slot 0 is saved and put back around createRenderTargets, keeping
  // whatever setOutputFramebuffer chose.
  const GLuint output = res.framebuffers[0];
  gpu::createRenderTargets(tables, size.width, size.height);
  res.framebuffers[0] = output;
  // The new set is filled as loading fills it, with the load's cache choice.
  prepareStaticTargets(tables, size.width, size.height, loaded.useTextureCache);
}

}  // namespace

bool loadDemo(int clientWidth, int clientHeight, const LoadOptions& options) {
  return loadDemo(content::shippedContent(), clientWidth, clientHeight, options);
}

bool loadDemo(const content::ContentTables& tables, int clientWidth, int clientHeight,
              const LoadOptions& options) {
  // The objects of an earlier load stay as they were (never released).
  loaded = {&tables, {clientWidth, clientHeight}, options.useTextureCache};
  // The load's set becomes the one in use and nothing waits; an earlier parked set's names are
  // dropped without deletion.
  current = loaded.clientSize;
  parkedKept = false;
  parked = TargetSet{};
  // Local copies, so the adapters' context pointers point at objects that live for the whole call.
  LoadProgress progress = options.progress;
  LinkFailureHandler handler = options.onLinkFailure;
  // With no handler an empty step is passed, which leaves logging the failure to the gpu side.
  const gpu::LinkFailureStep onLinkFailure =
      handler.call ? gpu::LinkFailureStep{&toHandler, &handler} : gpu::LinkFailureStep{};
  // A false return ends the load before any target is made.
  if (!gpu::createPrograms(tables, {&afterProgram, &progress}, onLinkFailure)) return false;
  gpu::createRenderTargets(tables, clientWidth, clientHeight);
  prepareStaticTargets(tables, clientWidth, clientHeight, options.useTextureCache);
  if (!report(progress, LoadStage::TargetsReady)) return false;
  // The warm-up frame asks for 0 x 0, the loaded size, at time 0 with every pass; useTargetsFor
  // finds that size in use and does nothing.
  drawFrame({.tables = &tables});
  return report(progress, LoadStage::WarmedUp);
}

// Deletes nothing: the resources stay as the caller set them, and with no tables loaded,
// useTargetsFor never swaps.
void forgetLoad() {
  loaded = Loaded{};
  current = {0, 0};
  parkedKept = false;
  parked = TargetSet{};
}

bool reportLinkFailure(unsigned program, const char* label, int number) {
  return gpu::reportLinkFailure(program, label, number);
}

FrameState drawFrame(const FrameRequest& request) {
  // Tables come from the request, else the load, else the shipped content.
  const content::ContentTables& tables =
      request.tables ? *request.tables
                     : (loaded.tables ? *loaded.tables : content::shippedContent());
  // Only 0 x 0 selects the loaded size; a request of 0 x 480 is taken as it stands.
  const bool sized = request.clientWidth != 0 || request.clientHeight != 0;
  const int clientWidth = sized ? request.clientWidth : loaded.clientSize.width;
  const int clientHeight = sized ? request.clientHeight : loaded.clientSize.height;
  // No shot: no call at all, not even for the targets.
  if (content::findShot(tables, request.beats) < 0) return FrameState{};
  useTargetsFor(tables, {clientWidth, clientHeight});
  FrameState frame = beginFrame(tables, clientWidth, clientHeight, request.seconds, request.beats);
  if (frame.shot < 0) return frame;
  const PassObserver& observer = request.observer;
  bool reached = false;
  // The visitor cannot break the loop, so after lastPass is reached the remaining passes are
  // skipped through reached.
  forEachDrawnPass(tables, frame.shot, [&](int passId) {
    if (reached) return;
    if (observer.call) {
      const content::PassDesc& pass = tables.passes[passId];
      const content::PassInputs& inputs = tables.passInputs[passId];
      const content::TargetSize size =
          content::passSize(tables, passId, clientWidth, clientHeight);
      // The observer sees the size computed the same way drawPass computes its viewport.
      const PassView view{passId,     pass.program, pass.target, size.width,
                          size.height, inputs.count, inputs.texture};
      observer.call(observer.context, view, false);
      drawPass(tables, passId, frame.inputs);
      observer.call(observer.context, view, true);
    } else {
      drawPass(tables, passId, frame.inputs);
    }
    // With lastPass -1 no pass number matches, since pass numbers index the pass table, so every
    // pass is drawn.
    frame.lastPassDrawn = passId;
    reached = passId == request.lastPass;
  });
  return frame;
}

unsigned programObject(int program) { return gpu::resources().programs[program]; }

// Swaps the OpenGL name in the program slot and returns the old one; the old object is not deleted
// here.
unsigned replaceProgram(int program, unsigned object) {
  GLuint& slot = gpu::resources().programs[program];
  const GLuint previous = slot;
  slot = object;
  return previous;
}

bool refreshLoadTimeTextures(const content::ContentTables& tables, const std::vector<int>& changed,
                             int clientWidth, int clientHeight) {
  bool redo = false;
  for (const int p : changed) {
    // A refill is needed when a changed program samples the noise or draws a pass whose texture is
    // generated at load.
    for (const int scene : content::kNoiseSamplerPrograms) redo |= scene == p;
    for (int pass = 0; pass < tables.passCount; ++pass)
      redo |= tables.passes[pass].program == p && content::isGeneratedAtLoad(tables, pass);
  }
  if (!redo) return false;
  // Switches to this size's set first so the refill lands there; with the default useCache the
  // textures are drawn by the new programs, with no cache file read or written.
  useTargetsFor(tables, {clientWidth, clientHeight});
  prepareStaticTargets(tables, clientWidth, clientHeight);
  // The other size's textures were drawn by the programs replaced.
  if (parkedKept) {
    release(parked);
    parkedKept = false;
  }
  return true;
}

void setOutputFramebuffer(unsigned framebuffer) { gpu::resources().framebuffers[0] = framebuffer; }

namespace {

// Target 0 reads the output framebuffer at the client size; other targets first switch to this
// size's set, then read the attachment's texture.
template <typename Element>
content::TargetSize readInto(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, GLenum type,
                             std::vector<Element>& rgba) {
  if (target >= 1) useTargetsFor(tables, {clientWidth, clientHeight});
  const gpu::GpuResources& res = gpu::resources();
  const content::TargetSize size =
      target < 1 ? content::TargetSize{clientWidth, clientHeight}
                 : content::targetSize(tables.targets[target - 1], clientWidth, clientHeight);
  // Negative sizes count as 0, leaving rgba empty; a target 0 pixels wide returns its size with
  // nothing read.
  rgba.resize(static_cast<size_t>(size.width > 0 ? size.width : 0) *
              static_cast<size_t>(size.height > 0 ? size.height : 0) * 4);
  if (rgba.empty()) return size;
  if (target < 1) {
    glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, res.framebuffers[0]);
    // With four components per pixel, an alignment of 4 means rows are packed with no padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.width, size.height, GL_RGBA, type, rgba.data());
  } else {
    // By name, so that no binding of the frame changes.
    const GLuint texture = res.textures[content::textureOf(tables, target, attachment)];
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The limit is in bytes: a 64 x 64 float read is 16384 floats, 65536 bytes.
    glEntry<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage")(
        texture, 0, GL_RGBA, type, static_cast<GLsizei>(rgba.size() * sizeof(Element)),
        rgba.data());
  }
  return size;
}

}  // namespace

// Reads any framebuffer name given, which stays bound for reading afterwards.
void readFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>& rgba) {
  rgba.resize(static_cast<size_t>(width > 0 ? width : 0) *
              static_cast<size_t>(height > 0 ? height : 0) * 4);
  if (rgba.empty()) return;
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<uint8_t>& rgba) {
  return readInto(tables, target, attachment, clientWidth, clientHeight, GL_UNSIGNED_BYTE, rgba);
}

content::TargetSize readBack(const content::ContentTables& tables, int target, int attachment,
                             int clientWidth, int clientHeight, std::vector<float>& rgba) {
  return readInto(tables, target, attachment, clientWidth, clientHeight, GL_FLOAT, rgba);
}

namespace {

void bindPackBuffer(GLuint buffer) {
  glEntry<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_PIXEL_PACK_BUFFER, buffer);
}

}  // namespace

// bytes_ is one whole RGBA picture; each buffer is allocated that size up front with no data.
PictureReader::PictureReader(int clientWidth, int clientHeight)
    : width_(clientWidth),
      height_(clientHeight),
      bytes_(static_cast<size_t>(clientWidth) * static_cast<size_t>(clientHeight) * 4) {
  glEntry<PFNGLGENBUFFERSPROC>("glGenBuffers")(kSlots, buffers_);
  for (GLuint buffer : buffers_) {
    bindPackBuffer(buffer);
    glEntry<PFNGLBUFFERDATAPROC>("glBufferData")(
        GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes_), nullptr, GL_STREAM_READ);
  }
  // Unbound so that other glReadPixels calls write to client memory rather than into a pack
  // buffer.
  bindPackBuffer(0);
}

PictureReader::~PictureReader() {
  glEntry<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers")(kSlots, buffers_);
}

// With a pack buffer bound, the null pointer is offset 0 into that buffer, so the read is queued
// and the call returns without waiting.
void PictureReader::start(int64_t slot) {
  glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER,
                                                         gpu::resources().framebuffers[0]);
  // slot % kSlots maps slots 5 and 7 to buffer 1, so finish(5) must come before start(7).
  bindPackBuffer(buffers_[slot % kSlots]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  bindPackBuffer(0);
}

// Mapping for reading waits until the queued read has finished; when mapping fails, destination is
// untouched, and the buffer is unbound either way.
bool PictureReader::finish(int64_t slot, uint8_t* destination) {
  bindPackBuffer(buffers_[slot % kSlots]);
  void* data = glEntry<PFNGLMAPBUFFERRANGEPROC>("glMapBufferRange")(
      GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes_), GL_MAP_READ_BIT);
  if (data) {
    std::memcpy(destination, data, bytes_);
    glEntry<PFNGLUNMAPBUFFERPROC>("glUnmapBuffer")(GL_PIXEL_PACK_BUFFER);
  }
  bindPackBuffer(0);
  return data != nullptr;
}

void copyAttachment(const content::ContentTables& tables, int target, int attachment,
                    unsigned destination, int clientWidth, int clientHeight) {
  // Needs target 1 or higher, since the size comes from targets[target - 1]; copies the whole
  // attachment at level 0 into destination at offset 0.
  useTargetsFor(tables, {clientWidth, clientHeight});
  const content::TargetSize size =
      content::targetSize(tables.targets[target - 1], clientWidth, clientHeight);
  const GLuint source = gpu::resources().textures[content::textureOf(tables, target, attachment)];
  glEntry<PFNGLCOPYIMAGESUBDATAPROC>("glCopyImageSubData")(source, GL_TEXTURE_2D, 0, 0, 0, 0,
                                                           destination, GL_TEXTURE_2D, 0, 0, 0, 0,
                                                           size.width, size.height, 1);
}

}  // namespace render
