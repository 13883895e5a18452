#include "web_query.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>


namespace web {

bool parseTime(const char* text, float& seconds) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (*end || errno || !std::isfinite(value)) return false;
  // The renderer takes a float: beyond its range the time would be infinite.
  const float time = static_cast<float>(value);
  if (!std::isfinite(time)) return false;
  seconds = time;
  return true;
}

bool parseSize(const char* text, int& width, int& height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  if (w < 1 || h < 1 || w > kMaxFrameSide || h > kMaxFrameSide) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace web
