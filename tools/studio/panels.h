#pragma once

#include <string>

#include "commands.h"
#include "content_tables.h"
#include "studio_state.h"
#include "render_thread.h"
#include "view.h"

// The Dear ImGui panels around the demo's picture: channels on the left,
// passes and the view settings on the right, the transport below, the key
// help on top. Drawn between StudioWindow::beginFrame and present.
namespace studio {

// Where the panels stand: the sizes the author dragged them to and which of
// them are folded to their title bar. Whatever they ask, the picture keeps at
// least half the window's width and height.
struct PanelLayout {
  float channelsWidth = 330.0f;
  float passesWidth = 500.0f;
  float transportHeight = 120.0f;
  bool channelsCollapsed = false;
  bool passesCollapsed = false;
  bool inspectCollapsed = false;
  bool transportCollapsed = false;
  // The picture as last drawn, in window pixels.
  float pictureX = 0, pictureY = 0, pictureW = 0, pictureH = 0;
  // Whether the last interface frame marked the picture, and the channels
  // panel, as not of the current time (or of an older timeline).
  bool pictureMarked = false;
  bool channelsMarked = false;
};

// The panels' extents in a window of w x h for this layout and these choices.
struct Arrangement {
  float left = 0;    // the channels column's width (0: not shown)
  float right = 0;   // the passes column's width
  float bottom = 0;  // the transport's height
  float areaX0 = 0, areaY0 = 0, areaX1 = 0, areaY1 = 0;  // what is left for the picture
};
Arrangement arrange(const PanelLayout& layout, const InterfaceState& ui, float w, float h,
                    float titleBarHeight);

struct PanelInputs {
  const content::ContentTables& tables;
  const LibraryStatus& library;
  const TimingReport& timing;
  const FrameResult& shown;  // the last finished frame
  const DrawnFrame& drawn;
  const MusicState& music;
  int width, height;  // the demo's size
  CommandContext& commands;
  PanelLayout& layout;
};

// Whether a frame drawn for request is not the picture of time now with the
// current tables: until its successor arrives it is shown marked.
bool outOfDate(const RenderRequest& request, double now, const content::ContentTables& current);

void drawPanels(PanelInputs& in);

// Shows how far loading has come and what it does now.
void drawLoadingPanel(int done, int total, const char* stage);

}  // namespace studio
