#pragma once

#include <string>

namespace platform {

// Where a backend keeps the message it hands out through `const char** error`
// or `warning`: one slot for the whole backend, so the pointer stays valid
// until the next platform call that hands out a message (platform.h). Used on
// the platform's thread only.
const char* keepMessage(std::string text);

}  // namespace platform
