#include "platform.h"
#include "platform_host.h"
#include "startup.h"

int main() {
  player::PlatformHost host;
  const int code = player::playerMain(host);
  // Every way out closes the music and the window and gives the display its
  // mode back.
  platform::shutdown();
  return code;
}
