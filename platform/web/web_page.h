#pragma once

#include <string>

// The browser page's own helpers for the programs linked into it: the
// address, the console, the title. Only the browser build has them.
namespace web {

// The address's query parameter name, whole, in value; false when the
// address has none.
bool queryParameter(const char* name, std::string& value);

// A line on the browser's console: level 0 log, 1 warning, 2 and above error.
void say(int level, const char* message);

// Sets the page's title and logs it: what automation waits for.
void announce(const char* title);

// Returns once the GPU has finished what was drawn into the canvas.
void waitForGpu();

// Milliseconds on the page's monotonic clock.
double nowMs();

}  // namespace web
