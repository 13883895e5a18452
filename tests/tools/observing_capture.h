#pragma once

// A stand-in capture binary for the farm's sizing tests: it runs the real
// binary and, for each segment, writes DIR/observed/seg-NNN with the most
// llvmpipe threads its capture had, the most segments rendering at once
// (one file each in DIR/rendering), and the CPUs Slurm gave its task. Other
// calls (the farm's --dry-run) go straight to the real binary.
//
// Before rendering it waits until `atOnce` segments render or one has
// finished (at most two minutes), so that the tasks a scheduler starts
// together are seen together even when one of them starts late.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "scratch_folder.h"

namespace testsupport {

inline std::filesystem::path observingCapture(const std::filesystem::path& dir,
                                              const std::string& realCapture, int atOnce) {
  namespace fs = std::filesystem;
  for (const char* sub : {"rendering", "finished", "observed"}) fs::create_directories(dir / sub);
  const fs::path wrapper = dir / "observing-capture";
  std::ofstream(wrapper)
      << "#!/bin/bash\n"
      << "dir='" << dir.string() << "' want=" << atOnce << "\n"
      << "segment=\n"
      << "for arg; do case $arg in seg-*.mp4) segment=${arg%.mp4} ;; esac; done\n"
      << "[ -n \"$segment\" ] || exec '" << realCapture << "' \"$@\"  # the farm's own checks\n"
      << "shopt -s nullglob\n"
      << "rendering() { local files=(\"$dir\"/rendering/*); echo ${#files[@]}; }\n"
      << "touch \"$dir/rendering/$segment\"\n"
      << "deadline=$((SECONDS + 120))\n"
      << "while [ \"$(rendering)\" -lt \"$want\" ] && [ -z \"$(echo \"$dir\"/finished/*)\" ] &&\n"
      << "      [ \"$SECONDS\" -lt \"$deadline\" ]; do sleep 0.05; done\n"
      << "'" << realCapture << "' \"$@\" &\n"
      << "pid=$! threads=0 at_once=0\n"
      << "while kill -0 \"$pid\" 2>/dev/null; do\n"
      << "  n=0\n"
      << "  for comm in /proc/$pid/task/*/comm; do\n"
      << "    { read -r name <\"$comm\"; } 2>/dev/null && [[ $name == llvmpipe-* ]] && n=$((n + 1))\n"
      << "  done\n"
      << "  [ \"$n\" -le \"$threads\" ] || threads=$n\n"
      << "  now=$(rendering); [ \"$now\" -le \"$at_once\" ] || at_once=$now\n"
      << "  sleep 0.02\n"
      << "done\n"
      << "wait \"$pid\"; status=$?\n"
      << "echo \"threads=$threads at_once=$at_once cpus=${SLURM_CPUS_ON_NODE:-none}\" "
         ">\"$dir/observed/$segment\"\n"
      << "touch \"$dir/finished/$segment\"; rm -f \"$dir/rendering/$segment\"\n"
      << "exit $status\n";
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return wrapper;
}

// What observingCapture wrote: segment name -> "threads=T at_once=N cpus=C".
inline std::map<std::string, std::string> observedSegments(const std::filesystem::path& dir) {
  std::map<std::string, std::string> seen;
  for (const std::string& name : listing(dir / "observed")) {
    std::string line = readFile(dir / "observed" / name);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    seen[name] = line;
  }
  return seen;
}

// Every one of segments renders ran with threads llvmpipe threads (and, when
// cpus is not empty, as "cpus=C" says), and at most atOnce rendered at once,
// exactly atOnce at some moment.
inline void expectSegmentsObserved(const std::filesystem::path& dir, int segments, int threads,
                                   int atOnce, const std::string& cpus = "") {
  const std::map<std::string, std::string> seen = observedSegments(dir);
  ASSERT_EQ(seen.size(), static_cast<size_t>(segments)) << testing::PrintToString(seen);
  int mostAtOnce = 0;
  for (const auto& [segment, line] : seen) {
    SCOPED_TRACE(segment + ": " + line);
    EXPECT_EQ(line.rfind("threads=" + std::to_string(threads) + " at_once=", 0), 0u);
    if (!cpus.empty()) {
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), cpus.size())), cpus);
    }
    mostAtOnce = std::max(mostAtOnce, std::stoi(line.substr(line.find("at_once=") + 8)));
  }
  EXPECT_EQ(mostAtOnce, atOnce) << testing::PrintToString(seen);
}

}  // namespace testsupport
