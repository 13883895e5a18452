#pragma once

// Ctrl-C, SIGTERM and SIGHUP (a closed terminal or ssh connection) only set a
// flag: the capture tool stops at its next check and removes what it had not
// finished. Every wait of the tool looks at the flag at least every 100 ms.
namespace capture {

void installInterruptHandlers();

// The signal that asked us to stop, or 0.
int interruptSignal();

}  // namespace capture
