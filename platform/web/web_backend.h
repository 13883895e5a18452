#pragma once

// Limits of the browser page that its entry and its backend share.
namespace web {

// The largest canvas side the page draws a single frame at.
inline constexpr int kMaxFrameSide = 8192;

}  // namespace web
