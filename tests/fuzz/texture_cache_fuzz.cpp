// The texture cache's reader on files of any bytes, as another program could
// leave them in the cache folder. Accepted are only the files the writer
// writes: the bytes of an accepted file are those the writer makes of what
// was read, a written file reads back bit for bit, and a written file with
// any byte changed, cut short or lengthened is refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "texture_cache.h"

namespace {

// A folder of this process's own, in memory where the machine has such a
// folder (a file system on disk allows a few hundred runs a second), removed
// at exit. A plain array: it outlives every destructor run at exit.
char folderName[64];

std::string folder() {
  static const bool made = [] {
    std::snprintf(folderName, sizeof folderName, "%s/texture-cache-fuzz.XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(folderName)) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folderName, ignored);
    });
    return true;
  }();
  (void)made;
  return folderName;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

// Sizes of up to three small images.
std::vector<render::CachedImage> sizesFrom(FuzzInput& in) {
  std::vector<render::CachedImage> images(in.byte() % 4);
  for (render::CachedImage& image : images) {
    image.width = in.byte() % 4;
    image.height = in.byte() % 4;
  }
  return images;
}

bool samePixels(const std::vector<render::CachedImage>& a, const std::vector<render::CachedImage>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].width != b[i].width || a[i].height != b[i].height ||
        a[i].rgba.size() != b[i].rgba.size() ||
        (!a[i].rgba.empty() && std::memcmp(a[i].rgba.data(), b[i].rgba.data(), a[i].rgba.size() * sizeof(float)) != 0))
      return false;
  }
  return true;
}

std::string written(const std::string& path, const std::string& key,
                    const std::vector<render::CachedImage>& images) {
  std::string error;
  FUZZ_CHECK(render::writeTextureCacheFile(path, key, images, error), "write: %s", error.c_str());
  return readAll(path);
}

// The input is the file; the first bytes say what the reader expects.
void anyFile(FuzzInput& in) {
  std::vector<render::CachedImage> images = sizesFrom(in);
  const std::string key = in.text(in.byte() % 24);
  const std::string file = in.rest();
  const std::string path = folder() + "/any.bin";
  writeAll(path, file);
  const std::vector<render::CachedImage> expected = images;
  if (!render::readTextureCacheFile(path, key, images)) return;
  for (size_t i = 0; i < images.size(); ++i)
    FUZZ_CHECK(images[i].width == expected[i].width && images[i].height == expected[i].height &&
                   images[i].rgba.size() ==
                       static_cast<size_t>(images[i].width) * images[i].height * 4,
               "image %zu accepted at another size", i);
  FUZZ_CHECK(written(folder() + "/again.bin", key, images) == file,
             "accepted %zu bytes that the writer does not write", file.size());
}

// A file the writer wrote, perhaps changed, read with the key and sizes it
// was written with or others.
void changedFile(FuzzInput& in) {
  std::vector<render::CachedImage> images = sizesFrom(in);
  for (render::CachedImage& image : images) {
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (float& value : image.rgba) value = in.anyFloat();
  }
  const std::string key = in.text(in.byte() % 24);
  const std::string path = folder() + "/changed.bin";
  const std::string original = written(path, key, images);
  std::string file = original;
  switch (in.byte() % 4) {
    case 0:
      break;
    case 1:
      if (!file.empty()) file[in.word() % file.size()] ^= static_cast<char>(in.byte() | 1);
      break;
    case 2:
      file.resize(in.word() % file.size());
      break;
    default:
      file += in.text(1 + in.byte() % 16);
      break;
  }
  const bool sameExpectation = in.byte() % 4 != 0;
  std::vector<render::CachedImage> expected = sameExpectation ? images : sizesFrom(in);
  const std::string expectedKey = sameExpectation ? key : in.text(in.byte() % 24);
  if (file != original) writeAll(path, file);
  const bool accepted = render::readTextureCacheFile(path, expectedKey, expected);
  bool sameSizes = expected.size() == images.size();
  for (size_t i = 0; sameSizes && i < images.size(); ++i)
    sameSizes = expected[i].width == images[i].width && expected[i].height == images[i].height;
  const bool writersOwn = file == original && expectedKey == key && sameSizes;
  FUZZ_CHECK(accepted == writersOwn, "%s a file that is %sthe writer's own for this key and sizes",
             accepted ? "accepted" : "refused", writersOwn ? "" : "not ");
  if (accepted) FUZZ_CHECK(samePixels(expected, images), "the pixels read differ from those written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  if (in.byte() & 1)
    changedFile(in);
  else
    anyFile(in);
  return 0;
}
