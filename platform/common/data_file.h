#pragma once

#include <string>

namespace platform {

// The folder, relative to an installed program's own folder (<prefix>/bin or
// <prefix>/games), that holds the data installed with it.
inline constexpr const char* kInstalledDataFolder = "../share/windmill-demo";

// Where a program finds its data file `name` (the music): in the current
// folder when anything by that name is there, as the programs always did;
// otherwise in the installed data folder beside the running program, when the
// file is there. Else `name` itself, so that a message names what was looked
// for first.
std::string findDataFile(const std::string& name);

// The same with the running program's path given (tests).
std::string findDataFile(const std::string& name, const std::string& programPath);

}  // namespace platform
