#pragma once

#include <string>
#include <vector>

#include "studio_state.h"
#include "timeline_edit.h"
#include "transport.h"

// Everything an author can ask of the studio, in one table: each command's
// key, button, help line and script verb come from the same entry.
namespace studio {

// What a command needs beyond the studio's state: drawing, files and output.
// The studio implements it with OpenGL; the tests with a recorder.
class Effects {
 public:
  virtual ~Effects() = default;
  // One line on standard output.
  virtual void print(const std::string& line) = 0;
  // One line on standard error: a command that could not do what it was
  // asked (the run then ends with a failure status).
  virtual void complain(const std::string& line) { print(line); }
  // The demo's picture, or the selected attachment as shown, into a PNG file;
  // false when nothing was written.
  virtual bool dumpPicture(const std::string& path) = 0;
  virtual bool dumpView(const std::string& path) = 0;
  virtual void printTimings() = 0;
  // Draws the frame at the current time and counts non-finite pixels per pass
  // into the counts, or starts such a count (the counts then say counting).
  virtual void countNonFinite() = 0;
  // Where the picture and the panels stand in the window, one line.
  virtual void printLayout() {}
  // Looks at the shader files now and rebuilds what changed.
  virtual void reloadShaders() {}
  // The difference the view shows: largest and PSNR, one line.
  virtual void printDifference() {}
};

struct CommandContext {
  Transport& transport;
  InterfaceState& view;
  RunState& run;
  NonFiniteCounts& counts;
  ScriptCursor& script;
  Effects& effects;
  TimelineEdit* timeline = nullptr;  // the timeline's edits and saving
  BeatGrid* beatGrid = nullptr;      // the editor's beat grid, which key times snap to
};

enum class ArgumentKind {
  None,
  Seconds,       // a finite number
  Pass,          // a pass number or "final"
  Attachment,    // 0 to 3
  Frames,        // a count >= 0
  Path,          // a file name
  OptionalPath,  // a file name or nothing (a default)
  Key,           // a key name, as on the keyboard
  CurveNumbers,  // SHOT CHANNEL COMPONENT, then Command::numbers numbers
  Numbers,       // Command::numbers finite numbers
  Mode,          // how an attachment is shown: colour, alpha, normal or distance
  Compare,       // off, builtin, or a time in seconds
  Grid,          // off, or BPM OFFSET (BPM above 0, offset in seconds)
  Force,         // nothing, or --force (integer 1)
};

// How a command appears as a control, and where.
enum class Widget { None, Button, Radio, Checkbox };
enum class Panel { None, Transport, Passes };

// A parsed argument.
struct Argument {
  double number = 0.0;
  int integer = 0;
  std::string text;
  const struct Command* command = nullptr;  // for Key
  KeyCommand curve;                         // for CurveNumbers; numbers for Numbers
};

struct Command {
  const char* verb;  // in scripts
  ArgumentKind argument;
  const char* argumentName;  // in the help ("SECONDS"), nullptr without argument
  int key;                   // SDL key code, 0 for none
  const char* keyName;       // as SDL names the key, nullptr for none
  Panel panel;
  Widget widget;
  const char* label;        // on the button
  const char* activeLabel;  // on the button while on() holds, or nullptr
  const char* help;
  bool (*on)(const CommandContext&);  // radio and check boxes, alternative labels
  void (*action)(CommandContext&, const Argument&);
  bool reportsTime;  // prints where the transport stands afterwards
  int numbers = 0;   // for CurveNumbers and Numbers
};

const std::vector<Command>& commands();

// nullptr when none matches. Key names match without regard to case, and
// "comma" and "period" name "," and ".".
const Command* commandForVerb(const std::string& verb);
const Command* commandForKey(int key);
// The command of a key pressed with Ctrl (Ctrl+Z undo, Ctrl+Shift+Z and
// Ctrl+Y redo, Ctrl+S save), or nullptr.
const Command* commandForControlKey(int key, bool shift);
const Command* commandForKeyName(const std::string& name);

// Checks and converts text for the command's argument; false with a reason.
bool parseArgument(const Command& command, const std::string& text, Argument& argument,
                   std::string& error);

// Runs a command as a key press, a button or a script line does.
void runCommand(const Command& command, const Argument& argument, CommandContext& context);

// Attachments of the target pass draws into; 0 for the picture (the window)
// and for -1, the final picture.
int attachmentsOf(int pass);
// Whether attachment of pass holds the G-buffer's packed normal word.
bool holdsPackedNormal(int pass, int attachment);

// The file F12 writes: studio-screenshot.png, or the first of
// studio-screenshot-2.png, -3 ... that does not exist yet.
std::string freeScreenshotName();

// One line per pass with non-finite pixels in counts.
void printNonFinite(Effects& effects, const NonFiniteCounts& counts);

// "studio: t=... paused speed=1 shot=0": where the transport stands.
std::string describeTransport(const Transport& transport);

}  // namespace studio
