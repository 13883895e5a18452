#pragma once

#include <string>

#include "timeline_edit.h"

// The beat grid is part of the project: kept in a small text file beside the
// timeline's source file, read when the studio starts and written when the
// author changes it.
namespace studio {

// "content/timeline_data.cpp" -> "content/timeline_data.studio".
std::string beatSettingsPath(const std::string& timelineSource);

// Reads "bpm 120", "offset 0.25", "grid on|off", "snap on|off" lines into
// grid. A missing file is no error (the grid keeps its defaults); a line not
// understood is (grid unchanged, false with the reason).
bool readBeatSettings(const std::string& path, BeatGrid& grid, std::string& error);
// Writes the file whole or not at all; false with a reason.
bool writeBeatSettings(const std::string& path, const BeatGrid& grid, std::string& error);

bool sameGrid(const BeatGrid& a, const BeatGrid& b);

}  // namespace studio
