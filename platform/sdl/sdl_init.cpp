#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "log.h"
#include "platform.h"
#include "sdl_backend.h"

// Process-wide set-up of the SDL backends: the video driver, the quit
// signals, and the libraries' own ways of reporting trouble.
namespace platform {
namespace {

// The first quit signal; written in the signal handler.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onQuitSignal(int number) {
  int none = 0;
  receivedSignal.compare_exchange_strong(none, number);
  sdl::interruptMusic();
}

void installQuitSignals() { catchQuitSignals(onQuitSignal); }

// Xlib calls this when the connection to the server breaks; returning would
// let Xlib (or the toolkit's handler before it) end the process silently.
int onDisplayLost(void*) {
  platform::log(LogLevel::Error, "the display was lost");
  _exit(1);
}

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool initialised = false;

}  // namespace

// SDL's own handlers only queue a quit event, which nobody reads while a load
// or a compile is under way.
void catchQuitSignals(void (*handler)(int)) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void init(const InitConfig& config) {
  initialised = true;
  // A file-size limit (ulimit -f) must fail a write with EFBIG, which every
  // writer reports (the optional texture cache with a warning), and not kill
  // the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // An override, so that SDL_VIDEODRIVER in the environment cannot put a
  // headless program on the desktop (or the other way round).
  if (config.video == VideoDriver::Offscreen)
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  static bool signalsInstalled = false;
  if (config.quitSignals && !signalsInstalled) {
    installQuitSignals();
    signalsInstalled = true;
  }
}

void sdl::ensureInit() {
  if (!initialised) init(InitConfig{});
}

int quitSignal() { return receivedSignal.load(); }

bool sdl::quitSignalled() { return receivedSignal.load() != 0; }

void sdl::watchDisplayConnection() {
  // The toolkits load libX11 themselves; only an already loaded copy matters.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using Handler = int (*)(void*);
  auto setHandler = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetIOErrorHandler"));
  if (setHandler) setHandler(&onDisplayLost);
  dlclose(x11);
}

void sdl::quietSoundLibrary() {
  // Loaded here and kept: SDL's own dlopen of the library then finds this
  // copy, with the handler in place.
  static void* alsa = dlopen("libasound.so.2", RTLD_NOW);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (setHandler) setHandler(&ignoreAlsaError);
}

}  // namespace platform
