/*
 * Reads the status, links followed, without opening the path. A lookup error gives the system's
 * message, and any other kind of file gets a fixed one.
 */
#include "regular_file.h"

#include <filesystem>
#include <system_error>

namespace platform {

bool checkRegularFile(const char* path, std::string& reason) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    reason = error.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    reason = "not a regular file";
    return false;
  }
  return true;
}

}  // namespace platform
