#pragma once

// A stand-in capture binary for the farm tests: it fails segment 001 (always,
// or only the first time, which a marker file remembers) and runs the real
// binary otherwise. The farm hands it to the machines like the real one.
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

inline std::filesystem::path failingCapture(const std::filesystem::path& dir,
                                            const std::string& realCapture, bool once) {
  const std::filesystem::path wrapper = dir / "failing-capture";
  const std::string marker = (dir / "failed").string();
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "case \" $* \" in *\" --out seg-001.mp4 \"*)\n"
                         << (once ? "  [ -e " + marker + " ] && exec " + realCapture +
                                        " \"$@\"\n  touch " + marker + "\n"
                                  : std::string())
                         << "  echo 'capture: injected failure' >&2; exit 3 ;;\nesac\n"
                         << "exec " << realCapture << " \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return wrapper;
}

}  // namespace testsupport
