#pragma once

#include <cstdint>

// What the player needs from the machine it runs on. One backend implements
// these functions (platform/desktop for the player, platform/headless for the
// capture tool and the tests); CMake links exactly one into each executable.
// Everything runs on the thread that called initialise.
namespace platform {

struct Size {
  int width;
  int height;
};

// ---- Setup dialog -------------------------------------------------------

enum class DialogResult { Ok, Cancel, Failed };

// What the dialog's controls held when OK was pressed.
struct DialogAnswer {
  int32_t selectedIndex;  // -1 when no item is selected
  bool windowedChecked;
};

// Shows the modal setup dialog with the given combo-box items (item 0
// selected) and the windowed check box. Fills answer only on Ok.
DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer);

// ---- Display, window and OpenGL context -----------------------------------

// The primary screen in its current mode.
Size screenSize();

// Switches the display to width x height for a fullscreen window; false when
// refused (the window then takes the mode in force).
bool changeDisplayMode(int width, int height);

// Borderless window titled title at (0, 0). fullscreen: fills the screen in
// the mode in force (after changeDisplayMode). Writes a message to error and
// returns false on failure.
bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error);

void hideCursor();

// An OpenGL 4.2 (or newer) compatibility-profile context, made current.
bool createGlContext(const char** error);

// Entry point of an OpenGL function by name, for the current context.
using GlProc = void (*)();
GlProc glProcAddress(const char* name);

// The drawable size in pixels.
Size clientSize();

void swapBuffers();

// ---- Events, clock and keyboard -------------------------------------------

// Handles one pending event. Returns false when the queue is empty or when the
// event taken was a quit request (which cuts the draining short).
bool pollEvent();

// True once the window was asked to close (window manager, Alt+F4, SIGTERM).
bool quitRequested();

// Milliseconds since start-up, 32-bit, wrapping.
uint32_t ticks();

// Escape is down now or was pressed since the previous call.
bool escapePressed();

// Tears everything down (restores the display mode). Safe to call at any time.
void shutdown();

// ---- Music ----------------------------------------------------------------

// Decodes the whole file. On failure writes a reason to error and returns false.
bool musicOpen(const char* path, const char** error);

// Starts output (or a silent real-time clock when there is no audio device;
// warning then points at a message).
void musicPlay(const char** warning);

// Position of what is heard, in seconds: strictly increasing while playing,
// exactly constant once the music has ended.
double musicPosition();

}  // namespace platform
