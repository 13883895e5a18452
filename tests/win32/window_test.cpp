// The Win32 window, display mode and keys, on Wine's virtual desktop
// (1600 x 900, where display modes can change): no OpenGL needed.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mmsystem.h>
#include <chrono>
#include <string>
#include <thread>

#include "platform.h"
#include "wave_out.h"

namespace {

constexpr char kTitle[] = "Made with Dravelin";

HWND playerWindow() { return FindWindowA(nullptr, kTitle); }

void pressKey(WORD key, bool withAlt = false) {
  INPUT inputs[4] = {};
  int count = 0;
  auto add = [&](WORD vk, DWORD flags) {
    inputs[count].type = INPUT_KEYBOARD;
    inputs[count].ki.wVk = vk;
    inputs[count].ki.dwFlags = flags;
    ++count;
  };
  if (withAlt) add(VK_MENU, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (withAlt) add(VK_MENU, KEYEVENTF_KEYUP);
  SendInput(static_cast<UINT>(count), inputs, sizeof inputs[0]);
}

// Lets queued input reach the window.
void settle() {
  for (int i = 0; i < 20; ++i) {
    while (platform::pollEvent()) {
    }
    Sleep(10);
  }
}

TEST(Win32Window, DeclaresPerMonitorDpiAwareness) {
  // What the system read from the manifest in the executable's resources:
  // without it a scaled desktop would stretch a smaller picture over the
  // screen. Wine treats every program as aware, so only the declaration can
  // be checked here, through the system's own reading of it.
  struct Setting {
    const wchar_t* schema;
    const wchar_t* name;
    const wchar_t* expected;
  };
  const Setting settings[] = {
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
       L"PerMonitorV2, PerMonitor"},
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
  };
  for (const Setting& setting : settings) {
    wchar_t value[64] = {};
    SIZE_T length = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, setting.schema, setting.name, value, 64, &length))
        << "a setting missing from the manifest";
    EXPECT_EQ(std::wstring(value), setting.expected);
  }
}

TEST(Win32Window, WindowedKeepsTheDisplayMode) {
  const platform::Size desktop = platform::screenSize();
  const char* error = nullptr;
  ASSERT_TRUE(platform::createWindow(kTitle, 640, 360, false, &error)) << error;
  const platform::Size client = platform::clientSize();
  EXPECT_EQ(client.width, 640);
  EXPECT_EQ(client.height, 360);
  const platform::Size during = platform::screenSize();
  EXPECT_EQ(during.width, desktop.width);
  EXPECT_EQ(during.height, desktop.height);
  RECT rect{};
  GetWindowRect(playerWindow(), &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  platform::shutdown();
  EXPECT_EQ(playerWindow(), nullptr);
}

TEST(Win32Window, ModeRestoredBeforeAFatalErrorIsShown) {
  const platform::Size desktop = platform::screenSize();
  ASSERT_NE(desktop.width, 1280);
  ASSERT_TRUE(platform::changeDisplayMode(1280, 720));
  const char* error = nullptr;
  ASSERT_TRUE(platform::createWindow(kTitle, 0, 0, true, &error)) << error;
  EXPECT_EQ(platform::screenSize().width, 1280);
  EXPECT_EQ(platform::clientSize().width, 1280);
  EXPECT_EQ(platform::clientSize().height, 720);

  // What the user sees while the message box is up: the old mode, no window.
  std::atomic<int> widthDuringBox{0};
  std::atomic<bool> windowVisibleDuringBox{true};
  std::atomic<bool> boxSeen{false};
  HWND window = playerWindow();
  std::thread answer([&] {
    for (int i = 0; i < 500; ++i) {
      if (HWND box = FindWindowA(nullptr, "Made with Dravelin: error")) {
        widthDuringBox = GetSystemMetrics(SM_CXSCREEN);
        windowVisibleDuringBox = IsWindowVisible(window) != 0;
        boxSeen = true;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(20);
    }
  });
  platform::showFatalError("a test error");
  answer.join();
  ASSERT_TRUE(boxSeen);
  EXPECT_EQ(widthDuringBox, desktop.width);
  EXPECT_FALSE(windowVisibleDuringBox);
  platform::shutdown();
  EXPECT_EQ(platform::screenSize().width, desktop.width);
  EXPECT_EQ(platform::screenSize().height, desktop.height);
}

TEST(Win32Window, ShutdownRestoresTheMode) {
  const platform::Size desktop = platform::screenSize();
  ASSERT_TRUE(platform::changeDisplayMode(1280, 720));
  const char* error = nullptr;
  ASSERT_TRUE(platform::createWindow(kTitle, 0, 0, true, &error)) << error;
  EXPECT_EQ(platform::screenSize().width, 1280);
  platform::shutdown();
  EXPECT_EQ(platform::screenSize().width, desktop.width);
  EXPECT_EQ(platform::screenSize().height, desktop.height);
}

// A sound device whose reset blocks until released: it takes buffers and
// never plays them.
HANDLE resetEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE resetReleased = CreateEventA(nullptr, TRUE, FALSE, nullptr);

MMRESULT WINAPI stuckOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD) {
  *device = reinterpret_cast<HWAVEOUT>(1);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI stuckHeader(HWAVEOUT, LPWAVEHDR, UINT) { return MMSYSERR_NOERROR; }
MMRESULT WINAPI stuckReset(HWAVEOUT) {
  SetEvent(resetEntered);
  WaitForSingleObject(resetReleased, INFINITE);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI stuckClose(HWAVEOUT) { return MMSYSERR_NOERROR; }

TEST(Win32Window, DesktopBackBeforeTheSoundDeviceCloses) {
  const platform::win32::WaveOutCalls saved = platform::win32::waveOut;
  platform::win32::waveOut = {&stuckOpen, &stuckHeader, &stuckHeader, &stuckReset, &stuckHeader,
                              &stuckClose};
  const platform::Size desktop = platform::screenSize();
  const char* error = nullptr;
  ASSERT_TRUE(platform::musicOpen(TEST_DIR "/tone.mp3", &error)) << error;
  ASSERT_TRUE(platform::changeDisplayMode(1280, 720));
  ASSERT_TRUE(platform::createWindow(kTitle, 0, 0, true, &error)) << error;
  HWND window = playerWindow();
  const char* warning = nullptr;
  platform::musicPlay(&warning);
  ASSERT_EQ(warning, nullptr) << warning;

  // While the driver keeps the device busy: the old mode, no window.
  std::atomic<int> widthWhileClosing{0};
  std::atomic<bool> windowVisibleWhileClosing{true};
  std::thread watch([&] {
    if (WaitForSingleObject(resetEntered, 10000) == WAIT_OBJECT_0) {
      widthWhileClosing = GetSystemMetrics(SM_CXSCREEN);
      windowVisibleWhileClosing = IsWindowVisible(window) != 0;
    }
    SetEvent(resetReleased);
  });
  platform::shutdown();
  watch.join();
  EXPECT_EQ(widthWhileClosing, desktop.width);
  EXPECT_FALSE(windowVisibleWhileClosing);
  platform::win32::waveOut = saved;
}

TEST(Win32Window, CloseRequestSeenBetweenLoadingSteps) {
  // Loading only asks quitRequested(); nothing else handles the messages.
  const char* error = nullptr;
  ASSERT_TRUE(platform::createWindow(kTitle, 320, 180, false, &error)) << error;
  EXPECT_FALSE(platform::quitRequested());
  PostMessageA(playerWindow(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(platform::quitRequested());
  platform::shutdown();
  EXPECT_FALSE(platform::quitRequested());

  // Alt+F4 asks the same.
  ASSERT_TRUE(platform::createWindow(kTitle, 320, 180, false, &error)) << error;
  SetForegroundWindow(playerWindow());
  settle();
  pressKey(VK_F4, true);
  bool quit = false;
  for (int i = 0; i < 100 && !quit; ++i) {
    quit = platform::quitRequested();
    Sleep(10);
  }
  EXPECT_TRUE(quit);
  platform::shutdown();
}

TEST(Win32Window, EscapeFromBeforeTheWindowDoesNotCount) {
  // An Escape pressed before the window exists (in the dialog, in another
  // program) is remembered by the system's key state; it is not a request to
  // end the demo. One pressed in the window is.
  pressKey(VK_ESCAPE);
  Sleep(50);
  const char* error = nullptr;
  ASSERT_TRUE(platform::createWindow(kTitle, 320, 180, false, &error)) << error;
  SetForegroundWindow(playerWindow());
  settle();
  EXPECT_FALSE(platform::escapePressed());
  pressKey(VK_ESCAPE);
  settle();
  EXPECT_TRUE(platform::escapePressed());
  EXPECT_FALSE(platform::escapePressed());
  platform::shutdown();
}

}  // namespace
