#include "interrupt.h"

#include <signal.h>

namespace capture {
namespace {

volatile sig_atomic_t gSignal = 0;

void onSignal(int number) { gSignal = number; }

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A dead child shows up as EPIPE on write, reported with its log.
  signal(SIGPIPE, SIG_IGN);
}

int interruptSignal() { return gSignal; }

}  // namespace capture
