#pragma once

// The browser page's interface for automation, beside the capture tool and
// the benchmark: ?at=SECONDS&size=WxH draws that one frame into a canvas of
// that size and sets the page's title to "done" (or to the sentence that
// says why not); ?bench=1&size=WxH times frames (scripts/bench-web.sh).
namespace web {

// Runs what the address asks for, if it asks for either, and returns true
// with the program's exit code in exitCode; false for a visitor's address.
bool runAutomation(int& exitCode);

}  // namespace web
