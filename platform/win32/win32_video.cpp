#include <windows.h>
// After <windows.h>.
#include <GL/gl.h>
#include <GL/wglext.h>

#include <cstdint>
#include <string>

#include "message_slot.h"
#include "platform.h"
#include "player_resources.h"
#include "win32_backend.h"

// Win32: the setup dialog from the executable's resources, a window class of
// the player's own, a WGL context, the message queue and the Escape key.
namespace platform {
namespace {

// A class of the player's own: a predefined class borrowed by its atom is
// not the same on every system, and the window procedure has work to do.
constexpr char kWindowClass[] = "DravelinPlayer";
constexpr char kErrorCaption[] = "Made with Dravelin: error";

struct VideoState {
  bool classRegistered = false;
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
  bool modeChanged = false;
  bool cursorHidden = false;
  int escapeDowns = 0;
  bool quit = false;
};

VideoState video;


void restoreDisplayMode() {
  if (video.modeChanged) ChangeDisplaySettingsA(nullptr, 0);
  video.modeChanged = false;
}

struct DialogContext {
  const char* const* items;
  int itemCount;
  DialogAnswer* answer;
};

INT_PTR CALLBACK setupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    const auto* context = reinterpret_cast<const DialogContext*>(lParam);
    HWND combo = GetDlgItem(dialog, IDC_RESOLUTION);
    for (int i = 0; i < context->itemCount; ++i)
      SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(context->items[i]));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    return TRUE;  // the system sets the focus
  }
  if (message == WM_COMMAND) {
    auto* context = reinterpret_cast<DialogContext*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (LOWORD(wParam)) {
      case IDOK:
        context->answer->selectedIndex = static_cast<int32_t>(
            SendMessageA(GetDlgItem(dialog, IDC_RESOLUTION), CB_GETCURSEL, 0, 0));
        // An indeterminate check box counts as unchecked.
        context->answer->windowedChecked = IsDlgButtonChecked(dialog, IDC_WINDOWED) == BST_CHECKED;
        EndDialog(dialog, IDOK);
        break;
      case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        break;
      default:
        break;
    }
  }
  return FALSE;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      // A quick press and release can fall between two queries of the key.
      if (wParam == VK_ESCAPE) ++video.escapeDowns;
      return 0;
    case WM_CLOSE:
      // Alt+F4 or a close request: the main loop ends playback.
      video.quit = true;
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

}  // namespace

std::string win32::systemMessage(unsigned long code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length && text ? std::string(text, length) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer) {
  DialogContext context{items, itemCount, &answer};
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETUP), nullptr,
                      setupDialogProc, reinterpret_cast<LPARAM>(&context));
  if (result == IDOK) return DialogResult::Ok;
  // -1: no dialog could be made (no display, missing template).
  if (result == -1 || result == 0) return DialogResult::Failed;
  return DialogResult::Cancel;
}

Size screenSize() { return Size{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

bool changeDisplayMode(int width, int height) {
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  // Only the size: colour depth and refresh rate stay as they are.
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFIXEDOUTPUT;
  mode.dmPelsWidth = static_cast<DWORD>(width);
  mode.dmPelsHeight = static_cast<DWORD>(height);
  if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return false;
  video.modeChanged = true;
  return true;
}

bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!video.classRegistered) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExA(&windowClass)) {
      if (error) *error = keepMessage(win32::systemMessage(GetLastError()));
      return false;
    }
    video.classRegistered = true;
  }
  // Fullscreen: maximised, so the window fills the screen in its new mode.
  const DWORD style = WS_POPUP | WS_VISIBLE | (fullscreen ? WS_MAXIMIZE : 0);
  video.window = CreateWindowExA(0, kWindowClass, title, style, 0, 0, fullscreen ? 0 : width,
                                 fullscreen ? 0 : height, nullptr, nullptr, instance, nullptr);
  if (!video.window) {
    // With no display there is no error code to describe.
    const DWORD code = GetLastError();
    if (error) *error = keepMessage(code ? win32::systemMessage(code) : "no display available");
    return false;
  }
  // The key state's "pressed since the last query" is shared by every program
  // on the desktop: an Escape pressed before this window existed (say, in
  // another program) is not a request to end the demo.
  GetAsyncKeyState(VK_ESCAPE);
  video.escapeDowns = 0;
  return true;
}

void hideCursor() {
  if (!video.cursorHidden) ShowCursor(FALSE);
  video.cursorHidden = true;
}

bool createGlContext(const char** error) {
  if (!video.window) {
    if (error) *error = keepMessage("no window");
    return false;
  }
  video.dc = GetDC(video.window);
  PIXELFORMATDESCRIPTOR request{};
  request.nSize = sizeof request;
  request.nVersion = 1;
  request.dwFlags = PFD_DOUBLEBUFFER | PFD_SUPPORT_OPENGL;
  request.iPixelType = PFD_TYPE_RGBA;
  const int format = ChoosePixelFormat(video.dc, &request);
  if (format == 0 || !SetPixelFormat(video.dc, format, &request)) {
    if (error) *error = keepMessage("no OpenGL pixel format: " + win32::systemMessage(GetLastError()));
    return false;
  }
  // The attribute-based creation call is an entry point of a current context.
  HGLRC first = wglCreateContext(video.dc);
  if (!first || !wglMakeCurrent(video.dc, first)) {
    if (error) *error = keepMessage("no OpenGL context: " + win32::systemMessage(GetLastError()));
    if (first) wglDeleteContext(first);
    return false;
  }
  const auto createContext = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB")));
  const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                            4,
                            WGL_CONTEXT_MINOR_VERSION_ARB,
                            2,
                            WGL_CONTEXT_PROFILE_MASK_ARB,
                            WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                            0};
  HGLRC context = createContext ? createContext(video.dc, nullptr, attributes) : nullptr;
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(first);
  if (!context || !wglMakeCurrent(video.dc, context)) {
    if (context) wglDeleteContext(context);
    if (error) *error = keepMessage("no OpenGL 4.2 compatibility context");
    return false;
  }
  video.context = context;
  return true;
}

GlProc glProcAddress(const char* name) {
  PROC proc = wglGetProcAddress(name);
  // Some drivers answer with small numbers or -1 instead of NULL; the OpenGL
  // 1.1 functions are only in opengl32.dll itself.
  const auto value = reinterpret_cast<intptr_t>(proc);
  if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) {
    HMODULE library = GetModuleHandleA("opengl32.dll");
    proc = library ? GetProcAddress(library, name) : nullptr;
  }
  return reinterpret_cast<GlProc>(reinterpret_cast<void (*)()>(proc));
}

Size clientSize() {
  RECT rect{};
  if (video.window) GetClientRect(video.window, &rect);
  return Size{rect.right - rect.left, rect.bottom - rect.top};
}

void swapBuffers() {
  if (video.dc) SwapBuffers(video.dc);
}

uint32_t ticks() { return GetTickCount(); }

bool pollEvent() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  // WM_QUIT only cuts the draining short.
  if (message.message == WM_QUIT) return false;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

bool quitRequested() {
  // Loading asks between its steps; the window's messages are handled only
  // here then, so a close request is seen and the window keeps answering.
  while (pollEvent()) {
  }
  return video.quit;
}

bool escapePressed() {
  // The whole result: down now, or pressed since the previous query.
  bool pressed = GetAsyncKeyState(VK_ESCAPE) != 0;
  if (video.escapeDowns > 0) pressed = true;
  video.escapeDowns = 0;
  return pressed;
}

void showFatalError(const char* message) {
  // The message goes on the desktop the user had, with a cursor to answer it.
  restoreDisplayMode();
  if (video.window) ShowWindow(video.window, SW_HIDE);
  if (video.cursorHidden) ShowCursor(TRUE);
  video.cursorHidden = false;
  MessageBoxA(nullptr, message, kErrorCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void shutdown() {
  // The user gets the desktop back first: closing the sound device may take
  // a while (up to its time limit) on a driver that stopped answering.
  restoreDisplayMode();
  if (video.window) ShowWindow(video.window, SW_HIDE);
  win32::stopMusic();
  if (video.context) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(video.context);
  }
  if (video.dc) ReleaseDC(video.window, video.dc);
  if (video.window) DestroyWindow(video.window);
  restoreDisplayMode();
  if (video.cursorHidden) ShowCursor(TRUE);
  video.context = nullptr;
  video.dc = nullptr;
  video.window = nullptr;
  video.cursorHidden = false;
  video.escapeDowns = 0;
  video.quit = false;
}

}  // namespace platform
