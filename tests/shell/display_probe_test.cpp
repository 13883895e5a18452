#include <gtest/gtest.h>

#include "display_probe.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <X11/Xlib.h>

namespace {

// An X server whose last client leaves resets itself, and drops a connection
// that arrives meanwhile. The probe's connection is what the toolkit's comes
// right after, so the probe must hold it until then: with it closed early,
// about one connection in eight failed here.
TEST(DisplayProbe, AToolkitConnectingRightAfterTheProbeIsServed) {
  testsupport::Xvfb x("640x480x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    platform::desktop::ProbeConnection probe;
    ASSERT_TRUE(platform::desktop::displayAnswers(x.display(), 10.0, nullptr, probe));
    Display* display = XOpenDisplay(x.display().c_str());
    probe.reset(-1);
    if (!display) {
      ++refused;
      continue;
    }
    XSync(display, False);
    XCloseDisplay(display);
  }
  EXPECT_EQ(refused, 0);
}

TEST(DisplayProbe, ANameItCannotProbeCountsAsAnswering) {
  platform::desktop::ProbeConnection probe;
  // Not an X display name: left to the toolkit.
  EXPECT_TRUE(platform::desktop::displayAnswers("not-a-display", 1.0, nullptr, probe));
}

}  // namespace
