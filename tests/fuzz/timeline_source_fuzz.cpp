// The studio's timeline source reader on any text: it accepts only what the
// writer writes (the text it accepts is the text the writer gives for the
// result), and refuses anything else with "line N: ..." naming a line of the
// text or the one after its end. An input whose first byte is 0 instead
// changes the compiled-in timeline's keys by its bytes, writes it and reads it
// back: the same timeline, bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "timeline_source.h"

namespace {

// Lines as the reader counts them: split at '\n', none after a last '\n'.
long lineCount(const std::string& text) {
  long lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

void readAnyText(const std::string& text) {
  studio::AuthoredTimeline timeline;
  std::string error;
  if (studio::parseTimelineSource(text, timeline, error)) {
    FUZZ_CHECK(studio::timelineSourceText(timeline) == text,
               "accepted a text the writer does not write");
    return;
  }
  FUZZ_CHECK(error.rfind("line ", 0) == 0, "refused without naming the line: %s", error.c_str());
  char* end = nullptr;
  const long number = std::strtol(error.c_str() + 5, &end, 10);
  FUZZ_CHECK(end && end[0] == ':' && end[1] == ' ' && end[2] != '\0',
             "no sentence after the line: %s", error.c_str());
  FUZZ_CHECK(number >= 1 && number <= lineCount(text) + 1, "names line %ld of %ld: %s", number,
             lineCount(text), error.c_str());
}

// The compiled-in timeline with keys changed as the bytes say: a value or
// tangent becomes any finite float, a time any finite float that keeps the
// keys in order.
void roundTrip(FuzzInput& in) {
  studio::AuthoredTimeline timeline = studio::compiledTimeline();
  while (in.left() >= 7) {
    studio::AuthoredCurve& curve = timeline.curves[in.word() % timeline.curves.size()];
    if (curve.keys.empty()) continue;
    const size_t at = in.word() % curve.keys.size();
    const float value = in.anyFloat();
    if (!std::isfinite(value)) continue;
    if (at % 4 == 1) {
      if (at >= 4 && value < curve.keys[at - 4]) continue;
      if (at + 4 < curve.keys.size() && value > curve.keys[at + 4]) continue;
    }
    curve.keys[at] = value;
  }
  const std::string text = studio::timelineSourceText(timeline);
  studio::AuthoredTimeline back;
  std::string error;
  FUZZ_CHECK(studio::parseTimelineSource(text, back, error), "the writer's text refused: %s",
             error.c_str());
  FUZZ_CHECK(back == timeline, "read back as another timeline");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0) {
    FuzzInput in(data + 1, size - 1);
    roundTrip(in);
    return 0;
  }
  readAnyText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
