#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the player needs from the machine it runs on. One backend implements
// these functions (platform/desktop for the player and platform/win32 for the
// Windows player, platform/headless for the capture tool and the tests);
// CMake links exactly one into each executable.
// Everything runs on the thread that created the window; only the music
// output runs on a thread of its own, inside the backend.
//
// Messages handed out through `const char** error` or `warning` point into
// the backend's own storage: they stay valid until the next platform call that
// can hand out a message, or shutdown; copy one to keep it longer.
namespace platform {

struct Size {
  int width;
  int height;
};

// ---- Start -----------------------------------------------------------------

enum class VideoDriver {
  Desktop,    // the desktop's own display (X11 or Wayland on Linux)
  Offscreen,  // no display at all: framebuffer 0 is an offscreen surface
};

// The defaults touch nothing outside the process: no window on the desktop,
// and the interrupt signals left as they are.
struct InitConfig {
  VideoDriver video = VideoDriver::Offscreen;
  // true: SIGINT and SIGTERM become quit requests (quitRequested(),
  // quitSignal()) from init() on, through the dialog, loading and playback.
  // false: the platform installs no handler for them; the program's own
  // handlers, or the default action, stay in force.
  bool quitSignals = false;
};

// Every program calls this first, before any other platform call. A program
// that never calls it runs as with InitConfig{}.
void init(const InitConfig& config);

// ---- Setup dialog -------------------------------------------------------

enum class DialogResult { Ok, Cancel, Failed };

// What the dialog's controls held when OK was pressed.
struct DialogAnswer {
  int32_t selectedIndex;  // -1 when no item is selected
  bool windowedChecked;   // an indeterminate check box counts as unchecked
};

// Shows the modal setup dialog with the given combo-box items (in this order,
// item 0 selected) and the windowed check box. Fills answer only on Ok.
// Failed when no dialog can be shown (no display).
DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer);

// ---- Display, window and OpenGL context -----------------------------------

// The primary screen in its current mode.
Size screenSize();

// Asks for the display mode width x height (colour depth and refresh rate as
// they are) for the fullscreen window that follows; the switch happens when
// that window is created. False when the mode is refused: the window then
// takes the mode in force.
bool changeDisplayMode(int width, int height);

// Borderless window titled title at (0, 0). fullscreen: fills the screen in
// the mode asked for with changeDisplayMode, or the mode in force; width and
// height are then ignored. Writes a message to error and returns false on
// failure.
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

// True once the window was asked to close (window manager, Alt+F4) or, with
// InitConfig::quitSignals, the process got SIGTERM or SIGINT; a signal also
// closes the setup dialog and cuts a waiting musicPosition() short.
bool quitRequested();

// The signal behind a quit request (SIGINT, SIGTERM), or 0: none came, or the
// request was the window's. A program ended by one exits with 128 + it.
int quitSignal();

// Milliseconds since start-up, 32-bit, wrapping.
uint32_t ticks();

// Escape is down now or was pressed since the previous call.
bool escapePressed();

// Shows an error that ends the program to a user who may not see its
// standard error (a Windows program has none); the caller has printed it
// already. Returns once the user has read it; does nothing where standard
// error is seen.
void showFatalError(const char* message);

// Tears everything down: music output, window, context; restores the display
// mode in force before start. Safe to call at any time and more than once.
void shutdown();

// ---- Music ----------------------------------------------------------------

// At most this much of the music is decoded and played: the timeline lasts
// 128 s, so a longer file plays as if it ended here.
constexpr double kMusicLimitSeconds = 132.0;

// Decodes the file, up to kMusicLimitSeconds (no audio output is touched). A
// FIFO, socket or device is "not a regular file" and is not opened. Damaged
// stretches are skipped, with one logged warning; only a file with no
// decodable audio fails. On failure writes a reason to error and returns
// false.
bool musicOpen(const char* path, const char** error);

// Starts output from the beginning. When there is no audio device, or the
// device does not answer within a few seconds, the music runs silently on the
// program's own monotonic clock, in real time, and warning points at a
// message saying so. Otherwise warning is set to nullptr.
void musicPlay(const char** warning);

// Position of what is heard, in seconds: strictly increasing between any two
// calls while playing (also after rounding to float), never past the end of
// the music, and exactly constant once the music has ended. 0 before play.
// A device that stops taking data makes one reading wait 2 s (10 s for the
// very first one); from then on the music goes on silently on the program's
// own real-time clock, from the position heard so far, and the platform logs
// one line saying that the sound device stopped answering.
double musicPosition();


// ---- The desktop tools (SDL backends only) ----------------------------------
// The capture tool and the studio decode the music themselves and the studio
// plays it from any position; the player's music above is built on these.

struct DecodedMusic {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;
  int64_t frames = 0;
};

// Decodes the MP3 file at path into 16-bit PCM at rate (gapless, so the
// length is the decoded frame count), stopping after maxFrames frames. A
// FIFO, socket or device is refused without being opened for reading.
// Damaged stretches are skipped (the decoder finds the next good frame);
// warning then says so in one line, or says where the music ends when the
// rest cannot be decoded. Only a file with no decodable audio fails: music is
// then left empty and error holds the reason.
bool decodeMp3(const char* path, int rate, int64_t maxFrames, DecodedMusic& music,
               std::string& error, std::string& warning);

// The same from bytes in memory, handed to the decoder through its feed
// interface: the end of the bytes is the end of the music.
bool decodeMp3Bytes(const unsigned char* data, size_t size, int rate, int64_t maxFrames,
                    DecodedMusic& music, std::string& error, std::string& warning);

// The default sound device through SDL, for every program on the SDL backends
// that plays sound (the player's music, the studio's). A sound server that
// stops taking data holds SDL's audio thread with no time limit, and opening
// or closing the device waits for that thread: both run on a helper thread
// with a time limit, and a device that misses it is left alone until the
// process ends (stuck()).
// Frames per device buffer, for every program. SDL asks the sound server for
// about one buffer of latency: 1024 frames (23 ms) broke up under load on a
// PulseAudio null sink, as paplay does at that latency, and the studio draws
// the demo on the same processors while it plays. 4096 frames (93 ms) held;
// the cost is that a seek is heard up to a buffer later, which the clocks
// allow for.
constexpr int kAudioBufferFrames = 4096;

class AudioDevice {
 public:
  // Called on SDL's audio thread to fill bytes of interleaved 16-bit samples.
  using Feed = void (*)(void* context, uint8_t* stream, int bytes);

  enum class Opened { Ok, NoDevice, NoAnswer };

  AudioDevice() = default;
  ~AudioDevice() { close(); }
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Brings up SDL's audio and opens the default device, paused, for 16-bit
  // samples at rate. The wait ends early once giveUp() holds (may be null).
  // Anything but Ok comes with a reason; NoAnswer also when the device
  // stopped answering earlier.
  Opened open(int rate, int channels, Feed feed, void* context, bool (*giveUp)(),
              std::string& reason);
  bool isOpen() const { return device_ != 0; }
  // The frames of the buffer the device took (0 when not open).
  int bufferFrames() const { return bufferFrames_; }
  void pause(bool paused);

  // Closes the device and SDL's audio, waiting a limited time.
  void close();
  // The device is taken for one that stopped answering: close() leaves it
  // and SDL's audio alone from now on.
  void abandon() { stuck_ = true; }
  // True once the device stopped answering: SDL's audio is then off limits,
  // also for SDL_Quit, which would wait for it too.
  bool stuck() const { return stuck_; }

 private:
  uint32_t device_ = 0;
  bool audioUp_ = false;  // our reference on SDL's audio subsystem
  bool stuck_ = false;
  int bufferFrames_ = 0;
};

// SIGINT and SIGTERM go to handler from now on (the player's own handler is
// InitConfig::quitSignals). Without SA_RESTART: a call that blocks returns
// with EINTR, so the signal ends the program wherever it stands.
void catchQuitSignals(void (*handler)(int));

}  // namespace platform
