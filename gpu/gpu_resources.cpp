#include "gpu_resources.h"

namespace gpu {

GpuResources& resources() {
  static GpuResources state{};
  return state;
}

void createPrograms(void (*)()) {}
void createRenderTargets(int, int) {}
void prepareStaticTargets(int, int) {}

}  // namespace gpu
