#include "timeline_edit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "camera.h"
#include "curve.h"

namespace studio {

namespace {

constexpr const char* kComponentNames[4] = {"X", "Y", "Z", "W"};

bool finite(const EditedKey& key) {
  return std::isfinite(key.inTangent) && std::isfinite(key.time) && std::isfinite(key.value) &&
         std::isfinite(key.outTangent);
}

}  // namespace

TimelineEdit::TimelineEdit(const content::ContentTables& base)
    : TimelineEdit(base, compiledTimeline()) {}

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
  const int first = s.channelOffset / content::kChannelRecordWords;
  for (int c = 0; c < s.channelCount; ++c) {
    const content::ChannelSource& channel = timeline_.channels[static_cast<size_t>(first + c)];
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
  if (!uniform.empty() && uniform[0] == 'u') uniform.erase(0, 1);
  std::string stem = uniform + "Shot" + std::to_string(place.shot);
  if (channel.componentCount > 1) stem += kComponentNames[place.component];
  const auto taken = [&](const std::string& name) {
    for (const AuthoredCurve& c : timeline_.curves)
      if (c.name == name) return true;
    return false;
  };
  std::string name = stem;
  for (int n = 2; taken(name); ++n) name = stem + "Copy" + std::to_string(n);
  return name;
}

int32_t TimelineEdit::ownCurve(const CurvePlace& place) {
  int32_t& curve = reference(place);
  if (curve != content::kNoCurve && !shared(place)) return curve;
  AuthoredCurve copy;
  copy.name = freeName(place);
  if (curve != content::kNoCurve) copy.keys = timeline_.curves[static_cast<size_t>(curve)].keys;
  timeline_.curves.push_back(std::move(copy));
  curve = static_cast<int32_t>(timeline_.curves.size() - 1);
  return curve;
}

bool TimelineEdit::checkOrder(const std::vector<float>& keys, std::string& error) const {
  for (size_t i = 5; i < keys.size(); i += 4)
    if (keys[i] < keys[i - 4]) {
      error = "key times must not decrease (key " + std::to_string(i / 4) + " at " +
              std::to_string(keys[i]) + " after " + std::to_string(keys[i - 4]) + ")";
      return false;
    }
  return true;
}

void TimelineEdit::record() {
  if (gestureDepth_ > 0) {
    if (gestureRecorded_) return;
    gestureRecorded_ = true;
  }
  undo_.push_back(timeline_);
  redo_.clear();
}

void TimelineEdit::changed() {
  // A curve no channel reads any more (its last key deleted) leaves the list.
  std::vector<int> users(timeline_.curves.size(), 0);
  for (const content::ChannelSource& channel : timeline_.channels)
    for (int k = 0; k < 4; ++k)
      if (channel.curves[k] != content::kNoCurve) ++users[static_cast<size_t>(channel.curves[k])];
  for (size_t c = timeline_.curves.size(); c-- > 0;) {
    if (users[c] > 0) continue;
    timeline_.curves.erase(timeline_.curves.begin() + static_cast<long>(c));
    for (content::ChannelSource& channel : timeline_.channels)
      for (int k = 0; k < 4; ++k)
        if (channel.curves[k] != content::kNoCurve && channel.curves[k] > static_cast<int32_t>(c))
          --channel.curves[k];
  }
  snapshot_ = packTimeline(timeline_, base_);
  ++revision_;
}

bool TimelineEdit::setKey(const CurvePlace& place, int index, const EditedKey& key,
                          std::string& error) {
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
  const std::vector<float>& old =
      timeline_.curves[static_cast<size_t>(reference(place))].keys;
  std::vector<float> edited = old;
  const size_t at = static_cast<size_t>(index) * 4;
  edited[at] = key.inTangent;
  edited[at + 1] = key.time;
  edited[at + 2] = key.value;
  edited[at + 3] = key.outTangent;
  if (!checkOrder(edited, error)) return false;
  record();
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

bool TimelineEdit::deleteKey(const CurvePlace& place, int index, std::string& error) {
  const size_t count = keys(place).size();
  if (index < 0 || static_cast<size_t>(index) >= count) {
    error = "no key " + std::to_string(index) + " (the curve has " + std::to_string(count) + ")";
    return false;
  }
  record();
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
  if (gestureDepth_++ == 0) gestureRecorded_ = false;
}

void TimelineEdit::endGesture() {
  if (gestureDepth_ > 0) --gestureDepth_;
}

bool TimelineEdit::undo() {
  if (undo_.empty()) return false;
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
  if (!force && !sourceStillAsSeen(sourcePath_, seen_, error)) return false;
  const std::string text = timelineSourceText(timeline_);
  if (!writeFileAtomically(sourcePath_, text, error)) return false;
  seen_ = {SourceSeen::Readable, text};
  markSaved();
  return true;
}

double snapToBeat(const BeatGrid& grid, double t) {
  if (!(grid.bpm > 0.0f) || !std::isfinite(grid.bpm) || !std::isfinite(grid.offset)) return t;
  const double period = 60.0 / grid.bpm;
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

bool flyCamera(TimelineEdit& edit, int shot, float localTime, const CameraMove& move,
               std::string& error) {
  if (!std::isfinite(localTime) || !std::isfinite(move.right) || !std::isfinite(move.up) ||
      !std::isfinite(move.forward) || !std::isfinite(move.yaw) || !std::isfinite(move.pitch)) {
    error = "a camera move needs finite numbers";
    return false;
  }
  CurvePlace originPlace[3], anglePlace[3];
  for (int k = 0; k < 3; ++k)
    if (!edit.find(shot, "uOrigin", k, originPlace[k], error) ||
        !edit.find(shot, "uAngles", k, anglePlace[k], error))
      return false;
  const std::shared_ptr<const content::ContentTables> held = edit.snapshot();
  const content::ContentTables& tables = *held;
  const int first = tables.shots[shot].channelOffset / content::kChannelRecordWords;
  float origin[3], angles[3];
  for (int k = 0; k < 3; ++k) {
    origin[k] = timeline::evaluateCurve(tables.channels[first + originPlace[k].channel].curves[k],
                                        localTime, tables.curvePool);
    angles[k] = timeline::evaluateCurve(tables.channels[first + anglePlace[k].channel].curves[k],
                                        localTime, tables.curvePool);
  }
  const timeline::Mat4 r = rotationOf(angles);
  for (int k = 0; k < 3; ++k)
    origin[k] += move.right * r.m[k] + move.up * r.m[4 + k] + move.forward * r.m[8 + k];
  angles[1] += move.yaw;
  angles[0] += move.pitch;

  const auto keyAt = [&](const CurvePlace& place, float value) {
    const std::vector<EditedKey> keys = edit.keys(place);
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k].time == localTime) {
        EditedKey key = keys[k];
        key.value = value;
        return edit.setKey(place, static_cast<int>(k), key, error);
      }
    return edit.addKey(place, localTime, value, error);
  };
  // One step of undo however many keys change.
  edit.beginGesture();
  bool ok = true;
  for (int k = 0; k < 3 && ok; ++k) ok = keyAt(originPlace[k], origin[k]);
  for (int k = 0; k < 2 && ok; ++k) ok = keyAt(anglePlace[k], angles[k]);
  edit.endGesture();
  return ok;
}

content::ContentTables withTimeline(const content::ContentTables& base,
                                    const content::ContentTables& timeline) {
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
  for (std::string w; in >> w;) words.push_back(w);
  const auto integer = [](const std::string& w, int& out) {
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
  };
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
    if (*end != '\0' || !std::isfinite(v)) {
      error = std::string("needs ") + usage + " ('" + words[i] + "' is not a finite number)";
      return false;
    }
    command.numbers.push_back(v);
  }
  return true;
}

}  // namespace studio
