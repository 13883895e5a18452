#pragma once

// Reads a PNG file as 8-bit RGB with libpng's simplified API.
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool valid() const { return !rgb.empty(); }
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// An invalid Picture when the file is missing or damaged.
inline Picture readPng(const std::filesystem::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
    picture = Picture{};
  return picture;
}

}  // namespace testsupport
