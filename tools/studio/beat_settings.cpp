/*
 * Saves and loads the beat grid as four name-value lines in a small text file beside the timeline
 * source, and compares two grids so a caller can tell whether anything changed since the last read
 * or write.
 */
#include "beat_settings.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "timeline_source.h"

namespace studio {

namespace {

constexpr long kLargestFile = 4096;  // a handful of short lines

// Without a precision, std::to_chars writes the shortest text that reads back to the same float,
// so a bpm of 120 is written as 120 and strtof returns it bit for bit.
std::string shortest(float f) {
  char digits[64];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, f).ptr);
}

}  // namespace

std::string beatSettingsPath(const std::string& timelineSource) {
  const size_t slash = timelineSource.find_last_of('/');
  const size_t dot = timelineSource.find_last_of('.');
  // A dot marks an extension only after the last slash: a.b/c becomes a.b/c.studio, not a.studio.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? timelineSource.substr(0, dot) : timelineSource) + ".studio";
}

bool readBeatSettings(const std::string& path, BeatGrid& grid, std::string& error) {
  struct stat info {};
  // Any failing stat, not only a missing file, counts as no settings and leaves grid as it was.
  if (stat(path.c_str(), &info) != 0) return true;  // none yet
  if (!S_ISREG(info.st_mode) || info.st_size > kLargestFile) {
    error = path + " is not a small settings file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // Lines go into a copy, so a bad line anywhere leaves grid untouched; a name given twice keeps
  // its last value.
  BeatGrid read = grid;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string name, value, rest;
    if (!(words >> name)) continue;
    // A line must be exactly a name and one value; blank lines were skipped just above.
    const bool one = static_cast<bool>(words >> value) && !(words >> rest);
    bool ok = one;
    if (ok && (name == "bpm" || name == "offset")) {
      char* end = nullptr;
      const float f = std::strtof(value.c_str(), &end);
      // bpm must be above zero; offset may be any finite value, negative included.
      ok = *end == '\0' && std::isfinite(f) && (name == "offset" || f > 0.0f);
      if (ok) (name == "bpm" ? read.bpm : read.offset) = f;
    } else if (ok && (name == "grid" || name == "snap")) {
      ok = value == "on" || value == "off";
      if (ok) (name == "grid" ? read.shown : read.snap) = value == "on";
    } else {
      ok = false;
    }
    if (!ok) {
      error = path + ":" + std::to_string(number) + ": not understood: " + line;
      return false;
    }
  }
  grid = read;
  return true;
}

bool writeBeatSettings(const std::string& path, const BeatGrid& grid, std::string& error) {
  const std::string text = "bpm " + shortest(grid.bpm) + "\noffset " + shortest(grid.offset) +
                           "\ngrid " + (grid.shown ? "on" : "off") + "\nsnap " +
                           (grid.snap ? "on" : "off") + "\n";
  return writeFileAtomically(path, text, error);
}

bool sameGrid(const BeatGrid& a, const BeatGrid& b) {
  // Exact comparison: a grid written and read back compares equal, since shortest() round-trips
  // each float.
  return a.shown == b.shown && a.snap == b.snap && a.bpm == b.bpm && a.offset == b.offset;
}

}  // namespace studio
