// build/capture: renders the demo headless, frame by frame, into a video with
// its music, a PNG sequence or a single PNG.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_options.h"
#include "child_process.h"
#include "content_tables.h"
#include "gl.h"
#include "gpu_resources.h"
#include "interrupt.h"
#include "nonfinite_check.h"
#include "platform.h"
#include "png_writer.h"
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

std::string frameName(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(n));
  return name;
}

// Creates (and removes) a file beside path to learn early whether the output
// can be written at all.
bool probeWritable(const std::string& path, std::string& error) {
  std::string probe = capture::temporaryNameFor(path);
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool prepareDirectory(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create the directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  return probeWritable(dir + "000000.png", error);
}

// The value of the last "key=" line in a log, or "".
std::string lastValue(const std::string& log, const std::string& key) {
  size_t at = log.rfind("\n" + key + "=");
  if (at == std::string::npos) return std::string();
  at += key.size() + 2;
  return log.substr(at, log.find('\n', at) - at);
}

// Decodes the whole music, so that a damaged file fails now rather than after
// the render; seconds is its length as decoded.
bool checkMusic(const std::string& ffmpeg, const std::string& audio, double& seconds,
                std::string& error) {
  const std::string advice = " (give another file with --audio)";
  // A FIFO would block an open() until a writer comes, and a device or socket
  // is no music file either: look at the type before opening anything.
  struct stat info;
  if (stat(audio.c_str(), &info) != 0) {
    error = "cannot read the music " + audio + ": " + std::strerror(errno) + advice;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read the music " + audio + ": not a regular file" + advice;
    return false;
  }
  if (access(audio.c_str(), R_OK) != 0) {
    error = "cannot read the music " + audio + ": " + std::strerror(errno) + advice;
    return false;
  }
  capture::ChildProcess probe;
  std::string reason;
  if (!probe.start({ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-xerror", "-i",
                    "file:" + audio, "-map", "0:a:0", "-f", "null", "-progress", "pipe:1",
                    "-nostats", "-"},
                   false, reason) ||
      !probe.finish(reason)) {
    error = "the music " + audio + " cannot be decoded: " + reason;
    return false;
  }
  // Unknown (no figure from ffmpeg) counts as long enough.
  const std::string micros = lastValue("\n" + probe.logTail(), "out_time_us");
  char* end = nullptr;
  double value = std::strtod(micros.c_str(), &end);
  seconds = !micros.empty() && *end == '\0' ? value / 1e6 : HUGE_VAL;
  return true;
}

// The number of video frames in a finished file, by reading it back: a
// truncated or unreadable file gives an error instead.
bool countVideoFrames(const std::string& ffprobe, const std::string& file, int64_t& frames,
                      std::string& error) {
  capture::ChildProcess probe;
  if (!probe.start({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets",
                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", "file:" + file},
                   false, error) ||
      !probe.finish(error))
    return false;
  std::string out = probe.logTail();
  char* end = nullptr;
  frames = std::strtoll(out.c_str(), &end, 10);
  if (out.empty() || end == out.c_str() || *end != '\0') {
    error = "ffprobe finds no video stream" + (out.empty() ? std::string() : ": " + out);
    return false;
  }
  return true;
}

// Progress on a terminal; otherwise only the final summary line.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), start_(Clock::now()), last_(start_) {
    live_ = isatty(STDERR_FILENO) == 1;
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

  FrameWriter(const capture::Options& options, capture::ChildProcess* ffmpeg)
      : options_(options), ffmpeg_(ffmpeg) {
    size_t bytes = static_cast<size_t>(options.width) * options.height * 4;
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
    std::vector<uint8_t> flipped;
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
      bool ok = skip || write(frame, flipped, error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok && error_.empty()) error_ = error;
        free_.push_back(std::move(frame));
        changed_.notify_all();
      }
      if (ok && !skip) ++written_;
    }
  }

  bool write(const Frame& frame, std::vector<uint8_t>& flipped, std::string& error) {
    const int w = options_.width, h = options_.height;
    if (ffmpeg_) {
      const size_t stride = static_cast<size_t>(w) * 4;
      flipped.resize(stride * h);
      for (int y = 0; y < h; ++y)
        std::memcpy(flipped.data() + stride * y, frame.rgba.data() + stride * (h - 1 - y), stride);
      return ffmpeg_->write(flipped.data(), flipped.size(), error);
    }
    std::string path = options_.out + frameName(frame.index);
    std::string temporary = capture::temporaryNameFor(path);
    if (!capture::writePng(temporary, w, h, frame.rgba.data(), error)) {
      std::remove(temporary.c_str());
      error = "cannot write " + path + ": " + error;
      return false;
    }
    return capture::commitFile(temporary, path, error);
  }

  const capture::Options& options_;
  capture::ChildProcess* ffmpeg_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> free_;
  std::deque<Frame> queue_;
  std::string error_;
  bool stopping_ = false;
  std::atomic<int64_t> written_{0};
};

// Framebuffer 0 read into pixel-buffer objects, one frame behind the render,
// so that the copy does not wait for the frame just submitted.
class Readback {
 public:
  Readback(int width, int height)
      : width_(width), height_(height), bytes_(static_cast<size_t>(width) * height * 4) {
    gpu::glEntry<PFNGLGENBUFFERSPROC>("glGenBuffers")(kCount, buffers_);
    for (GLuint buffer : buffers_) {
      bind(buffer);
      gpu::glEntry<PFNGLBUFFERDATAPROC>("glBufferData")(
          GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes_), nullptr, GL_STREAM_READ);
    }
    bind(0);
  }

  // Starts reading the frame just drawn into slot n.
  void start(int64_t n) {
    gpu::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, 0);
    bind(buffers_[n % kCount]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    bind(0);
  }

  // Copies slot n out once its read has completed.
  bool finish(int64_t n, uint8_t* destination) {
    bind(buffers_[n % kCount]);
    void* data = gpu::glEntry<PFNGLMAPBUFFERRANGEPROC>("glMapBufferRange")(
        GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes_), GL_MAP_READ_BIT);
    if (data) {
      std::memcpy(destination, data, bytes_);
      gpu::glEntry<PFNGLUNMAPBUFFERPROC>("glUnmapBuffer")(GL_PIXEL_PACK_BUFFER);
    }
    bind(0);
    return data != nullptr;
  }

 private:
  static constexpr int kCount = 2;

  static void bind(GLuint buffer) {
    gpu::glEntry<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_PIXEL_PACK_BUFFER, buffer);
  }

  int width_, height_;
  size_t bytes_;
  GLuint buffers_[kCount] = {};
};

// The player's start-up without dialog, loading bar and music.
bool startUp(int width, int height, std::string& error) {
  return render::startOffscreen(width, height, "capture", error);
}

bool drawFrame(int width, int height, double seconds, std::string& error) {
  if (render::drawFrame(width, height, static_cast<float>(seconds))) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", seconds);
  error = std::string("the renderer drew nothing at ") + text + " s";
  return false;
}

int captureSingleFrame(const capture::Options& options) {
  std::string error;
  if (options.dryRun) {
    if (!probeWritable(options.out, error)) {
      complain(error);
      return kExitFailure;
    }
    return 0;
  }
  if (!probeWritable(options.out, error) || !startUp(options.width, options.height, error) ||
      !drawFrame(options.width, options.height, options.at, error)) {
    complain(error);
    return kExitFailure;
  }
  if (capture::interruptSignal()) return interruptedStatus();
  std::vector<uint8_t> rgba(static_cast<size_t>(options.width) * options.height * 4);
  gpu::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, options.width, options.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::string temporary = capture::temporaryNameFor(options.out);
  if (!capture::writePng(temporary, options.width, options.height, rgba.data(), error)) {
    std::remove(temporary.c_str());
    complain("cannot write " + options.out + ": " + error);
    return kExitFailure;
  }
  if (!capture::commitFile(temporary, options.out, error)) {
    complain(error);
    return kExitFailure;
  }
  std::fprintf(stderr, "capture: 1 frame at %dx%d, %g s -> %s\n", options.width, options.height,
               options.at, options.out.c_str());
  return 0;
}

std::vector<std::string> ffmpegArguments(const std::string& ffmpeg,
                                         const capture::Options& options,
                                         const capture::FrameRange& range,
                                         const std::string& output) {
  char start[32], duration[32];
  std::snprintf(start, sizeof start, "%.6f", capture::frameTime(range.first, options.fps));
  std::snprintf(duration, sizeof duration, "%.6f",
                static_cast<double>(range.count) / options.fps);
  // -xerror: without it ffmpeg exits 0 even when the disk fills while it
  // writes. "file:" keeps names with ':' or a leading '-' plain file names.
  std::vector<std::string> args = {
      ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
      "-f", "rawvideo", "-pix_fmt", "rgba",
      "-video_size", std::to_string(options.width) + "x" + std::to_string(options.height),
      "-framerate", std::to_string(options.fps), "-i", "pipe:0"};
  const bool music = !options.audio.empty();
  if (music)
    args.insert(args.end(), {"-ss", start, "-t", duration, "-i", "file:" + options.audio,
                             "-map", "0:v:0", "-map", "1:a:0"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium"});
  if (options.lossless)
    args.insert(args.end(), {"-qp", "0"});
  else
    args.insert(args.end(), {"-crf", "18"});
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (music) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  args.push_back("file:" + output);
  return args;
}

std::string secondsText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

int captureSequence(const capture::Options& options) {
  const bool video = options.kind == capture::OutputKind::Video;
  const capture::FrameRange range = capture::frameRange(options.from, options.to, options.fps);
  std::string error;
  std::string ffmpegPath, ffprobePath;
  std::string temporary;
  if (video) {
    ffmpegPath = capture::findInPath("ffmpeg");
    ffprobePath = capture::findInPath("ffprobe");
    if (ffmpegPath.empty() || ffprobePath.empty()) {
      complain(std::string(ffmpegPath.empty() ? "ffmpeg" : "ffprobe") +
               " is not installed (not found in PATH); Debian: apt-get install ffmpeg");
      return kExitFailure;
    }
    double musicSeconds = 0.0;
    if (!options.audio.empty() && !checkMusic(ffmpegPath, options.audio, musicSeconds, error)) {
      if (capture::interruptSignal()) return interruptedStatus();
      complain(error);
      return kExitFailure;
    }
    if (!probeWritable(options.out, error)) {
      complain(error);
      return kExitFailure;
    }
    const double rangeEnd = capture::frameTime(range.first + range.count, options.fps);
    if (!options.audio.empty() && musicSeconds < rangeEnd - 0.001)
      complain("warning: the music " + options.audio + " lasts " + secondsText(musicSeconds) +
               ", less than the " + secondsText(rangeEnd) +
               " the video reaches; the video is silent after it ends");
    temporary = capture::temporaryNameFor(options.out);
  } else if (!prepareDirectory(options.out, error)) {
    complain(error);
    return kExitFailure;
  }
  if (capture::interruptSignal()) return interruptedStatus();
  if (options.dryRun) {
    std::printf("%lld %lld\n", static_cast<long long>(range.first),
                static_cast<long long>(range.count));
    return 0;
  }
  if (!startUp(options.width, options.height, error)) {
    complain(error);
    return kExitFailure;
  }
  if (capture::interruptSignal()) return interruptedStatus();

  capture::ChildProcess ffmpeg;
  if (video && !ffmpeg.start(ffmpegArguments(ffmpegPath, options, range, temporary), true, error)) {
    complain(error);
    return kExitFailure;
  }

  Progress progress(range.count);
  FrameWriter writer(options, video ? &ffmpeg : nullptr);
  Readback readback(options.width, options.height);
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
    ok = drawFrame(options.width, options.height, capture::frameTime(n, options.fps), error);
    if (!ok) break;
    readback.start(n);
    if (n > range.first) ok = handOver(n - 1);
    progress.update(writer.written());
  }
  if (ok && !capture::interruptSignal()) ok = handOver(last);
  writer.stop();
  progress.update(writer.written());
  std::string writerError;
  if (writer.failed(&writerError)) {
    ok = false;
    error = writerError;
    // ffmpeg's own reason says more than the broken pipe.
    std::string ffmpegError;
    if (video && !capture::interruptSignal() && !ffmpeg.finish(ffmpegError))
      error = "cannot write " + options.out + ": " + ffmpegError;
  }
  if (ok && !capture::interruptSignal() && video) {
    int64_t frames = 0;
    if (!ffmpeg.finish(error)) {
      error = "cannot write " + options.out + ": " + error;
      ok = false;
    } else if (!countVideoFrames(ffprobePath, temporary, frames, error)) {
      error = "the video written is unreadable: " + error;
      ok = false;
    } else if (frames != writer.written()) {
      error = "the video written holds " + std::to_string(frames) + " frames instead of " +
              std::to_string(writer.written());
      ok = false;
    } else {
      ok = capture::commitFile(temporary, options.out, error);
    }
  }
  progress.endLine();
  if (!ok || capture::interruptSignal()) {
    ffmpeg.kill();
    if (video) std::remove(temporary.c_str());
    if (capture::interruptSignal()) {
      complain("interrupted after " + std::to_string(writer.written()) + " frames");
      return interruptedStatus();
    }
    complain(error);
    return kExitFailure;
  }
  progress.summary(writer.written(), options.width, options.height, options.out);
  return 0;
}

// Exit 3 when any pass left NaN or infinity (listed on stdout).
int checkNonFinite(const capture::Options& options) {
  std::string error;
  if (!startUp(options.width, options.height, error)) {
    complain(error);
    return kExitFailure;
  }
  const long found = check::checkTimeline(content::shippedContent(), options.width, options.height,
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
  if (!parsed.ok) {
    complain(parsed.error);
    if (parsed.showUsage) std::fputs(capture::usageText(), stderr);
    return kExitUsage;
  }
  int status = options.kind == capture::OutputKind::Check         ? checkNonFinite(options)
               : options.kind == capture::OutputKind::SingleFrame ? captureSingleFrame(options)
                                                                  : captureSequence(options);
  platform::shutdown();
  return status;
}
