#pragma once

#include <string>

// Shared by the files of the Win32 backend; not part of the platform interface.
namespace platform::win32 {

// The system's text for an error code (GetLastError), without the final
// full stop and line break.
std::string systemMessage(unsigned long code);

// Stops the sound output thread and closes the device; part of shutdown.
void stopMusic();

}  // namespace platform::win32
