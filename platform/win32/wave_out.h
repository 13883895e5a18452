#pragma once

#include <windows.h>
// After <windows.h>.
#include <mmsystem.h>

// The waveOut calls the music output makes, through one table: the tests
// put a device of their own here to make it refuse data or stop answering,
// which no real driver under test does on demand.
namespace platform::win32 {

struct WaveOutCalls {
  MMRESULT(WINAPI* open)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
  MMRESULT(WINAPI* prepareHeader)(HWAVEOUT, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* write)(HWAVEOUT, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* reset)(HWAVEOUT);
  MMRESULT(WINAPI* unprepareHeader)(HWAVEOUT, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* close)(HWAVEOUT);
};

// The system's functions unless replaced; set it only while no music plays.
extern WaveOutCalls waveOut;

// How long the music output waits for the device. A driver that blocks for
// longer is left alone until the process ends, and the music goes on silently.
struct WaveOutLimits {
  DWORD openMilliseconds = 5000;
  DWORD closeMilliseconds = 1500;
  // A device that refuses every buffer for this long is given up.
  DWORD refusalMilliseconds = 1000;
  DWORD retryMilliseconds = 20;
};

extern WaveOutLimits waveOutLimits;

}  // namespace platform::win32
