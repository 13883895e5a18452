#pragma once

#include <string>
#include <vector>

// Command line of the benchmark. Parsing needs no OpenGL, so it is tested on
// its own.
namespace bench {

struct Options {
  int width = 640;
  int height = 360;
  bool json = false;
  bool startUpOnly = false;
  int digestTimes = 0;    // > 0: print checksums of the pictures instead of timing
  int gbufferRounds = 0;  // > 0: time the G-buffer pass alone, least of this many rounds
  int onlyShot = -1;      // >= 0: the frames of this shot only
  int captureFrames = 0;  // > 0: also time build/capture against plain rendering
  std::string audio = "audio.mp3";
};

const char* usageText();

// Parses argv[1..] for a demo of shotCount shots that ends at timelineEnd
// seconds. False with one line in error.
bool parseOptions(const std::vector<std::string>& args, int shotCount, double timelineEnd,
                  Options& options, std::string& error);

// The arguments after the program's name with which the benchmark runs the
// capture tool, writing its video to out.
std::vector<std::string> captureArguments(const Options& options, const std::string& out);

}  // namespace bench
