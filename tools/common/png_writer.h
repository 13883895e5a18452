#pragma once

#include <cstdint>
#include <string>

namespace capture {

// Writes an 8-bit RGB PNG from RGBA pixels whose first row is the bottom row
// (as glReadPixels returns them). The same pixels always give the same bytes.
// False when the file cannot be written, with the reason in error (e.g. "No
// space left on device"); the caller removes what was written.
bool writePng(const std::string& path, int width, int height, const uint8_t* rgbaBottomUp,
              std::string& error);

// A temporary name beside path (same directory, hidden), for writing a file
// that is renamed to path only once it is complete.
std::string temporaryNameFor(const std::string& path);

// Renames temporary to path; false with a message on failure.
bool commitFile(const std::string& temporary, const std::string& path, std::string& error);

}  // namespace capture
