#pragma once

namespace player {

// Builds the loading bar's program, which the player keeps, from its one
// source string.
void compileLoadingBarProgram();

// One bar frame into the window (framebuffer 0) over the current viewport,
// then presented.
void drawLoadingBarFrame(float progress, float brightness, float width, float height);

}  // namespace player
