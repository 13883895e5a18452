// The capture tool's command line, arguments split at zero bytes: what it
// accepts the tool can render, so nothing is refused once frames are drawn.
// The size is one the tool renders (and H.264 takes, for a video), and every
// frame's time, as the renderer receives it, lies within the timeline.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture_options.h"
#include "content_tables.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace {

double timelineEnd() {
  const content::ContentTables& tables = content::shippedContent();
  return tables.shots[tables.shotCount - 1].end;
}

// The renderer's test: a shot ends after this time.
bool drawable(double seconds) {
  const float time = static_cast<float>(seconds);
  return time >= 0.0f && time < static_cast<float>(timelineEnd());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> args;
  while (in.left() > 0 && args.size() < 32) args.push_back(in.textUntil('\0'));
  capture::Options options;
  const capture::ParseResult result = capture::parseOptions(args, timelineEnd(), options);
  if (!result.ok) {
    FUZZ_CHECK(!result.error.empty(), "refused without a reason");
    return 0;
  }
  if (result.help || result.version) return 0;
  FUZZ_CHECK(options.width >= capture::kMinSize && options.height >= capture::kMinSize &&
                 options.width <= capture::kMaxWidth && options.height <= capture::kMaxHeight,
             "size %dx%d", options.width, options.height);
  if (options.kind == capture::OutputKind::Video)
    FUZZ_CHECK(options.width % 2 == 0 && options.height % 2 == 0, "video at %dx%d",
               options.width, options.height);
  if (options.kind != capture::OutputKind::Check)
    FUZZ_CHECK(!options.out.empty(), "no output");
  if (options.kind == capture::OutputKind::SingleFrame) {
    FUZZ_CHECK(drawable(options.at), "--at %.17g", options.at);
    return 0;
  }
  FUZZ_CHECK(options.fps >= 1 && options.fps <= capture::kMaxFps, "fps %d", options.fps);
  const capture::FrameRange range = capture::frameRange(options.from, options.to, options.fps);
  FUZZ_CHECK(range.count > 0, "no frames from %.17g to %.17g", options.from, options.to);
  const int64_t last = range.first + range.count - 1;
  FUZZ_CHECK(drawable(capture::frameTime(range.first, options.fps)) &&
                 drawable(capture::frameTime(last, options.fps)),
             "frames %lld to %lld at %d fps", static_cast<long long>(range.first),
             static_cast<long long>(last), options.fps);
  FUZZ_CHECK(capture::frameTime(range.first, options.fps) >= options.from &&
                 capture::frameTime(last, options.fps) < options.to,
             "frames %lld to %lld at %d fps outside %.17g to %.17g",
             static_cast<long long>(range.first), static_cast<long long>(last), options.fps,
             options.from, options.to);
  return 0;
}
