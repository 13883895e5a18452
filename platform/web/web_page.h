#pragma once

// The browser page's own helpers for the programs linked into it: the
// address, the console, the title. Only the browser build has them.
namespace web {

// Copies the address's query parameter name into out (size bytes) and
// returns true; false when it is absent. A value too long for out is copied
// as "": cut short, "12.5&junk..." could read as another, valid value.
bool queryParameter(const char* name, char* out, int size);

// A line on the browser's console: level 0 log, 1 warning, 2 and above error.
void say(int level, const char* message);

// Sets the page's title and logs it: what automation waits for.
void announce(const char* title);

// Returns once the GPU has finished what was drawn into the canvas.
void waitForGpu();

// Milliseconds on the page's monotonic clock.
double nowMs();

}  // namespace web
