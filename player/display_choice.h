#pragma once

#include <cstdint>

#include "platform.h"

namespace player {

// The setup dialog's result; written only when the user confirms.
struct DisplayChoice {
  int32_t resolutionIndex = 0;
  uint8_t windowed = 0;
};

// The combo-box items, in the order whose index is the resolution.
inline constexpr int kResolutionCount = 3;
extern const char* const kResolutionNames[kResolutionCount];

// What the window is made with.
struct DisplaySetup {
  int width;
  int height;
  bool windowed;
};

DisplayChoice choiceFromAnswer(const platform::DialogAnswer& answer);

// The resolution rule: 1 and 2 are fixed sizes as chosen; 0 and anything
// else is the screen in its current mode, always windowed.
DisplaySetup resolveDisplay(const DisplayChoice& choice, platform::Size screen);

}  // namespace player
