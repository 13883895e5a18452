#include "mp3_decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::sdl {
namespace {

bool decodeOpened(mpg123_handle* handle, int fd, int rate, int64_t maxFrames,
                  DecodedMusic& music, std::string& error) {
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(handle);
  mpg123_format2(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_fd(handle, fd) != MPG123_OK) {
    error = mpg123_strerror(handle);
    return false;
  }
  long fileRate = 0;
  int channels = 0;
  int encoding = 0;
  int status = mpg123_getformat(handle, &fileRate, &channels, &encoding);
  if (status == MPG123_DONE) {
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
  music.channels = channels;
  const size_t maxSamples = static_cast<size_t>(maxFrames) * channels;
  std::vector<unsigned char> chunk(1 << 16);
  while (music.samples.size() < maxSamples) {
    size_t got = 0;
    status = mpg123_read(handle, chunk.data(), chunk.size(), &got);
    const auto* first = reinterpret_cast<const int16_t*>(chunk.data());
    const size_t take = std::min(got / 2, maxSamples - music.samples.size());
    music.samples.insert(music.samples.end(), first, first + take);
    if (status == MPG123_DONE) break;
    if (status == MPG123_NEW_FORMAT) {
      long r = 0;
      int c = 0;
      int e = 0;
      mpg123_getformat(handle, &r, &c, &e);
      if (r != fileRate || c != channels || e != encoding) {
        error = "the audio format changes within the file";
        return false;
      }
      continue;
    }
    if (status != MPG123_OK) {
      error = mpg123_strerror(handle);
      return false;
    }
  }
  music.frames = static_cast<int64_t>(music.samples.size()) / channels;
  if (music.frames == 0) {
    error = "no audio in the file";
    return false;
  }
  return true;
}

}  // namespace

bool decodeMp3(const char* path, int rate, int64_t maxFrames, DecodedMusic& music,
               std::string& error) {
  music = DecodedMusic{};
  // Opening a FIFO for reading waits for a writer: look at the type first,
  // and open without blocking in case the name changes in between.
  struct stat info {};
  if (stat(path, &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = false;
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_size == 0) {
    error = "the file is empty";
  } else {
    int status = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &status);
    if (!handle) {
      error = mpg123_plain_strerror(status);
    } else {
      ok = decodeOpened(handle, fd, rate, maxFrames, music, error);
      mpg123_close(handle);
      mpg123_delete(handle);
    }
  }
  close(fd);
  if (!ok) music = DecodedMusic{};
  return ok;
}

}  // namespace platform::sdl
