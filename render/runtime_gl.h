#pragma once

#include <cstdint>
#include <vector>

#include "runtime.h"

// The runtime's calls that hand out or take OpenGL object names, for the two
// programs that work beside the runtime's own objects: the studio (live
// shader reload, its picture in a framebuffer of its own, copies of targets)
// and the non-finite check (which reads what each program writes). Every
// other program goes through runtime.h alone. Same thread rule as there.
namespace render {

// The OpenGL program in use for a program index.
unsigned programObject(int program);

// Puts object in place of program index program for every later frame and
// returns the one it replaces, which is the caller's from then on (to delete
// or to put back).
unsigned replaceProgram(int program, unsigned object);

// The framebuffer that receives the demo's picture (the passes into target
// 0); 0, the default, is the window.
void setOutputFramebuffer(unsigned framebuffer);

// Reads a framebuffer of the caller's (0: the window) at width x height into
// rgba: 4 bytes a pixel, bottom row first. Waits for the drawing.
void readFramebuffer(unsigned framebuffer, int width, int height, std::vector<uint8_t>& rgba);

// Copies attachment `attachment` of target number `target` (1 and up) into
// level 0 of the caller's texture object destination, of the same size and an
// RGBA32F format, on the GPU and bit for bit; no binding changes.
void copyAttachment(const content::ContentTables& tables, int target, int attachment,
                    unsigned destination, int clientWidth, int clientHeight);

// Reads the link status of program once; when it failed, logs label, number
// and the driver's info log as an error. Returns whether it linked.
bool reportLinkFailure(unsigned program, const char* label, int number);

}  // namespace render
