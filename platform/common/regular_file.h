#pragma once

#include <string>

namespace platform {

// True when path names a regular file (symbolic links followed). Otherwise
// reason says why: the system's words ("No such file or directory") or "not
// a regular file" for a folder, FIFO, socket or device. Looking costs no
// open(), so a FIFO cannot block the caller; a program that then opens the
// file should open it without blocking and check the descriptor again, since
// the name may change in between.
bool checkRegularFile(const char* path, std::string& reason);

}  // namespace platform
