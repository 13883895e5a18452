#pragma once

// The player's loading screen: a bar drawn with one program of its own, before
// and while the demo loads.
namespace render {

// Builds the loading bar's program, which the player keeps, from its one
// source string.
void compileLoadingBarProgram();

// One bar frame into the window (framebuffer 0) over the current viewport,
// then presented.
void drawLoadingBarFrame(float progress, float brightness, float width, float height);

}  // namespace render
