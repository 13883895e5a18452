#pragma once

// Shared by the SDL-based backends; not part of the platform interface.
namespace platform::sdl {

// Applies InitConfig{} unless the program called init().
void ensureInit();

// Brings up SDL's video subsystem once, with the driver init() chose; false
// with a message on failure.
bool ensureVideo(const char** error);

// The display mode the next fullscreen window switches to (0 x 0: the mode in
// force).
void setFullscreenMode(int width, int height);

// Closes the music output, waiting a limited time; part of shutdown.
void stopMusic();

// True once the sound device stopped answering: SDL's audio subsystem is then
// left alone (it would wait forever), also by SDL_Quit.
bool audioStuck();

// Makes a waiting or later music reading return at once. Safe in a signal
// handler.
void interruptMusic();

// True once a quit signal came (only with InitConfig::quitSignals).
bool quitSignalled();

// From now on a lost connection to the X server (the server ended or
// crashed) ends the program with exit code 1 and one logged line, in place of
// the toolkits' silent exit. Call after each library that opens the display
// (GTK, SDL's X11 driver), since each installs a handler of its own.
void watchDisplayConnection();

// Keeps the sound library's own error output (alsa-lib's lines while SDL
// looks for a device) off standard error; the program reports the outcome.
void quietSoundLibrary();

}  // namespace platform::sdl
