#pragma once

// Shared by the SDL-based backends; not part of the platform interface.
namespace platform::sdl {

// The SDL video driver a backend insists on, or nullptr for SDL's choice.
const char* requiredVideoDriver();

// Brings up SDL's video subsystem once; false with a message on failure.
bool ensureVideo(const char** error);

}  // namespace platform::sdl
