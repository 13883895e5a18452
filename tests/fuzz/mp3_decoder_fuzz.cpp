// The desktop decoder wrapper on any bytes, fed to libmpg123 in memory: it
// decodes some music or refuses with a reason, never both, and what it keeps
// is whole frames of the format it reports, no more than it was asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform.h"

namespace {
constexpr int kRate = 44100;
constexpr int64_t kMaxFrames = 10 * kRate;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::DecodedMusic music;
  std::string error, warning;
  if (!platform::decodeMp3Bytes(data, size, kRate, kMaxFrames, music, error, warning)) {
    FUZZ_CHECK(!error.empty(), "refused without a reason");
    FUZZ_CHECK(music.samples.empty() && music.frames == 0 && warning.empty(),
               "refused (%s) but kept %lld frames", error.c_str(),
               static_cast<long long>(music.frames));
    return 0;
  }
  FUZZ_CHECK(music.channels == 1 || music.channels == 2, "%d channels", music.channels);
  FUZZ_CHECK(music.frames > 0 && music.frames <= kMaxFrames, "%lld frames",
             static_cast<long long>(music.frames));
  FUZZ_CHECK(music.samples.size() == static_cast<size_t>(music.frames) * music.channels,
             "%zu samples for %lld frames of %d channels", music.samples.size(),
             static_cast<long long>(music.frames), music.channels);
  return 0;
}
