/*
 * Writes captured frames as PNG files. writePng opens the file, and encode hands libpng the rows
 * flipped top-first with alpha dropped. Errors raised inside libpng come back through onPngError's
 * longjmp to encode's setjmp, and PngFailure carries their cause. temporaryNameFor and commitFile
 * let a caller write under a hidden name and rename onto the final path, so that name appears only
 * once the file is complete.
 */
#include "png_writer.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace capture {
namespace {

// Filled by onPngError through libpng's error pointer, so writePng can tell a failed write from a
// failed encoding.
struct PngFailure {
  char message[256] = "";
  int writeErrno = 0;  // the cause when libpng's own fwrite fell short
};

void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  // errno is taken before snprintf can change it. It holds the cause when libpng failed in its own
  // file writes.
  failure->writeErrno = errno;
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default warning output, so warnings are dropped.
void onPngWarning(png_structp, png_const_charp) {}

// Kept apart from writePng so that nothing with a destructor lives in the
// frame that setjmp returns to.
bool encode(FILE* file, int width, int height, const uint8_t* rgba, png_bytep* rows,
            png_bytep rgb, PngFailure& failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when onPngError jumps back, and both structures are freed there.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  // A fixed level and fixed settings keep the bytes the same for the same pixels.
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Top row first; the alpha channel of the window carries nothing to show.
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // Row y of the PNG comes from input row height - 1 - y; e.g. with height 1080, PNG row 0 is
    // input row 1079.
    const uint8_t* src = rgba + stride * static_cast<size_t>(height - 1 - y);
    png_bytep dst = rgb + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      dst[3 * x + 0] = src[4 * x + 0];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
    rows[y] = dst;
  }
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng(const std::string& path, int width, int height, const uint8_t* rgbaBottomUp,
              std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  std::vector<png_byte> rgb(static_cast<size_t>(width) * height * 3);
  PngFailure failure;
  bool ok = encode(file, width, height, rgbaBottomUp, rows.data(), rgb.data(), failure);
  // The stream's error state is read before fflush and fclose. Each step's errno is saved, since a
  // later call may overwrite it.
  const bool writeFailed = std::ferror(file) != 0;
  errno = 0;
  bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  int savedErrno = errno;
  bool closed = std::fclose(file) == 0;
  if (!ok) {
    // A failed encoding with a stream error and a saved errno reports the system reason, such as
    // "No space left on device". Otherwise it reports libpng's own message.
    error = writeFailed && failure.writeErrno ? std::strerror(failure.writeErrno)
                                              : std::string("libpng: ") + failure.message;
    return false;
  }
  if (!flushed || !closed) {
    error = std::strerror(flushed ? errno : savedErrno);
    return false;
  }
  return true;
}

// E.g. "out/frame_0001.png" becomes "out/.partial-4242-frame_0001.png". The process id keeps two
// concurrent runs from sharing a name.
std::string temporaryNameFor(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The extension stays last so that tools which go by it (ffmpeg) still see it.
  return dir + ".partial-" + std::to_string(getpid()) + "-" + base;
}

// On failure the temporary is removed, so nothing partial stays behind.
bool commitFile(const std::string& temporary, const std::string& path, std::string& error) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace capture
