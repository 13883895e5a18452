// The benchmark's command line, arguments split at zero bytes: what it
// accepts it can run to the end. A shot exists, counts are at least one, and
// the capture tool it starts for --capture-frames takes the arguments it is
// given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_options.h"
#include "capture_options.h"
#include "content_tables.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> args;
  while (in.left() > 0 && args.size() < 32) args.push_back(in.textUntil('\0'));
  const content::ContentTables& tables = content::shippedContent();
  const double end = tables.shots[tables.shotCount - 1].end;
  bench::Options options;
  std::string error;
  if (!bench::parseOptions(args, tables.shotCount, end, options, error)) {
    FUZZ_CHECK(!error.empty(), "refused without a reason");
    return 0;
  }
  FUZZ_CHECK(options.width >= capture::kMinSize && options.height >= capture::kMinSize &&
                 options.width <= capture::kMaxWidth && options.height <= capture::kMaxHeight,
             "size %dx%d", options.width, options.height);
  FUZZ_CHECK(options.onlyShot >= -1 && options.onlyShot < tables.shotCount, "shot %d",
             options.onlyShot);
  FUZZ_CHECK(options.digestTimes >= 0 && options.gbufferRounds >= 0 && options.captureFrames >= 0,
             "counts %d %d %d", options.digestTimes, options.gbufferRounds,
             options.captureFrames);
  if (options.captureFrames > 0) {
    capture::Options captureOptions;
    const capture::ParseResult result = capture::parseOptions(
        bench::captureArguments(options, "/tmp/bench-capture.mp4"), end, captureOptions);
    FUZZ_CHECK(result.ok, "the capture tool refuses what the benchmark accepted: %s",
               result.error.c_str());
    const capture::FrameRange range =
        capture::frameRange(captureOptions.from, captureOptions.to, captureOptions.fps);
    FUZZ_CHECK(range.first == 0 && range.count == options.captureFrames,
               "the capture tool renders %lld frames, not %d", static_cast<long long>(range.count),
               options.captureFrames);
  }
  return 0;
}
