#include "platform.h"
#include "runtime.h"

// Apart from the rest of the runtime: only programs that link a platform
// backend need it (the host-side bench links the runtime without one).
namespace render {

bool startOffscreen(int width, int height, const char* label, std::string& error,
                    const LoadOptions& options) {
  return startOffscreen(content::shippedContent(), width, height, label, error, options);
}

bool startOffscreen(const content::ContentTables& tables, int width, int height, const char* label,
                    std::string& error, const LoadOptions& options) {
  const char* reason = nullptr;
  if (!platform::createWindow(label, width, height, false, &reason) ||
      !platform::createGlContext(&reason)) {
    error = std::string("cannot set up OpenGL: ") + (reason ? reason : "unknown reason");
    return false;
  }
  const platform::Size size = platform::clientSize();
  if (size.width != width || size.height != height) {
    error = "the offscreen framebuffer is " + std::to_string(size.width) + "x" +
            std::to_string(size.height) + ", not the size asked for";
    return false;
  }
  if (!loadDemo(tables, width, height, options)) {
    error = "loading was stopped";
    return false;
  }
  return true;
}

}  // namespace render
