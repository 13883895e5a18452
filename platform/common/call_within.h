#pragma once

#include <functional>

namespace platform {

// Runs work on a thread of its own and waits for it at most seconds, or until
// giveUp() holds (asked every 10 ms; may be null). True when work finished in
// time; otherwise the thread goes on alone and must touch nothing but what it
// owns. For calls into a sound driver, which a stalled device holds forever.
bool callWithin(std::function<void()> work, double seconds, bool (*giveUp)() = nullptr);

}  // namespace platform
