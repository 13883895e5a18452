#pragma once

// Shared by the files of the Win32 backend; not part of the platform interface.
namespace platform::win32 {

// Stops the sound output thread and closes the device; part of shutdown.
void stopMusic();

}  // namespace platform::win32
