// build/capture: renders the demo headless, frame by frame, into a video with
// its music, a PNG sequence or a single PNG.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_options.h"
#include "child_process.h"
#include "content_tables.h"
#include "data_file.h"
#include "frame_sink.h"
#include "interrupt.h"
#include "platform.h"
#include "nonfinite_check.h"
#include "shader_library.h"
#include "platform.h"
#include "regular_file.h"
#include "runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int interruptedStatus() { return 128 + capture::interruptSignal(); }

void complain(const std::string& message) { std::fprintf(stderr, "capture: %s\n", message.c_str()); }

double timelineEnd() {
  const content::ContentTables& tables = content::shippedContent();
  return tables.shots[tables.shotCount - 1].end;
}

// The player's output rate: the music is decoded as the player hears it.
constexpr int kMusicRate = 44100;

// The music decoded by the player's own decoder, so that the video sounds as
// the demo plays; seconds is its length as decoded.
bool decodeMusic(const std::string& audio, platform::DecodedMusic& music, double& seconds,
                 std::string& error) {
  const std::string advice = " (give another file with --audio)";
  // A FIFO would block an open() until a writer comes, and a device or socket
  // is no music file either: look at the type before opening anything.
  std::string reason;
  if (!platform::checkRegularFile(audio.c_str(), reason)) {
    error = "cannot read the music " + audio + ": " + reason + advice;
    return false;
  }
  if (access(audio.c_str(), R_OK) != 0) {
    error = "cannot read the music " + audio + ": " + std::strerror(errno) + advice;
    return false;
  }
  const auto maxFrames = static_cast<int64_t>(platform::kMusicLimitSeconds * kMusicRate);
  std::string warning;
  if (!platform::decodeMp3(audio.c_str(), kMusicRate, maxFrames, music, reason, warning)) {
    error = "the music " + audio + " cannot be decoded: " + reason + advice;
    return false;
  }
  if (!warning.empty()) complain("warning: the music " + audio + ": " + warning);
  seconds = static_cast<double>(music.frames) / kMusicRate;
  return true;
}

// The samples under frames [first, first + count), silence past the music's end.
capture::Pcm musicForRange(const platform::DecodedMusic& music, const capture::FrameRange& range,
                           int fps) {
  capture::Pcm pcm;
  pcm.channels = music.channels;
  pcm.rate = kMusicRate;
  auto sampleFrame = [fps](int64_t frame) {
    return static_cast<int64_t>(std::llround(capture::frameTime(frame, fps) * kMusicRate));
  };
  const int64_t begin = sampleFrame(range.first);
  const int64_t end = sampleFrame(range.first + range.count);
  pcm.samples.assign(static_cast<size_t>((end - begin) * music.channels), 0);
  const int64_t available = std::min(end, music.frames) - begin;
  if (available > 0)
    std::copy_n(music.samples.begin() + begin * music.channels, available * music.channels,
                pcm.samples.begin());
  return pcm;
}

// Progress on a terminal; otherwise only the final summary line.
class Progress {
 public:
  // live: a progress line on a terminal (none for a single frame).
  Progress(int64_t total, bool live) : total_(total), start_(Clock::now()), last_(start_) {
    live_ = live && isatty(STDERR_FILENO) == 1;
  }

  void update(int64_t done) {
    if (!live_) return;
    Clock::time_point now = Clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    long left = rate > 0 ? static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5) : 0;
    std::fprintf(stderr, "\rcapture: %lld/%lld frames, %.2f fps, %ld:%02ld:%02ld left   ",
                 static_cast<long long>(done), static_cast<long long>(total_), rate, left / 3600,
                 left / 60 % 60, left % 60);
    std::fflush(stderr);
  }

  void endLine() {
    if (live_) std::fputc('\n', stderr);
    live_ = false;
  }

  void summary(int64_t done, int width, int height, const std::string& out) {
    endLine();
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "capture: %lld frames at %dx%d in %.1f s (%.2f fps) -> %s\n",
                 static_cast<long long>(done), width, height, elapsed,
                 elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0, out.c_str());
  }

 private:
  int64_t total_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool live_ = false;
};

// Takes finished frames from the render thread and writes them (to ffmpeg or
// as PNG files) on a thread of its own, so that rendering goes on meanwhile.
class FrameWriter {
 public:
  struct Frame {
    std::vector<uint8_t> rgba;  // bottom row first
    int64_t index = 0;
  };

  FrameWriter(int width, int height, capture::FrameSink& sink) : sink_(sink) {
    size_t bytes = static_cast<size_t>(width) * height * 4;
    for (int i = 0; i < kBuffers; ++i) free_.push_back(Frame{std::vector<uint8_t>(bytes), 0});
    thread_ = std::thread([this] { run(); });
  }

  ~FrameWriter() { stop(); }

  // A free buffer to fill; blocks while the writer is behind.
  Frame take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    Frame frame = std::move(free_.front());
    free_.pop_front();
    return frame;
  }

  // Returns a buffer unwritten.
  void release(Frame frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(frame));
    changed_.notify_all();
  }

  void submit(Frame frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(frame));
    changed_.notify_all();
  }

  bool failed(std::string* error = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error) *error = error_;
    return !error_.empty();
  }

  int64_t written() const { return written_.load(); }

  // Waits for everything submitted to be written.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr int kBuffers = 3;

  void run() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string error;
      const bool skip = failed();  // after a failure the rest is only handed back
      bool ok = skip || sink_.write(frame.index, frame.rgba.data(), error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok && error_.empty()) error_ = error;
        free_.push_back(std::move(frame));
        changed_.notify_all();
      }
      if (ok && !skip) ++written_;
    }
  }

  capture::FrameSink& sink_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> free_;
  std::deque<Frame> queue_;
  std::string error_;
  bool stopping_ = false;
  std::atomic<int64_t> written_{0};
};

// Loading goes on step by step only while nobody asked us to stop.
bool keepLoading(void*, render::LoadStage) { return capture::interruptSignal() == 0; }

// The player's start-up without dialog, loading bar and music.
bool startUp(int width, int height, std::string& error) {
  return render::startOffscreen(width, height, "capture", error,
                                {.progress = {keepLoading, nullptr}});
}

bool drawFrame(double seconds, std::string& error) {
  if (render::drawFrame(render::FrameRequest::at(static_cast<float>(seconds))).shot >= 0)
    return true;
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", seconds);
  error = std::string("the renderer drew nothing at ") + text + " s";
  return false;
}

std::string secondsText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

// Where the frames of this run go, with everything checked that can be
// checked before rendering: the output, ffmpeg, the music. Prints the
// music/range warning.
std::unique_ptr<capture::FrameSink> makeSink(const capture::Options& options,
                                             const capture::FrameRange& range,
                                             std::string& error) {
  std::unique_ptr<capture::FrameSink> sink;
  switch (options.kind) {
    case capture::OutputKind::PngSequence:
      sink = capture::makePngSequenceSink(options.out, options.width, options.height);
      break;
    case capture::OutputKind::SingleFrame:
      sink = capture::makeSinglePngSink(options.out, options.width, options.height);
      break;
    default: {
      const std::string ffmpeg = capture::findInPath("ffmpeg");
      const std::string ffprobe = capture::findInPath("ffprobe");
      if (ffmpeg.empty() || ffprobe.empty()) {
        error = std::string(ffmpeg.empty() ? "ffmpeg" : "ffprobe") +
                " is not installed (not found in PATH); Debian: apt-get install ffmpeg";
        return nullptr;
      }
      capture::Pcm pcm;
      if (!options.audio.empty()) {
        platform::DecodedMusic music;
        double seconds = 0.0;
        if (!decodeMusic(options.audio, music, seconds, error)) return nullptr;
        const double rangeEnd = capture::frameTime(range.first + range.count, options.fps);
        if (seconds < rangeEnd - 0.001)
          complain("warning: the music " + options.audio + " lasts " + secondsText(seconds) +
                   ", less than the " + secondsText(rangeEnd) +
                   " the video reaches; the video is silent after it ends");
        pcm = musicForRange(music, range, options.fps);
      }
      sink = capture::makeFfmpegSink(ffmpeg, ffprobe, options.out, options.width, options.height,
                                     options.fps, options.lossless, std::move(pcm));
    }
  }
  if (!sink->check(error)) return nullptr;
  return sink;
}

// Renders frames [first, first + count) into the sink: frame n at n / fps, or
// the one frame of a still at --at.
bool renderInto(capture::FrameSink& sink, const capture::Options& options,
                const capture::FrameRange& range, int64_t& written, std::string& error) {
  const bool still = options.kind == capture::OutputKind::SingleFrame;
  auto timeOf = [&](int64_t n) { return still ? options.at : capture::frameTime(n, options.fps); };
  Progress progress(range.count, !still);
  FrameWriter writer(options.width, options.height, sink);
  render::PictureReader readback(options.width, options.height);
  auto handOver = [&](int64_t n) {
    FrameWriter::Frame frame = writer.take();
    frame.index = n;
    if (!readback.finish(n, frame.rgba.data())) {
      error = "cannot read back frame " + std::to_string(n);
      writer.release(std::move(frame));
      return false;
    }
    writer.submit(std::move(frame));
    return true;
  };

  bool ok = true;
  const int64_t last = range.first + range.count - 1;
  for (int64_t n = range.first; n <= last && ok; ++n) {
    if (capture::interruptSignal() || writer.failed(&error)) {
      ok = false;
      break;
    }
    ok = drawFrame(timeOf(n), error);
    if (!ok) break;
    readback.start(n);
    if (n > range.first) ok = handOver(n - 1);
    progress.update(writer.written());
  }
  if (ok && !capture::interruptSignal()) ok = handOver(last);
  writer.stop();
  written = writer.written();
  progress.update(written);
  progress.endLine();
  if (writer.failed(&error)) return false;
  if (!ok || capture::interruptSignal()) return false;
  if (!sink.finish(error)) return false;
  if (still)
    std::fprintf(stderr, "capture: 1 frame at %dx%d, %g s -> %s\n", options.width,
                 options.height, options.at, options.out.c_str());
  else
    progress.summary(writer.written(), options.width, options.height, options.out);
  return true;
}

int captureFrames(const capture::Options& options) {
  const capture::FrameRange range =
      options.kind == capture::OutputKind::SingleFrame
          ? capture::FrameRange{0, 1}
          : capture::frameRange(options.from, options.to, options.fps);
  std::string error;
  std::unique_ptr<capture::FrameSink> sink = makeSink(options, range, error);
  if (sink && options.dryRun) {
    sink->abandon();
    if (options.kind != capture::OutputKind::SingleFrame)
      std::printf("%lld %lld\n", static_cast<long long>(range.first),
                  static_cast<long long>(range.count));
    return 0;
  }
  enum { Checking, Loading, Rendering } stage = Checking;
  int64_t written = 0;
  bool ok = sink != nullptr;
  if (ok) {
    stage = Loading;
    ok = startUp(options.width, options.height, error) && sink->begin(error);
  }
  if (ok) {
    stage = Rendering;
    ok = renderInto(*sink, options, range, written, error);
  }
  if (ok) return 0;
  if (sink) sink->abandon();
  if (capture::interruptSignal()) {
    complain(stage == Checking  ? "interrupted before the first frame"
             : stage == Loading ? "interrupted while loading"
                                : "interrupted after " + std::to_string(written) + " frames");
    return interruptedStatus();
  }
  complain(error);
  return kExitFailure;
}

// The snippet folder --shaders names, read and reported on; false when it
// holds no snippet file at all (checking the built-in texts instead would
// pass for a check of the folder).
bool readShaderFolder(const studio::ShaderLibrary& library, const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    complain("--shaders: no folder " + folder);
    return false;
  }
  if (!library.readsFiles()) {
    complain("--shaders: no snippet files (NN_role.glsl) in " + folder);
    return false;
  }
  for (const std::string& note : library.notes()) complain(note);
  return true;
}

// Every program built from the folder's texts; the errors, mapped onto the
// snippet files, otherwise.
bool programsBuilt(const studio::ShaderLibrary& library) {
  bool all = true;
  for (int p = 0; p < content::kProgramCount; ++p) {
    if (library.programError(p).empty()) continue;
    complain("program " + std::to_string(p) + " does not build:\n" + library.programError(p));
    all = false;
  }
  return all;
}

// Exit 3 when any pass left NaN or infinity (listed on stdout).
int checkNonFinite(const capture::Options& options) {
  std::string error;
  std::unique_ptr<studio::ShaderLibrary> library;
  if (!options.shaders.empty()) {
    library = std::make_unique<studio::ShaderLibrary>(options.shaders);
    if (!readShaderFolder(*library, options.shaders)) return kExitFailure;
  }
  const content::ContentTables& tables = library ? library->tables() : content::shippedContent();
  render::LoadOptions load{.progress = {keepLoading, nullptr}};
  if (library) load.onLinkFailure = studio::linkFailuresMappedBelow();
  const bool started =
      render::startOffscreen(tables, options.width, options.height, "capture", error, load);
  if (started && library) library->inspectLoadedPrograms(options.width, options.height);
  if (started && library && !programsBuilt(*library)) return kExitFailure;
  if (!started) {
    if (capture::interruptSignal()) {
      complain("interrupted while loading");
      return interruptedStatus();
    }
    complain(error);
    return kExitFailure;
  }
  const long found = check::checkTimeline(tables, options.width, options.height,
                                          options.fps, options.from, options.to, stdout);
  std::fprintf(stderr, "capture: %ld passes and times with non-finite values\n", found);
  return found > 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init({platform::VideoDriver::Offscreen, false});
  capture::installInterruptHandlers();
  capture::Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  capture::ParseResult parsed = capture::parseOptions(args, timelineEnd(), options);
  if (parsed.help) {
    std::fputs(capture::usageText(), stdout);
    return 0;
  }
  if (parsed.version) {
    std::printf("windmill-demo-capture %s\n", DEMO_VERSION);
    return 0;
  }
  if (!parsed.ok) {
    complain(parsed.error);
    if (parsed.showUsage) std::fputs(capture::usageText(), stderr);
    return kExitUsage;
  }
  // The music by its default name is the player's: from the current folder,
  // or the installed copy when the folder has none.
  if (options.audio == capture::kDefaultAudio) options.audio = platform::findDataFile(options.audio);
  int status = options.kind == capture::OutputKind::Check ? checkNonFinite(options)
                                                          : captureFrames(options);
  platform::shutdown();
  return status;
}
