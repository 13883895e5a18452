#include <windows.h>
// After <windows.h>.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mp3_acm.h"
#include "music_clock.h"
#include "platform.h"
#include "win32_backend.h"

// Music: the whole file is decoded up front by the system's MP3 codec (ACM)
// and played through waveOut from a thread of the backend's own, which tells
// the shared music clock what it hands to the device.
namespace platform {
namespace {

constexpr int kRate = 44100;
// Four buffers of 2048 frames (46 ms each) queued at the device.
constexpr int kBufferFrames = 2048;
constexpr int kBufferCount = 4;
// How long the output thread sleeps at most between looks at its stop flag.
constexpr DWORD kWaitMilliseconds = 100;

struct Music {
  win32::DecodedAudio audio;
  std::string error;
  std::string warning;
  std::unique_ptr<MusicClock> clock;
  bool playing = false;

  HWAVEOUT device = nullptr;
  HANDLE bufferDone = nullptr;  // signalled by the device after each buffer
  std::thread output;
  std::atomic<bool> stopping{false};
};

Music music;

const char* keep(std::string& slot, std::string text) {
  slot = std::move(text);
  return slot.c_str();
}

bool readFile(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = win32::systemMessage(GetLastError());
    return false;
  }
  bool ok = false;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = "not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    error = win32::systemMessage(GetLastError());
  } else if (size.QuadPart == 0) {
    error = "the file is empty";
  } else {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    ok = true;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
      DWORD got = 0;
      if (!ReadFile(file, bytes.data() + done, chunk, &got, nullptr)) {
        error = win32::systemMessage(GetLastError());
        ok = false;
        break;
      }
      if (got == 0) break;  // the file shrank meanwhile
      done += got;
    }
    bytes.resize(done);
  }
  CloseHandle(file);
  return ok;
}

// Copies the next frames of music (silence after the end) into a buffer and
// queues it at the device.
void queueBuffer(WAVEHDR& header, int64_t& cursor) {
  const win32::DecodedAudio& audio = music.audio;
  const int channels = audio.channels;
  const int64_t count = std::clamp<int64_t>(audio.frames - cursor, 0, kBufferFrames);
  auto* samples = reinterpret_cast<int16_t*>(header.lpData);
  if (count > 0)
    std::memcpy(samples, audio.samples.data() + cursor * channels,
                static_cast<size_t>(count * channels) * sizeof(int16_t));
  std::memset(samples + count * channels, 0,
              static_cast<size_t>((kBufferFrames - count) * channels) * sizeof(int16_t));
  cursor += count;
  // A buffer the device refused is never played: the clock does not count it.
  if (waveOutWrite(music.device, &header, sizeof header) == MMSYSERR_NOERROR)
    music.clock->handed(kBufferFrames, static_cast<int>(count));
}

void outputThread() {
  const int channels = music.audio.channels;
  std::vector<int16_t> storage(static_cast<size_t>(kBufferCount * kBufferFrames * channels));
  WAVEHDR headers[kBufferCount] = {};
  for (int i = 0; i < kBufferCount; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(storage.data() + i * kBufferFrames * channels);
    headers[i].dwBufferLength = static_cast<DWORD>(kBufferFrames * channels * sizeof(int16_t));
    waveOutPrepareHeader(music.device, &headers[i], sizeof headers[i]);
  }
  int64_t cursor = 0;
  for (WAVEHDR& header : headers) queueBuffer(header, cursor);
  // The device gives buffers back in the order they were queued.
  int oldest = 0;
  while (!music.stopping) {
    WaitForSingleObject(music.bufferDone, kWaitMilliseconds);
    while (!music.stopping && (headers[oldest].dwFlags & WHDR_DONE)) {
      queueBuffer(headers[oldest], cursor);
      oldest = (oldest + 1) % kBufferCount;
    }
  }
  waveOutReset(music.device);
  for (WAVEHDR& header : headers) waveOutUnprepareHeader(music.device, &header, sizeof header);
}

}  // namespace

bool musicOpen(const char* path, const char** error) {
  const char* ignored = nullptr;
  if (!error) error = &ignored;
  win32::stopMusic();
  music.audio = win32::DecodedAudio{};
  std::vector<uint8_t> bytes;
  std::string reason;
  const int64_t limit = static_cast<int64_t>(kMusicLimitSeconds * kRate);
  if (!readFile(path, bytes, reason) || !win32::decodeMp3(bytes, limit, music.audio, reason)) {
    music.audio = win32::DecodedAudio{};
    *error = keep(music.error, reason);
    return false;
  }
  if (music.audio.sampleRate != kRate || (music.audio.channels != 1 && music.audio.channels != 2)) {
    music.audio = win32::DecodedAudio{};
    *error = keep(music.error, "unsupported audio format");
    return false;
  }
  return true;
}

void musicPlay(const char** warning) {
  if (warning) *warning = nullptr;
  if (music.audio.frames == 0 || music.playing) return;
  MusicClock::Settings settings;
  settings.rate = kRate;
  settings.endFrames = music.audio.frames;
  settings.latencyFrames = kBufferFrames * kBufferCount;
  music.clock = std::make_unique<MusicClock>(steadyTimeSource(), settings);

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(music.audio.channels);
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  music.bufferDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MMRESULT result = MMSYSERR_ERROR;
  if (music.bufferDone) {
    result = waveOutOpen(&music.device, WAVE_MAPPER, &format,
                         reinterpret_cast<DWORD_PTR>(music.bufferDone), 0, CALLBACK_EVENT);
  }
  music.playing = true;
  if (result != MMSYSERR_NOERROR) {
    // No sound device: the music runs silently on a real-time clock.
    music.device = nullptr;
    char text[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(result, text, sizeof text);
    music.clock->start(false);
    if (warning)
      *warning = keep(music.warning, std::string("no audio device (") +
                                         (text[0] ? text : "waveOutOpen failed") +
                                         "); playing silently");
    return;
  }
  music.clock->start(true);
  music.stopping = false;
  music.output = std::thread(outputThread);
}

double musicPosition() { return music.playing ? music.clock->position() : 0.0; }

void win32::stopMusic() {
  if (music.output.joinable()) {
    music.stopping = true;
    SetEvent(music.bufferDone);
    music.output.join();
  }
  if (music.device) waveOutClose(music.device);
  music.device = nullptr;
  if (music.bufferDone) CloseHandle(music.bufferDone);
  music.bufferDone = nullptr;
  music.playing = false;
  music.clock.reset();
}

}  // namespace platform
