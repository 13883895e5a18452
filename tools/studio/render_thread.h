#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content_tables.h"
#include "difference.h"
#include "nonfinite_check.h"
#include "pass_timing.h"
#include "runtime.h"
#include "shader_library.h"
#include "studio_state.h"
#include "view.h"

// The demo drawn on a thread and OpenGL context of its own, so that the
// interface keeps its frame rate while a slow frame is drawn. The interface
// posts requests and shows the last finished frame; a newer request makes
// the frame in progress give up between passes. Everything that touches the
// runtime (loading, frames, program replacement, counts, readbacks of the
// demo's targets) happens on this thread.
namespace studio {

class StudioWindow;

// What the interface asks to see. Any change is a new request.
struct RenderRequest {
  // The timeline to draw with, an immutable snapshot.
  std::shared_ptr<const content::ContentTables> tables;
  double time = 0.0;
  int width = 0, height = 0;  // the size to draw at: the full one, or smaller while the time moves
  ViewSettings settings;
  unsigned long redraws = 0;  // "draw again", all else equal

  bool operator==(const RenderRequest&) const = default;
};

// The programs as the panels show them.
struct LibraryStatus {
  std::string folder;
  bool readsFiles = false;
  std::vector<std::string> notes;
  std::vector<std::string> errors;  // by program, "" when it built
  std::vector<bool> builtIn;        // by program: the built-in text runs
  std::string reloadNote;
};

struct TimingReport {
  std::vector<PassTime> passes = std::vector<PassTime>(content::kPassCount);
  double totalMs = 0.0;
  int slowest = -1;
  bool wallClock = false;
};

// A finished frame, complete on the GPU. Its textures are not written again
// until the interface has taken a newer one.
struct FrameResult {
  unsigned long serial = 0;      // of the request it answers
  unsigned long generation = 0;  // of the programs it was drawn with
  int slot = -1;
  RenderRequest request;
  render::FrameState state;
  unsigned picture = 0;  // RGBA8, width x height
  int width = 0, height = 0;
  unsigned source = 0;  // the selected attachment (RGBA32F); 0: the picture is shown
  unsigned view = 0;    // the same made viewable (RGBA8)
  int viewWidth = 0, viewHeight = 0;
  bool alphaIsBits = false;
  TimingReport timing;
  Difference difference;  // the view then shows it as a heat map
  double drawMs = 0.0;  // on the render thread, from start to finish on the GPU
  bool madeTargets = false;  // the runtime made render targets for its size first
};

class RenderThread {
 public:
  // The demo at width x height, its snippets from shaderFolder.
  RenderThread(StudioWindow& window, const std::string& shaderFolder, int width, int height);
  ~RenderThread();
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // Starts the thread, which loads the demo. False with a reason when the
  // render context cannot be had.
  bool start(std::string& error);
  // Loading: a step per program, one for the targets and load-time
  // textures, one for the warm-up frame, one for the programs' inspection.
  static constexpr int kLoadingSteps = content::kProgramCount + 3;
  int loadingSteps() const { return loadingSteps_.load(); }
  // What the loading does now, for the bar.
  const char* loadingStage() const;
  // True once loading has ended, finished or abandoned.
  bool loaded() const { return loaded_.load(); }
  // Stops the loading at its next step; the thread then draws nothing.
  void abandonLoading() { abandon_ = true; }

  // A new request when it differs from the last one posted. supersede: the
  // frame in progress gives up between passes (playing on, it is finished).
  void post(const RenderRequest& request, bool supersede);
  unsigned long postedSerial() const { return latestSerial_.load(); }
  // The frame in progress gives up when it does not answer the newest request.
  void giveUpOlder();
  unsigned long generation() const { return generation_.load(); }
  // Frames given up because a newer request came.
  unsigned long framesGivenUp() const { return givenUp_.load(); }
  // True while the newest posted request or the current programs have no
  // finished frame yet, or a count has not been taken.
  bool pending() const;

  // The newest finished frame, when newer than the last one taken. The slot
  // of the one taken before is free again: call it after the interface's
  // frame that showed it has finished on the GPU.
  bool take(FrameResult& result);

  // Runs job on the render thread (with its context current) and waits.
  void call(const std::function<void()>& job);

  // Counts the non-finite pixels of every pass in the next frame drawn (one
  // is drawn even when nothing else changed) without waiting; the result
  // comes from takeCount().
  void requestCount();
  // The newest count's passes and the time it was drawn at, once.
  bool takeCount(std::vector<check::PassCount>& found, double& time);

  // Looks at the snippet files now (the thread also does so every half
  // second) and rebuilds what changed; waits until it is done.
  void reloadNow();

  LibraryStatus libraryStatus() const;
  // The pass times of the last finished frame.
  TimingReport timing() const;
  void resetTimes();

  // Set while the interface draws: the demo's passes then wait between
  // bands, since the software rasteriser serves one context at a time.
  void interfaceDrawing(bool on) { interfaceDrawing_ = on; }

  void stop();

 private:
  struct Slot {
    ColourTarget picture;
    View view;
  };

  void run();
  void load();
  void draw();
  void pollShaders(bool now);
  void publishStatus();
  // The reference for request's comparison into referenceTimer_'s snapshot.
  bool drawReference(const RenderRequest& request);
  Difference compare(const RenderRequest& request, unsigned source, int w, int h,
                     std::vector<unsigned char>& heat);
  int freeSlot() const;

  StudioWindow& window_;
  int width_, height_;  // the full size; a request may ask for a smaller one
  int timedWidth_ = 0, timedHeight_ = 0;  // the size of the frames timed
  int otherWidth_ = 0, otherHeight_ = 0;  // the last size drawn other than the full one
  ShaderLibrary library_;
  std::unique_ptr<PassTimer> timer_;
  std::unique_ptr<PassTimer> referenceTimer_;  // draws references, keeps no times that matter
  std::vector<unsigned> builtInPrograms_;      // made at the first comparison
  std::vector<Slot> slots_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stop_ = false;
  bool resetTimes_ = false;
  std::vector<std::function<void()>> jobs_;
  unsigned long jobsPosted_ = 0, jobsDone_ = 0;
  RenderRequest latest_;
  std::atomic<unsigned long> latestSerial_{0};
  std::atomic<unsigned long> abortSerial_{0};  // moves when a frame in progress must give up
  std::atomic<unsigned long> drawingSerial_{0};  // of the frame in progress
  std::atomic<unsigned long> generation_{1};
  unsigned long drawnSerial_ = 0, drawnGeneration_ = 0;
  int held_ = -1;   // the slot the interface shows
  int ready_ = -1;  // finished and not yet taken
  FrameResult readyResult_;
  bool countWanted_ = false;
  bool countReady_ = false;
  std::vector<check::PassCount> counted_;  // by the render thread, then handed over
  double countedAt_ = 0.0;
  TimingReport timing_;
  LibraryStatus status_;
  std::chrono::steady_clock::time_point lastPoll_;

  std::atomic<bool> interfaceDrawing_{false};
  std::atomic<unsigned long> givenUp_{0};
  std::atomic<int> loadingSteps_{0};
  std::atomic<bool> abandon_{false};
  std::atomic<bool> loaded_{false};
};

}  // namespace studio
