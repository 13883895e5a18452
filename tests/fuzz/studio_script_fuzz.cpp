// The studio's script parser on any text: it accepts every line that is not
// blank or a comment, in order and numbered as in the file, or it refuses
// with "script line N" naming a line of the text that fails on its own too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "script.h"

namespace {

// The lines as the parser numbers them: split at '\n', no line after a last
// '\n'.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool skipped(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A UTF-8 byte-order mark at the start is no part of line 1.
  const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::vector<std::string> lines = linesOf(marked ? text.substr(3) : text);
  studio::Script script;
  std::string error;
  if (script.parse(text, error)) {
    size_t next = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (skipped(lines[i])) continue;
      FUZZ_CHECK(next < script.lines().size(), "line %zu missing", i + 1);
      const studio::ScriptLine& line = script.lines()[next++];
      FUZZ_CHECK(line.number == static_cast<int>(i + 1) && line.command != nullptr,
                 "line %zu parsed as line %d", i + 1, line.number);
    }
    FUZZ_CHECK(next == script.lines().size(), "%zu lines parsed from %zu", script.lines().size(),
               next);
    return 0;
  }
  const std::string prefix = "script line ";
  FUZZ_CHECK(error.rfind(prefix, 0) == 0, "refused without naming the line: %s", error.c_str());
  const long number = std::strtol(error.c_str() + prefix.size(), nullptr, 10);
  FUZZ_CHECK(number >= 1 && static_cast<size_t>(number) <= lines.size(),
             "names line %ld of %zu: %s", number, lines.size(), error.c_str());
  const std::string& named = lines[static_cast<size_t>(number - 1)];
  FUZZ_CHECK(!skipped(named), "names a blank or comment line: %s", error.c_str());
  studio::Script alone;
  std::string aloneError;
  // After a blank line, as it stood in the text: a byte-order mark is skipped
  // only at the very start.
  FUZZ_CHECK(!alone.parse("\n" + named, aloneError), "the line named is accepted alone: %s",
             error.c_str());
  return 0;
}
