#include "platform.h"

// A Windows program is asked to quit through its window; there are no
// interrupt signals to take over and one video driver.
namespace platform {

void init(const InitConfig&) {}

int quitSignal() { return 0; }

}  // namespace platform
