// Where the programs find their music: the current folder first, then the
// folder installed beside the program (../share/windmill-demo).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_file.h"

namespace fs = std::filesystem;

namespace {

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("demo-data-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "here");
    fs::create_directories(root / "usr/games");
    fs::create_directories(root / "usr/share/windmill-demo");
    previous = fs::current_path();
    fs::current_path(root / "here");
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(root);
  }
  static void touch(const fs::path& path) { std::ofstream(path) << "music"; }
  std::string program() const { return (root / "usr/games/windmill-demo").string(); }
  std::string installed() const { return (root / "usr/share/windmill-demo/audio.mp3").string(); }

  fs::path root, previous;
};

TEST_F(DataFileTest, CurrentFolderFirstThenTheInstalledCopy) {
  // Nothing anywhere: the name itself, for the message.
  EXPECT_EQ(platform::findDataFile("audio.mp3", program()), "audio.mp3");
  // Installed only: found from any folder.
  touch(installed());
  EXPECT_EQ(platform::findDataFile("audio.mp3", program()), installed());
  // A program that is not installed (no path known) looks only here.
  EXPECT_EQ(platform::findDataFile("audio.mp3", ""), "audio.mp3");
  // Anything here wins, even a broken link, whose fault is then reported.
  fs::create_symlink(root / "nowhere.mp3", "audio.mp3");
  EXPECT_EQ(platform::findDataFile("audio.mp3", program()), "audio.mp3");
  fs::remove("audio.mp3");
  touch("audio.mp3");
  EXPECT_EQ(platform::findDataFile("audio.mp3", program()), "audio.mp3");
  // A path the user gave is used as it stands.
  const std::string given = (root / "missing.mp3").string();
  EXPECT_EQ(platform::findDataFile(given, program()), given);
}

TEST_F(DataFileTest, InstalledFolderMustHoldAFile) {
  // A folder by the music's name is not the music.
  fs::create_directories(installed());
  EXPECT_EQ(platform::findDataFile("audio.mp3", program()), "audio.mp3");
}

}  // namespace
