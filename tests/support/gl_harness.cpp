#include "gl_harness.h"

// Interim stub; the real harness follows.
namespace gltest {
bool ensureContext(std::string* error) {
  if (error) *error = "harness not built yet";
  return false;
}
RunResult run(const RunSpec&) { return {}; }
std::string snippet(int) { return {}; }
std::string snippets(std::initializer_list<int>) { return {}; }
}  // namespace gltest
