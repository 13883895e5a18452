#pragma once

#include <string>

#include "commands.h"
#include "content_tables.h"
#include "studio_state.h"
#include "view.h"

// The Dear ImGui panels around the demo's picture: channels on the left,
// passes and the view settings on the right, the transport below, the key
// help on top. Drawn between StudioWindow::beginFrame and present.
namespace studio {

class PassTimer;
class ShaderLibrary;

struct PanelInputs {
  const content::ContentTables& tables;
  const ShaderLibrary& library;
  PassTimer& timer;
  View& view;
  const ColourTarget& picture;
  const DrawnFrame& drawn;
  const MusicState& music;
  const std::string& reloadNote;
  int width, height;  // the demo's size
  CommandContext& commands;
};

void drawPanels(PanelInputs& in);

// Shows how far building the programs has come.
void drawLoadingPanel(int built, int total);

}  // namespace studio
