/*
 * Turns script text into checked lines of command and argument, refusing the whole script at the
 * first bad line, and then runs them one per call of step. The position and any wait live in the
 * context's script cursor, so step changes nothing in the script itself.
 */
#include "script.h"

#include <sstream>

namespace studio {

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool Script::parse(const std::string& text, std::string& error) {
  lines_.clear();
  // Editors on some systems start a UTF-8 file with a byte-order mark.
  const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::istringstream in(marked ? text.substr(3) : text);
  int number = 0;
  // The number counts every raw line, blank and comment lines too, so an error names the line as
  // it stands in the file.
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find_first_of(" \t");
    const std::string verb = line.substr(0, gap);
    const std::string rest = gap == std::string::npos ? "" : trimmed(line.substr(gap));
    ScriptLine parsed;
    parsed.number = number;
    parsed.command = commandForVerb(verb);
    if (!parsed.command) {
      error = "script line " + std::to_string(number) + " not understood: " + line;
      return false;
    }
    std::string reason;
    if (!parseArgument(*parsed.command, rest, parsed.argument, reason)) {
      error = "script line " + std::to_string(number) + ": " + reason + ": " + line;
      return false;
    }
    lines_.push_back(std::move(parsed));
  }
  return true;
}

void Script::step(CommandContext& context) const {
  ScriptCursor& cursor = context.script;
  // A wait counts calls: with wait at 2, two calls only lower it, and the third runs the next
  // line.
  if (cursor.wait > 0) {
    --cursor.wait;
    return;
  }
  // Once every line has run, each further call asks to quit again.
  if (cursor.next >= lines_.size()) {
    context.run.quit = true;
    return;
  }
  const ScriptLine& line = lines_[cursor.next++];
  runCommand(*line.command, line.argument, context);
}

}  // namespace studio
