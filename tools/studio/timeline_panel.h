#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "curve_plot.h"
#include "content_tables.h"
#include "studio_music.h"
#include "timeline_edit.h"

// The curve editor: one curve of the current shot on a plot over the music's
// waveform and an optional beat grid; keys dragged in time and value (snapped
// to the grid), tangents dragged at their handles, exact values typed in;
// keys added and deleted; undo, redo and save; and the fly mode, which moves
// the camera with the mouse and keys and sets position and angle keys at the
// current time from it. Drawn with Dear ImGui between beginFrame and present.
namespace studio {

class TimelinePanel {
 public:
  // tables: what the demo is drawn from this frame (the edited timeline).
  void draw(CommandContext& commands, const Music& music, const content::ContentTables& tables);

 private:
  void curveChooser(const content::ContentTables& tables, int shot);
  void plot(CommandContext& commands, const content::ContentTables& tables, int shot);
  void keyFields(CommandContext& commands, int shot);
  void fly(CommandContext& commands, const content::ContentTables& tables, int shot);

  int channel_ = 6;  // uExposure in the shipped order
  int component_ = 0;
  int selectedKey_ = -1;
  std::unique_ptr<KeyDrag> drag_;  // while a key or handle is dragged
  // The studio's grid, which scripts set too; the panel's own without one.
  BeatGrid& grid(CommandContext& c) { return c.beatGrid ? *c.beatGrid : ownGrid_; }
  BeatGrid ownGrid_;
  std::vector<float> peaks_;
  double musicLength_ = 0.0;
  bool peaksRead_ = false;
  bool flying_ = false;
  FlightRecorder recorder_;
  bool overEditor_ = false;  // the mouse is over the editor's window
  std::string note_;  // the last edit's refusal or the save's outcome
};

}  // namespace studio
