/*
 * Implements the three frame sinks and the helpers they share. The single-file sinks write into a
 * name from temporaryNameFor and call commitFile only once the output is complete, and their
 * abandon removes that temporary unless it was committed. The PNG sinks encode each frame with
 * writePng. The ffmpeg sink feeds flipped RGBA rows to an encoder child process and gives it the
 * music through a scratch descriptor. It then counts the frames in the result with ffprobe before
 * committing. Callers go check, begin, write per frame and finish, or call abandon after a
 * failure.
 */
#include "frame_sink.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "png_writer.h"

namespace capture {
namespace {

std::string frameName(int64_t n) {
  char name[32];
  // Zero-padded to six digits: frame 42 gives "000042.png". Index 1234567 gives "1234567.png", so
  // names sort in frame order only below a million.
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(n));
  return name;
}

// Creates (and removes) a file beside path to learn early whether the
// output can be written at all.
bool probeWritable(const std::string& path, std::string& error) {
  const std::string probe = temporaryNameFor(path);
  // O_EXCL only ever creates a new file, so an existing output is never truncated by the probe;
  // unlinking it right after leaves nothing behind.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool writeAll(int fd, const void* data, size_t size, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop advances by what it took; EINTR retries,
  // and a size of 0 returns true at once.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file with no name in the scratch folder ($TMPDIR, else /tmp): it goes
// away with its last descriptor, however the tool ends.
int unnamedScratchFile(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/capture-music-XXXXXX";
  // mkostemp replaces the six X's in place, which is why the pattern is a mutable string;
  // O_CLOEXEC keeps the descriptor from leaking into child processes by default.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    // The substring up to the last '/' names just the folder.
    error = "cannot create a scratch file in " + pattern.substr(0, pattern.rfind('/')) + ": " +
            std::strerror(errno);
    return -1;
  }
  // Unlinked at once: only the descriptor keeps the data alive.
  unlink(pattern.c_str());
  return fd;
}

bool endsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  // A text shorter than the tail never matches; otherwise "clip.MP4" matches ".mp4".
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

class PngSequenceSink : public FrameSink {
 public:
  PngSequenceSink(std::string dir, int width, int height)
      : dir_(std::move(dir)), width_(width), height_(height) {}

  bool check(std::string& error) override {
    // created_ is set only when this sink made the folder, so abandon never removes one that was
    // already there. EEXIST is accepted, and the stat below then rejects an existing
    // non-directory.
    if (mkdir(dir_.c_str(), 0755) == 0) {
      created_ = true;
    } else if (errno != EEXIST) {
      error = "cannot create the directory " + dir_ + ": " + std::strerror(errno);
      return false;
    }
    struct stat info {};
    if (stat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      error = dir_ + " is not a directory";
      return false;
    }
    // Names are appended straight to dir_, so dir_ must end with '/'.
    return probeWritable(dir_ + frameName(0), error);
  }

  bool begin(std::string&) override { return true; }

  bool write(int64_t index, const uint8_t* rgbaBottomUp, std::string& error) override {
    const std::string path = dir_ + frameName(index);
    const std::string temporary = temporaryNameFor(path);
    // Each frame has its own temporary and is committed on its own, so whole frames stay under
    // their final names even if a later frame fails.
    if (!writePng(temporary, width_, height_, rgbaBottomUp, error)) {
      std::remove(temporary.c_str());
      error = "cannot write " + path + ": " + error;
      return false;
    }
    if (!commitFile(temporary, path, error)) return false;
    // Counts committed frames; abandon keeps the folder once any exists.
    ++written_;
    return true;
  }

  bool finish(std::string&) override { return true; }

  // A folder made here goes again while it is empty.
  void abandon() override {
    // created_ is cleared so that repeated calls do nothing.
    if (created_ && written_ == 0) rmdir(dir_.c_str());
    created_ = false;
  }

 private:
  std::string dir_;
  int width_, height_;
  bool created_ = false;
  int64_t written_ = 0;
};

class SinglePngSink : public FrameSink {
 public:
  SinglePngSink(std::string path, int width, int height)
      : path_(std::move(path)), temporary_(temporaryNameFor(path_)), width_(width),
        height_(height) {}

  bool check(std::string& error) override { return checkOutputFile(path_, error); }

  bool begin(std::string&) override { return true; }

  bool write(int64_t, const uint8_t* rgbaBottomUp, std::string& error) override {
    // Every call writes the same temporary, so when several frames arrive the last one is kept;
    // the index is ignored.
    if (!writePng(temporary_, width_, height_, rgbaBottomUp, error)) {
      std::remove(temporary_.c_str());
      error = "cannot write " + path_ + ": " + error;
      return false;
    }
    written_ = 1;
    return true;
  }

  bool finish(std::string& error) override {
    // A sink that never got a frame fails here instead of committing nothing.
    if (written_ == 0) {
      error = "no frame was written to " + path_;
      return false;
    }
    if (!commitFile(temporary_, path_, error)) return false;
    // Stops abandon from deleting the committed file.
    committed_ = true;
    return true;
  }

  void abandon() override {
    if (!committed_) std::remove(temporary_.c_str());
  }

 private:
  std::string path_, temporary_;
  int width_, height_;
  int64_t written_ = 0;
  bool committed_ = false;
};

// The number of video frames in a finished file, by reading it back: a
// truncated or unreadable file gives an error instead.
bool countVideoFrames(const std::string& ffprobe, const std::string& file, int64_t& frames,
                      std::string& error) {
  ChildProcess probe;
  // Counts the packets of the first video stream, printed with no key by csv=p=0, so the output
  // should be a bare number.
  if (!probe.start({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets",
                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", "file:" + file},
                   false, error) ||
      !probe.finish(error))
    return false;
  const std::string out = probe.logTail();
  char* end = nullptr;
  // strtoll must use up the whole text: "120" parses, while "" or "N/A" fails and is quoted in the
  // error.
  frames = std::strtoll(out.c_str(), &end, 10);
  if (out.empty() || end == out.c_str() || *end != '\0') {
    error = "ffprobe finds no video stream" + (out.empty() ? std::string() : ": " + out);
    return false;
  }
  return true;
}

class FfmpegSink : public FrameSink {
 public:
  FfmpegSink(std::string ffmpeg, std::string ffprobe, std::string path, VideoSettings video,
             Pcm music)
      : ffmpeg_(std::move(ffmpeg)), ffprobe_(std::move(ffprobe)), path_(std::move(path)),
        temporary_(temporaryNameFor(path_)), video_(video), music_(std::move(music)) {}

  // The encoder is killed and the temporary removed even when the caller never calls abandon; a
  // committed video stays because abandon checks committed_.
  ~FfmpegSink() override { abandon(); }

  bool check(std::string& error) override { return checkOutputFile(path_, error); }

  bool begin(std::string& error) override {
    int musicFile = -1;
    if (video_.musicChannels > 0) {
      musicFile = unnamedScratchFile(error);
      if (musicFile < 0) return false;
      std::string reason;
      // The samples are written as raw bytes: count times sizeof(int16_t).
      if (!writeAll(musicFile, music_.samples.data(), music_.samples.size() * sizeof(int16_t),
                    reason)) {
        close(musicFile);
        error = "cannot write the music to a scratch file: " + reason;
        return false;
      }
      // Assigning an empty vector releases the samples' memory once they are in the scratch file.
      music_.samples = std::vector<int16_t>();
    }
    // ffmpeg is told to read the music from /dev/fd/3, so this relies on start placing musicFile
    // at descriptor 3 in the child.
    const bool started = encoder_.start(ffmpegArguments(ffmpeg_, video_, "/dev/fd/3", temporary_),
                                        true, error, musicFile);
    // The parent's copy is closed whether or not the start succeeded.
    if (musicFile >= 0) close(musicFile);
    return started;
  }

  bool write(int64_t, const uint8_t* rgbaBottomUp, std::string& error) override {
    // Rows are reversed into top-down order: with height 1080, output row 0 is input row 1079.
    // Each row is width times 4 bytes. flipped_ is reused, so it is allocated only once.
    const size_t stride = static_cast<size_t>(video_.width) * 4;
    flipped_.resize(stride * video_.height);
    for (int y = 0; y < video_.height; ++y)
      std::memcpy(flipped_.data() + stride * y,
                  rgbaBottomUp + stride * (video_.height - 1 - y), stride);
    if (encoder_.write(flipped_.data(), flipped_.size(), error)) {
      ++written_;
      return true;
    }
    // ffmpeg's own reason says more than the broken pipe.
    std::string reason;
    // After an interrupt the pipe error is kept as it is.
    if (error != "interrupted" && !encoder_.finish(reason)) error = reason;
    error = "cannot write " + path_ + ": " + error;
    return false;
  }

  bool finish(std::string& error) override {
    int64_t frames = 0;
    // The encoder must exit cleanly before its file is read back.
    if (!encoder_.finish(error)) {
      error = "cannot write " + path_ + ": " + error;
      return false;
    }
    if (!countVideoFrames(ffprobe_, temporary_, frames, error)) {
      error = "the video written is unreadable: " + error;
      return false;
    }
    // For example, 300 frames written but 298 read back fails here; the temporary stays until
    // abandon removes it.
    if (frames != written_) {
      error = "the video written holds " + std::to_string(frames) + " frames instead of " +
              std::to_string(written_);
      return false;
    }
    if (!commitFile(temporary_, path_, error)) return false;
    committed_ = true;
    return true;
  }

  void abandon() override {
    encoder_.kill();
    if (!committed_) std::remove(temporary_.c_str());
  }

 private:
  std::string ffmpeg_, ffprobe_, path_, temporary_;
  VideoSettings video_;
  Pcm music_;
  ChildProcess encoder_;
  std::vector<uint8_t> flipped_;
  int64_t written_ = 0;
  bool committed_ = false;
};

}  // namespace

bool checkOutputFile(const std::string& path, std::string& error) {
  struct stat info {};
  // A missing path skips these checks and goes straight to the probe. An existing regular file
  // passes.
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = "cannot write " + path + ": a folder of that name is in the way";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = "cannot write " + path + ": something other than a regular file is in the way";
      return false;
    }
  }
  return probeWritable(path, error);
}

std::vector<std::string> ffmpegArguments(const std::string& ffmpeg, const VideoSettings& video,
                                         const std::string& musicFile, const std::string& output) {
  // -xerror: without it ffmpeg exits 0 even when the disk fills while it
  // writes. "file:" keeps names with ':' or a leading '-' plain file names.
  std::vector<std::string> args = {
      ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
      "-f", "rawvideo", "-pix_fmt", "rgba",
      "-video_size", std::to_string(video.width) + "x" + std::to_string(video.height),
      "-framerate", std::to_string(video.fps), "-i", "pipe:0"};
  const bool music = video.musicChannels > 0;
  // The music becomes input 1, and the two -map options take the video from input 0 and the sound
  // from input 1.
  if (music)
    args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(video.musicRate), "-ac",
                             std::to_string(video.musicChannels), "-i", "file:" + musicFile,
                             "-map", "0:v:0", "-map", "1:a:0"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium"});
  // -qp 0 asks libx264 for lossless output, while -crf 18 is constant-quality.
  if (video.lossless)
    args.insert(args.end(), {"-qp", "0"});
  else
    args.insert(args.end(), {"-crf", "18"});
  // The output pixel format, set after the codec options.
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (music) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  // The index ahead of the pictures, so that a browser can start playing
  // before it has the whole file.
  if (endsWithNoCase(output, ".mp4") || endsWithNoCase(output, ".m4v") ||
      endsWithNoCase(output, ".mov"))
    args.insert(args.end(), {"-movflags", "+faststart"});
  // "file:" also applies to the output name.
  args.push_back("file:" + output);
  return args;
}

std::unique_ptr<FrameSink> makePngSequenceSink(const std::string& dir, int width, int height) {
  return std::make_unique<PngSequenceSink>(dir, width, height);
}

std::unique_ptr<FrameSink> makeSinglePngSink(const std::string& path, int width, int height) {
  return std::make_unique<SinglePngSink>(path, width, height);
}

std::unique_ptr<FrameSink> makeFfmpegSink(const std::string& ffmpeg, const std::string& ffprobe,
                                          const std::string& path, int width, int height, int fps,
                                          bool lossless, Pcm music) {
  VideoSettings video;
  video.width = width;
  video.height = height;
  video.fps = fps;
  video.lossless = lossless;
  // Channels and rate are copied out before music is moved into the sink.
  video.musicChannels = music.channels;
  video.musicRate = music.rate;
  return std::make_unique<FfmpegSink>(ffmpeg, ffprobe, path, video, std::move(music));
}

}  // namespace capture
