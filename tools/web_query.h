#pragma once

#include <string>

// The values of the page's address for automation (?at=SECONDS&size=WxH and
// ?bench=1&size=WxH), checked as the capture tool checks its --at and --size
// and with its limits, before anything is loaded. Plain C++, so that they are
// tested without the browser.
namespace web {

struct FrameRequest {
  float seconds = 0.0f;
  int width = 0;
  int height = 0;
};

// size= (nullptr when the address has none): "" when good, else the
// sentence the page shows.
std::string checkCanvasSize(const char* size, int& width, int& height);

// at= and size= against the timeline's end: "" when good, else the
// sentence the page shows.
std::string checkFrameRequest(const char* at, const char* size, double timelineEnd,
                              FrameRequest& request);

}  // namespace web
