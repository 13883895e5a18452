#pragma once

// What a test asks of a written video: its decoded frames, its streams and
// the order of its top-level MP4 boxes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_folder.h"

namespace testsupport {

// One MD5 line per decoded video frame.
inline std::string framesOf(const std::filesystem::path& video) {
  Outcome decoded = runProgram({findProgram("ffmpeg"), "-v", "error", "-nostdin", "-i",
                                "file:" + video.string(), "-map", "0:v", "-f", "framemd5", "-"},
                               video.parent_path());
  std::string sums;
  std::istringstream lines(decoded.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
  return sums;
}

// "type,duration" per stream, one a line.
inline std::string streams(const std::filesystem::path& video) {
  return runProgram({findProgram("ffprobe"), "-v", "error", "-show_entries",
                     "stream=codec_type,duration", "-of", "csv=p=0", "file:" + video.string()},
                    video.parent_path())
      .out;
}

// The top-level boxes of an MP4 file, in order.
inline std::vector<std::string> boxes(const std::filesystem::path& file) {
  const std::string bytes = readFile(file);
  std::vector<std::string> names;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    names.push_back(bytes.substr(at + 4, 4));
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    if (size < 8) break;
    at += size;
  }
  return names;
}

// The index (moov) ahead of the data (mdat): playable while it downloads.
inline bool indexBeforeData(const std::filesystem::path& video) {
  const std::vector<std::string> order = boxes(video);
  const auto moov = std::find(order.begin(), order.end(), "moov");
  const auto mdat = std::find(order.begin(), order.end(), "mdat");
  return moov != order.end() && mdat != order.end() && moov < mdat;
}

}  // namespace testsupport
