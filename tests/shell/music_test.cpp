// Music: decoding and its errors, the clock, and what reaches the device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "platform.h"
#include "platform.h"
#include "pulse_server.h"

namespace {

const std::string kShortTrack = SHORT_TRACK;  // a few seconds, made at build time

// Per process: builds in other directories may run this test at the same time.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "music_test_" + std::to_string(getpid()) + "_" + name;
}

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The track decoded on its own, as interleaved 16-bit stereo at 44100 Hz.
std::vector<int16_t> decodeReference(const std::string& path) {
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  mpg123_param2(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h);
  mpg123_format2(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<int16_t> pcm;
  if (mpg123_open(h, path.c_str()) == MPG123_OK) {
    unsigned char buffer[16384];
    size_t got = 0;
    int status;
    do {
      status = mpg123_read(h, buffer, sizeof buffer, &got);
      const auto* s = reinterpret_cast<const int16_t*>(buffer);
      pcm.insert(pcm.end(), s, s + got / 2);
    } while (status == MPG123_OK || status == MPG123_NEW_FORMAT);
  }
  mpg123_close(h);
  mpg123_delete(h);
  return pcm;
}

TEST(Music, BadFilesAreRefusedWithAReason) {
  const std::vector<char> track = readAll(kShortTrack);
  ASSERT_GT(track.size(), 10000u);
  std::mt19937 random(12345);
  std::vector<char> noise(65536);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string text = "This is not music.\nJust a few lines of text.\n";

  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool create;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", {}, false, "No such file or directory"},
      {"empty", {}, true, "the file is empty"},
      {"text", {text.begin(), text.end()}, true, nullptr},
      {"random", noise, true, nullptr},
      {"truncated", {track.begin(), track.begin() + 300}, true, nullptr},
      {"zeros", std::vector<char>(1 << 20, 0), true, "no MPEG audio data found"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath(c.name);
    std::remove(path.c_str());
    if (c.create) writeAll(path, c.bytes);
    const char* error = nullptr;
    EXPECT_FALSE(platform::musicOpen(path.c_str(), &error)) << c.name;
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_STRNE(error, "") << c.name;
    if (c.reason) {
      EXPECT_STREQ(error, c.reason) << c.name;
    }
    std::remove(path.c_str());
  }
  const char* error = nullptr;
  EXPECT_TRUE(platform::musicOpen(kShortTrack.c_str(), &error)) << (error ? error : "");
  EXPECT_EQ(platform::musicPosition(), 0.0);  // not playing yet
}

// What the platform logs while a test runs.
class LogCapture {
 public:
  LogCapture() { previous_ = platform::setLogSink({&LogCapture::write, this}); }
  ~LogCapture() { platform::setLogSink(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void write(void* context, platform::LogLevel, const char* message) {
    static_cast<LogCapture*>(context)->lines_.push_back(message);
  }
  platform::LogSink previous_;
  std::vector<std::string> lines_;
};

// The shipped track with its middle overwritten by 10 KB of random bytes
// decodes nearly whole, with one warning; the samples up to the damage are
// the undamaged file's. Music followed by megabytes of zeros plays up to
// there, without a search through all of them.
// A file with no decodable audio at all is still refused.
TEST(Music, DamagedFilesPlayThroughTheDamage) {
  const std::vector<char> track = readAll(FULL_TRACK);
  ASSERT_GT(track.size(), 1000000u);
  std::mt19937 random(2024);
  std::vector<char> damaged = track;
  const size_t middle = damaged.size() / 2;
  for (size_t i = middle; i < middle + 10240; ++i) damaged[i] = static_cast<char>(random());
  std::vector<char> tailed = readAll(kShortTrack);
  const size_t shortSize = tailed.size();
  tailed.resize(shortSize + (2 << 20), 0);
  ASSERT_GT(shortSize, 0u);

  constexpr int kRate = 44100;
  const int64_t limit = static_cast<int64_t>(platform::kMusicLimitSeconds * kRate);
  std::string error;
  std::string warning;
  platform::DecodedMusic whole;
  ASSERT_TRUE(platform::decodeMp3(FULL_TRACK, kRate, limit, whole, error, warning)) << error;
  EXPECT_EQ(warning, "");
  platform::DecodedMusic head;
  ASSERT_TRUE(platform::decodeMp3(kShortTrack.c_str(), kRate, limit, head, error, warning));

  struct Case {
    const char* name;
    const std::vector<char>& bytes;
    const platform::DecodedMusic& original;
    double leastShare;  // of the original's frames
    const char* warning;
  };
  const Case cases[] = {
      {"10 KB of noise in the middle", damaged, whole, 0.99, "damaged; skipping 1"},
      {"2 MB of zeros after the music", tailed, head, 1.0, "cannot be decoded past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("damaged.mp3");
    writeAll(path, c.bytes);
    platform::DecodedMusic music;
    ASSERT_TRUE(platform::decodeMp3(path.c_str(), kRate, limit, music, error, warning))
        << error;
    EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    EXPECT_GE(music.frames, static_cast<int64_t>(c.original.frames * c.leastShare));
    EXPECT_LE(music.frames, c.original.frames);
    // The same samples up to shortly before the damage.
    const size_t intact = std::min(music.samples.size(), c.original.samples.size()) * 45 / 100;
    EXPECT_TRUE(std::equal(music.samples.begin(), music.samples.begin() + intact,
                           c.original.samples.begin()));

    // The player's way in: playable, one warning line naming the file.
    LogCapture log;
    const char* openError = nullptr;
    EXPECT_TRUE(platform::musicOpen(path.c_str(), &openError)) << openError;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], path + ": " + warning);
    std::remove(path.c_str());
  }
}

// The same bytes fed to the decoder in memory (as the fuzz target feeds them)
// give the samples, warning and error that the file gives.
TEST(Music, BytesInMemoryDecodeAsTheirFile) {
  const std::vector<char> track = readAll(kShortTrack);
  ASSERT_GT(track.size(), 10000u);
  std::vector<char> damaged = track;
  std::mt19937 random(7);
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 2048; ++i)
    damaged[i] = static_cast<char>(random());
  std::vector<char> tailed = track;
  tailed.resize(track.size() + (1 << 19), 0);
  const std::vector<char> text(5000, 'a');
  const std::vector<char> cut(track.begin(), track.begin() + 3000);
  struct Case {
    const char* name;
    const std::vector<char>& bytes;
  };
  const Case cases[] = {{"whole", track}, {"damaged", damaged}, {"zeros after", tailed},
                        {"no MP3", text},  {"a few frames", cut}};
  constexpr int kRate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("bytes.mp3");
    writeAll(path, c.bytes);
    platform::DecodedMusic fromFile, fromBytes;
    std::string fileError, fileWarning, bytesError, bytesWarning;
    const bool fileOk =
        platform::decodeMp3(path.c_str(), kRate, 60 * kRate, fromFile, fileError, fileWarning);
    std::remove(path.c_str());
    const bool bytesOk = platform::decodeMp3Bytes(
        reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), kRate, 60 * kRate,
        fromBytes, bytesError, bytesWarning);
    EXPECT_EQ(bytesOk, fileOk);
    EXPECT_EQ(bytesError, fileError);
    EXPECT_EQ(bytesWarning, fileWarning);
    EXPECT_EQ(fromBytes.channels, fromFile.channels);
    EXPECT_EQ(fromBytes.frames, fromFile.frames);
    EXPECT_TRUE(fromBytes.samples == fromFile.samples);
  }
}

// A FIFO, a socket, a device and a folder named like the music are refused
// without blocking: opening a FIFO for reading would wait for a writer.
TEST(Music, SpecialFilesAreRefusedWithoutBlocking) {
  const std::string fifo = tempPath("fifo.mp3");
  const std::string socketPath = tempPath("socket.mp3");
  std::remove(fifo.c_str());
  std::remove(socketPath.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  for (const std::string& path : {fifo, socketPath, std::string("/dev/zero"), testing::TempDir()}) {
    auto opened = std::async(std::launch::async, [path] {
      const char* error = nullptr;
      const bool ok = platform::musicOpen(path.c_str(), &error);
      return std::make_pair(ok, std::string(error ? error : ""));
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a blocked open of the FIFO go so that the test can end.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      FAIL() << path << ": musicOpen blocked";
    }
    const auto [ok, error] = opened.get();
    EXPECT_FALSE(ok) << path;
    EXPECT_EQ(error, "not a regular file") << path;
  }
  close(listener);
  std::remove(fifo.c_str());
  std::remove(socketPath.c_str());
}

// With an audio driver that cannot open (as with no sound card) the music
// plays silently on the program's own clock, in real time, not at the pace
// of a stand-in driver.
TEST(Music, NoDeviceFallsBackToARealTimeClock) {
  setenv("SDL_AUDIODRIVER", "nosuch", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  ASSERT_NE(warning, nullptr);
  EXPECT_NE(std::string(warning).find("no audio device"), std::string::npos) << warning;
  EXPECT_NE(std::string(warning).find("playing silently"), std::string::npos) << warning;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double first = platform::musicPosition();
  const auto firstAt = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto secondFrom = Clock::now();
  const double second = platform::musicPosition();
  const auto secondAt = Clock::now();
  const auto seconds = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  // Each reading lies between the moments just before and after it was taken.
  const double elapsedMost = seconds(secondAt);
  const double elapsedLeast = seconds(secondFrom) - seconds(firstAt);
  EXPECT_GE(second - first, elapsedLeast);
  EXPECT_LE(second - first, elapsedMost);
  EXPECT_GT(first, 0.0);
  platform::shutdown();
  unsetenv("SDL_AUDIODRIVER");
}

// A file much longer than the timeline is decoded and played only up to the
// limit: the music ends there.
TEST(Music, LongFilesEndAtTheLimit) {
  // Three copies of the 130-s track back to back: one MPEG stream of 390 s.
  const std::vector<char> track = readAll(FULL_TRACK);
  ASSERT_GT(track.size(), 100000u);
  std::vector<char> tripled;
  for (int i = 0; i < 3; ++i) tripled.insert(tripled.end(), track.begin(), track.end());
  const std::string path = tempPath("long.mp3");
  writeAll(path, tripled);
  const std::string out = tempPath("long.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen(path.c_str(), &error)) << error;
  platform::musicPlay(nullptr);
  double previous = -1.0;
  double position = 0.0;
  while ((position = platform::musicPosition()) != previous) previous = position;
  platform::shutdown();
  EXPECT_EQ(position, platform::kMusicLimitSeconds);
  std::remove(path.c_str());
  std::remove(out.c_str());
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_AUDIODRIVER");
}

// Reads the clock 10,000 times a second through the whole track on SDL's
// silent driver: every reading while playing lies above the one before it, as
// a float too, and from the end on the reading holds exactly.
TEST(Music, ClockRisesStrictlyAndHoldsAtTheEnd) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), &error)) << error;
  const double end = static_cast<double>(decodeReference(kShortTrack).size() / 2) / 44100.0;

  const auto start = std::chrono::steady_clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_EQ(warning, nullptr);
  float previous = 0.0f;
  double previousExact = 0.0;
  long reads = 0;
  long atEnd = 0;
  while (atEnd < 2000) {
    const double position = platform::musicPosition();
    const float seconds = static_cast<float>(position);
    ++reads;
    ASSERT_LE(position, end);
    if (position == end) {
      ++atEnd;
      ASSERT_TRUE(atEnd == 1 || position == previousExact) << "moved after the end";
    } else {
      ASSERT_GT(seconds, previous) << "read " << reads << " at " << position;
    }
    previous = seconds;
    previousExact = position;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // It keeps to the music, which runs at about real time on this driver
  // (2000 readings at the end take at least 0.2 s).
  EXPECT_GT(elapsed, end * 0.9 + 0.2);
  EXPECT_GT(reads, 1000);
  platform::shutdown();
}

// A clock read in a tight loop with no pause never repeats itself either.
TEST(Music, BackToBackReadsNeverRepeat) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  platform::musicPlay(nullptr);
  float previous = 0.0f;
  for (int i = 0; i < 200000; ++i) {
    const float seconds = static_cast<float>(platform::musicPosition());
    ASSERT_GT(seconds, previous) << "read " << i;
    previous = seconds;
  }
  platform::shutdown();
}

// Through a real PulseAudio server: the clock rises strictly in real time and
// holds at the end, and what reaches the sink is the decoded music.
TEST(Music, PlaysThroughARealSoundServer) {
  if (std::system("{ command -v pulseaudio && command -v parec; } >/dev/null") != 0)
    GTEST_SKIP() << "pulseaudio and parec are needed";
  const std::string runtime = tempPath("pulse");
  soundtest::PulseServer server(runtime);
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string recording = tempPath("recorded.raw");
  const pid_t recorder = fork();
  if (recorder == 0) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", runtime.c_str(), 1);
    const int out = open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    execlp("parec", "parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", "--rate=44100",
           "--channels=2", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Recording has begun once the sink's silence arrives.
  const auto waitStart = std::chrono::steady_clock::now();
  while (readAll(recording).empty() && soundtest::secondsSince(waitStart) < 10)
    soundtest::sleepSeconds(0.05);

  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", runtime.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  const std::vector<int16_t> reference = decodeReference(kShortTrack);
  const double end = static_cast<double>(reference.size() / 2) / 44100.0;
  const auto start = std::chrono::steady_clock::now();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  EXPECT_EQ(warning, nullptr) << warning;
  double previous = 0.0;
  double position = 0.0;
  while ((position = platform::musicPosition()) != previous) {
    ASSERT_TRUE(position == end || static_cast<float>(position) > static_cast<float>(previous))
        << position << " after " << previous;
    previous = position;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(position, end);
  EXPECT_GT(soundtest::secondsSince(start), end * 0.95);
  // The silence after the music reaches the sink too.
  soundtest::sleepSeconds(0.5);
  platform::shutdown();
  soundtest::endChild(recorder, SIGTERM, 10);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("SDL_AUDIODRIVER");

  // The music arrives unchanged and in order. A loaded machine may insert a
  // gap (a late buffer) or the recorder may drop some, so the track is looked
  // for in pieces.
  const std::vector<char> bytes = readAll(recording);
  std::vector<int16_t> heard(bytes.size() / 2);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
  const auto firstSound =
      std::find_if(reference.begin(), reference.end(), [](int16_t s) { return s != 0; });
  ASSERT_NE(firstSound, reference.end());
  constexpr std::ptrdiff_t kPiece = 2048;  // 1024 stereo frames
  auto from = heard.begin();
  int found = 0;
  int pieces = 0;
  for (auto piece = firstSound; reference.end() - piece >= kPiece; piece += 20 * kPiece) {
    ++pieces;
    const auto at = std::search(from, heard.end(), piece, piece + kPiece);
    if (at == heard.end()) continue;
    ++found;
    from = at + kPiece;
  }
  EXPECT_GT(pieces, 5);
  EXPECT_EQ(found, pieces) << heard.size() << " samples recorded";
  std::remove(recording.c_str());
}

// On the disk driver with no delay the device takes the samples as fast as
// they come; what it wrote is the decoded file followed by silence.
TEST(Music, DeviceReceivesTheDecodedSamples) {
  const std::string out = tempPath("disk.raw");
  std::remove(out.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  ASSERT_TRUE(platform::musicOpen(kShortTrack.c_str(), nullptr));
  platform::musicPlay(nullptr);
  double previous = -1.0;
  double position = 0.0;
  while ((position = platform::musicPosition()) != previous) previous = position;
  platform::shutdown();

  const std::vector<int16_t> reference = decodeReference(kShortTrack);
  EXPECT_DOUBLE_EQ(position, static_cast<double>(reference.size() / 2) / 44100.0);
  const std::vector<char> bytes = readAll(out);
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  // SDL plays silence while the device is still paused, and on a busy machine
  // the disk driver writes some of it before playback starts.
  const auto firstSound = [](const std::vector<int16_t>& v) {
    return std::find_if(v.begin(), v.end(), [](int16_t s) { return s != 0; }) - v.begin();
  };
  const std::ptrdiff_t lead = firstSound(played) - firstSound(reference);
  ASSERT_GE(lead, 0);
  ASSERT_EQ(lead % 2, 0) << "whole stereo frames";
  ASSERT_GE(played.size(), lead + reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin() + lead));
  for (size_t i = lead + reference.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
  std::remove(out.c_str());
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
}

}  // namespace
