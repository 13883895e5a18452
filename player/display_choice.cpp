/*
 * Turns the setup dialog's answer into a window size and mode; the combo-box index picks a fixed
 * size or the screen's own, and the check box matters only for fixed sizes.
 */
#include "display_choice.h"

namespace player {

const char* const kResolutionNames[kResolutionCount] = {"native", "1280 x 720", "1920 x 1080"};

DisplayChoice choiceFromAnswer(const platform::DialogAnswer& answer) {
  DisplayChoice choice;
  choice.resolutionIndex = answer.selectedIndex;
  choice.windowed = answer.windowedChecked ? 1 : 0;
  return choice;
}

DisplaySetup resolveDisplay(const DisplayChoice& choice, platform::Size screen) {
  switch (choice.resolutionIndex) {
    case 1:
      return DisplaySetup{1280, 720, choice.windowed != 0};
    case 2:
      return DisplaySetup{1920, 1080, choice.windowed != 0};
    default:
      // Covers 0 and any other index, such as -1 from an empty selection.
      return DisplaySetup{screen.width, screen.height, true};
  }
}

}  // namespace player
