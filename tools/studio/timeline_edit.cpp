/*
 * Edits the authored timeline curve by curve and keeps a packed snapshot of it for drawing. find()
 * turns a shot, a uniform name and a component into a CurvePlace. keys() reads that curve's flat
 * float list four floats at a time: in-tangent, time, value, out-tangent. Each editing method
 * validates its input before touching anything, then calls record() for undo and ownCurve() to
 * copy a shared curve, and ends with changed(), which drops unread curves and repacks the
 * snapshot. The free functions split and merge Hermite segments so that the curve keeps its shape;
 * the camera helpers and FlightRecorder key poses with them inside a gesture.
 */
#include "timeline_edit.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "camera.h"
#include "curve.h"

namespace studio {

namespace {

// Suffix of freeName for components 0 to 3.
constexpr const char* kComponentNames[4] = {"X", "Y", "Z", "W"};

// A NaN or infinity in any of the four fields refuses the edit before anything is recorded.
bool finite(const EditedKey& key) {
  return std::isfinite(key.inTangent) && std::isfinite(key.time) && std::isfinite(key.value) &&
         std::isfinite(key.outTangent);
}

}  // namespace

TimelineEdit::TimelineEdit(const content::ContentTables& base)
    : TimelineEdit(base, compiledTimeline()) {}

// saved_ starts equal to timeline_, so modified() is false until the first edit, and the snapshot
// exists from construction on.
TimelineEdit::TimelineEdit(const content::ContentTables& base, AuthoredTimeline start)
    : base_(base), timeline_(std::move(start)), saved_(timeline_) {
  snapshot_ = packTimeline(timeline_, base_);
}

bool TimelineEdit::find(int shot, const std::string& uniform, int component, CurvePlace& place,
                        std::string& error) const {
  if (shot < 0 || shot >= base_.shotCount) {
    error = "no shot " + std::to_string(shot) + " (0 to " + std::to_string(base_.shotCount - 1) +
            ")";
    return false;
  }
  const content::ShotDesc& s = base_.shots[shot];
  // channelOffset counts words of the packed channel table: dividing by the record size gives the
  // row of the shot's first channel, e.g. an offset of three records is row 3.
  const int first = s.channelOffset / content::kChannelRecordWords;
  for (int c = 0; c < s.channelCount; ++c) {
    const content::ChannelSource& channel = timeline_.channels[static_cast<size_t>(first + c)];
    // The first of the shot's channels with that name wins.
    if (uniform != base_.sourceTable[channel.nameIndex]) continue;
    if (component < 0 || component >= channel.componentCount) {
      error = uniform + " has components 0 to " + std::to_string(channel.componentCount - 1);
      return false;
    }
    place = {shot, c, component};
    return true;
  }
  error = "shot " + std::to_string(shot) + " has no channel " + uniform;
  return false;
}

// A reference into the channel row, so callers can repoint the component (to kNoCurve or a new
// curve); place must be valid, nothing is checked here.
int32_t& TimelineEdit::reference(const CurvePlace& place) {
  const int first = base_.shots[place.shot].channelOffset / content::kChannelRecordWords;
  return timeline_.channels[static_cast<size_t>(first + place.channel)].curves[place.component];
}

std::vector<EditedKey> TimelineEdit::keys(const CurvePlace& place) const {
  const int first = base_.shots[place.shot].channelOffset / content::kChannelRecordWords;
  const int32_t curve =
      timeline_.channels[static_cast<size_t>(first + place.channel)].curves[place.component];
  std::vector<EditedKey> result;
  if (curve == content::kNoCurve) return result;
  const std::vector<float>& k = timeline_.curves[static_cast<size_t>(curve)].keys;
  // A trailing group of fewer than four floats is not read.
  for (size_t i = 0; i + 3 < k.size(); i += 4) result.push_back({k[i], k[i + 1], k[i + 2], k[i + 3]});
  return result;
}

bool TimelineEdit::shared(const CurvePlace& place) const {
  const int first = base_.shots[place.shot].channelOffset / content::kChannelRecordWords;
  const int32_t curve =
      timeline_.channels[static_cast<size_t>(first + place.channel)].curves[place.component];
  if (curve == content::kNoCurve) return false;
  int users = 0;
  for (const content::ChannelSource& channel : timeline_.channels)
    for (int k = 0; k < channel.componentCount; ++k) users += channel.curves[k] == curve;
  return users > 1;
}

// "ExposureShot1", "OriginShot2X", with a number appended while taken.
std::string TimelineEdit::freeName(const CurvePlace& place) const {
  const int first = base_.shots[place.shot].channelOffset / content::kChannelRecordWords;
  const content::ChannelSource& channel = timeline_.channels[static_cast<size_t>(first + place.channel)];
  std::string uniform = base_.sourceTable[channel.nameIndex];
  // A leading 'u' goes: "uExposure" at shot 1 gives "ExposureShot1".
  if (!uniform.empty() && uniform[0] == 'u') uniform.erase(0, 1);
  std::string stem = uniform + "Shot" + std::to_string(place.shot);
  if (channel.componentCount > 1) stem += kComponentNames[place.component];
  const auto taken = [&](const std::string& name) {
    for (const AuthoredCurve& c : timeline_.curves)
      if (c.name == name) return true;
    return false;
  };
  std::string name = stem;
  // While taken, tries stem + "Copy2", then "Copy3" and so on.
  for (int n = 2; taken(name); ++n) name = stem + "Copy" + std::to_string(n);
  return name;
}

int32_t TimelineEdit::ownCurve(const CurvePlace& place) {
  int32_t& curve = reference(place);
  // An unshared existing curve is edited in place; otherwise a new curve is appended (with the old
  // keys, or none for an empty slot) and the slot repointed to it.
  if (curve != content::kNoCurve && !shared(place)) return curve;
  AuthoredCurve copy;
  copy.name = freeName(place);
  if (curve != content::kNoCurve) copy.keys = timeline_.curves[static_cast<size_t>(curve)].keys;
  timeline_.curves.push_back(std::move(copy));
  curve = static_cast<int32_t>(timeline_.curves.size() - 1);
  return curve;
}

bool TimelineEdit::checkOrder(const std::vector<float>& keys, std::string& error) const {
  // Index 5 is key 1's time, compared with key 0's four floats back; equal times pass. Times 0, 2,
  // 1 fail at key 2.
  for (size_t i = 5; i < keys.size(); i += 4)
    if (keys[i] < keys[i - 4]) {
      error = "key times must not decrease (key " + std::to_string(i / 4) + " at " +
              std::to_string(keys[i]) + " after " + std::to_string(keys[i - 4]) + ")";
      return false;
    }
  return true;
}

void TimelineEdit::record() {
  // Within a gesture only the first change saves the state, so one undo returns to the state
  // before the gesture.
  if (gestureDepth_ > 0) {
    if (gestureRecorded_) return;
    gestureRecorded_ = true;
  }
  undo_.push_back(timeline_);
  // Any new change makes the undone states unreachable.
  redo_.clear();
}

void TimelineEdit::changed() {
  // A curve no channel reads any more (its last key deleted) leaves the list.
  std::vector<int> users(timeline_.curves.size(), 0);
  for (const content::ChannelSource& channel : timeline_.channels)
    for (int k = 0; k < 4; ++k)
      if (channel.curves[k] != content::kNoCurve) ++users[static_cast<size_t>(channel.curves[k])];
  // Walks backwards so an erase does not shift curves still to be checked. With curves 0, 1, 2 and
  // curve 1 unread, it goes and references to 2 become 1.
  for (size_t c = timeline_.curves.size(); c-- > 0;) {
    if (users[c] > 0) continue;
    timeline_.curves.erase(timeline_.curves.begin() + static_cast<long>(c));
    for (content::ChannelSource& channel : timeline_.channels)
      for (int k = 0; k < 4; ++k)
        if (channel.curves[k] != content::kNoCurve && channel.curves[k] > static_cast<int32_t>(c))
          --channel.curves[k];
  }
  // A fresh table set each time: a renderer holding the previous snapshot keeps it unchanged.
  snapshot_ = packTimeline(timeline_, base_);
  ++revision_;
}

bool TimelineEdit::setKey(const CurvePlace& place, int index, const EditedKey& key,
                          std::string& error) {
  // An empty curve has no keys, so setKey cannot create one; addKey or insertKey does.
  const std::vector<EditedKey> current = keys(place);
  if (index < 0 || index >= static_cast<int>(current.size())) {
    error = "no key " + std::to_string(index) + " (the curve has " +
            std::to_string(current.size()) + ")";
    return false;
  }
  if (!finite(key)) {
    error = "key values must be finite numbers";
    return false;
  }
  // Not kNoCurve here: a valid index means the curve has keys.
  const std::vector<float>& old =
      timeline_.curves[static_cast<size_t>(reference(place))].keys;
  std::vector<float> edited = old;
  const size_t at = static_cast<size_t>(index) * 4;
  edited[at] = key.inTangent;
  edited[at + 1] = key.time;
  edited[at + 2] = key.value;
  edited[at + 3] = key.outTangent;
  // Checked before record(), so a refused edit leaves no undo step.
  if (!checkOrder(edited, error)) return false;
  record();
  // ownCurve may append a curve and repoint the slot, so the edited copy goes wherever it now
  // points.
  timeline_.curves[static_cast<size_t>(ownCurve(place))].keys = std::move(edited);
  changed();
  return true;
}

bool TimelineEdit::addKey(const CurvePlace& place, float time, float value, std::string& error) {
  if (!std::isfinite(time) || !std::isfinite(value)) {
    error = "key time and value must be finite numbers";
    return false;
  }
  record();
  std::vector<float>& k = timeline_.curves[static_cast<size_t>(ownCurve(place))].keys;
  size_t at = 0;
  while (at < k.size() && k[at + 1] <= time) at += 4;
  k.insert(k.begin() + static_cast<long>(at), {0.0f, time, value, 0.0f});
  changed();
  return true;
}

bool TimelineEdit::insertKey(const CurvePlace& place, float time, int& index,
                             std::string& error) {
  if (!std::isfinite(time)) {
    error = "key time must be a finite number";
    return false;
  }
  std::vector<EditedKey> k = keys(place);
  const size_t before = k.size();
  index = splitCurve(k, time);
  // splitCurve found a key at that time and changed nothing; no undo step is recorded.
  if (k.size() == before) return true;  // a key is there already
  return replaceKeys(place, k, error);
}

bool TimelineEdit::replaceKeys(const CurvePlace& place, const std::vector<EditedKey>& keys,
                               std::string& error) {
  std::vector<float> flat;
  for (const EditedKey& key : keys) {
    if (!finite(key)) {
      error = "key values must be finite numbers";
      return false;
    }
    flat.insert(flat.end(), {key.inTangent, key.time, key.value, key.outTangent});
  }
  if (!checkOrder(flat, error)) return false;
  record();
  // No keys empties the slot; changed() removes the old curve unless another slot still reads it.
  if (flat.empty())
    reference(place) = content::kNoCurve;
  else
    timeline_.curves[static_cast<size_t>(ownCurve(place))].keys = std::move(flat);
  changed();
  return true;
}

bool TimelineEdit::deleteKey(const CurvePlace& place, int index, std::string& error) {
  const size_t count = keys(place).size();
  if (index < 0 || static_cast<size_t>(index) >= count) {
    error = "no key " + std::to_string(index) + " (the curve has " + std::to_string(count) + ")";
    return false;
  }
  record();
  // Removing the only key empties the slot instead of leaving a curve without keys.
  if (count == 1) {
    reference(place) = content::kNoCurve;  // an empty curve
  } else {
    std::vector<float>& k = timeline_.curves[static_cast<size_t>(ownCurve(place))].keys;
    k.erase(k.begin() + index * 4, k.begin() + index * 4 + 4);
  }
  changed();
  return true;
}

void TimelineEdit::beginGesture() {
  // Only the outermost begin resets the flag; nested gestures join the outer one.
  if (gestureDepth_++ == 0) gestureRecorded_ = false;
}

void TimelineEdit::endGesture() {
  // An end without a begin is ignored.
  if (gestureDepth_ > 0) --gestureDepth_;
}

bool TimelineEdit::undo() {
  if (undo_.empty()) return false;
  // The present state goes onto redo; changed() repacks it and counts the change.
  redo_.push_back(std::move(timeline_));
  timeline_ = std::move(undo_.back());
  undo_.pop_back();
  changed();
  return true;
}

bool TimelineEdit::redo() {
  if (redo_.empty()) return false;
  undo_.push_back(std::move(timeline_));
  timeline_ = std::move(redo_.back());
  redo_.pop_back();
  changed();
  return true;
}

bool TimelineEdit::save(std::string& error, bool force) {
  if (sourcePath_.empty()) {
    error = "no file to save the timeline in";
    return false;
  }
  // Unless forced, refuses when the file no longer matches what was last seen.
  if (!force && !sourceStillAsSeen(sourcePath_, seen_, error)) return false;
  const std::string text = timelineSourceText(timeline_);
  if (!writeFileAtomically(sourcePath_, text, error)) return false;
  // The written text becomes what was seen, so the next save checks against it.
  seen_ = {SourceSeen::Readable, text};
  markSaved();
  return true;
}

float curveValue(const std::vector<EditedKey>& keys, float t) {
  std::vector<float> pool;
  for (const EditedKey& k : keys) pool.insert(pool.end(), {k.inTangent, k.time, k.value, k.outTangent});
  // Packs the keys into a pool of their own in the four-float layout and evaluates it as the
  // renderer does.
  return timeline::evaluateCurve({0, static_cast<int32_t>(pool.size())}, t, pool.data());
}

int splitCurve(std::vector<EditedKey>& k, float t) {
  const int n = static_cast<int>(k.size());
  // A key already at exactly t is returned untouched.
  for (int i = 0; i < n; ++i)
    if (k[static_cast<size_t>(i)].time == t) return i;
  // The new key takes the curve's present value at t, so the curve does not move there.
  EditedKey key{0.0f, t, curveValue(k, t), 0.0f};
  int at = 0;
  while (at < n && k[static_cast<size_t>(at)].time < t) ++at;
  if (n == 0) {
    k.push_back(key);
    return 0;
  }
  if (at == 0) {
    // Before the first key the curve holds its value: a flat segment into
    // it. Its in-tangent was never read before.
    k.front().inTangent = 0.0f;
    k.insert(k.begin(), key);
    return 0;
  }
  if (at == n) {
    // Past the last key the curve holds what it reached there.
    EditedKey& last = k.back();
    // A step into the last key holds the key before it even there: the last
    // key's own value was never shown, and now the new segment starts from it.
    if (n >= 2 && k[static_cast<size_t>(n - 2)].outTangent == FLT_MAX) last.value = key.value;
    // Past the end the out-tangent was never read; zero makes the new segment start flat.
    last.outTangent = 0.0f;
    k.push_back(key);
    return n;
  }
  EditedKey& p = k[static_cast<size_t>(at - 1)];
  EditedKey& next = k[static_cast<size_t>(at)];
  // The code treats an out-tangent of FLT_MAX as a step: the new key takes the held value and
  // continues the step.
  if (p.outTangent == FLT_MAX) {
    key.outTangent = FLT_MAX;  // the step holds on to the next key
  } else {
    // Tangents are slopes per segment parameter: on the halves [0, s] and
    // [s, 1] they scale by s and 1 - s. The slope at s is the cubic's own.
    const double s = (static_cast<double>(t) - p.time) / (static_cast<double>(next.time) - p.time);
    const double m0 = p.outTangent, m1 = next.inTangent;
    const double dv = static_cast<double>(next.value) - p.value;
    // The segment is v0 + m0 s + a s² + b s³, so its slope is m0 + 2as + 3bs². With dv = 1 and
    // zero tangents at s = 0.5: a = 3, b = -2, slope 1.5, new tangents 0.75 each.
    const double a = 3.0 * dv - 2.0 * m0 - m1;
    const double b = m0 + m1 - 2.0 * dv;
    const double slope = m0 + (2.0 * a + 3.0 * b * s) * s;
    key.inTangent = static_cast<float>(slope * s);
    key.outTangent = static_cast<float>(slope * (1.0 - s));
    // The neighbours keep their slope per second; only the span their tangents are measured in
    // shrinks.
    p.outTangent = static_cast<float>(m0 * s);
    next.inTangent = static_cast<float>(m1 * (1.0 - s));
  }
  k.insert(k.begin() + at, key);
  return at;
}

void mergeCurve(std::vector<EditedKey>& k, int index) {
  const int n = static_cast<int>(k.size());
  if (index < 0 || index >= n) return;
  // Only an inner key has neighbours to adjust; the first or last key is simply erased.
  if (index > 0 && index + 1 < n) {
    EditedKey& p = k[static_cast<size_t>(index - 1)];
    EditedKey& next = k[static_cast<size_t>(index + 1)];
    const double t = k[static_cast<size_t>(index)].time;
    // Undoes splitCurve's scaling: keys at 0, 1, 4 give p.outTangent × 4 and next.inTangent × 4/3.
    const double whole = static_cast<double>(next.time) - p.time;
    // Skips a step's FLT_MAX and zero-length spans, which would divide by zero.
    if (t > p.time && p.outTangent != FLT_MAX)
      p.outTangent = static_cast<float>(p.outTangent * whole / (t - p.time));
    if (next.time > t) next.inTangent = static_cast<float>(next.inTangent * whole / (next.time - t));
  }
  k.erase(k.begin() + index);
}

double snapToBeat(const BeatGrid& grid, double t) {
  // !(bpm > 0) also catches NaN.
  if (!(grid.bpm > 0.0f) || !std::isfinite(grid.bpm) || !std::isfinite(grid.offset)) return t;
  const double period = 60.0 / grid.bpm;
  // bpm 120 gives period 0.5; with offset 0.1, t = 1.32 rounds (1.22 / 0.5 = 2.44) to 2 and snaps
  // to 1.1.
  return grid.offset + std::round((t - grid.offset) / period) * period;
}

namespace {

// The camera's rotation rows for angles (x, y, z), built as the camera rig
// builds them: (Ry x Rx) x Rz with the sign of y flipped. Row 0 points right,
// row 1 up, row 2 along the view.
timeline::Mat4 rotationOf(const float angles[3]) {
  using timeline::cosine;
  using timeline::sine;
  const float a = -angles[1];
  const float sa = sine(a), ca = cosine(a), sx = sine(angles[0]), cx = cosine(angles[0]),
              sz = sine(angles[2]), cz = cosine(angles[2]);
  timeline::Mat4 m{{ca, 0, -sa, 0, 0, 1, 0, 0, sa, 0, ca, 0, 0, 0, 0, 1}};
  const timeline::Mat4 rx{{1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1}};
  const timeline::Mat4 rz{{cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  timeline::multiplyMatrix(m, rx);
  timeline::multiplyMatrix(m, rz);
  return m;
}

}  // namespace

namespace {

bool cameraPlaces(const TimelineEdit& edit, int shot, CurvePlace origin[3], CurvePlace angles[3],
                  std::string& error) {
  // All six channels must exist, so a missing one fails before anything is keyed.
  for (int k = 0; k < 3; ++k)
    if (!edit.find(shot, "uOrigin", k, origin[k], error) ||
        !edit.find(shot, "uAngles", k, angles[k], error))
      return false;
  return true;
}

bool finiteMove(const CameraMove& m) {
  return std::isfinite(m.right) && std::isfinite(m.up) && std::isfinite(m.forward) &&
         std::isfinite(m.yaw) && std::isfinite(m.pitch);
}

}  // namespace

bool cameraDelta(const TimelineEdit& edit, int shot, float localTime, const CameraMove& move,
                 float origin[3], float angles[2], std::string& error) {
  if (!std::isfinite(localTime) || !finiteMove(move)) {
    error = "a camera move needs finite numbers";
    return false;
  }
  CurvePlace originPlace[3], anglePlace[3];
  if (!cameraPlaces(edit, shot, originPlace, anglePlace, error)) return false;
  float pose[3];
  // Only the angles are needed: the move turns with the camera but does not depend on its
  // position.
  for (int k = 0; k < 3; ++k) pose[k] = curveValue(edit.keys(anglePlace[k]), localTime);
  const timeline::Mat4 r = rotationOf(pose);
  // Component k of right × row 0 + up × row 1 + forward × row 2: the move carried into scene axes.
  for (int k = 0; k < 3; ++k)
    origin[k] = move.right * r.m[k] + move.up * r.m[4 + k] + move.forward * r.m[8 + k];
  // Pitch changes angle x and yaw angle y; angle z is never changed.
  angles[0] = move.pitch;
  angles[1] = move.yaw;
  return true;
}

bool keyCameraOffset(TimelineEdit& edit, int shot, float localTime, const float origin[3],
                     const float angles[2], std::string& error) {
  CurvePlace originPlace[3], anglePlace[3];
  if (!cameraPlaces(edit, shot, originPlace, anglePlace, error)) return false;
  const auto keyAt = [&](const CurvePlace& place, float offset) {
    std::vector<EditedKey> keys = edit.keys(place);
    const size_t before = keys.size();
    const float value = curveValue(keys, localTime);
    const int index = splitCurve(keys, localTime);
    EditedKey& key = keys[static_cast<size_t>(index)];
    // A key already there moves by the offset itself, to the last bit.
    key.value = (keys.size() == before ? key.value : value) + offset;
    // Inside the gesture each replaceKeys adds no further undo step.
    return edit.replaceKeys(place, keys, error);
  };
  // One step of undo however many keys change.
  edit.beginGesture();
  bool ok = true;
  // Stops at the first failure; curves keyed before it keep their keys.
  for (int k = 0; k < 3 && ok; ++k) ok = keyAt(originPlace[k], origin[k]);
  for (int k = 0; k < 2 && ok; ++k) ok = keyAt(anglePlace[k], angles[k]);
  edit.endGesture();
  return ok;
}

bool flyCamera(TimelineEdit& edit, int shot, float localTime, const CameraMove& move,
               std::string& error) {
  float origin[3], angles[2];
  // The delta is computed from the pose before any key is set, then applied.
  return cameraDelta(edit, shot, localTime, move, origin, angles, error) &&
         keyCameraOffset(edit, shot, localTime, origin, angles, error);
}

void FlightRecorder::start(TimelineEdit& edit, int shot, float localTime) {
  // A running recording is stopped and thinned first, closing its gesture before the new one
  // opens.
  if (recording()) stop(edit);
  // The gesture stays open until stop(), so the whole flight is one undo step.
  edit.beginGesture();
  shot_ = shot;
  last_ = localTime;
  std::fill(std::begin(origin_), std::end(origin_), 0.0f);
  std::fill(std::begin(angles_), std::end(angles_), 0.0f);
  times_.clear();
  keysSet_ = 0;
}

bool FlightRecorder::keyPending(TimelineEdit& edit, float at, std::string& error) {
  // Exact zeros only: any gathered move, however small, is keyed.
  if (origin_[0] == 0.0f && origin_[1] == 0.0f && origin_[2] == 0.0f && angles_[0] == 0.0f &&
      angles_[1] == 0.0f)
    return true;  // nothing moved: the timeline already has this pose
  if (!keyCameraOffset(edit, shot_, at, origin_, angles_, error)) return false;
  std::fill(std::begin(origin_), std::end(origin_), 0.0f);
  std::fill(std::begin(angles_), std::end(angles_), 0.0f);
  // times_ holds each slot time once; keysSet_ counts those slots.
  if (times_.empty() || times_.back() != at) {
    times_.push_back(at);
    ++keysSet_;
  }
  return true;
}

bool FlightRecorder::fly(TimelineEdit& edit, float localTime, const CameraMove& move,
                         std::string& error) {
  if (!recording()) {
    error = "not recording";
    return false;
  }
  float origin[3], angles[2];
  if (!cameraDelta(edit, shot_, localTime, move, origin, angles, error)) return false;
  for (int k = 0; k < 3; ++k) origin_[k] += origin[k];
  for (int k = 0; k < 2; ++k) angles_[k] += angles[k];
  // The last multiple of the interval this frame passed, if any (a jump
  // back in time passes none).
  const float slot = std::floor(localTime / kInterval) * kInterval;
  const bool passed = localTime > last_ && slot > last_;
  last_ = localTime;
  // Without a passed slot the move stays gathered for a later one.
  return !passed || keyPending(edit, slot, error);
}

void FlightRecorder::stop(TimelineEdit& edit) {
  if (!recording()) return;
  CurvePlace places[6];
  std::string error;
  // places 0 to 2 are uOrigin, 3 to 5 uAngles; the z angle is not thinned.
  if (!times_.empty() && cameraPlaces(edit, shot_, places, places + 3, error)) {
    // uOrigin in scene units, uAngles in radians: how far a thinned curve
    // may stray from the recorded one.
    const float tolerance[5] = {0.01f, 0.01f, 0.01f, 0.0005f, 0.0005f};
    const CurvePlace curves[5] = {places[0], places[1], places[2], places[3], places[4]};
    for (int c = 0; c < 5; ++c) {
      std::vector<EditedKey> keys = edit.keys(curves[c]);
      const auto indexOf = [&](float t) {
        for (size_t i = 0; i < keys.size(); ++i)
          if (keys[i].time == t) return static_cast<int>(i);
        return -1;
      };
      // A smooth path through the recorded poses: each recorded key's slope
      // from its neighbours, in each segment's own units.
      std::vector<EditedKey> smooth = keys;
      for (float t : times_) {
        const int i = indexOf(t);
        // The first and last keys and times no longer found keep their tangents.
        if (i <= 0 || i + 1 >= static_cast<int>(keys.size())) continue;
        const EditedKey &p = keys[static_cast<size_t>(i - 1)], &n = keys[static_cast<size_t>(i + 1)];
        if (p.outTangent == FLT_MAX || !(n.time > p.time)) continue;
        // Slope per second between the neighbours, scaled to each adjacent segment: p at (0, 0), n
        // at (0.5, 1), t = 0.25 gives 2 per second, tangents 0.5 and 0.5.
        const double perSecond = (static_cast<double>(n.value) - p.value) / (n.time - p.time);
        smooth[static_cast<size_t>(i)].inTangent = static_cast<float>(perSecond * (t - p.time));
        smooth[static_cast<size_t>(i)].outTangent = static_cast<float>(perSecond * (n.time - t));
      }
      keys = smooth;
      // Then every recorded key whose removal the path hardly notices goes.
      for (float t : times_) {
        const int i = indexOf(t);
        if (i < 0) continue;
        // Each removal is measured against smooth, not against the already thinned curve, so
        // accepted removals do not add up past the tolerance.
        std::vector<EditedKey> fewer = keys;
        mergeCurve(fewer, i);
        const float from = i > 0 ? keys[static_cast<size_t>(i - 1)].time : t;
        const float to = i + 1 < static_cast<int>(keys.size()) ? keys[static_cast<size_t>(i + 1)].time : t;
        float worst = 0.0f;
        // 33 samples from the left neighbour's time to the right one's; an end key samples only
        // its own side.
        for (int j = 0; j <= 32; ++j) {
          const float at = from + (to - from) * static_cast<float>(j) / 32.0f;
          worst = std::max(worst, std::fabs(curveValue(fewer, at) - curveValue(smooth, at)));
        }
        if (worst <= tolerance[c]) keys = std::move(fewer);
      }
      // stop() cannot report, so a failure is only printed and the keys stay as recorded.
      if (!edit.replaceKeys(curves[c], keys, error))
        std::fprintf(stderr, "studio: recorded flight not thinned: %s\n", error.c_str());
    }
  }
  // Closes the gesture even when nothing was keyed; shot_ -1 ends the recording.
  edit.endGesture();
  shot_ = -1;
  times_.clear();
}

content::ContentTables withTimeline(const content::ContentTables& base,
                                    const content::ContentTables& timeline) {
  // Copies base and takes the four channel and pool fields from timeline as they are.
  content::ContentTables tables = base;
  tables.channels = timeline.channels;
  tables.channelRecordCount = timeline.channelRecordCount;
  tables.curvePool = timeline.curvePool;
  tables.curvePoolSize = timeline.curvePoolSize;
  return tables;
}

std::string describeCurve(const TimelineEdit& edit, const CurvePlace& place) {
  const auto text = [](float f) {
    char digits[64];
    // to_chars without a format gives the shortest text that reads back as the same float.
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, f).ptr);
  };
  std::string out;
  for (const EditedKey& k : edit.keys(place)) {
    if (!out.empty()) out += "; ";
    out += text(k.time) + ": " + text(k.value) + " (" + text(k.inTangent) + ", " +
           text(k.outTangent) + ")";
  }
  return out.empty() ? "empty" : out;
}

bool parseKeyCommand(const std::string& text, size_t numberCount, const char* usage,
                     KeyCommand& command, std::string& error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Split on whitespace; extra spaces make no empty words.
  for (std::string w; in >> w;) words.push_back(w);
  const auto integer = [](const std::string& w, int& out) {
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    // Rejects an empty word, trailing characters ("3x") and values beyond a million either way.
    if (w.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
  };
  // Exactly three words plus numberCount numbers, e.g. "1 uExposure 0 2.5 1" when two numbers are
  // expected.
  if (words.size() != 3 + numberCount || !integer(words[0], command.shot) ||
      !integer(words[2], command.component)) {
    error = std::string("needs ") + usage;
    return false;
  }
  command.uniform = words[1];
  command.numbers.clear();
  for (size_t i = 3; i < words.size(); ++i) {
    char* end = nullptr;
    // Straight to single precision: through a double, a decimal can round twice.
    const float v = std::strtof(words[i].c_str(), &end);
    // Rejects trailing characters and values strtof reads as NaN or infinity.
    if (*end != '\0' || !std::isfinite(v)) {
      error = std::string("needs ") + usage + " ('" + words[i] + "' is not a finite number)";
      return false;
    }
    command.numbers.push_back(v);
  }
  return true;
}

}  // namespace studio
