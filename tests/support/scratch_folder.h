#pragma once

// Scratch folders for tests that run whole programs: one root per test
// process under the temporary folder, removed when the tests are done.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline std::filesystem::path scratchRoot(const std::string& prefix) {
  return std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()));
}

// Register once per test binary, e.g.
//   testing::Environment* const kCleanup =
//       testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("my-test"));
class ScratchCleanup : public testing::Environment {
 public:
  explicit ScratchCleanup(std::string prefix) : prefix_(std::move(prefix)) {}
  void TearDown() override { std::filesystem::remove_all(scratchRoot(prefix_)); }

 private:
  std::string prefix_;
};

// An empty folder of that name under the root (emptied if it was there).
inline std::filesystem::path scratchFolder(const std::string& prefix, const std::string& name) {
  const std::filesystem::path dir = scratchRoot(prefix) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The names in a folder; empty when it does not exist.
inline std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    names.insert(entry.path().filename());
  return names;
}

// Every file and folder below dir, as paths relative to it; empty when dir
// does not exist.
inline std::set<std::string> treeListing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(dir, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
    names.insert(std::filesystem::relative(entry->path(), dir).string());
  return names;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testsupport
