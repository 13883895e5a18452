#pragma once

#include <string>

// The picture size every tool takes as "WIDTHxHEIGHT".
namespace capture {

constexpr int kMinSize = 16;
constexpr int kMaxWidth = 3840;
constexpr int kMaxHeight = 2160;

enum class SizeParse {
  Ok,
  Malformed,   // not two plain numbers joined by 'x'; width and height untouched
  OutOfRange,  // well formed, but outside kMinSize x kMinSize to kMaxWidth x kMaxHeight
};

// Digits only on both sides (no sign, blank or second 'x'). width and height
// are set when the text is well formed, in range or not, so that a message
// can name them.
SizeParse parseFrameSize(const std::string& text, int& width, int& height);

// Digits only (no sign or blank), at most nine so that the value fits an int.
bool parseWholeNumber(const std::string& text, int& value);

// "16x16 to 3840x2160", for messages.
const char* frameSizeLimits();

}  // namespace capture
