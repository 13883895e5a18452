#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_range.h"
#include "frame_size.h"

// Command line of the capture tool. Parsing needs no OpenGL, so it is tested
// on its own.
namespace capture {

enum class OutputKind { Video, PngSequence, SingleFrame, Check };

struct Options {
  int width = 1920;
  int height = 1080;
  int fps = 60;
  OutputKind kind = OutputKind::Video;
  std::string out;    // file, or directory (ends with '/') for a PNG sequence
  std::string audio;  // music muxed into a video; "" with --no-audio, else kDefaultAudio or --audio
  bool lossless = false;  // video only
  bool dryRun = false;    // check everything, render nothing
  double at = 0.0;    // SingleFrame only
  double from = 0.0;
  double to = 0.0;  // set to the timeline end when not given
  std::string shaders;  // Check only: snippet files to build from, "" for the built-in texts
};

constexpr int kMaxFps = 1000;
constexpr const char* kDefaultAudio = "audio.mp3";

struct ParseResult {
  bool ok = false;
  bool help = false;
  bool version = false;  // --version: print it and stop
  std::string error;  // one line, without the usage text
  bool showUsage = false;  // unknown or malformed arguments, as opposed to values out of range
};

// A time in seconds: a finite decimal number with nothing before or after it.
bool parseSeconds(const std::string& text, double& value);

// A single frame's time lies in the timeline, 0 to timelineEnd (excluded), as
// the renderer receives it.
bool frameTimeInside(double at, double timelineEnd);

// Parses argv[1..]. timelineEnd is the end of the last shot in seconds.
ParseResult parseOptions(const std::vector<std::string>& args, double timelineEnd, Options& options);

const char* usageText();

}  // namespace capture
