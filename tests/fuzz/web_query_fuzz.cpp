// The page's address values for automation, at= and size=, on any text: an
// accepted time is a finite number as the renderer receives it, an accepted
// size is a canvas the page draws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "web_backend.h"
#include "web_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string at = in.textUntil('\0');
  const std::string canvas = in.rest();
  float seconds = 0.0f;
  if (web::parseTime(at.c_str(), seconds))
    FUZZ_CHECK(std::isfinite(seconds), "at=%s accepted as %g", at.c_str(), seconds);
  int width = 0, height = 0;
  if (web::parseSize(canvas.c_str(), width, height))
    FUZZ_CHECK(width >= 1 && height >= 1 && width <= web::kMaxFrameSide &&
                   height <= web::kMaxFrameSide,
               "size=%s accepted as %dx%d", canvas.c_str(), width, height);
  return 0;
}
