/*
 * Parses the "WIDTHxHEIGHT" argument. It splits at the first 'x' and accepts only plain digits on
 * each side. Bad text is Malformed; sizes outside the limits are OutOfRange.
 */
#include "frame_size.h"

#include <cstdlib>

namespace capture {

bool parseWholeNumber(const std::string& text, int& value) {
  // Nine digits at most keeps atoi within int range; e.g. 999999999 fits.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoi(text.c_str());
  return true;
}

SizeParse parseFrameSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return SizeParse::Malformed;
  int w = 0, h = 0;
  if (!parseWholeNumber(text.substr(0, x), w) || !parseWholeNumber(text.substr(x + 1), h))
    return SizeParse::Malformed;
  width = w;
  height = h;
  if (w < kMinSize || h < kMinSize || w > kMaxWidth || h > kMaxHeight)
    return SizeParse::OutOfRange;
  return SizeParse::Ok;
}

const char* frameSizeLimits() { return "16x16 to 3840x2160"; }

}  // namespace capture
