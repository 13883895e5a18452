#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content_tables.h"
#include "timeline_source.h"

// The studio's edits of the timeline: key values, times and tangents, keys
// added and deleted, with undo and redo. A curve that several channels share
// is copied for the one being edited on its first edit, so no other channel
// changes. After every change the model packs an immutable set of tables that
// a renderer may hold on to while the author edits on. The model belongs to
// the interface's thread; only its snapshots may be handed to another.
namespace studio {

// One curve of the timeline: a shot, the channel's place among the shot's
// channels and the component.
struct CurvePlace {
  int shot = 0;
  int channel = 0;  // 0 .. channelCount - 1 of the shot
  int component = 0;
};

struct EditedKey {
  float inTangent = 0.0f;
  float time = 0.0f;
  float value = 0.0f;
  float outTangent = 0.0f;
};

class TimelineEdit {
 public:
  // Starts from the timeline compiled into the program; base supplies every
  // table the timeline does not hold.
  explicit TimelineEdit(const content::ContentTables& base);
  TimelineEdit(const content::ContentTables& base, AuthoredTimeline start);

  // The channel of a shot with that uniform name ("uExposure"); false with a
  // reason when the shot, the name or the component is not there.
  bool find(int shot, const std::string& uniform, int component, CurvePlace& place,
            std::string& error) const;

  // The keys of a curve (none for an empty one).
  std::vector<EditedKey> keys(const CurvePlace& place) const;
  // Whether other channels read the same curve (an edit copies it first).
  bool shared(const CurvePlace& place) const;

  // Changes one key to `key`; its time must keep the keys in order and every
  // field must be finite. False with a reason, nothing changed.
  bool setKey(const CurvePlace& place, int index, const EditedKey& key, std::string& error);
  // A key with zero tangents at that time, after any key at the same time.
  bool addKey(const CurvePlace& place, float time, float value, std::string& error);
  // A key at that time that leaves the curve as it was: the curve's own value
  // and slope there, the neighbours' tangents rescaled to the shorter
  // segments. index: the new key's, or that of a key already at that time
  // (then nothing changes).
  bool insertKey(const CurvePlace& place, float time, int& index, std::string& error);
  // Replaces all keys of a curve at once (one step of undo); the same checks
  // as setKey.
  bool replaceKeys(const CurvePlace& place, const std::vector<EditedKey>& keys,
                   std::string& error);
  bool deleteKey(const CurvePlace& place, int index, std::string& error);

  // A gesture (a drag) is one step of undo however many changes it makes.
  void beginGesture();
  void endGesture();

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  bool undo();
  bool redo();

  // Tables to draw from: base's, with the edited pool and channel rows.
  std::shared_ptr<const content::ContentTables> snapshot() const { return snapshot_; }
  // Counts changes (edits, undo, redo) from 0.
  uint64_t revision() const { return revision_; }
  const AuthoredTimeline& timeline() const { return timeline_; }
  // Whether the timeline differs from the last one saved or compiled in.
  bool modified() const { return !(timeline_ == saved_); }
  void markSaved() { saved_ = timeline_; }

  // The generated source file save() writes: the source tree's by default.
  void setSourcePath(std::string path) { sourcePath_ = std::move(path); }
  const std::string& sourcePath() const { return sourcePath_; }
  // What the file held when the studio read it; a save refuses to overwrite
  // a file that changed since, unless forced.
  void setSourceSeen(SourceSeen seen) { seen_ = std::move(seen); }
  bool sourceAsSeen() const {
    std::string reason;
    return sourceStillAsSeen(sourcePath_, seen_, reason);
  }
  // Writes the timeline there, whole or not at all; false with a reason.
  bool save(std::string& error, bool force = false);

 private:
  // The curve number to change for place, copying a shared curve first.
  // kNoCurve for an empty curve, which an edit replaces by a new one.
  int32_t& reference(const CurvePlace& place);
  int32_t ownCurve(const CurvePlace& place);
  std::string freeName(const CurvePlace& place) const;
  void changed();
  void record();  // the state before a change, for undo
  bool checkOrder(const std::vector<float>& keys, std::string& error) const;

  content::ContentTables base_;
  AuthoredTimeline timeline_;
  AuthoredTimeline saved_;
  std::vector<AuthoredTimeline> undo_;
  std::vector<AuthoredTimeline> redo_;
  int gestureDepth_ = 0;
  bool gestureRecorded_ = false;
  std::shared_ptr<const content::ContentTables> snapshot_;
  uint64_t revision_ = 0;
  std::string sourcePath_;
  SourceSeen seen_;
};

// A beat grid: lines every 60 / bpm seconds from offset (timeline time).
struct BeatGrid {
  bool shown = false;
  bool snap = true;
  float bpm = 120.0f;
  float offset = 0.0f;
};

// The grid time nearest t (timeline time); t itself without a usable grid.
double snapToBeat(const BeatGrid& grid, double t);

// A move of the camera in its own frame (right, up, forward, in scene units)
// and a turn (radians; yaw turns about the vertical, pitch up and down).
struct CameraMove {
  float right = 0.0f, up = 0.0f, forward = 0.0f;
  float yaw = 0.0f, pitch = 0.0f;
};

// Moves the camera of a shot at a local time as the edited timeline places
// it there, and keys the new pose: uOrigin x, y, z and uAngles x, y get a key
// at that time (an existing key at exactly that time is changed). False with
// a reason; keys set before a refusal stay (a gesture undoes them as one).
bool flyCamera(TimelineEdit& edit, int shot, float localTime, const CameraMove& move,
               std::string& error);
// The move in the timeline's own units: the camera's displacement in the
// scene and the change of its x and y angles, for the pose at localTime.
bool cameraDelta(const TimelineEdit& edit, int shot, float localTime, const CameraMove& move,
                 float origin[3], float angles[2], std::string& error);
// Adds origin and angles to the pose the timeline gives at localTime and
// keys it there, keeping the curves elsewhere as they were.
bool keyCameraOffset(TimelineEdit& edit, int shot, float localTime, const float origin[3],
                     const float angles[2], std::string& error);

// Splits the segment around time so that the curve, as evaluateCurve reads
// it, stays the same (a cubic Hermite segment splits exactly; tangents are
// per segment, so both halves' tangents shrink with their spans). Returns the
// new key's index, or that of a key already at that time.
int splitCurve(std::vector<EditedKey>& keys, float time);
// Removes key index and lengthens its neighbours' tangents to the merged
// segment, keeping their slopes per second: the inverse of splitCurve.
void mergeCurve(std::vector<EditedKey>& keys, int index);
// The curve's value at local time t, as the frame renderer reads it.
float curveValue(const std::vector<EditedKey>& keys, float t);

// Records a flight while the time moves: the camera's moves are gathered and
// keyed on uOrigin x, y, z and uAngles x, y at most once per interval of
// local time (at its multiples), and when the recording stops, the keys it
// set that the motion does not need are taken out again. A whole recording
// is one step of undo.
class FlightRecorder {
 public:
  static constexpr float kInterval = 0.25f;  // seconds of local shot time per key

  bool recording() const { return shot_ >= 0; }
  int shot() const { return shot_; }
  void start(TimelineEdit& edit, int shot, float localTime);
  // One interface frame of flight ending at localTime: the move is gathered,
  // and keyed at every multiple of kInterval passed since the last frame.
  bool fly(TimelineEdit& edit, float localTime, const CameraMove& move, std::string& error);
  // Thins the keys set and ends the step of undo.
  void stop(TimelineEdit& edit);
  // Keys set per curve so far (before thinning).
  int keysSet() const { return keysSet_; }

 private:
  bool keyPending(TimelineEdit& edit, float at, std::string& error);

  int shot_ = -1;
  float last_ = 0.0f;  // local time of the last frame
  float origin_[3] = {}, angles_[2] = {};  // gathered since the last key
  std::vector<float> times_;  // of the keys set
  int keysSet_ = 0;
};

// base with the timeline's pool and channel rows (the pointers of timeline).
content::ContentTables withTimeline(const content::ContentTables& base,
                                    const content::ContentTables& timeline);

// "0: 1 (0, 0); 16: 0.5 (0, 0)": each key's time, value and tangents in
// their shortest exact form; "empty" for none.
std::string describeCurve(const TimelineEdit& edit, const CurvePlace& place);

// Splits "SHOT CHANNEL COMPONENT" and a number of further numbers from a
// script line's argument; false with a reason.
struct KeyCommand {
  int shot = 0;
  std::string uniform;
  int component = 0;
  std::vector<float> numbers;
};
bool parseKeyCommand(const std::string& text, size_t numberCount, const char* usage,
                     KeyCommand& command, std::string& error);

}  // namespace studio
