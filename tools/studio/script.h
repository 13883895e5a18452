#pragma once

#include <string>
#include <vector>

#include "commands.h"

// A script: one command per line, run one per drawn frame, so each command
// sees the frame its predecessor asked for. Blank lines and lines starting
// with '#' are skipped. The whole script is checked before anything runs.
namespace studio {

struct ScriptLine {
  int number = 0;  // in the file, from 1
  const Command* command = nullptr;
  Argument argument;
};

class Script {
 public:
  // False with "script line N ..." in error at the first line that is not
  // understood. A UTF-8 byte-order mark at the start is skipped.
  bool parse(const std::string& text, std::string& error);
  const std::vector<ScriptLine>& lines() const { return lines_; }

  // Runs the next command, or lets one frame of a wait pass; once every line
  // has run, asks the studio to quit.
  void step(CommandContext& context) const;

 private:
  std::vector<ScriptLine> lines_;
};

}  // namespace studio
