#pragma once

#include <SDL.h>
#include <signal.h>

namespace platform::sdl {

// SIGINT and SIGTERM go to handler rather than to SDL's own, which only queue
// a quit event that nobody reads while a load or a compile is under way.
// Without SA_RESTART: a call that blocks (an open or a read) returns with
// EINTR, so the signal ends the program wherever it stands.
inline void catchQuitSignals(void (*handler)(int)) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform::sdl
