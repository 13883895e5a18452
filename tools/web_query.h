#pragma once

// The values of the page's address for automation (?at=SECONDS&size=WxH),
// read without the browser, so that they are tested on their own.
namespace web {

// The largest canvas side the page draws a single frame at.
inline constexpr int kMaxFrameSide = 8192;

// A whole, finite number of seconds such as 12 or 127.9.
bool parseTime(const char* text, float& seconds);

// WIDTHxHEIGHT, each side from 1 to kMaxFrameSide.
bool parseSize(const char* text, int& width, int& height);

}  // namespace web
