/*
 * Tests the capture tool's option parsing, frame-size parsing, frame-range arithmetic, PNG
 * writing, temporary file naming and child process handling. Option parsing is checked against a
 * fixed timeline end, kEnd, so every range error in the tables depends on that value. Most tests
 * are tables of inputs and expected outcomes. The PNG and child process tests create real files in
 * a scratch directory under /tmp, read them back, and remove them afterwards.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_options.h"
#include "child_process.h"
#include "png_writer.h"

namespace {

// Exclusive end of the timeline given to parseOptions: "--to 128" is accepted, but "--at 128" and
// "--from 128" are refused, and a video's default "to" equals this value.
constexpr double kEnd = 128.0;

// One table row: the arguments that follow the program name and whether they should parse.
// showUsage and message are checked only when ok is false, with message matched as a substring of
// the error.
struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  bool showUsage;       // for failures: malformed rather than out of range
  const char* message;  // part of the error, for failures
};

TEST(CaptureOptions, TableOfArguments) {
  // Failures with showUsage true are malformed command lines. Those with showUsage false are well
  // formed but carry a refused value: a container, a size, an fps or a time outside the timeline.
  const ParseCase cases[] = {
      {{"--out", "demo.mp4"}, true, false, ""},
      {{"--size=640x360", "--fps=30", "--out=a b.mkv"}, true, false, ""},
      {{"--size", "16x16", "--out", "d/"}, true, false, ""},
      {{"--size", "3840x2160", "--at", "127.99", "--out", "f.PNG"}, true, false, ""},
      {{"--from", "10", "--to", "128", "--out", "seg.mp4"}, true, false, ""},
      {{}, false, true, "--out is required"},
      {{"--out"}, false, true, "needs a value"},
      {{"--out", "x.mp4", "--bogus"}, false, true, "unknown argument '--bogus'"},
      {{"-o", "x.mp4"}, false, true, "unknown argument"},
      {{"--out", "x.mp4", "--out", "y.mp4"}, false, true, "given twice"},
      {{"--size", "640*360", "--out", "x.mp4"}, false, true, "--size takes"},
      {{"--size", "640x", "--out", "x.mp4"}, false, true, "--size takes"},
      {{"--size", "-640x360", "--out", "x.mp4"}, false, true, "--size takes"},
      {{"--size", "99999999999x360", "--out", "x.mp4"}, false, true, "--size takes"},
      {{"--fps", "2.5", "--out", "x.mp4"}, false, true, "--fps takes"},
      {{"--at", "1s", "--out", "x.png"}, false, true, "takes a time"},
      {{"--at", "nan", "--out", "x.png"}, false, true, "takes a time"},
      {{"--at", "inf", "--out", "x.png"}, false, true, "takes a time"},
      {{"--at", "", "--out", "x.png"}, false, true, "takes a time"},
      {{"--at", "1", "--out", "x.mp4"}, false, true, "name the output FILE.png"},
      {{"--at", "1", "--from", "0", "--out", "x.png"}, false, true, "cannot be combined"},
      {{"--at", "1", "--audio", "a.mp3", "--out", "x.png"}, false, true, "not to a single frame"},
      {{"--audio", "a.mp3", "--out", "d/"}, false, true, "not to a PNG sequence"},
      {{"--out", "x.png"}, false, true, "needs --at"},
      {{"--no-audio", "--lossless", "--dry-run", "--out", "seg.mp4"}, true, false, ""},
      {{"--no-audio", "--audio", "a.mp3", "--out", "x.mp4"}, false, true, "cannot be combined"},
      {{"--no-audio", "--out", "d/"}, false, true, "--no-audio applies to a video"},
      {{"--lossless", "--at", "1", "--out", "x.png"}, false, true, "--lossless applies to a video"},
      {{"--dry-run=yes", "--out", "x.mp4"}, false, true, "--dry-run takes no value"},
      {{"--lossless", "--lossless", "--out", "x.mp4"}, false, true, "given twice"},
      {{"--out", "demo"}, false, true, "container's extension"},
      {{"--out", "dir.d/demo"}, false, true, "container's extension"},
      {{"--out", "demo."}, false, true, "container's extension"},
      // Containers ffmpeg cannot fill with H.264 and AAC are refused before
      // anything renders, in a dry run too.
      {{"--out", "v.MKV"}, true, false, ""},
      {{"--dry-run", "--out", "v.gif"}, false, false, "as a .gif file: name the video .mp4"},
      {{"--out", "v.txt"}, false, false, "as a .txt file"},
      {{"--out", "dir.mp4/v.xyz"}, false, false, "as a .xyz file"},
      {{"--size", "15x16", "--out", "x.mp4"}, false, false, "outside 16x16 to 3840x2160"},
      {{"--size", "16x2162", "--out", "x.mp4"}, false, false, "outside 16x16 to 3840x2160"},
      {{"--size", "3842x2160", "--out", "d/"}, false, false, "outside 16x16 to 3840x2160"},
      {{"--size", "17x16", "--out", "x.mp4"}, false, false, "even width and height"},
      {{"--fps", "0", "--out", "x.mp4"}, false, false, "--fps must be between"},
      {{"--fps", "1001", "--out", "x.mp4"}, false, false, "--fps must be between"},
      {{"--at", "128", "--out", "x.png"}, false, false, "--at lies outside the timeline"},
      {{"--at", "-0.001", "--out", "x.png"}, false, false, "--at lies outside"},
      {{"--at", "127.999999", "--out", "x.png"}, false, false, "--at lies outside"},  // 128 as float
      {{"--from", "128", "--out", "x.mp4"}, false, false, "--from lies outside"},
      {{"--from", "-1", "--out", "x.mp4"}, false, false, "--from lies outside"},
      {{"--to", "128.5", "--out", "x.mp4"}, false, false, "--to lies outside"},
      {{"--from", "5", "--to", "5", "--out", "x.mp4"}, false, false, "must come before"},
      {{"--fps", "10", "--from", "1.01", "--to", "1.05", "--out", "d/"}, false, false,
       "no frame lies in the range"},
  };
  for (const ParseCase& c : cases) {
    std::string joined;
    // Each argument is bracketed so empty and space-containing values show in the trace; {"--at",
    // ""} appears as "[--at] [] ".
    for (const std::string& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    // A fresh Options for each case, so values from an earlier case cannot leak into a later one.
    capture::Options options;
    capture::ParseResult result = capture::parseOptions(c.args, kEnd, options);
    // Printing result.error makes an unexpected failure show its message.
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (!c.ok) {
      EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
      EXPECT_EQ(result.showUsage, c.showUsage);
    }
  }
}

// The one size parser of the capture tool, the benchmark and the studio.
TEST(FrameSize, AcceptsPlainNumbersAndSaysWhyItRefuses) {
  using capture::SizeParse;
  // Width and height are compared for OutOfRange as well as Ok, because the parser must still
  // report the numbers it read, such as 15 and 16 for "15x16".
  const struct {
    const char* text;
    SizeParse expected;
    int width, height;  // when not malformed
  } cases[] = {
      {"640x360", SizeParse::Ok, 640, 360},
      {"16x16", SizeParse::Ok, 16, 16},
      {"3840x2160", SizeParse::Ok, 3840, 2160},
      {"0640x0360", SizeParse::Ok, 640, 360},
      {"15x16", SizeParse::OutOfRange, 15, 16},
      {"3841x2160", SizeParse::OutOfRange, 3841, 2160},
      {"16x2161", SizeParse::OutOfRange, 16, 2161},
      {"999999999x999999999", SizeParse::OutOfRange, 999999999, 999999999},
      {"", SizeParse::Malformed, 0, 0},
      {"640", SizeParse::Malformed, 0, 0},
      {"640X360", SizeParse::Malformed, 0, 0},
      {"+640x360", SizeParse::Malformed, 0, 0},
      {" 640x360", SizeParse::Malformed, 0, 0},
      {"640x360 ", SizeParse::Malformed, 0, 0},
      {"640x360x2", SizeParse::Malformed, 0, 0},
      {"640x-360", SizeParse::Malformed, 0, 0},
      {"6.4x360", SizeParse::Malformed, 0, 0},
      {"1234567890x360", SizeParse::Malformed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The -1 values show whether parseFrameSize wrote its outputs: a Malformed result must leave
    // both untouched. "1234567890x360" counts as Malformed, while "999999999x999999999" parses and
    // is only out of range.
    int width = -1, height = -1;
    EXPECT_EQ(capture::parseFrameSize(c.text, width, height), c.expected);
    if (c.expected == SizeParse::Malformed) {
      EXPECT_EQ(width, -1);
      EXPECT_EQ(height, -1);
    } else {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
}

TEST(CaptureOptions, DefaultsAndOutputKinds) {
  capture::Options video;
  // With only --out given, the options take their defaults: 1920x1080 at 60 fps with audio.mp3
  // over the whole timeline.
  ASSERT_TRUE(capture::parseOptions({"--out", "demo.mp4"}, kEnd, video).ok);
  EXPECT_EQ(video.kind, capture::OutputKind::Video);
  EXPECT_EQ(video.width, 1920);
  EXPECT_EQ(video.height, 1080);
  EXPECT_EQ(video.fps, 60);
  EXPECT_EQ(video.audio, "audio.mp3");
  EXPECT_EQ(video.from, 0.0);
  EXPECT_EQ(video.to, kEnd);

  capture::Options sequence;
  // A trailing slash on --out selects a PNG sequence, and --out may come before the other options.
  ASSERT_TRUE(capture::parseOptions({"--out", "frames/", "--to", "2", "--size", "64x36"}, kEnd,
                                    sequence)
                  .ok);
  EXPECT_EQ(sequence.kind, capture::OutputKind::PngSequence);
  EXPECT_EQ(sequence.to, 2.0);
  EXPECT_EQ(sequence.width, 64);
  EXPECT_EQ(sequence.height, 36);

  capture::Options frame;
  ASSERT_TRUE(capture::parseOptions({"--at", "0.5", "--out", "f.png"}, kEnd, frame).ok);
  EXPECT_EQ(frame.kind, capture::OutputKind::SingleFrame);
  EXPECT_EQ(frame.at, 0.5);

  capture::Options segment;
  ASSERT_TRUE(capture::parseOptions({"--no-audio", "--lossless", "--out", "s.mp4"}, kEnd, segment).ok);
  // --no-audio clears the audio path rather than setting a separate flag.
  EXPECT_EQ(segment.audio, "");
  EXPECT_TRUE(segment.lossless);
  EXPECT_FALSE(segment.dryRun);
  // Checks the first parse again to show that lossless is off unless asked for.
  EXPECT_FALSE(video.lossless);

  capture::Options help;
  // --help is reported even among other valid arguments; ok is not checked here.
  EXPECT_TRUE(capture::parseOptions({"--out", "x.mp4", "--help"}, kEnd, help).help);
}

TEST(CaptureOptions, FrameRangeTakesFromInclusiveToExclusive) {
  struct Case {
    double from, to;
    int fps;
    int64_t first, count;
  };
  // Frames with times in [from, to). For {0.3, 0.6, 10}, first is 3 even though 0.3 * 10 falls
  // just below 3, and frames 3, 4 and 5 give a count of 3. For {127.99, 128, 60}, frame 7679 sits
  // at 127.983 < 127.99, so first becomes 7680, and 7680 / 60 = 128 is not below 128, so the count
  // is 0.
  const Case cases[] = {
      {0, 128, 60, 0, 7680},
      {0, 2, 10, 0, 20},
      {0, 1, 10, 0, 10},
      {1, 2, 10, 10, 10},       // the two halves meet without a gap or overlap
      {0.3, 0.6, 10, 3, 3},     // 0.3 * 10 is 2.9999999999999996 in doubles
      {0.05, 0.31, 10, 1, 3},
      {127.98, 128, 60, 7679, 1},
      {127.99, 128, 60, 7680, 0},
      {1.01, 1.05, 10, 11, 0},
      {1.0 / 3.0, 2.0 / 3.0, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " .. " << c.to << " @ " << c.fps);
    capture::FrameRange range = capture::frameRange(c.from, c.to, c.fps);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.count, c.count);
    // Reading times back through frameTime confirms the range's edges: the first frame is not
    // before from, and the last is before to.
    if (range.count > 0) {
      EXPECT_GE(capture::frameTime(range.first, c.fps), c.from);
      EXPECT_LT(capture::frameTime(range.first + range.count - 1, c.fps), c.to);
    }
  }
}

// colorType is -2 when the file's own format is not plain RGB. It stays -1, with rgb empty, when
// the header cannot be read.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  int colorType = -1, bitDepth = 0;
  std::vector<uint8_t> rgb;
};

// Uses libpng's simplified API: the first call reads the header and native format, then the pixels
// are decoded as packed 8-bit RGB. rgb is cleared if decoding fails.
Decoded readPng(const std::string& path) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  out.width = image.width;
  out.height = image.height;
  // The native format is recorded before the next line overwrites it, so the test can tell whether
  // writePng itself wrote RGB without alpha.
  out.colorType = image.format == PNG_FORMAT_RGB ? PNG_COLOR_TYPE_RGB : -2;
  image.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE uses the format just set, so the buffer holds 3 bytes per pixel.
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  // A stride of 0 means rows are packed with no padding.
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) out.rgb.clear();
  return out;
}

// Returns the whole file, or an empty string if it cannot be opened.
std::string readFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

std::string scratchDir() {
  char dir[] = "/tmp/capture-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and creates the directory. The trailing slash lets
  // callers append file names directly, and an empty string means creation failed.
  return mkdtemp(dir) ? std::string(dir) + "/" : std::string();
}

// The alpha values 255, 0 and 128 differ so the test can show alpha is dropped without changing
// the RGB values.
TEST(PngWriter, FlipsRowsDropsAlphaAndIsRepeatable) {
  const int w = 3, h = 2;
  // Bottom row first, as read from the window.
  const uint8_t rgba[w * h * 4] = {
      1,  2,  3,  255, 4,  5,  6,  0,   7,  8,  9,  128,  // bottom
      10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255,  // top
  };
  std::string dir = scratchDir();
  ASSERT_FALSE(dir.empty());
  std::string error;
  ASSERT_TRUE(capture::writePng(dir + "a.png", w, h, rgba, error)) << error;
  ASSERT_TRUE(capture::writePng(dir + "b.png", w, h, rgba, error)) << error;
  // Two writes of the same pixels must give byte-identical files.
  EXPECT_EQ(readFile(dir + "a.png"), readFile(dir + "b.png"));

  Decoded decoded = readPng(dir + "a.png");
  EXPECT_EQ(decoded.width, 3u);
  EXPECT_EQ(decoded.height, 2u);
  EXPECT_EQ(decoded.colorType, PNG_COLOR_TYPE_RGB);
  // Decoded top row first: the second input row (10..18) comes out before the first.
  const std::vector<uint8_t> expected = {10, 11, 12, 13, 14, 15, 16, 17, 18,
                                         1,  2,  3,  4,  5,  6,  7,  8,  9};
  EXPECT_EQ(decoded.rgb, expected);

  // The error carries the system's message when the directory does not exist.
  EXPECT_FALSE(capture::writePng(dir + "missing/c.png", w, h, rgba, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  std::remove((dir + "a.png").c_str());
  std::remove((dir + "b.png").c_str());
  // rmdir removes only an empty directory, so both PNGs are deleted first.
  rmdir(dir.c_str());
}

TEST(PngWriter, TemporaryNameStaysBesideTheFileAndKeepsItsExtension) {
  std::string mine = std::to_string(getpid());
  // The ".partial-<pid>-" prefix goes before the base name, so the directory and extension are
  // kept.
  EXPECT_EQ(capture::temporaryNameFor("out/demo.mp4"), "out/.partial-" + mine + "-demo.mp4");
  EXPECT_EQ(capture::temporaryNameFor("demo.mp4"), ".partial-" + mine + "-demo.mp4");
  // Splits at the last slash and keeps spaces and semicolons as they are.
  EXPECT_EQ(capture::temporaryNameFor("/a b/c;d.png"), "/a b/.partial-" + mine + "-c;d.png");
}

TEST(ChildProcess, PassesArgumentsVerbatimAndReportsFailures) {
  // With SIGPIPE ignored, writing to a child that has exited returns an error instead of ending
  // the test process; the quitter case below depends on this.
  signal(SIGPIPE, SIG_IGN);  // as the capture tool does
  std::string sh = capture::findInPath("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_TRUE(capture::findInPath("no-such-program-here").empty());

  // Each argument arrives as one word, however it looks to a shell.
  std::string dir = scratchDir();
  // The name holds shell metacharacters. sh -c receives it as $0, so the file has this exact name
  // only if the argument reaches the child unchanged.
  const std::string tricky = dir + "a b; touch pwned 'q' $(x) *";
  capture::ChildProcess child;
  std::string error;
  // The true flag appears in each case where the test then writes to the child.
  ASSERT_TRUE(child.start({sh, "-c", "cat > \"$0\"", tricky}, true, error)) << error;
  ASSERT_TRUE(child.write("hello", 5, error)) << error;
  ASSERT_TRUE(child.finish(error)) << error;
  EXPECT_EQ(readFile(tricky), "hello");
  std::remove(tricky.c_str());
  rmdir(dir.c_str());

  capture::ChildProcess failing;
  ASSERT_TRUE(failing.start({sh, "-c", "echo broken input >&2; exit 3"}, false, error));
  EXPECT_FALSE(failing.finish(error));
  // The error carries both the exit status and the child's stderr text.
  EXPECT_NE(error.find("exit status 3"), std::string::npos) << error;
  EXPECT_NE(error.find("broken input"), std::string::npos) << error;

  // One line: the last that says something, without ffmpeg's "[component @ address]".
  capture::ChildProcess chatty;
  // Of these stderr lines, only "No space left on device" should appear in the error. The "[mp4 @
  // ...]" prefix is removed, and the repeat notice, progress key=value lines and blank line after
  // it are passed over.
  ASSERT_TRUE(chatty.start({sh, "-c",
                            "printf 'first\\n[mp4 @ 0x55d0] No space left on device\\n"
                            "    Last message repeated 3 times\\nout_time_us=5\\nprogress=end\\n\\n';"
                            " exit 1"},
                           false, error));
  EXPECT_FALSE(chatty.finish(error));
  EXPECT_EQ(error, "sh failed (exit status 1): No space left on device");

  // A child that stops reading: writes fail instead of killing us.
  capture::ChildProcess quitter;
  ASSERT_TRUE(quitter.start({sh, "-c", "exit 0"}, true, error));
  std::vector<char> big(1 << 20);
  bool wrote = true;
  // Eight 1 MiB writes go to a child that never reads; the loop stops at the first failed write.
  for (int i = 0; i < 8 && wrote; ++i) wrote = quitter.write(big.data(), big.size(), error);
  EXPECT_FALSE(wrote);
  EXPECT_NE(error.find("stopped taking input"), std::string::npos) << error;

  capture::ChildProcess missing;
  // A program that cannot be started makes start itself return false.
  EXPECT_FALSE(missing.start({"/nonexistent/program"}, false, error));
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
}

}  // namespace
