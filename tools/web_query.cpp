/*
 * Turns the address's raw size= and at= values into checked numbers, or into a sentence for the
 * page saying what is wrong. An empty string means the values were accepted, and outputs are
 * written only then.
 */
#include "web_query.h"

#include <cstdio>

#include "capture_options.h"
#include "frame_size.h"

namespace web {

std::string checkCanvasSize(const char* size, int& width, int& height) {
  int w = 0, h = 0;
  // A missing size is reported as malformed, the same as text that does not parse.
  const capture::SizeParse parsed =
      size ? capture::parseFrameSize(size, w, h) : capture::SizeParse::Malformed;
  if (parsed == capture::SizeParse::Malformed)
    return "The address needs size=WxH, for example size=640x360.";
  if (parsed == capture::SizeParse::OutOfRange)
    return "The address's size=" + std::to_string(w) + "x" + std::to_string(h) + " is outside " +
           capture::frameSizeLimits() + ".";
  width = w;
  height = h;
  return "";
}

std::string checkFrameRequest(const char* at, const char* size, double timelineEnd,
                              FrameRequest& request) {
  double seconds = 0.0;
  if (!at || !capture::parseSeconds(at, seconds)) return "The address gives at= no time in seconds.";
  // The time is checked before the size, so a request wrong in both reports the time; the sign
  // picks which end to name.
  if (!capture::frameTimeInside(seconds, timelineEnd)) {
    char sentence[128];
    if (seconds < 0.0) {
      std::snprintf(sentence, sizeof sentence,
                    "The demo starts at 0 seconds: there is no frame at that time.");
    } else {
      std::snprintf(sentence, sizeof sentence,
                    "The demo ends at %g seconds: there is no frame at that time.", timelineEnd);
    }
    return sentence;
  }
  FrameRequest checked;
  const std::string wrongSize = checkCanvasSize(size, checked.width, checked.height);
  if (!wrongSize.empty()) return wrongSize;
  // Narrowed to float only after the range check on the double.
  checked.seconds = static_cast<float>(seconds);
  request = checked;
  return "";
}

}  // namespace web
