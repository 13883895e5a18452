/*
 * Turns capture's arguments into Options and picks the kind of output. parseOptions reads the
 * arguments once: --help, -h and --version end it at once, "--name=value" is split, switches and
 * --check are noted, and each valued option is taken once and converted. After the loop the
 * combination of --check, --at and the shape of --out decides the OutputKind and the music. Only
 * then is result.ok set and the values checked against their ranges and the timeline. Errors from
 * fail also ask for the usage text; the container and range errors do not.
 */
#include "capture_options.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capture {
namespace {

// Compares the last strlen(tail) characters, so endsWith("shots/A.PNG", ".png", true) holds
// through strncasecmp; a string shorter than the tail never matches.
bool endsWith(const std::string& s, const char* tail, bool ignoreCase) {
  size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  return ignoreCase ? strncasecmp(s.c_str() + s.size() - n, tail, n) == 0
                    : s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// The whole text must be one finite number: strtod skips leading blanks, so those are refused
// first; "12.5s" fails because end stops at 's'; an overflow sets errno; "inf" and "nan" parse but
// fail isfinite.
bool parseSeconds(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Half-open range: a negative time or one equal to the timeline's end is refused.
bool frameTimeInside(double at, double timelineEnd) {
  // The renderer takes the time as a float: it must stay inside once rounded.
  return at >= 0.0 && static_cast<float>(at) < static_cast<float>(timelineEnd);
}

const char* usageText() {
  return "usage: capture [--help | --version]\n"
         "       capture [--size WxH] [--fps N] [--from SECONDS] [--to SECONDS]\n"
         "               [--audio FILE | --no-audio] [--lossless] --out VIDEO\n"
         "       capture [--size WxH] [--fps N] [--from SECONDS] [--to SECONDS] --out DIR/\n"
         "       capture [--size WxH] --at SECONDS --out FRAME.png\n"
         "       capture --check [--size WxH] [--fps N] [--from SECONDS] [--to SECONDS]\n"
         "                       [--shaders DIR]\n"
         "\n"
         "Renders the demo headless, frame n at time n / fps.\n"
         "  --size WxH       picture size, 16x16 to 3840x2160 (default 1920x1080)\n"
         "  --fps N          frames per second, 1 to 1000 (default 60)\n"
         "  --out VIDEO      H.264 video with the music in AAC, through ffmpeg: .mp4, .m4v,\n"
         "                   .mov or .mkv (e.g. demo.mp4)\n"
         "  --out DIR/       a PNG sequence DIR/000000.png, DIR/000001.png, ...\n"
         "  --at SECONDS     a single frame, written as the PNG named by --out\n"
         "  --from, --to     only frames with from <= n / fps < to (default: the whole timeline)\n"
         "  --audio FILE     music for the video (default audio.mp3)\n"
         "  --no-audio       a video without sound (e.g. a segment to join to others)\n"
         "  --lossless       video without loss (H.264 at quantiser 0: large files)\n"
         "  --dry-run        check the arguments, the music and the output,\n"
         "                   print the first frame and the number of frames, and stop\n"
         "  --check          write nothing; list every pass and time with NaN or infinity\n"
         "  --shaders DIR    with --check: build from the snippet files NN_role.glsl in DIR\n"
         "                   (as the studio does; a missing file keeps its built-in text)\n";
}

// On failure, options may already hold the values read before the bad argument; callers must go by
// result.ok.
ParseResult parseOptions(const std::vector<std::string>& args, double timelineEnd, Options& options) {
  ParseResult result;
  // Returns a copy of result, so that "return fail(...)" ends the parse with the usage text
  // requested.
  auto fail = [&result](std::string message) {
    result.showUsage = true;
    result.error = std::move(message);
    return result;
  };

  // Each flag marks an option as seen, both to refuse it a second time and for the combination
  // rules after the loop.
  bool haveSize = false, haveFps = false, haveOut = false, haveAudio = false, haveAt = false,
       haveFrom = false, haveTo = false, noAudio = false, haveCheck = false, haveShaders = false;
  // An out-of-range size is only remembered here, so a wrong combination of arguments is reported
  // before a wrong size value.
  SizeParse sizeParse = SizeParse::Ok;
  // Switches without a value.
  const struct {
    const char* name;
    bool* value;
  } switches[] = {{"--no-audio", &noAudio},
                  {"--lossless", &options.lossless},
                  {"--dry-run", &options.dryRun}};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Help or version wins wherever it stands; arguments after it are never checked, though an
    // error before it has already ended the parse.
    if (name == "--help" || name == "-h" || name == "--version") {
      (name == "--version" ? result.version : result.help) = true;
      result.ok = true;
      return result;
    }
    // Only the first '=' splits, so "--out=a=b" gives the value "a=b"; "--out=" gives an empty
    // value, refused below for --out, --audio and --shaders.
    if (name.rfind("--", 0) == 0) {
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
    }
    bool isSwitch = false;
    // A switch whose target is already true counts as given twice.
    for (const auto& sw : switches) {
      if (name != sw.name) continue;
      if (inlineValue) return fail(name + " takes no value");
      if (*sw.value) return fail(name + " given twice");
      *sw.value = isSwitch = true;
    }
    if (isSwitch) continue;
    if (name == "--check") {
      if (haveCheck || inlineValue) return fail("--check takes no value and is given once");
      haveCheck = true;
      continue;
    }
    // Points at the flag of the valued option just named; anything not listed is an unknown
    // argument.
    bool* seen = nullptr;
    if (name == "--size") seen = &haveSize;
    else if (name == "--fps") seen = &haveFps;
    else if (name == "--out") seen = &haveOut;
    else if (name == "--audio") seen = &haveAudio;
    else if (name == "--at") seen = &haveAt;
    else if (name == "--from") seen = &haveFrom;
    else if (name == "--to") seen = &haveTo;
    else if (name == "--shaders") seen = &haveShaders;
    else return fail("unknown argument '" + args[i] + "'");

    if (*seen) return fail(name + " given twice");
    *seen = true;
    // The next argument is taken as the value whatever it looks like: "--out --fps" makes "--fps"
    // the output name.
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }

    if (name == "--size") {
      // A malformed size fails here; an out-of-range size is checked after the combinations.
      sizeParse = parseFrameSize(value, options.width, options.height);
      if (sizeParse == SizeParse::Malformed)
        return fail("--size takes WIDTHxHEIGHT, e.g. 1280x720, not '" + value + "'");
    } else if (name == "--fps") {
      // Only the form is checked here; the 1 to kMaxFps range is checked after the combinations.
      if (!parseWholeNumber(value, options.fps))
        return fail("--fps takes a whole number of frames per second, not '" + value + "'");
    } else if (name == "--out") {
      if (value.empty()) return fail("--out needs a file or directory name");
      options.out = value;
    } else if (name == "--audio") {
      if (value.empty()) return fail("--audio needs a file name");
      options.audio = value;
    } else if (name == "--shaders") {
      if (value.empty()) return fail("--shaders needs a folder");
      options.shaders = value;
    } else {
      // --at, --from and --to all share this parse.
      double seconds = 0.0;
      if (!parseSeconds(value, seconds))
        return fail(name + " takes a time in seconds, not '" + value + "'");
      (name == "--at" ? options.at : name == "--from" ? options.from : options.to) = seconds;
    }
  }

  // From here the options are judged together; the order of these branches decides which error is
  // reported.
  if (haveShaders && !haveCheck)
    return fail("--shaders applies to --check only");
  if (haveCheck) {
    if (haveOut || haveAt || haveAudio || noAudio || options.lossless || options.dryRun)
      return fail("--check writes nothing: no --out, --at, --audio, --no-audio, --lossless or --dry-run");
    options.kind = OutputKind::Check;
  } else if (!haveOut) {
    return fail("--out is required");
  } else if (haveAt) {
    if (haveFrom || haveTo) return fail("--at cannot be combined with --from or --to");
    if (haveAudio || noAudio || options.lossless)
      return fail(std::string(haveAudio ? "--audio" : noAudio ? "--no-audio" : "--lossless") +
                  " applies to a video, not to a single frame");
    if (!endsWith(options.out, ".png", true))
      return fail("a single frame (--at) is written as PNG: name the output FILE.png");
    options.kind = OutputKind::SingleFrame;
  } else if (endsWith(options.out, "/", false)) {
    if (haveAudio || noAudio || options.lossless)
      return fail(std::string(haveAudio ? "--audio" : noAudio ? "--no-audio" : "--lossless") +
                  " applies to a video, not to a PNG sequence");
    options.kind = OutputKind::PngSequence;
  } else if (endsWith(options.out, ".png", true)) {
    // A .png name without --at fits neither a still nor a sequence.
    return fail("a single frame needs --at SECONDS; a PNG sequence needs an output ending in /");
  } else {
    // ffmpeg picks the container by the extension.
    size_t slash = options.out.rfind('/');
    // The extension is taken from the base name only: "out.d/demo" has no dot there and is
    // refused, and ".mp4" or "demo." are refused by the dot tests.
    std::string base = slash == std::string::npos ? options.out : options.out.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size())
      return fail("name the video with its container's extension, e.g. demo.mp4");
    // Containers that take H.264 with AAC; ffmpeg would fail on others only
    // once frames arrive.
    const std::string extension = base.substr(dot + 1);
    bool known = false;
    // Case is ignored, so "demo.MKV" is accepted.
    for (const char* container : {"mp4", "m4v", "mov", "mkv"})
      known = known || strcasecmp(extension.c_str(), container) == 0;
    // Well-formed but unsupported: the error is returned without the usage text.
    if (!known) {
      result.error = "cannot write H.264 video with AAC sound as a ." + extension +
                     " file: name the video .mp4, .m4v, .mov or .mkv";
      return result;
    }
    options.kind = OutputKind::Video;
  }
  if (haveAudio && noAudio) return fail("--audio and --no-audio cannot be combined");
  // An empty audio name stands for a silent video; otherwise the default name is set here.
  if (noAudio) options.audio.clear();
  else if (!haveAudio) options.audio = kDefaultAudio;

  // From here on the arguments are well formed; only their values are wrong.
  result.ok = true;
  // Like fail but clears ok and leaves the usage text unrequested, since the arguments themselves
  // are well formed.
  auto outOfRange = [&result](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return result;
  };
  if (sizeParse == SizeParse::OutOfRange)
    return outOfRange("size " + std::to_string(options.width) + "x" +
                      std::to_string(options.height) + " is outside " + frameSizeLimits());
  // Checked only for a video; PNG output may have odd sizes.
  if (options.kind == OutputKind::Video && (options.width % 2 != 0 || options.height % 2 != 0))
    return outOfRange("an H.264 video needs an even width and height");
  if (options.fps < 1 || options.fps > kMaxFps)
    return outOfRange("--fps must be between 1 and " + std::to_string(kMaxFps));

  char endText[32];
  // %g prints the end briefly, e.g. 183.5 rather than 183.500000.
  std::snprintf(endText, sizeof endText, "%g", timelineEnd);
  const std::string timeline = std::string("the timeline (0 to ") + endText + " s)";
  // A still needs only --at; --from and --to were refused with it.
  if (options.kind == OutputKind::SingleFrame) {
    if (!frameTimeInside(options.at, timelineEnd))
      return outOfRange("--at lies outside " + timeline);
    return result;
  }
  // Without --to the whole rest of the timeline is taken.
  if (!haveTo) options.to = timelineEnd;
  // Negated tests so that every failed comparison falls into the error branch; --from lies in [0,
  // end) and --to in (0, end].
  if (!(options.from >= 0.0 && options.from < timelineEnd))
    return outOfRange("--from lies outside " + timeline);
  if (!(options.to > 0.0 && options.to <= timelineEnd))
    return outOfRange("--to lies outside " + timeline);
  if (!(options.from < options.to)) return outOfRange("--from must come before --to");
  // Valid times can still hold no frame: at --fps 1, --from 0.5 --to 0.9 contains no n with 0.5 <=
  // n < 0.9.
  if (frameRange(options.from, options.to, options.fps).count == 0)
    return outOfRange("no frame lies in the range at this frame rate");
  return result;
}

}  // namespace capture
