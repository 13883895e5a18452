/*
 * Parses the bench's command line into Options and rebuilds the argument list that the capture
 * tool is run with. parseOptions walks the arguments once: two flags stand alone, six options take
 * the next argument as their value, and anything else fails with a message in error. Checks that
 * need more than one option, the capture frame count against the timeline and the even frame size,
 * run after the loop. captureArguments derives the capture length from the same frame rate that
 * check uses.
 */
#include "bench_options.h"

#include <cstdio>

#include "frame_size.h"

namespace bench {

const char* usageText() {
  return "usage: bench [--size WxH] [--json] [--startup-only] [--capture-frames N]\n"
         "  --size WxH            frame size (default 640x360)\n"
         "  --json                one JSON object instead of tables\n"
         "  --startup-only        time the start-up only, no frames\n"
         "  --digest N            no timing: checksums of the load-time textures, then of\n"
         "                        the G-buffer and the picture at N times per shot, to\n"
         "                        compare two builds bit for bit\n"
         "  --gbuffer-only N      time only the G-buffer pass at the usual times, N rounds\n"
         "                        over all of them, and print each time's least CPU ms\n"
         "  --shot S              time the frames of shot S only\n"
         "  --capture-frames N    also render N frames at 10 fps with and without\n"
         "                        build/capture writing an MP4, and compare\n"
         "  --audio FILE          music for that capture (default audio.mp3)\n";
}

namespace {

// --capture-frames renders frames at this rate, and writes them as H.264.
constexpr int kCaptureFps = 10;

}  // namespace

bool parseOptions(const std::vector<std::string>& args, int shotCount, double timelineEnd,
                  Options& options, std::string& error) {
  // Counts are whole numbers from 1 (digits only: "2x" is no count).
  auto count = [&](const std::string& name, const std::string& text, int& value) {
    // Rejects 0 and anything parseWholeNumber refuses, filling error with the option's name and
    // the text.
    if (capture::parseWholeNumber(text, value) && value >= 1) return true;
    error = name + " takes a whole number from 1, not '" + text + "'";
    return false;
  };
  const size_t argc = args.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      options.json = true;
      continue;
    }
    if (a == "--startup-only") {
      options.startUpOnly = true;
      continue;
    }
    // Every name that takes a value must be listed here as well as in the chain below, whose final
    // else assumes --capture-frames.
    if (a != "--digest" && a != "--gbuffer-only" && a != "--shot" && a != "--size" &&
        a != "--audio" && a != "--capture-frames") {
      error = "unknown argument '" + a + "'";
      return false;
    }
    // A value-taking option given as the last argument fails instead of reading past the end.
    if (i + 1 >= argc) {
      error = a + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (a == "--digest") {
      if (!count(a, value, options.digestTimes)) return false;
    } else if (a == "--gbuffer-only") {
      if (!count(a, value, options.gbufferRounds)) return false;
    } else if (a == "--shot") {
      if (!capture::parseWholeNumber(value, options.onlyShot)) {
        error = "--shot takes a shot number from 0, not '" + value + "'";
        return false;
      }
      // Checked only against shotCount: with 5 shots, --shot 5 fails and the message names the
      // count.
      if (options.onlyShot >= shotCount) {
        error = "no shot " + std::to_string(options.onlyShot) + " (the demo has " +
                std::to_string(shotCount) + ")";
        return false;
      }
    } else if (a == "--size") {
      if (capture::parseFrameSize(value, options.width, options.height) != capture::SizeParse::Ok) {
        error = "--size takes WIDTHxHEIGHT from " + std::string(capture::frameSizeLimits()) +
                ", not '" + value + "'";
        return false;
      }
    } else if (a == "--audio") {
      if (value.empty()) {
        error = "--audio needs a file name";
        return false;
      }
      // A repeated option simply overwrites the earlier value, here and for every other option.
      options.audio = value;
    } else {
      if (!count(a, value, options.captureFrames)) return false;
    }
  }
  // The capture tool runs frames 0 to N - 1 into a video: they must lie in
  // the timeline, and H.264 takes even sizes only.
  if (options.captureFrames > 0) {
    // Truncated to whole frames: a timeline ending at 95.37 s allows 953.
    const int most = static_cast<int>(timelineEnd * kCaptureFps);
    if (options.captureFrames > most) {
      error = "--capture-frames renders at " + std::to_string(kCaptureFps) +
              " fps within the timeline: at most " + std::to_string(most) + " frames";
      return false;
    }
    // Checked only when capturing, so odd sizes stay allowed for timing alone.
    if (options.width % 2 != 0 || options.height % 2 != 0) {
      error = "--capture-frames writes an H.264 video, which needs an even width and height";
      return false;
    }
  }
  return true;
}

std::vector<std::string> captureArguments(const Options& options, const std::string& out) {
  char to[32];
  // Seconds of video as the shortest %g text: 25 frames give "2.5", 30 give "3".
  std::snprintf(to, sizeof to, "%g", static_cast<double>(options.captureFrames) / kCaptureFps);
  return {"--size", std::to_string(options.width) + "x" + std::to_string(options.height),
          "--fps",  std::to_string(kCaptureFps),
          "--to",   to,
          "--audio", options.audio,
          "--out",  out};
}

}  // namespace bench
