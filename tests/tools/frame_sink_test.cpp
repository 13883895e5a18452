// The capture tool's frame sinks fed small synthetic frames; the video sink
// runs the real ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "frame_sink.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own directory under /tmp, made by mkdtemp, and removes the whole tree when
// the test ends. If mkdtemp fails, path stays empty, which each test checks first with
// ASSERT_FALSE.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char name[] = "/tmp/frame-sink-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in name in place, so on success name holds the directory it
    // created.
    path = mkdtemp(name) ? fs::path(name) : fs::path();
  }
  ~ScratchDir() {
    if (!path.empty()) fs::remove_all(path);
  }
  // Returns a std::string rather than a path so results can be joined with string literals, as the
  // error.find checks and the shell commands below do.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Lists every file and folder under dir, at any depth, as names relative to dir (such as
// "frames/000007.png"), not including dir itself. A set makes the comparisons ignore order, while
// any leftover temporary file still shows up as an extra name.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// RGB rows from the top, or nothing when the file is no PNG.
std::vector<uint8_t> readPngRgb(const std::string& path) {
  // The simplified libpng API requires version to be set before reading begins.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Asks libpng to convert whatever the file holds to 3 bytes per pixel, so PNG_IMAGE_SIZE gives
  // width * height * 3 (24 bytes for 4 x 2).
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows, stored from the top of the picture down.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

// A w x h frame as read back from OpenGL: bottom half red, top half blue.
std::vector<uint8_t> redFloorFrame(int w, int h) {
  // The buffer starts zeroed, so green stays 0. Rows with y < h / 2 come first in the buffer and
  // are red; for h = 2, row 0 is red and row 1 is blue. A sink that flips rows upright therefore
  // puts blue on top.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = y < h / 2 ? 250 : 0;
      p[2] = y < h / 2 ? 0 : 250;
      p[3] = 255;
    }
  return rgba;
}

TEST(FrameSinks, PngFilesAppearWholeAndOnlyOnSuccess) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::vector<uint8_t> frame = redFloorFrame(4, 2);
  std::string error;

  // A sequence makes its folder and names frames by their number.
  auto sequence = capture::makePngSequenceSink(dir / "frames/", 4, 2);
  // check comes before begin, the same order the capture tool uses. Frames 7 and 8 become
  // six-digit, zero-padded names.
  ASSERT_TRUE(sequence->check(error)) << error;
  ASSERT_TRUE(sequence->begin(error)) << error;
  ASSERT_TRUE(sequence->write(7, frame.data(), error)) << error;
  ASSERT_TRUE(sequence->write(8, frame.data(), error)) << error;
  ASSERT_TRUE(sequence->finish(error)) << error;
  EXPECT_EQ(listing(dir.path), (std::set<std::string>{"frames", "frames/000007.png",
                                                       "frames/000008.png"}));
  const std::vector<uint8_t> rgb = readPngRgb(dir / "frames/000007.png");
  // 4 x 2 pixels at 3 bytes each. rgb[2] is the blue byte of the top-left pixel, and rgb[12] the
  // red byte of the first pixel in the second row.
  ASSERT_EQ(rgb.size(), 4u * 2 * 3);
  EXPECT_EQ(rgb[2], 250);      // top row blue
  EXPECT_EQ(rgb[4 * 3], 250);  // bottom row red

  // Checked and given up (a dry run, or Ctrl-C while loading): the folder it
  // made goes again.
  auto unused = capture::makePngSequenceSink(dir / "unused/", 4, 2);
  ASSERT_TRUE(unused->check(error)) << error;
  // abandon after check alone removes the folder that check created.
  unused->abandon();
  EXPECT_FALSE(fs::exists(dir / "unused"));

  // A single frame shows under its name only once finished.
  auto still = capture::makeSinglePngSink(dir / "still.png", 4, 2);
  ASSERT_TRUE(still->check(error)) << error;
  ASSERT_TRUE(still->write(0, frame.data(), error)) << error;
  // Until finish, the picture lives under some other name.
  EXPECT_FALSE(fs::exists(dir / "still.png"));
  ASSERT_TRUE(still->finish(error)) << error;
  EXPECT_EQ(readPngRgb(dir / "still.png"), rgb);

  auto dropped = capture::makeSinglePngSink(dir / "dropped.png", 4, 2);
  // No check was called here; the listing below still shows nothing left of dropped.png and no
  // temporary file from either single-frame sink.
  ASSERT_TRUE(dropped->write(0, frame.data(), error)) << error;
  dropped->abandon();
  EXPECT_EQ(listing(dir.path), (std::set<std::string>{"frames", "frames/000007.png",
                                                       "frames/000008.png", "still.png"}));
}

TEST(FrameSinks, OutputInTheWayIsFoundBeforeTheFirstFrame) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::create_directory(dir / "folder.mp4");
  // A FIFO is neither a regular file nor a folder, so it takes the third kind of rejection.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
  // An existing regular file counts as writable: an earlier take may be overwritten.
  std::ofstream(dir / "old.mp4") << "an earlier take";
  std::ofstream(dir / "plain") << "a file";
  const struct {
    std::string path;
    const char* message;  // "" when writable
  } cases[] = {
      {dir / "new.mp4", ""},
      {dir / "old.mp4", ""},
      {dir / "folder.mp4", "a folder of that name is in the way"},
      {dir / "fifo.png", "something other than a regular file is in the way"},
      {dir / "missing/new.mp4", "No such file or directory"},
      {dir / "plain/new.mp4", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const bool ok = capture::checkOutputFile(c.path, error);
    EXPECT_EQ(ok, *c.message == '\0') << error;
    // find("") returns 0, so the writable cases pass this line whatever error says.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // The same check guards both single-file sinks.
  std::string error;
  EXPECT_FALSE(capture::makeSinglePngSink(dir / "folder.mp4", 4, 2)->check(error));
  EXPECT_FALSE(capture::makeFfmpegSink("/usr/bin/ffmpeg", "/usr/bin/ffprobe", dir / "folder.mp4",
                                       16, 16, 10, false, {})
                   ->check(error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
  // None of the checks above created or removed anything.
  EXPECT_EQ(listing(dir.path),
            (std::set<std::string>{"folder.mp4", "fifo.png", "old.mp4", "plain"}));
}

// True when run appears in args as one contiguous, ordered stretch, so an option is tested
// together with its value.
bool contains(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(FrameSinks, FfmpegArguments) {
  capture::VideoSettings video;
  video.width = 64;
  video.height = 36;
  video.fps = 25;
  const auto silent = capture::ffmpegArguments("/usr/bin/ffmpeg", video, "/dev/fd/3", "-x:y.mp4");
  EXPECT_EQ(silent.front(), "/usr/bin/ffmpeg");
  EXPECT_EQ(silent.back(), "file:-x:y.mp4");  // never taken for an option or a protocol
  EXPECT_TRUE(contains(silent, {"-video_size", "64x36", "-framerate", "25", "-i", "pipe:0"}));
  EXPECT_TRUE(contains(silent, {"-crf", "18"}));
  EXPECT_TRUE(contains(silent, {"-xerror"}));
  EXPECT_FALSE(contains(silent, {"-c:a"}));
  // Without music settings, the video pipe is the only input.
  EXPECT_EQ(std::count(silent.begin(), silent.end(), "-i"), 1);

  video.lossless = true;
  video.musicChannels = 2;
  video.musicRate = 44100;
  const auto music = capture::ffmpegArguments("ffmpeg", video, "/dev/fd/3", "v.mkv");
  // The music is read as raw 16-bit PCM from the given path, marked with file:, and mapped in as
  // the second input's audio.
  EXPECT_TRUE(contains(music, {"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "file:/dev/fd/3",
                               "-map", "0:v:0", "-map", "1:a:0"}));
  EXPECT_TRUE(contains(music, {"-qp", "0"}));
  EXPECT_FALSE(contains(music, {"-crf", "18"}));
  EXPECT_TRUE(contains(music, {"-c:a", "aac"}));

  // The index goes to the front where the container has one.
  for (const char* name : {"v.mp4", "v.M4V", "v.mov"})
    EXPECT_TRUE(contains(capture::ffmpegArguments("ffmpeg", video, "", name),
                         {"-movflags", "+faststart"}))
        << name;
  EXPECT_FALSE(contains(music, {"-movflags", "+faststart"}));
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = (static_cast<uint64_t>(static_cast<uint8_t>(bytes[at])) << 24) |
                    (static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
                    (static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
                    static_cast<uint8_t>(bytes[at + 3]);
    names.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return names;
}

// Runs command through the shell and collects all of its stdout; the exit status is ignored. The
// result is empty if popen fails.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(FrameSinks, FfmpegSinkWritesUprightFramesTheMusicAndTheIndexFirst) {
  // With SIGPIPE ignored, writing to an ffmpeg that has exited returns an error instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);  // as the capture tool does
  const std::string ffmpeg = capture::findInPath("ffmpeg");
  const std::string ffprobe = capture::findInPath("ffprobe");
  ASSERT_FALSE(ffmpeg.empty() || ffprobe.empty()) << "ffmpeg is not installed";
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());

  // Half a second of a stereo tone at 44.1 kHz under five frames at 10 fps.
  capture::Pcm music;
  music.channels = 2;
  music.rate = 44100;
  // 22050 stereo frames at 44100 Hz last 0.5 s, as long as 5 frames at 10 fps. Each sample goes in
  // twice, interleaving left and right.
  for (int i = 0; i < 22050; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 44100));
    music.samples.insert(music.samples.end(), {v, v});
  }
  const std::vector<uint8_t> frame = redFloorFrame(16, 16);
  auto sink = capture::makeFfmpegSink(ffmpeg, ffprobe, dir / "v.mp4", 16, 16, 10, true,
                                      std::move(music));
  std::string error;
  ASSERT_TRUE(sink->check(error)) << error;
  ASSERT_TRUE(sink->begin(error)) << error;
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(sink->write(n, frame.data(), error)) << error;
  // Like the PNG sink, the video gets its name only at finish.
  EXPECT_FALSE(fs::exists(dir / "v.mp4"));
  ASSERT_TRUE(sink->finish(error)) << error;
  EXPECT_EQ(listing(dir.path), std::set<std::string>{"v.mp4"});

  const std::string streams =
      run(ffprobe + " -v error -count_frames -show_entries stream=codec_name,nb_read_frames,duration"
                    " -of default=noprint_wrappers=1 '" + dir / "v.mp4" + "'");
  EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
  // The trailing newline keeps a count such as 50 from matching.
  EXPECT_NE(streams.find("nb_read_frames=5\n"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;

  // ftyp, then the index (moov) before the pictures (mdat).
  const std::vector<std::string> boxes = topLevelBoxes(readFile(dir / "v.mp4"));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "ftyp");
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
  EXPECT_LT(moov, mdat);

  // Upright: the last row read back from OpenGL is the top of the picture.
  const std::string rgb = run(ffmpeg + " -v error -nostdin -i '" + dir / "v.mp4" +
                              "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // One 16 x 16 frame at 3 bytes per pixel is 768 bytes.
  ASSERT_EQ(rgb.size(), 16u * 16 * 3);
  EXPECT_GT(static_cast<uint8_t>(rgb[2]), 200);                 // top left blue
  // Offset 15 * 16 * 3 = 720 is the red byte of the first pixel in row 15, the bottom row.
  EXPECT_GT(static_cast<uint8_t>(rgb[15 * 16 * 3]), 200);      // bottom left red
}

TEST(FrameSinks, FfmpegFailureKeepsItsReasonAndLeavesNothing) {
  signal(SIGPIPE, SIG_IGN);
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  // The fake keeps its last argument in $last, strips the file: prefix, creates that output,
  // prints an error and exits with status 1.
  const std::string fake = dir / "ffmpeg";
  // Leaves a start of its output (the last argument) behind, as ffmpeg does.
  std::ofstream(fake) << "#!/bin/sh\nfor last; do :; done\ntouch \"${last#file:}\"\n"
                         "echo 'Error initializing output stream 0:1 --' >&2\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  auto sink = capture::makeFfmpegSink(fake, "/usr/bin/ffprobe", dir / "v.mp4", 16, 16, 10, false, {});
  std::string error;
  ASSERT_TRUE(sink->check(error)) << error;
  ASSERT_TRUE(sink->begin(error)) << error;
  const std::vector<uint8_t> frame = redFloorFrame(16, 16);
  bool wrote = true;
  // A few writes may succeed while the pipe still has room after the fake has exited. Up to 200
  // frames of 1024 bytes each are sent, and the loop stops at the first failure.
  for (int n = 0; n < 200 && wrote; ++n) wrote = sink->write(n, frame.data(), error);
  EXPECT_FALSE(wrote);
  // The error names the output file, then ffmpeg's exit status and its last stderr text.
  EXPECT_NE(error.find("cannot write " + dir / "v.mp4"), std::string::npos) << error;
  // ffmpeg's own end, not only the broken pipe.
  EXPECT_NE(error.find("ffmpeg failed (exit status 1): Error initializing output stream"),
            std::string::npos)
      << error;
  // abandon removes the partial output the fake created, leaving only the script itself.
  sink->abandon();
  EXPECT_EQ(listing(dir.path), std::set<std::string>{"ffmpeg"});
}

}  // namespace
