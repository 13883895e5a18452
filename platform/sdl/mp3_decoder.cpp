#include "platform.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "regular_file.h"

namespace platform {
namespace {

// A damaged stretch longer than this ends the music there: past it lies
// something other than music (mpg123 looks for the next frame slowly, about
// a second per megabyte).
constexpr off_t kMaxDamagedBytes = 256 * 1024;

std::string secondsText(int64_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
  return text;
}

// Opens handle on the input (a file, or bytes fed in memory); false with the
// reason in error.
using OpenInput = bool (*)(mpg123_handle* handle, const void* input, std::string& error);

bool decodeOpened(mpg123_handle* handle, OpenInput openInput, const void* input, int rate,
                  int64_t maxFrames, DecodedMusic& music, std::string& error,
                  std::string& warning) {
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  mpg123_format2(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (!openInput(handle, input, error)) return false;
  long fileRate = 0;
  int channels = 0;
  int encoding = 0;
  // A file that does not start with MPEG audio within mpg123's search limit
  // is refused at once, however long it is.
  int status = mpg123_getformat(handle, &fileRate, &channels, &encoding);
  if (status == MPG123_DONE || status == MPG123_NEED_MORE ||
      (status == MPG123_ERR && mpg123_errcode(handle) == MPG123_RESYNC_FAIL)) {
    error = "no MPEG audio data found";
    return false;
  }
  if (status != MPG123_OK) {
    error = mpg123_strerror(handle);
    return false;
  }
  if (fileRate != rate || encoding != MPG123_ENC_SIGNED_16 || (channels != 1 && channels != 2)) {
    error = "unsupported audio format";
    return false;
  }
  // From here on one output format: a stray frame in a damaged stretch (mono,
  // say) is converted to it instead of changing the format midway.
  mpg123_format_none(handle);
  mpg123_format(handle, fileRate, channels, encoding);
  music.channels = channels;
  const size_t maxSamples = static_cast<size_t>(maxFrames) * channels;
  std::vector<unsigned char> chunk(1 << 16);
  off_t skippedBytes = 0;
  off_t damageStart = -1;  // input offset where the current damaged stretch began
  std::string endReason;   // why decoding stopped before the end of the file
  while (music.samples.size() < maxSamples) {
    size_t got = 0;
    const off_t before = mpg123_tell_stream(handle);
    status = mpg123_read(handle, chunk.data(), chunk.size(), &got);
    const auto* first = reinterpret_cast<const int16_t*>(chunk.data());
    const size_t take = std::min(got / 2, maxSamples - music.samples.size());
    music.samples.insert(music.samples.end(), first, first + take);
    if (got > 0) damageStart = -1;
    // Fed input asks for more where a file would be done.
    if (status == MPG123_DONE || status == MPG123_NEED_MORE) break;
    if (status == MPG123_OK) continue;
    if (status == MPG123_NEW_FORMAT) {
      long r = 0;
      int c = 0;
      int e = 0;
      mpg123_getformat(handle, &r, &c, &e);
      if (r != fileRate || c != channels || e != encoding) {
        endReason = "the audio format changes";
        break;
      }
      continue;
    }
    // Each failed call has skipped some bytes looking for the next frame;
    // a call that skips nothing would fail forever.
    const off_t after = mpg123_tell_stream(handle);
    if (mpg123_errcode(handle) != MPG123_RESYNC_FAIL || after <= before) {
      endReason = mpg123_strerror(handle);
      break;
    }
    if (damageStart < 0) damageStart = before;
    skippedBytes += after - before;
    if (after - damageStart > kMaxDamagedBytes) {
      endReason = "no MPEG audio data in the next " + std::to_string(kMaxDamagedBytes / 1024) +
                  " KB";
      break;
    }
  }
  music.frames = static_cast<int64_t>(music.samples.size()) / channels;
  if (music.frames == 0) {
    error = endReason.empty() ? "no audio in the file" : endReason;
    return false;
  }
  if (!endReason.empty()) {
    warning = "cannot be decoded past " + secondsText(music.frames, rate) + " (" + endReason +
              "); the music ends there";
  } else if (skippedBytes > 0) {
    warning = "damaged; skipping " + std::to_string((skippedBytes + 1023) / 1024) +
              " KB that cannot be decoded";
  }
  return true;
}

bool decodeWith(OpenInput openInput, const void* input, int rate, int64_t maxFrames,
                DecodedMusic& music, std::string& error, std::string& warning) {
  int status = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &status);
  if (!handle) {
    error = mpg123_plain_strerror(status);
    return false;
  }
  const bool ok =
      decodeOpened(handle, openInput, input, rate, maxFrames, music, error, warning);
  mpg123_close(handle);
  mpg123_delete(handle);
  return ok;
}

bool openFd(mpg123_handle* handle, const void* input, std::string& error) {
  if (mpg123_open_fd(handle, *static_cast<const int*>(input)) == MPG123_OK) return true;
  error = mpg123_strerror(handle);
  return false;
}

struct Bytes {
  const unsigned char* data;
  size_t size;
};

// The whole input at once: the end of the feed is the end of the music.
bool openFeed(mpg123_handle* handle, const void* input, std::string& error) {
  const Bytes& bytes = *static_cast<const Bytes*>(input);
  if (mpg123_open_feed(handle) == MPG123_OK &&
      mpg123_feed(handle, bytes.data, bytes.size) == MPG123_OK)
    return true;
  error = mpg123_strerror(handle);
  return false;
}

}  // namespace

bool decodeMp3Bytes(const unsigned char* data, size_t size, int rate, int64_t maxFrames,
                    DecodedMusic& music, std::string& error, std::string& warning) {
  music = DecodedMusic{};
  warning.clear();
  bool ok = false;
  if (size == 0) {
    error = "the file is empty";
  } else {
    const Bytes bytes{data, size};
    ok = decodeWith(&openFeed, &bytes, rate, maxFrames, music, error, warning);
  }
  if (!ok) {
    music = DecodedMusic{};
    warning.clear();
  }
  return ok;
}

bool decodeMp3(const char* path, int rate, int64_t maxFrames, DecodedMusic& music,
               std::string& error, std::string& warning) {
  music = DecodedMusic{};
  warning.clear();
  // Opening a FIFO for reading waits for a writer: look at the type first,
  // and open without blocking in case the name changes in between.
  if (!checkRegularFile(path, error)) return false;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = false;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_size == 0) {
    error = "the file is empty";
  } else {
    ok = decodeWith(&openFd, &fd, rate, maxFrames, music, error, warning);
  }
  close(fd);
  if (!ok) {
    music = DecodedMusic{};
    warning.clear();
  }
  return ok;
}

}  // namespace platform
