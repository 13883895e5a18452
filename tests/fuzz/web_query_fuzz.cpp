// The page's address values for automation, at= and size=, on any text: an
// accepted request is a time inside the timeline as the renderer receives
// it and a canvas within the capture tool's limits; a refusal is a sentence.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_size.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "web_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string at = in.textUntil('\0');
  const std::string canvas = in.rest();
  const double end = 128.0;
  web::FrameRequest request;
  const std::string wrong = web::checkFrameRequest(at.c_str(), canvas.c_str(), end, request);
  if (wrong.empty()) {
    FUZZ_CHECK(std::isfinite(request.seconds) && request.seconds >= 0.0f &&
                   request.seconds < static_cast<float>(end),
               "at=%s accepted as %g", at.c_str(), request.seconds);
    FUZZ_CHECK(request.width >= capture::kMinSize && request.height >= capture::kMinSize &&
                   request.width <= capture::kMaxWidth && request.height <= capture::kMaxHeight,
               "size=%s accepted as %dx%d", canvas.c_str(), request.width, request.height);
  } else {
    FUZZ_CHECK(wrong.back() == '.', "refusal is no sentence: %s", wrong.c_str());
  }
  return 0;
}
