// Writes a seed of the texture cache target: a file as the cache writes it
// (two small images under a short key), behind the bytes that tell the target
// to read it with the key and sizes it was written with.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "texture_cache.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED\n", argv[0]);
    return 2;
  }
  const std::string key = "static targets, format 1\n";
  std::vector<render::CachedImage> images(2);
  images[0] = {2, 1, {0.0f, 0.5f, 1.0f, 1.0f, 0.25f, -1.0f, 3.0e38f, 0.0f}};
  images[1] = {1, 1, {1.0f, 2.0f, 3.0f, 4.0f}};
  const std::string file = std::string(argv[1]) + ".cache";
  std::string error;
  if (!render::writeTextureCacheFile(file, key, images, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  std::string seed;
  seed += '\0';  // read a file of these bytes
  seed += '\2';  // two images expected
  seed += '\2';
  seed += '\1';
  seed += '\1';
  seed += '\1';
  seed += static_cast<char>(key.size());
  seed += key + bytes;
  std::ofstream out(argv[1], std::ios::binary);
  out << seed;
  return out.flush() ? 0 : 1;
}
