#pragma once

// Test programs linked with zink_driver.cpp run on Mesa's zink (OpenGL on
// Vulkan; on a machine without a GPU, Vulkan on the CPU through lavapipe), a
// second OpenGL beside llvmpipe, and so does every program they start: the
// driver is chosen through the environment before any OpenGL library loads.
//
// DEMO_OWN_GL=1 keeps the machine's own driver instead, to run the same
// checks on a real GPU.
#include <map>
#include <string>

namespace testsupport {

// True when DEMO_OWN_GL=1 left the driver alone.
bool ownDriverKept();

// Empty when renderer (GL_RENDERER) is the driver these tests meant to run
// on; else why not. A test that ran on another driver would prove nothing.
std::string wrongDriver(const char* renderer);

// For a program this test starts: variables that make Mesa's loader name
// the driver it loads on standard error (through EGL or GLX).
std::map<std::string, std::string> driverLoadLogging();

// Empty when a program's standard error, logged as above, shows that it
// loaded zink (or the machine's own driver was kept); else why not.
std::string wrongDriverInLog(const std::string& standardError);

}  // namespace testsupport
