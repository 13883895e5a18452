// The page's automation address, checked as the capture tool checks --at and
// --size, before anything is loaded.
#include "web_query.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One address's at= and size= values and the sentence the check must return for them.
struct RequestCase {
  const char* at;    // nullptr: absent from the address
  // nullptr here too stands for size= being absent, which is refused with the size=WxH sentence.
  const char* size;
  const char* sentence;  // "" when accepted
};

TEST(WebQuery, FrameRequestsAreCheckedLikeTheCaptureTool) {
  const std::string longTime = "12." + std::string(80, '5');  // longer than any cut
  // The end is exclusive and the start inclusive: 0 is accepted, 128 is refused, and so is
  // 127.999999. Sizes are accepted from 16x16 to 3840x2160 inclusive. Any text around the number,
  // a leading space, nan, or an overflowing 1e999 counts as no time.
  const RequestCase cases[] = {
      {"12", "640x360", ""},
      {"127.9", "16x16", ""},
      {"0", "3840x2160", ""},
      {longTime.c_str(), "64x36", ""},
      {"-1", "64x36", "The demo starts at 0 seconds: there is no frame at that time."},
      {"-0.001", "64x36", "The demo starts at 0 seconds: there is no frame at that time."},
      {"128", "64x36", "The demo ends at 128 seconds: there is no frame at that time."},
      {"200", "64x36", "The demo ends at 128 seconds: there is no frame at that time."},
      {"127.999999", "64x36", "The demo ends at 128 seconds: there is no frame at that time."},
      {"twelve", "64x36", "The address gives at= no time in seconds."},
      {"12&size=64x36", "64x36", "The address gives at= no time in seconds."},
      {" 12", "64x36", "The address gives at= no time in seconds."},
      {"", "64x36", "The address gives at= no time in seconds."},
      {"nan", "64x36", "The address gives at= no time in seconds."},
      {"1e999", "64x36", "The address gives at= no time in seconds."},
      {nullptr, "64x36", "The address gives at= no time in seconds."},
      {"12", "64", "The address needs size=WxH, for example size=640x360."},
      {"12", "-64x36", "The address needs size=WxH, for example size=640x360."},
      {"12", nullptr, "The address needs size=WxH, for example size=640x360."},
      {"12", "8x8", "The address's size=8x8 is outside 16x16 to 3840x2160."},
      {"12", "8192x100", "The address's size=8192x100 is outside 16x16 to 3840x2160."},
  };
  for (const RequestCase& c : cases) {
    // "(none)" stands in for nullptr, since a null char pointer cannot be appended to a
    // std::string.
    SCOPED_TRACE(std::string("at=") + (c.at ? c.at : "(none)") + " size=" +
                 (c.size ? c.size : "(none)"));
    web::FrameRequest request;
    // 128.0 is the demo's length, which gives the "ends at 128 seconds" sentences.
    EXPECT_EQ(web::checkFrameRequest(c.at, c.size, 128.0, request), c.sentence);
  }
  web::FrameRequest request;
  ASSERT_EQ(web::checkFrameRequest("36.5", "320x180", 128.0, request), "");
  // 36.5 is exact in a float, so an exact comparison holds.
  EXPECT_EQ(request.seconds, 36.5f);
  EXPECT_EQ(request.width, 320);
  EXPECT_EQ(request.height, 180);
}

}  // namespace
