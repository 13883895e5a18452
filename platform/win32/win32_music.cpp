#include <windows.h>
// After <windows.h>.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "mp3_acm.h"
#include "call_within.h"
#include "music_clock.h"
#include "message_slot.h"
#include "platform.h"
#include "wave_out.h"
#include "win32_backend.h"

// Music: the file is decoded up front by the system's MP3 codec (ACM) and
// played through waveOut from a thread of the backend's own, which tells the
// shared music clock what it hands to the device.
//
// A driver may block in any waveOut call. Opening runs on a helper thread and
// closing on the output thread, each waited for with a time limit; a device
// that does not answer, or that refuses data for too long, is given up and
// the music goes on silently on the real-time clock from where it was heard.
namespace platform {

namespace win32 {
WaveOutCalls waveOut{&waveOutOpen,  &waveOutPrepareHeader, &waveOutWrite,
                     &waveOutReset, &waveOutUnprepareHeader, &waveOutClose};
WaveOutLimits waveOutLimits;
}  // namespace win32

namespace {

using win32::waveOut;
using win32::waveOutLimits;

constexpr int kRate = 44100;
// Four buffers of 2048 frames (46 ms each) queued at the device.
constexpr int kBufferFrames = 2048;
constexpr int kBufferCount = 4;
// How long the output thread sleeps at most between looks at its flags.
constexpr DWORD kWaitMilliseconds = 100;
// Layer III tops out at 320 kbit/s: the bytes that hold the longest music
// played, with room for the encoder's delay, its info frame and some junk.
constexpr double kMostBytesPerSecond = 320000 / 8;
constexpr int64_t kReadSlackBytes = 1 << 20;

// Music played through the device. Shared with the output thread (and with a
// helper still stuck in waveOutOpen), so that a thread left behind by a
// device that stopped answering only touches what it holds.
struct Playback {
  std::shared_ptr<const win32::DecodedAudio> audio;
  std::shared_ptr<MusicClock> clock;
  HWAVEOUT device = nullptr;
  HANDLE bufferDone = nullptr;  // signalled by the device after each buffer
  std::atomic<bool> stopping{false};
  std::atomic<bool> givenUp{false};

  std::mutex lock;
  std::condition_variable finishedSignal;
  bool finished = false;  // the output thread has closed the device

  ~Playback() {
    if (bufferDone) CloseHandle(bufferDone);
  }
};

struct Music {
  std::shared_ptr<const win32::DecodedAudio> audio;
  std::shared_ptr<MusicClock> clock;
  std::shared_ptr<Playback> playback;  // while the device plays
  bool playing = false;
  // A waveOut call did not return in time: the device is not touched again.
  bool stuck = false;
};

Music music;


// Gives the device up once: the clock goes on in real time.
void giveUpDevice(Playback& playback) {
  if (playback.givenUp.exchange(true)) return;
  playback.clock->continueWithoutDevice();
  SetEvent(playback.bufferDone);
  log(LogLevel::Warning, "the sound device stopped answering; the music goes on silently");
}

// Length of an ID3v2 tag at the start of head, else 0.
int64_t id3v2Length(const uint8_t* head, DWORD size) {
  if (size < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
  const uint8_t* s = head + 6;
  if ((s[0] | s[1] | s[2] | s[3]) & 0x80) return 0;
  const int64_t body = (int64_t{s[0]} << 21) | (int64_t{s[1]} << 14) | (int64_t{s[2]} << 7) | s[3];
  return 10 + body + ((head[5] & 0x10) ? 10 : 0);
}

// Reads the file from its first byte after any leading ID3v2 tags, at most
// maxBytes of it: a huge file costs no more than the music played needs.
bool readMusicBytes(const char* path, int64_t maxBytes, std::vector<uint8_t>& bytes,
                    std::string& error) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = win32::systemMessage(GetLastError());
    return false;
  }
  struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{file};

  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = "not a regular file";
    return false;
  }
  if (!GetFileSizeEx(file, &size)) {
    error = win32::systemMessage(GetLastError());
    return false;
  }
  if (size.QuadPart == 0) {
    error = "the file is empty";
    return false;
  }
  int64_t start = 0;
  for (;;) {
    uint8_t head[10];
    DWORD got = 0;
    LARGE_INTEGER at{};
    at.QuadPart = start;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
        !ReadFile(file, head, sizeof head, &got, nullptr)) {
      error = win32::systemMessage(GetLastError());
      return false;
    }
    const int64_t tag = id3v2Length(head, got);
    if (tag == 0 || start + tag >= size.QuadPart) break;
    start += tag;
  }
  LARGE_INTEGER at{};
  at.QuadPart = start;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    error = win32::systemMessage(GetLastError());
    return false;
  }
  bytes.resize(static_cast<size_t>(std::min(size.QuadPart - start, maxBytes)));
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, chunk, &got, nullptr)) {
      error = win32::systemMessage(GetLastError());
      return false;
    }
    if (got == 0) break;  // the file shrank meanwhile
    done += got;
  }
  bytes.resize(done);
  return true;
}

// Copies the frames at cursor (silence after the end) into a buffer and
// queues it. A refused buffer is offered again, the same frames, until the
// device takes it or has refused it for too long: false then. Only a buffer
// taken moves the cursor and reaches the clock.
bool queueBuffer(Playback& playback, WAVEHDR& header, int64_t& cursor) {
  const win32::DecodedAudio& audio = *playback.audio;
  const int channels = audio.channels;
  const int64_t count = std::clamp<int64_t>(audio.frames - cursor, 0, kBufferFrames);
  auto* samples = reinterpret_cast<int16_t*>(header.lpData);
  if (count > 0)
    std::memcpy(samples, audio.samples.data() + cursor * channels,
                static_cast<size_t>(count * channels) * sizeof(int16_t));
  std::memset(samples + count * channels, 0,
              static_cast<size_t>((kBufferFrames - count) * channels) * sizeof(int16_t));
  const DWORD firstTry = GetTickCount();
  for (;;) {
    if (waveOut.write(playback.device, &header, sizeof header) == MMSYSERR_NOERROR) {
      cursor += count;
      playback.clock->handed(kBufferFrames, static_cast<int>(count));
      return true;
    }
    if (playback.stopping || playback.givenUp) return false;
    if (GetTickCount() - firstTry >= waveOutLimits.refusalMilliseconds) return false;
    Sleep(waveOutLimits.retryMilliseconds);
  }
}

// The output thread: feeds the device until told to stop, then closes it.
void feedDevice(const std::shared_ptr<Playback>& shared) {
  Playback& playback = *shared;
  const int channels = playback.audio->channels;
  std::vector<int16_t> storage(static_cast<size_t>(kBufferCount * kBufferFrames * channels));
  WAVEHDR headers[kBufferCount] = {};
  for (int i = 0; i < kBufferCount; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(storage.data() + i * kBufferFrames * channels);
    headers[i].dwBufferLength = static_cast<DWORD>(kBufferFrames * channels * sizeof(int16_t));
    waveOut.prepareHeader(playback.device, &headers[i], sizeof headers[i]);
  }
  int64_t cursor = 0;
  bool feeding = true;
  for (WAVEHDR& header : headers) {
    if (!queueBuffer(playback, header, cursor)) {
      feeding = false;
      break;
    }
  }
  // The device gives buffers back in the order they were queued.
  int oldest = 0;
  while (!playback.stopping) {
    if (feeding && !playback.givenUp) {
      while (!playback.stopping && (headers[oldest].dwFlags & WHDR_DONE)) {
        if (!queueBuffer(playback, headers[oldest], cursor)) {
          feeding = false;
          break;
        }
        oldest = (oldest + 1) % kBufferCount;
      }
      if (!feeding && !playback.stopping) giveUpDevice(playback);
    }
    WaitForSingleObject(playback.bufferDone, kWaitMilliseconds);
  }
  waveOut.reset(playback.device);
  for (WAVEHDR& header : headers) waveOut.unprepareHeader(playback.device, &header, sizeof header);
  waveOut.close(playback.device);
  std::lock_guard<std::mutex> guard(playback.lock);
  playback.finished = true;
  playback.finishedSignal.notify_all();
}

// Opens the default device within the time limit. Null when there is none
// (reason set) or it does not answer (music.stuck set).
std::shared_ptr<Playback> openDevice(const win32::DecodedAudio& audio, std::string& reason) {
  auto playback = std::make_shared<Playback>();
  playback->bufferDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!playback->bufferDone) {
    reason = win32::systemMessage(GetLastError());
    return nullptr;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(audio.channels);
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  struct Opened {
    HWAVEOUT device = nullptr;
    MMRESULT result = MMSYSERR_ERROR;
  };
  auto opened = std::make_shared<Opened>();
  const bool answered = callWithin(
      [opened, playback, format] {
        opened->result = waveOut.open(&opened->device, WAVE_MAPPER, &format,
                                      reinterpret_cast<DWORD_PTR>(playback->bufferDone), 0,
                                      CALLBACK_EVENT);
      },
      waveOutLimits.openMilliseconds / 1000.0);
  if (!answered) {
    music.stuck = true;
    return nullptr;
  }
  if (opened->result != MMSYSERR_NOERROR) {
    char text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(opened->result, text, sizeof text);
    reason = text[0] ? text : "waveOutOpen failed";
    return nullptr;
  }
  playback->device = opened->device;
  return playback;
}

}  // namespace

bool musicOpen(const char* path, const char** error) {
  const char* ignored = nullptr;
  if (!error) error = &ignored;
  win32::stopMusic();
  music.audio.reset();
  std::string reason;
  try {
    const auto limit = static_cast<int64_t>(kMusicLimitSeconds * kRate);
    const auto maxBytes =
        static_cast<int64_t>((kMusicLimitSeconds + 2.0) * kMostBytesPerSecond) + kReadSlackBytes;
    std::vector<uint8_t> bytes;
    auto audio = std::make_shared<win32::DecodedAudio>();
    if (!readMusicBytes(path, maxBytes, bytes, reason) ||
        !win32::decodeMp3(bytes, limit, *audio, reason)) {
      *error = keepMessage(reason);
      return false;
    }
    if (audio->sampleRate != kRate || (audio->channels != 1 && audio->channels != 2)) {
      *error = keepMessage("unsupported audio format");
      return false;
    }
    music.audio = std::move(audio);
  } catch (const std::bad_alloc&) {
    *error = keepMessage("not enough memory to decode the music");
    return false;
  } catch (const std::exception& failure) {
    *error = keepMessage(std::string("cannot decode the music: ") + failure.what());
    return false;
  }
  return true;
}

void musicPlay(const char** warning) {
  if (warning) *warning = nullptr;
  if (!music.audio || music.audio->frames == 0 || music.playing) return;
  MusicClock::Settings settings;
  settings.rate = kRate;
  settings.endFrames = music.audio->frames;
  settings.latencyFrames = kBufferFrames * kBufferCount;
  music.clock = std::make_shared<MusicClock>(steadyTimeSource(), settings);
  music.playing = true;

  std::string problem;
  std::shared_ptr<Playback> playback;
  if (music.stuck) {
    problem = "the sound device stopped answering earlier; playing silently";
  } else {
    std::string reason;
    playback = openDevice(*music.audio, reason);
    if (music.stuck)
      problem = "the sound device does not answer; playing silently";
    else if (!playback)
      problem = "no audio device (" + reason + "); playing silently";
  }
  if (!playback) {
    music.clock->start(false);
    if (warning) *warning = keepMessage(problem);
    return;
  }
  playback->audio = music.audio;
  playback->clock = music.clock;
  music.clock->start(true);
  music.playback = playback;
  std::thread([playback] { feedDevice(playback); }).detach();
}

double musicPosition() {
  if (!music.playing) return 0.0;
  double seconds = music.clock->position();
  if (music.playback && music.clock->stalled()) {
    // The device took nothing for a while: play on without it.
    giveUpDevice(*music.playback);
    seconds = music.clock->position();
  }
  return seconds;
}

void win32::stopMusic() {
  if (const std::shared_ptr<Playback> playback = std::move(music.playback)) {
    playback->stopping = true;
    SetEvent(playback->bufferDone);
    std::unique_lock<std::mutex> guard(playback->lock);
    if (!playback->finishedSignal.wait_for(guard,
                                          std::chrono::milliseconds(waveOutLimits.closeMilliseconds),
                                          [&] { return playback->finished; }))
      music.stuck = true;
  }
  music.playback.reset();
  music.playing = false;
  music.clock.reset();
}

}  // namespace platform
