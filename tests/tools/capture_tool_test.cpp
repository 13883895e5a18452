// Runs build/capture as a user would: a separate process with arguments,
// exit status, files and messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "content_tables.h"
#include "png_reading.h"
#include "poisoned_shader.h"
#include "scratch_folder.h"
#include "video_checks.h"

namespace fs = std::filesystem;

namespace {

const std::string kCapture = CAPTURE_BINARY;
const std::string kMusic = MUSIC_FILE;

using testsupport::Outcome;
using testsupport::Picture;
using testsupport::readFile;
using testsupport::readPng;
using testsupport::treeListing;

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("capture-tool-test"));

fs::path scratch(const std::string& name) {
  return testsupport::scratchFolder("capture-tool-test", name);
}

std::vector<std::string> captureCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kCapture};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The tool in dir with extra environment variables; a hang is killed after
// limit and fails the test.
Outcome runCapture(const std::vector<std::string>& args, const fs::path& dir,
                   const std::map<std::string, std::string>& env = {},
                   std::chrono::seconds limit = std::chrono::seconds(300)) {
  return testsupport::runProgram(captureCommand(args), dir, env, limit);
}

size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

struct Stats {
  double mean = 0;
  int low = 255, high = 0;
};

// Over the picture less a margin: clamped edge samples blend in the border
// colour, so the outermost pixels are darker by design.
Stats stats(const Picture& p, int margin = 0) {
  Stats s;
  double sum = 0;
  size_t count = 0;
  for (int y = margin; y < p.height - margin; ++y)
    for (int x = margin; x < p.width - margin; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t v = p.rgb[(static_cast<size_t>(y) * p.width + x) * 3 + c];
        sum += v;
        ++count;
        s.low = std::min<int>(s.low, v);
        s.high = std::max<int>(s.high, v);
      }
  s.mean = count ? sum / static_cast<double>(count) : 0;
  return s;
}

std::string frameName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%06d.png", n);
  return name;
}

// One second of 16-bit stereo silence at 44.1 kHz as a WAV file: ffmpeg
// decodes it whatever its name, the player's MP3 decoder does not.
void writeSilentWav(const fs::path& path) {
  auto le = [](std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const uint32_t data = 44100 * 4;
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  le(out, 36 + data, 4);
  out << "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);          // PCM
  le(out, 2, 2);          // channels
  le(out, 44100, 4);      // rate
  le(out, 44100 * 4, 4);  // bytes a second
  le(out, 4, 2);          // block
  le(out, 16, 2);         // bits
  out << "data";
  le(out, data, 4);
  out << std::string(data, '\0');
}

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int status;
  const char* message;
  bool usage = false;  // the usage text follows the message
};

TEST(CaptureTool, ErrorsExitNonZeroWithAMessageAndLeaveNoFiles) {
  const ErrorCase cases[] = {
      {"no arguments", {}, {}, 2, "--out is required", true},
      {"unknown argument", {"--out", "x.mp4", "--speed", "2"}, {}, 2, "unknown argument", true},
      {"malformed size", {"--size", "big", "--out", "x.mp4"}, {}, 2, "--size takes", true},
      {"size too small", {"--size", "8x8", "--out", "x.mp4"}, {}, 2, "outside 16x16"},
      {"size too large", {"--size", "3840x2176", "--out", "f/"}, {}, 2, "outside 16x16"},
      {"time past the end", {"--at", "128", "--out", "x.png"}, {}, 2, "outside the timeline"},
      {"segment past the end", {"--from", "200", "--out", "x.mp4"}, {}, 2, "outside the timeline"},
      {"output directory missing",
       {"--size", "16x16", "--out", "nowhere/x.mp4", "--audio", kMusic}, {}, 1, "cannot write"},
      {"frame directory missing", {"--size", "16x16", "--at", "1", "--out", "nowhere/x.png"}, {}, 1,
       "cannot write"},
      {"sequence into a file", {"--size", "16x16", "--out", "plain.txt/"}, {}, 1,
       "is not a directory"},
      {"ffmpeg missing", {"--size", "16x16", "--out", "x.mp4", "--audio", kMusic},
       {{"PATH", "/nonexistent"}}, 1, "ffmpeg is not installed"},
      {"music missing", {"--size", "16x16", "--out", "x.mp4"}, {}, 1,
       "cannot read the music audio.mp3"},
      {"music undecodable", {"--size", "16x16", "--out", "x.mp4", "--audio", "notes.mp3"}, {}, 1,
       "cannot be decoded"},
      // Opening a FIFO would wait for a writer forever.
      {"music a FIFO", {"--size", "16x16", "--out", "x.mp4", "--audio", "fifo.mp3"}, {}, 1,
       "cannot read the music fifo.mp3: not a regular file"},
      {"music a socket", {"--size", "16x16", "--out", "x.mp4", "--audio", "socket.mp3"}, {}, 1,
       "not a regular file"},
      {"music a device", {"--size", "16x16", "--out", "x.mp4", "--audio", "/dev/zero"}, {}, 1,
       "not a regular file"},
      {"music a directory", {"--size", "16x16", "--out", "x.mp4", "--audio", "folder.mp3"}, {}, 1,
       "not a regular file"},
      {"dry run with the music a FIFO",
       {"--dry-run", "--size", "16x16", "--out", "x.mp4", "--audio", "fifo.mp3"}, {}, 1,
       "not a regular file"},
      // The player's decoder refuses these at once, so the capture does too.
      {"music 2 GB of zeros", {"--size", "16x16", "--out", "x.mp4", "--audio", "zeros.mp3"}, {},
       1, "the music zeros.mp3 cannot be decoded"},
      {"music a WAV file", {"--size", "16x16", "--out", "x.mp4", "--audio", "silence.mp3"}, {}, 1,
       "the music silence.mp3 cannot be decoded"},
      // Output errors show before the first frame, and in a dry run.
      {"video onto a folder", {"--size", "16x16", "--out", "folder.mp4", "--audio", kMusic}, {}, 1,
       "cannot write folder.mp4: a folder of that name is in the way"},
      {"dry run onto a folder",
       {"--dry-run", "--size", "16x16", "--out", "folder.mp4", "--audio", kMusic}, {}, 1,
       "a folder of that name is in the way"},
      {"still onto a folder", {"--size", "16x16", "--at", "1", "--out", "folder.png"}, {}, 1,
       "a folder of that name is in the way"},
      {"dry run into a .gif", {"--dry-run", "--size", "16x16", "--out", "v.gif", "--audio", kMusic},
       {}, 2, "cannot write H.264 video with AAC sound as a .gif file"},
      {"dry run into a .xyz", {"--dry-run", "--size", "16x16", "--out", "v.xyz", "--audio", kMusic},
       {}, 2, "as a .xyz file"},
      {"dry run into a .txt", {"--dry-run", "--size", "16x16", "--out", "v.txt", "--audio", kMusic},
       {}, 2, "as a .txt file"},
      {"dry run of a sequence into a file", {"--dry-run", "--size", "16x16", "--out", "plain.txt/"},
       {}, 1, "is not a directory"},
      // The tool picks its own video driver whatever SDL_VIDEODRIVER says; an
      // EGL with no vendor library to load is a machine without OpenGL.
      {"no OpenGL driver", {"--size", "16x16", "--at", "1", "--out", "x.png"},
       {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}}, 1, "cannot set up OpenGL"},
      {"OpenGL too old", {"--size", "16x16", "--at", "1", "--out", "x.png"},
       {{"MESA_GL_VERSION_OVERRIDE", "3.3COMPAT"}}, 1, "OpenGL 4.2"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch("errors");
    std::ofstream(dir / "plain.txt") << "not a directory\n";
    std::ofstream(dir / "notes.mp3") << "these are notes, not music\n";
    ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.mp3");
    fs::create_directory(dir / "folder.mp4");
    fs::create_directory(dir / "folder.png");
    // Sparse: no disk space taken.
    std::ofstream(dir / "zeros.mp3").close();
    fs::resize_file(dir / "zeros.mp3", uintmax_t{2} << 30);
    writeSilentWav(dir / "silence.mp3");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket.mp3").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    const std::set<std::string> before = treeListing(dir);
    Outcome run = runCapture(c.args, dir, c.env, std::chrono::seconds(60));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("usage:") != std::string::npos, c.usage) << run.err;
    // One clear line, not a page of ffmpeg's or SDL's log.
    if (!c.usage) {
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    }
    EXPECT_EQ(treeListing(dir), before);
  }
}

TEST(CaptureTool, FramesFromEveryShotAreDeterministicAndSegmentsJoin) {
  fs::path dir = scratch("frames");
  // One frame a second over the whole timeline, then the same in two segments
  // split between frames 50 and 51.
  Outcome whole = runCapture({"--size", "64x36", "--fps", "1", "--out", "whole/"}, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("128 frames"), std::string::npos) << whole.err;
  Outcome first = runCapture({"--size", "64x36", "--fps", "1", "--to", "50.5", "--out", "split/"}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  Outcome second =
      runCapture({"--size", "64x36", "--fps", "1", "--from", "50.5", "--out", "split/"}, dir);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(first.err.find("51 frames"), std::string::npos) << first.err;
  EXPECT_NE(second.err.find("77 frames"), std::string::npos) << second.err;

  std::set<std::string> names;
  for (int n = 0; n < 128; ++n) names.insert(frameName(n));
  EXPECT_EQ(treeListing(dir / "whole"), names);
  EXPECT_EQ(treeListing(dir / "split"), names);
  for (int n = 0; n < 128; ++n)
    EXPECT_EQ(readFile(dir / "whole" / frameName(n)), readFile(dir / "split" / frameName(n)))
        << "frame " << n;

  // The middle of each shot shows a picture, not a flat colour.
  const content::ContentTables& tables = content::shippedContent();
  for (int s = 0; s < tables.shotCount; ++s) {
    int n = static_cast<int>((tables.shots[s].start + tables.shots[s].end) / 2);
    Picture p = readPng(dir / "whole" / frameName(n));
    ASSERT_TRUE(p.valid()) << "frame " << n;
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 36);
    Stats st = stats(p);
    EXPECT_GT(st.high - st.low, 40) << "shot " << s << " at " << n << " s looks flat";
  }

  // A single frame is the same picture as that frame of a sequence.
  Outcome single = runCapture({"--size", "64x36", "--at", "60", "--out", "at60.png"}, dir);
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(readFile(dir / "at60.png"), readFile(dir / "whole" / frameName(60)));
}

TEST(CaptureTool, OpensOnWhiteAndEndsOnBlack) {
  fs::path dir = scratch("ends");
  Outcome open = runCapture({"--size", "64x36", "--at", "0.5", "--out", "open.png"}, dir);
  ASSERT_EQ(open.status, 0) << open.err;
  Outcome end = runCapture({"--size", "64x36", "--at", "127", "--out", "end.png"}, dir);
  ASSERT_EQ(end.status, 0) << end.err;

  Picture white = readPng(dir / "open.png");
  ASSERT_TRUE(white.valid());
  Stats w = stats(white, 2);
  EXPECT_GT(w.mean, 220.0);
  EXPECT_LT(w.high - w.low, 16);
  EXPECT_GT(stats(white).mean, 200.0);

  Picture black = readPng(dir / "end.png");
  ASSERT_TRUE(black.valid());
  EXPECT_LE(stats(black).high, 2);
}

std::string probe(const fs::path& file, const char* entries) {
  std::string command = std::string("ffprobe -v error -count_frames -show_entries ") + entries +
                        " -of default=noprint_wrappers=1 '" + file.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(CaptureTool, TwoSecondVideoHasTwentyFramesAndTwoSecondsOfMusic) {
  fs::path dir = scratch("video");
  // A name a shell would split or run: it must stay a plain file name.
  const std::string name = "my demo; 'take 1'.mp4";
  Outcome run = runCapture(
      {"--size", "64x36", "--fps", "10", "--to", "2", "--audio", kMusic, "--out", name}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(treeListing(dir), std::set<std::string>{name});
  // Not a terminal: one summary line and nothing else.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("20 frames at 64x36"), std::string::npos) << run.err;
  // ffprobe is run through popen here; copy to a tame name first.
  fs::copy_file(dir / name, dir / "video.mp4");
  std::string video = probe(dir / "video.mp4", "stream=codec_name,nb_read_frames -select_streams v");
  EXPECT_NE(video.find("codec_name=h264"), std::string::npos) << video;
  EXPECT_NE(video.find("nb_read_frames=20\n"), std::string::npos) << video;
  std::string audio = probe(dir / "video.mp4", "stream=codec_name,duration -select_streams a");
  EXPECT_NE(audio.find("codec_name=aac"), std::string::npos) << audio;
  // The index (moov) ahead of the pictures (mdat), so that playing can start
  // before the whole file has arrived.
  const std::string bytes = readFile(dir / "video.mp4");
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  size_t at = audio.find("duration=");
  ASSERT_NE(at, std::string::npos) << audio;
  EXPECT_NEAR(std::atof(audio.c_str() + at + 9), 2.0, 0.05) << audio;
}

// The first frame of a video segment decoded again by ffmpeg, as RGB rows
// from the top.
std::vector<uint8_t> firstVideoFrame(const fs::path& video) {
  std::string command = "ffmpeg -v error -nostdin -i '" + video.string() +
                        "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
  std::vector<uint8_t> rgb;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) rgb.insert(rgb.end(), buffer, buffer + n);
    pclose(pipe);
  }
  return rgb;
}

double meanDifference(const std::vector<uint8_t>& a, const Picture& b, bool flipB) {
  double sum = 0;
  const size_t row = static_cast<size_t>(b.width) * 3;
  for (int y = 0; y < b.height; ++y)
    for (size_t i = 0; i < row; ++i) {
      int by = flipB ? b.height - 1 - y : y;
      sum += std::abs(int(a[y * row + i]) - int(b.rgb[by * row + i]));
    }
  return sum / static_cast<double>(row * b.height);
}

TEST(CaptureTool, VideoSegmentIsUprightAndMatchesTheStill) {
  fs::path dir = scratch("segment");
  Outcome video = runCapture({"--size", "64x36", "--fps", "10", "--from", "60", "--to", "61",
                              "--audio", kMusic, "--out", "segment.mp4"},
                             dir);
  ASSERT_EQ(video.status, 0) << video.err;
  Outcome still = runCapture({"--size", "64x36", "--at", "60", "--out", "still.png"}, dir);
  ASSERT_EQ(still.status, 0) << still.err;

  std::string audio = probe(dir / "segment.mp4", "stream=duration -select_streams a");
  size_t at = audio.find("duration=");
  ASSERT_NE(at, std::string::npos) << audio;
  EXPECT_NEAR(std::atof(audio.c_str() + at + 9), 1.0, 0.05) << audio;

  Picture picture = readPng(dir / "still.png");
  std::vector<uint8_t> frame = firstVideoFrame(dir / "segment.mp4");
  ASSERT_TRUE(picture.valid());
  ASSERT_EQ(frame.size(), picture.rgb.size());
  // Lossy, so close rather than equal; upside down it would be far off.
  double straight = meanDifference(frame, picture, false);
  double flipped = meanDifference(frame, picture, true);
  EXPECT_LT(straight, 20.0);  // about 10 at this size: chroma is subsampled
  EXPECT_GT(flipped, 2 * straight);
}

TEST(CaptureTool, InterruptStopsCleanlyWithoutAPartialVideo) {
  fs::path dir = scratch("interrupt");
  testsupport::ChildProcess capture(
      captureCommand({"--size", "64x36", "--fps", "1000", "--audio", kMusic, "--out", "long.mp4"}),
      dir);
  // The temporary video appears once ffmpeg has frames to write.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& n : treeListing(dir)) started |= n.find("long.mp4") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(started);
  capture.signal(SIGINT);
  Outcome run = capture.finish(std::chrono::seconds(300));
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_TRUE(treeListing(dir).empty());
}

// Loading builds every program first; with no shader cache that takes
// seconds. Ctrl-C then stops at the next loading step, says so, and leaves
// nothing.
TEST(CaptureTool, InterruptWhileLoadingStopsThereWith130) {
  fs::path dir = scratch("interrupt-loading");
  testsupport::ChildProcess capture(
      captureCommand({"--size", "640x360", "--at", "5", "--out", "still.png"}), dir,
      {{"MESA_SHADER_CACHE_DISABLE", "true"}});
  const pid_t pid = capture.pid();
  // Not before the tool catches SIGINT, or the signal would only kill it.
  auto catchesInterrupt = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigCgt:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!catchesInterrupt() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  capture.signal(SIGINT);
  Outcome run = capture.finish(std::chrono::seconds(60));
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.err, "capture: interrupted while loading\n");
  EXPECT_TRUE(treeListing(dir).empty());
}

// Ctrl-C while the tool waits on ffmpeg (here one that never reads its
// input) ends it with 130.
TEST(CaptureTool, InterruptDuringAWaitEndsWith130) {
  fs::path dir = scratch("interrupt-wait");
  fs::path bin = scratch("slow-ffmpeg");
  const fs::path started = bin / "started";
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\ntouch '" << started.string() << "'\nexec sleep 300\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  fs::create_symlink(fs::path("/usr/bin/ffprobe"), bin / "ffprobe");
  testsupport::ChildProcess capture(
      captureCommand({"--size", "16x16", "--audio", kMusic, "--out", "x.mp4"}), dir,
      {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(started));
  capture.signal(SIGINT);
  Outcome run = capture.finish(std::chrono::seconds(30));
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.err.find("Interrupted system call"), std::string::npos) << run.err;
  EXPECT_TRUE(treeListing(dir).empty());
}

// A filesystem of 24 KiB fills up while the tool writes: an error, never a
// truncated file under the final name.
TEST(CaptureTool, FullDiskIsAnErrorAndLeavesNoPartialFile) {
  fs::path dir = scratch("full");
  if (mount("capture-test", dir.c_str(), "tmpfs", 0, "size=24k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); this test needs root";
  struct Unmount {
    fs::path dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"video", {"--size", "128x72", "--fps", "10", "--to", "3", "--audio", kMusic, "--out",
                 "video.mp4"}},
      {"single PNG", {"--size", "640x360", "--at", "3", "--out", "still.png"}},
      {"PNG sequence", {"--size", "64x36", "--fps", "10", "--to", "3", "--out", "frames/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    Outcome run = runCapture(c.args, dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    // Only whole frames of a sequence stay, each a readable picture.
    for (const std::string& name : treeListing(dir)) {
      if (name == "frames") continue;
      ASSERT_EQ(name.rfind("frames/", 0), 0u) << name << " was left behind";
      EXPECT_TRUE(readPng(dir / name).valid()) << name;
    }
  }
}

// The texture cache is optional: what stands at its path or a file-size
// limit that its 17 MB file exceeds never stops a capture whose picture fits.
TEST(CaptureTool, TheOptionalTextureCacheNeverStopsACapture) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& file);  // at the cache file's path
    int fileSizeLimitKb;                  // 0: none
    const char* warning;                  // on standard error, or nullptr for none
  };
  const Case cases[] = {
      {"a FIFO at the cache file",
       [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, 0, nullptr},
      {"a folder at the cache file", [](const fs::path& f) { fs::create_directory(f); }, 0,
       "texture cache not written"},
      {"a file-size limit below the cache file", [](const fs::path&) {}, 10000,
       "texture cache not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = scratch("optional-cache");
    fs::create_directories(dir / "cache" / "windmill-demo");
    c.plant(dir / "cache" / "windmill-demo" / "static-targets-320x180.bin");
    std::vector<std::string> argv =
        captureCommand({"--size", "320x180", "--at", "30", "--out", "still.png"});
    if (c.fileSizeLimitKb > 0) {
      // ulimit -f counts blocks of 1024 bytes.
      argv.insert(argv.begin(), {"/bin/sh", "-c",
                                 "ulimit -f " + std::to_string(c.fileSizeLimitKb) +
                                     " && exec \"$@\"",
                                 "sh"});
    }
    const Outcome run = testsupport::runProgram(
        argv, dir, {{"XDG_CACHE_HOME", (dir / "cache").string()}}, std::chrono::seconds(300));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readPng(dir / "still.png").valid());
    if (c.warning) {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
    for (const std::string& name : treeListing(dir / "cache"))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " was left behind";
    fs::remove_all(dir);
  }
}

TEST(CaptureTool, MusicShorterThanTheRangeGivesOneWarning) {
  fs::path dir = scratch("short-music");
  ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -f lavfi -i sine=d=1 -c:a libmp3lame '" +
                         (dir / "short.mp3").string() + "'")
                            .c_str()),
            0);
  Outcome run = runCapture(
      {"--size", "16x16", "--fps", "10", "--to", "3", "--audio", "short.mp3", "--out", "v.mp4"},
      dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lineCount(run.err), 2u) << run.err;
  EXPECT_NE(run.err.find("capture: warning: the music short.mp3 lasts 1.0 s, less than the 3.0 s"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("30 frames"), std::string::npos) << run.err;
}

// The shipped music with 10 KB of random bytes in its middle: the tool
// renders through the damage, as the player plays through it, with one
// warning that names the file.
TEST(CaptureTool, DamagedMusicGivesOneWarningAndAVideoWithSound) {
  fs::path dir = scratch("damaged-music");
  std::string bytes = readFile(kMusic);
  ASSERT_GT(bytes.size(), 40000u);
  std::mt19937 random(7);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 10240; ++i)
    bytes[i] = static_cast<char>(random());
  std::ofstream(dir / "damaged.mp3", std::ios::binary) << bytes;
  Outcome run = runCapture({"--size", "16x16", "--fps", "10", "--to", "2", "--audio", "damaged.mp3",
                            "--out", "v.mp4"},
                           dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lineCount(run.err), 2u) << run.err;
  EXPECT_EQ(run.err.rfind("capture: warning: the music damaged.mp3: damaged; skipping ", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("\ncapture: 20 frames"), std::string::npos) << run.err;
  std::string audio = probe(dir / "v.mp4", "stream=codec_name,duration -select_streams a");
  EXPECT_NE(audio.find("codec_name=aac"), std::string::npos) << audio;
  size_t at = audio.find("duration=");
  ASSERT_NE(at, std::string::npos) << audio;
  EXPECT_NEAR(std::atof(audio.c_str() + at + 9), 2.0, 0.05) << audio;
}

// What the capture farm asks of the tool: the frames a range holds, and video
// segments without sound that decode exactly as the same frames of a whole.
TEST(CaptureTool, DryRunAndSilentLosslessSegments) {
  fs::path dir = scratch("segments");
  Outcome dry = runCapture({"--dry-run", "--fps", "4", "--from", "10", "--to", "12.1", "--audio",
                            kMusic, "--out", "whole.mp4"},
                           dir);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "40 9\n");
  EXPECT_EQ(dry.err, "");
  EXPECT_TRUE(treeListing(dir).empty());

  const std::vector<std::string> common = {"--size", "64x36", "--fps", "4", "--lossless"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    return runCapture(args, dir);
  };
  ASSERT_EQ(run({"--from", "10", "--to", "12.1", "--no-audio", "--out", "whole.mp4"}).status, 0);
  ASSERT_EQ(run({"--from", "10", "--to", "11.125", "--no-audio", "--out", "a.mp4"}).status, 0);
  ASSERT_EQ(run({"--from", "11.125", "--to", "12.1", "--no-audio", "--out", "b.mp4"}).status, 0);
  EXPECT_EQ(probe(dir / "whole.mp4", "stream=codec_type"), "codec_type=video\n");

  const std::string whole = testsupport::framesOf(dir / "whole.mp4");
  EXPECT_EQ(lineCount(whole), 9u) << whole;
  EXPECT_EQ(testsupport::framesOf(dir / "a.mp4") + testsupport::framesOf(dir / "b.mp4"), whole);
}

// --check --shaders DIR checks the folder's snippet texts over the timeline,
// as the studio would build them: a poisoned pass is found, a text that does
// not build is named by its file and line, and a folder that is not one
// fails instead of checking the built-in texts.
TEST(CaptureTool, CheckOfAShaderFolder) {
  const fs::path dir = scratch("check-shaders");
  struct Case {
    const char* what;
    const char* file;  // replaced in a copy of the shipped snippets, or nullptr
    const char* text;
    const char* folder;
    int status;
    const char* found;  // in standard output and error
    const char* absent;
  };
  const char* poison = testsupport::kRightHalfNaNShader;
  const Case cases[] = {
      {"shipped copy", nullptr, nullptr, "copy", 0,
       "capture: 0 passes and times with non-finite values", "non-finite:"},
      {"poisoned aberration", "28_chromatic_aberration.glsl", poison, "copy", 3,
       "pass 43", "capture: 0 passes"},
      {"broken grading", "29_grading.glsl", "\nvoid broken() { oops }\n", "copy", 1,
       "program 19 does not build:\n29_grading.glsl:2(", "failed to link"},
      {"no such folder", nullptr, nullptr, "missing", 1, "--shaders: no folder missing",
       "passes and times"},
      {"no snippet in it", nullptr, nullptr, "empty", 1, "no snippet files", "passes and times"},
  };
  fs::create_directories(dir / "empty");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "copy");
    fs::create_directories(dir / "copy");
    for (const auto& entry : fs::directory_iterator(SHADER_DIR))
      if (entry.path().extension() == ".glsl")
        fs::copy_file(entry.path(), dir / "copy" / entry.path().filename());
    if (c.file) std::ofstream(dir / "copy" / c.file, std::ios::trunc) << c.text;
    const Outcome out = runCapture({"--check", "--size", "32x18", "--fps", "1", "--from", "40",
                                    "--to", "42", "--shaders", c.folder},
                                   dir);
    const std::string all = out.out + out.err;
    EXPECT_EQ(out.status, c.status) << all;
    EXPECT_NE(all.find(c.found), std::string::npos) << all;
    EXPECT_EQ(all.find(c.absent), std::string::npos) << all;
  }
  fs::remove_all(dir);
}

}  // namespace
