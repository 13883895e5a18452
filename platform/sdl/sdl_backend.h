#pragma once

// Shared by the SDL-based backends; not part of the platform interface.
namespace platform::sdl {

// The SDL video driver a backend insists on, or nullptr for SDL's choice.
const char* requiredVideoDriver();

// Brings up SDL's video subsystem once; false with a message on failure.
bool ensureVideo(const char** error);

// The display mode the next fullscreen window switches to (0 x 0: the mode in
// force).
void setFullscreenMode(int width, int height);

// Closes the music output; part of shutdown.
void stopMusic();

}  // namespace platform::sdl
