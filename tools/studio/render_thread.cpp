/*
 * Draws the demo on a thread of its own, in a second GL context, for an interface thread that
 * posts requests and takes finished frames. Serial counters tie the two together: latestSerial_
 * counts posted requests, drawnSerial_ and drawnGeneration_ record what the last finished frame
 * answered, and any change to abortSerial_ makes a frame in progress give up at its next pass or
 * band. Three slots rotate so that the frame the interface holds and the one waiting to be taken
 * are never drawn into. Jobs run through call() execute on this thread between frames, and the
 * caller blocks until its job is done.
 */
#include "render_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gl.h"
#include "nonfinite_check.h"
#include "runtime_gl.h"
#include "studio_window.h"

namespace studio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kShaderPoll = std::chrono::milliseconds(500);

}  // namespace

RenderThread::RenderThread(StudioWindow& window, const std::string& shaderFolder, int width,
                           int height)
    : window_(window), width_(width), height_(height), library_(shaderFolder) {}

RenderThread::~RenderThread() { stop(); }

bool RenderThread::start(std::string& error) {
  // The context is created here but made current only by the new thread in run(), which does all
  // GL work after this point.
  if (!window_.createRenderContext(error)) return false;
  for (const std::string& note : library_.notes())
    std::fprintf(stderr, "studio: %s\n", note.c_str());
  std::fprintf(stderr, "studio: building the demo at %dx%d...\n", width_, height_);
  thread_ = std::thread([this] { run(); });
  return true;
}

void RenderThread::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // PassTimer compares abortSerial_ with the value it started with, so any increment clips the
  // frame's remaining passes to nothing.
  abortSerial_ += 1;  // a frame in progress gives up
  wake_.notify_all();
  thread_.join();
}

void RenderThread::post(const RenderRequest& request, bool supersede) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An identical request changes nothing and starts no redraw; before the first post, latest_ is
    // only a default value, so the first request is always taken.
    if (latestSerial_.load() != 0 && request == latest_) return;
    latest_ = request;
    latestSerial_ += 1;
    // Without supersede, a frame in progress still finishes; giveUpOlder() can abandon it later if
    // it proves stale.
    if (supersede) abortSerial_ += 1;
  }
  wake_.notify_all();
}

void RenderThread::giveUpOlder() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only a frame drawn for an older serial is aborted; one already drawing the newest request is
  // left to finish.
  if (drawingSerial_.load() != latestSerial_.load()) abortSerial_ += 1;
}

bool RenderThread::pending() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool answered = drawnSerial_ == latestSerial_.load() &&
                        drawnGeneration_ == generation_.load();
  // Also true while a result waits to be taken or a count is wanted or waiting, so the caller
  // keeps polling until everything has been delivered.
  return !answered || ready_ != -1 || countWanted_ || countReady_;
}

bool RenderThread::take(FrameResult& result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (ready_ == -1) return false;
  result = readyResult_;
  // The taken slot becomes held, and freeSlot() skips it until the next take() replaces it, so its
  // textures stay intact while the interface samples them.
  held_ = ready_;
  ready_ = -1;
  return true;
}

void RenderThread::call(const std::function<void()>& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(job);
  // Jobs run in posting order, so once jobsDone_ reaches this number, this job has run.
  const unsigned long mine = ++jobsPosted_;
  // A slow frame gives way to the job, and is drawn again after it.
  abortSerial_ += 1;
  latestSerial_ += 1;
  // Changing redraws makes latest_ differ from the request last drawn, so the frame is drawn again
  // after the job has run.
  latest_.redraws += 1;
  wake_.notify_all();
  // stop_ also releases the wait, because run() sets jobsDone_ to jobsPosted_ when it ends.
  done_.wait(lock, [&] { return jobsDone_ >= mine || stop_; });
}

void RenderThread::requestCount() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    countWanted_ = true;
    // A frame in progress finishes first; the next one counts.
    latestSerial_ += 1;
    latest_.redraws += 1;
  }
  wake_.notify_all();
}

bool RenderThread::takeCount(std::vector<check::PassCount>& found, double& time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!countReady_) return false;
  found = counted_;
  time = countedAt_;
  countReady_ = false;
  return true;
}

void RenderThread::reloadNow() {
  // Runs on the render thread, skips the 500 ms poll interval, and blocks the caller until the
  // reload is finished.
  call([this] { pollShaders(true); });
}

LibraryStatus RenderThread::libraryStatus() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

TimingReport RenderThread::timing() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return timing_;
}

void RenderThread::resetTimes() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    resetTimes_ = true;
  }
  wake_.notify_all();
}

int RenderThread::freeSlot() const {
  for (int s = 0; s < static_cast<int>(slots_.size()); ++s)
    if (s != held_ && s != ready_) return s;
  return 0;  // not reached: three slots, two taken at most
}

void RenderThread::publishStatus() {
  LibraryStatus status;
  status.folder = library_.folder();
  status.readsFiles = library_.readsFiles();
  status.notes = library_.notes();
  for (int p = 0; p < content::kProgramCount; ++p) {
    status.errors.push_back(library_.programError(p));
    status.builtIn.push_back(library_.builtInInUse(p));
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // reloadNote is written only by pollShaders(), so it is carried over from the old status instead
  // of being rebuilt.
  status.reloadNote = status_.reloadNote;
  status_ = std::move(status);
}

void RenderThread::load() {
  setCompiling(true);
  std::vector<int> builtIn;
  {
    // Called at each load stage; loadingStage() turns the count into text for the interface, and
    // returning false makes loadDemo stop once abandon_ is set.
    auto step = [](void* context, render::LoadStage) {
      auto& self = *static_cast<RenderThread*>(context);
      self.loadingSteps_ += 1;
      StudioWindow::wake();
      return !self.abandon_.load();
    };
    if (!render::loadDemo(library_.tables(), width_, height_,
                          {.progress = {step, this}, .onLinkFailure = linkFailuresMappedBelow()})) {
      setCompiling(false);
      return;
    }
    builtIn = library_.inspectLoadedPrograms(width_, height_);
    // This extra step moves loadingStage() from "drawing the first frame" to "checking the
    // programs".
    loadingSteps_ += 1;
  }
  setCompiling(false);
  for (int p = 0; p < content::kProgramCount; ++p) {
    if (library_.programError(p).empty()) continue;
    const bool kept = std::find(builtIn.begin(), builtIn.end(), p) != builtIn.end();
    std::fprintf(stderr, "studio: program %d%s:\n%s\n", p,
                 kept ? " (the built-in one is in use)" : "", library_.programError(p).c_str());
  }
  // One slot per snapshot set, so a slot's number also selects the PassTimer's snapshot textures
  // in draw().
  slots_.resize(PassTimer::kSnapshotSets);
  for (Slot& slot : slots_) {
    slot.picture.resize(width_, height_);
    slot.view.create();
  }
  render::setOutputFramebuffer(slots_[0].picture.framebuffer);
  timer_ = std::make_unique<PassTimer>();
  timer_->drawInBands(&interfaceDrawing_);
  // A separate timer for the comparison reference, so its times never enter the pass table built
  // by timer_.
  referenceTimer_ = std::make_unique<PassTimer>();
  referenceTimer_->drawInBands(&interfaceDrawing_);
  publishStatus();
  lastPoll_ = Clock::now();
}

void RenderThread::pollShaders(bool now) {
  // Shader files are checked at most every kShaderPoll unless now is set, and poll() runs only
  // while files have changed or are still settling.
  if (!now && Clock::now() - lastPoll_ < kShaderPoll) return;
  lastPoll_ = Clock::now();
  if (library_.filesChanged()) {
    std::printf("studio: reloading the changed shaders\n");
    std::fflush(stdout);
  } else if (!library_.filesSettling()) {
    return;
  }
  setCompiling(true);
  const ReloadOutcome outcome = library_.poll(width_, height_);
  setCompiling(false);
  std::string note;
  for (const std::string& refusal : outcome.refused) {
    std::fprintf(stderr, "studio: %s\n", refusal.c_str());
    note = refusal;
  }
  if (!outcome.changedSnippets.empty()) {
    // The frames drawn so far show the programs replaced: none of them
    // answers a request any more, even one that did not change.
    generation_ += 1;
    // Times measured with the replaced programs would mix with the new ones in the averages.
    timer_->reset();
    note = "changed:";
    for (int f : outcome.changedSnippets) note += " " + library_.fileName(f);
    if (!outcome.rebuiltPrograms.empty()) {
      note += "; rebuilt:";
      for (int p : outcome.rebuiltPrograms) note += " " + std::to_string(p);
    }
    // A program that failed at start runs the built-in text, not a last good one.
    for (const bool builtIn : {false, true}) {
      std::string programs;
      for (int p : outcome.failedPrograms)
        if (library_.builtInInUse(p) == builtIn) programs.append(" ").append(std::to_string(p));
      if (!programs.empty())
        note.append(builtIn ? "; failed (built-in kept):" : "; failed (previous kept):")
            .append(programs);
    }
    if (outcome.rebuiltPrograms.empty() && outcome.failedPrograms.empty())
      note += "; no program uses it";
    std::printf("studio: %s\n", note.c_str());
    for (int p : outcome.failedPrograms)
      std::fprintf(stderr, "studio: program %d:\n%s\n", p, library_.programError(p).c_str());
    std::fflush(stdout);
  }
  if (!note.empty()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.reloadNote = note;
  }
  publishStatus();
}

void RenderThread::draw() {
  RenderRequest request;
  unsigned long serial = 0, mine = 0;
  int slotNumber = 0;
  bool reset = false;
  bool counting = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    request = latest_;
    serial = latestSerial_.load();
    // A frame gives up when abortSerial_ moves past this value, whether through stop(), call(),
    // giveUpOlder() or a superseding post().
    mine = abortSerial_.load();
    drawingSerial_ = serial;
    slotNumber = freeSlot();
    reset = resetTimes_;
    resetTimes_ = false;
    counting = countWanted_;
  }
  const unsigned long generation = generation_.load();
  if (!request.tables) return;
  // Wall-clock and query times measure different things, so switching between them clears the
  // history as well.
  if (reset || timer_->wallClock() != request.settings.wallClock) {
    timer_->setWallClock(request.settings.wallClock);
    timer_->reset();
  }
  // The request's size: the full one, or a smaller one while the time moves.
  const int width = request.width > 0 ? request.width : width_;
  const int height = request.height > 0 ? request.height : height_;
  if (width != timedWidth_ || height != timedHeight_) {
    // The pass table shows the times of pictures of one size.
    timer_->reset();
    timedWidth_ = width;
    timedHeight_ = height;
  }
  Slot& slot = slots_[static_cast<size_t>(slotNumber)];
  const Clock::time_point start = Clock::now();
  // Must come before the filter call below and setOutputFramebuffer, because resizing may give the
  // slot a new texture and framebuffer.
  slot.picture.resize(width, height);
  // A smaller picture is shown upscaled: smoothly, where the full one shows
  // its pixels as they are.
  platform::glEntry<PFNGLTEXTUREPARAMETERIPROC>("glTextureParameteri")(
      slot.picture.texture, GL_TEXTURE_MAG_FILTER,
      width < width_ || height < height_ ? GL_LINEAR : GL_NEAREST);
  render::setOutputFramebuffer(slot.picture.framebuffer);
  // The reference first: the frame itself then leaves every target as it
  // draws it.
  const bool comparing = request.settings.compare != 0 && request.settings.selectedPass >= 0;
  // If the reference is abandoned, the frame is abandoned too; drawnSerial_ stays behind, so run()
  // draws again.
  if (comparing && !drawReference(request)) {
    givenUp_ += 1;
    return;
  }
  // The slot number doubles as the snapshot set, so the textures of the held or ready frame are
  // not overwritten.
  timer_->useSnapshotSet(slotNumber);
  std::vector<check::PassCount> found;
  timer_->countInto(counting ? &found : nullptr);
  FrameResult result;
  result.state = timer_->drawFrame(*request.tables, width, height,
                                   static_cast<float>(request.time), request.settings.selectedPass,
                                   &abortSerial_, mine);
  timer_->countInto(nullptr);
  if (!timer_->completed()) {  // superseded: the newest request is drawn next
    givenUp_ += 1;
    return;
  }
  const PassTimer& t = *timer_;
  if (request.settings.selectedPass >= 0 && t.snapshotPass() == request.settings.selectedPass &&
      request.settings.attachment < t.snapshotAttachments()) {
    const content::PassDesc& pass = request.tables->passes[request.settings.selectedPass];
    result.source = t.snapshot(request.settings.attachment);
    result.alphaIsBits =
        check::holdsBitPattern(check::textureOf(*request.tables, pass.target, request.settings.attachment), 3);
    if (comparing) {
      std::vector<unsigned char> heat;
      // In compare mode, the view shows the heat map of differences instead of the attachment
      // drawn with the view settings.
      result.difference =
          compare(request, result.source, t.snapshotWidth(), t.snapshotHeight(), heat);
      slot.view.show(heat, t.snapshotWidth(), t.snapshotHeight());
    } else {
      slot.view.draw(result.source, t.snapshotWidth(), t.snapshotHeight(), request.settings,
                     result.alphaIsBits);
    }
    result.view = slot.view.target().texture;
    result.viewWidth = t.snapshotWidth();
    result.viewHeight = t.snapshotHeight();
  }
  // Complete before another context samples it.
  glFinish();
  result.drawMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.serial = serial;
  result.generation = generation;
  result.slot = slotNumber;
  result.request = request;
  result.picture = slot.picture.texture;
  result.width = width;
  result.height = height;
  // The runtime keeps the targets of the full size and of the last other
  // one; a size besides those had its targets made in this frame.
  const bool full = width == width_ && height == height_;
  // For example, at a full size of 1280x720, the sequence 640x360, 640x360, 1280x720, 320x180
  // gives true, false, false, true.
  result.madeTargets = !full && (width != otherWidth_ || height != otherHeight_);
  if (!full) {
    otherWidth_ = width;
    otherHeight_ = height;
  }
  for (int p = 0; p < content::kPassCount; ++p) result.timing.passes[static_cast<size_t>(p)] = t.time(p);
  result.timing.totalMs = t.frameTotalMs();
  result.timing.slowest = t.slowestPass();
  result.timing.wallClock = t.wallClock();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Overwriting ready_ frees the older slot, which freeSlot() may then hand out again.
    ready_ = slotNumber;  // an older frame not yet taken is dropped
    readyResult_ = result;
    timing_ = result.timing;
    drawnSerial_ = serial;
    drawnGeneration_ = generation;
    // The count is delivered only by a frame that completed; an abandoned frame leaves
    // countWanted_ set for the next one.
    if (counting) {
      counted_ = std::move(found);
      countedAt_ = request.time;
      countReady_ = true;
      countWanted_ = false;
    }
  }
  StudioWindow::wake();
}

bool RenderThread::drawReference(const RenderRequest& request) {
  const unsigned long mine = abortSerial_.load();
  std::vector<unsigned> replaced;
  if (request.settings.compare == 1) {
    // The built-in programs are built once and kept; an entry of 0 means no built-in program
    // exists for that index.
    if (builtInPrograms_.empty())
      for (int p = 0; p < content::kProgramCount; ++p)
        builtInPrograms_.push_back(library_.buildBuiltIn(p));
    for (int p = 0; p < content::kProgramCount; ++p)
      if (builtInPrograms_[static_cast<size_t>(p)] != 0)
        copyUniforms(render::programObject(p), builtInPrograms_[static_cast<size_t>(p)]);
    for (int p = 0; p < content::kProgramCount; ++p)
      replaced.push_back(builtInPrograms_[static_cast<size_t>(p)] != 0
                             ? render::replaceProgram(p, builtInPrograms_[static_cast<size_t>(p)])
                             : render::programObject(p));
  }
  // Mode 2 compares against the same frame drawn at compareTime, with the current programs.
  const float t = static_cast<float>(request.settings.compare == 2 ? request.settings.compareTime : request.time);
  referenceTimer_->setWallClock(true);  // no queries left waiting
  referenceTimer_->drawFrame(*request.tables, request.width > 0 ? request.width : width_,
                             request.height > 0 ? request.height : height_, t,
                             request.settings.selectedPass,
                             &abortSerial_, mine);
  // Restores the programs even when the reference gave up, so the frame that follows draws with
  // the live ones.
  for (int p = 0; p < static_cast<int>(replaced.size()); ++p)
    render::replaceProgram(p, replaced[static_cast<size_t>(p)]);
  return referenceTimer_->completed();
}

Difference RenderThread::compare(const RenderRequest& request, unsigned source, int w, int h,
                                 std::vector<unsigned char>& heat) {
  Difference d;
  char against[64];
  if (request.settings.compare == 2)
    std::snprintf(against, sizeof against, "t=%.6f", request.settings.compareTime);
  else
    std::snprintf(against, sizeof against, "the built-in snippets");
  d.against = against;
  const size_t texels = static_cast<size_t>(w) * static_cast<size_t>(h);
  heat.assign(texels * 4, 0);
  const PassTimer& r = *referenceTimer_;
  const ViewSettings& v = request.settings;
  // Without a matching reference snapshot, the result names only the comparison and the heat map
  // stays all zero.
  if (r.snapshotPass() != v.selectedPass || v.attachment >= r.snapshotAttachments() ||
      r.snapshotWidth() != w || r.snapshotHeight() != h)
    return d;  // the reference time draws no such pass
  std::vector<float> mine(texels * 4), theirs(texels * 4);
  const auto read = platform::glEntry<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage");
  const GLsizei bytes = static_cast<GLsizei>(mine.size() * sizeof(float));
  read(source, 0, GL_RGBA, GL_FLOAT, bytes, mine.data());
  read(r.snapshot(v.attachment), 0, GL_RGBA, GL_FLOAT, bytes, theirs.data());
  d = measureDifference(mine, theirs, heat);
  // measureDifference returns a fresh Difference, so the label is set again after it.
  d.against = against;
  return d;
}

const char* RenderThread::loadingStage() const {
  const int done = loadingSteps_.load();
  if (done < content::kProgramCount) return "building the programs";
  if (done == content::kProgramCount) return "making the render targets and textures";
  if (done == content::kProgramCount + 1) return "drawing the first frame";
  return "checking the programs";
}

void RenderThread::run() {
  window_.makeRenderCurrent();
  load();
  // Set when loadDemo stopped early: there are no slots or timers, so the thread only waits for
  // stop(), releases any job callers and gives up the context.
  if (abandon_) {
    // Half loaded: nothing to draw; wait for stop().
    loaded_ = true;
    StudioWindow::wake();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stop_; });
    jobsDone_ = jobsPosted_;
    lock.unlock();
    done_.notify_all();
    window_.releaseRenderContext();
    return;
  }
  loaded_ = true;
  StudioWindow::wake();
  for (;;) {
    std::vector<std::function<void()>> jobs;
    bool draw = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The timeout lets pollShaders run every kShaderPoll even when no request arrives.
      wake_.wait_for(lock, kShaderPoll, [&] {
        return stop_ || !jobs_.empty() || drawnSerial_ != latestSerial_.load() ||
               drawnGeneration_ != generation_.load() || resetTimes_;
      });
      if (stop_) break;
      // Jobs are taken out under the lock and run without it, so call() can queue more jobs while
      // these run.
      jobs.swap(jobs_);
    }
    for (const auto& job : jobs) {
      job();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++jobsDone_;
      }
      done_.notify_all();
    }
    pollShaders(false);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Checked again after the jobs and shader poll, because both can change the serials or the
      // generation.
      draw = drawnSerial_ != latestSerial_.load() || drawnGeneration_ != generation_.load() ||
             resetTimes_;
    }
    if (draw) this->draw();
  }
  {
    // Anyone still waiting for a job is let go.
    const std::lock_guard<std::mutex> lock(mutex_);
    jobsDone_ = jobsPosted_;
  }
  done_.notify_all();
  window_.releaseRenderContext();
}

}  // namespace studio
