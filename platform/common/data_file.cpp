#include "data_file.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

std::string findDataFile(const std::string& name, const std::string& programPath) {
  std::error_code error;
  // Anything here, a broken link included, is the user's: its faults are
  // reported, not hidden behind the installed copy.
  if (fs::exists(fs::symlink_status(name, error)) || fs::path(name).is_absolute() ||
      programPath.empty())
    return name;
  const fs::path installed =
      fs::path(programPath).parent_path() / kInstalledDataFolder / fs::path(name).filename();
  if (fs::is_regular_file(installed, error)) return installed.lexically_normal().string();
  return name;
}

std::string findDataFile(const std::string& name) {
  std::error_code error;
  // Linux names the running program here; elsewhere there is no such link
  // and only the current folder is looked at.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return findDataFile(name, error ? std::string() : self.string());
}

}  // namespace platform
