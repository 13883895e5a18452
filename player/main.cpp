#include "platform.h"
#include "startup.h"

int main() {
  const int code = player::playerMain();
  // Every way out closes the music and the window and gives the display its
  // mode back.
  platform::shutdown();
  return code;
}
