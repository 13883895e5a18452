#pragma once

#include <functional>

// Shared by the SDL-based backends; not part of the platform interface.
namespace platform::sdl {

// The SDL video driver a backend insists on, or nullptr for SDL's choice.
const char* requiredVideoDriver();

// Brings up SDL's video subsystem once; false with a message on failure.
bool ensureVideo(const char** error);

// The display mode the next fullscreen window switches to (0 x 0: the mode in
// force).
void setFullscreenMode(int width, int height);

// Closes the music output, waiting a limited time; part of shutdown.
void stopMusic();

// True once the sound device stopped answering: SDL's audio subsystem is then
// left alone (it would wait forever), also by SDL_Quit.
bool audioStuck();

// SIGINT and SIGTERM set a quit flag (and cut a waiting music reading short)
// in place of SDL's handlers, unless the program handles them itself.
// Idempotent; call before SDL is initialised.
void installQuitSignals();
bool quitSignalled();

// Runs work on a thread of its own and waits for it at most limit seconds;
// false when it had not finished (the thread goes on alone). For calls into
// SDL's audio, which a sound server that stopped answering holds forever.
bool callWithin(std::function<void()> work, double limit);

}  // namespace platform::sdl
