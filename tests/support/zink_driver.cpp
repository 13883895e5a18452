/*
 * Selects Mesa's zink driver through environment variables set by a static object before main, so
 * this process and every child it starts inherit the choice; DEMO_OWN_GL=1 skips it. The check
 * functions then judge a renderer string or a child's logged standard error, and each of them
 * passes when the own driver was kept.
 */
#include "zink_driver.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

namespace testsupport {

bool ownDriverKept() {
  const char* value = getenv("DEMO_OWN_GL");
  return value && std::strcmp(value, "1") == 0;
}

std::string wrongDriver(const char* renderer) {
  if (!renderer) return "no OpenGL renderer";
  if (ownDriverKept() || std::strstr(renderer, "zink")) return std::string();
  return std::string("running on \"") + renderer + "\", not zink (is mesa-vulkan-drivers installed?)";
}

std::map<std::string, std::string> driverLoadLogging() {
  return {{"EGL_LOG_LEVEL", "debug"}, {"LIBGL_DEBUG", "verbose"}};
}

std::string wrongDriverInLog(const std::string& standardError) {
  if (ownDriverKept() || standardError.find("zink_dri.so") != std::string::npos)
    return std::string();
  return "the program did not load zink (is mesa-vulkan-drivers installed?)";
}

namespace {

// Set up before main, so that neither this process's OpenGL nor a child's
// sees another driver. zink wants a runtime folder of its own.
class ZinkEnvironment {
 public:
  ZinkEnvironment() {
    if (ownDriverKept()) return;
    setenv("MESA_LOADER_DRIVER_OVERRIDE", "zink", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // mkdtemp fills in the X's in place; when it fails, XDG_RUNTIME_DIR is left as it was and the
    // destructor removes nothing.
    char folder[] = "/tmp/demo-zink-runtime.XXXXXX";
    if (mkdtemp(folder)) {
      runtimeFolder_ = folder;
      setenv("XDG_RUNTIME_DIR", folder, 1);
    }
  }
  ~ZinkEnvironment() {
    std::error_code ignored;
    if (!runtimeFolder_.empty()) std::filesystem::remove_all(runtimeFolder_, ignored);
  }

 private:
  std::string runtimeFolder_;
};

const ZinkEnvironment kEnvironment;

}  // namespace
}  // namespace testsupport
