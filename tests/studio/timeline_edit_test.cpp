// The studio's timeline edits without a window: the generated source file
// rewritten byte for byte, floats written exactly, copy-on-first-edit of
// shared curves, undo and redo, refused edits, and atomic saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "beat_settings.h"
#include "content_tables.h"
#include "curve.h"
#include "curve_plot.h"
#include "scratch_folder.h"
#include "timeline_edit.h"
#include "timeline_source.h"

namespace fs = std::filesystem;
using studio::CurvePlace;
using studio::EditedKey;
using studio::TimelineEdit;

namespace {

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("timeline-edit-test"));

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint32_t> bits(const float* values, int count) {
  std::vector<uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(std::bit_cast<uint32_t>(values[i]));
  return out;
}

// Every channel component of every shot, evaluated at a few local times.
std::vector<uint32_t> evaluations(const content::ContentTables& t) {
  std::vector<uint32_t> out;
  for (int r = 0; r < t.channelRecordCount; ++r)
    for (int k = 0; k < t.channels[r].componentCount; ++k)
      for (float time : {0.0f, 3.25f, 12.0f, 20.0f, 40.0f})
        out.push_back(std::bit_cast<uint32_t>(
            timeline::evaluateCurve(t.channels[r].curves[k], time, t.curvePool)));
  return out;
}

// The evaluations of one channel record's first component.
std::vector<uint32_t> evaluationsOf(const content::ContentTables& t, int record) {
  std::vector<uint32_t> out;
  for (float time : {0.0f, 3.25f, 12.0f, 20.0f, 40.0f})
    out.push_back(std::bit_cast<uint32_t>(
        timeline::evaluateCurve(t.channels[record].curves[0], time, t.curvePool)));
  return out;
}

CurvePlace place(const TimelineEdit& edit, int shot, const std::string& uniform, int component) {
  CurvePlace p;
  std::string error;
  EXPECT_TRUE(edit.find(shot, uniform, component, p, error)) << error;
  return p;
}

int recordOf(int shot, int channel) {
  return content::kShotTable[shot].channelOffset / content::kChannelRecordWords + channel;
}

}  // namespace

TEST(TimelineSource, UneditedTimelineRewritesTheCheckedInFileByteForByte) {
  EXPECT_EQ(studio::timelineSourceText(studio::compiledTimeline()), readFile(TIMELINE_SOURCE));
}

TEST(TimelineSource, PackedAtRunTimeAsCompiled) {
  const TimelineEdit edit(content::shippedContent());
  const content::ContentTables& packed = *edit.snapshot();
  const content::ContentTables& shipped = content::shippedContent();
  ASSERT_EQ(packed.curvePoolSize, shipped.curvePoolSize);
  EXPECT_EQ(bits(packed.curvePool, packed.curvePoolSize),
            bits(shipped.curvePool, shipped.curvePoolSize));
  ASSERT_EQ(packed.channelRecordCount, shipped.channelRecordCount);
  for (int r = 0; r < shipped.channelRecordCount; ++r) {
    EXPECT_EQ(packed.channels[r].nameIndex, shipped.channels[r].nameIndex) << r;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(packed.channels[r].curves[k].poolOffset, shipped.channels[r].curves[k].poolOffset)
          << r << " " << k;
      EXPECT_EQ(packed.channels[r].curves[k].floatCount, shipped.channels[r].curves[k].floatCount)
          << r << " " << k;
    }
  }
}

TEST(TimelineSource, FloatLiteralsReadBackBitForBit) {
  const float table[] = {0.32f,   15.0f,  -0.0f,       0.0f,           FLT_MAX, -FLT_MAX,
                         1e-45f,  FLT_MIN, 1e20f,     -0.0006306966f, 0.1f,    16777217.0f,
                         3.0e-39f, 123456.79f};
  for (float f : table) {
    const std::string literal = studio::floatLiteral(f);
    ASSERT_EQ(literal.back(), 'f') << literal;
    EXPECT_NE(literal.find_first_of(".e"), std::string::npos) << literal;
    const float back = std::strtof(literal.c_str(), nullptr);
    EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f)) << literal;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const float f = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (!std::isfinite(f)) continue;
    const float back = std::strtof(studio::floatLiteral(f).c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f)) << studio::floatLiteral(f);
  }
  EXPECT_EQ(studio::floatLiteral(0.32f), "0.32f");
  EXPECT_EQ(studio::floatLiteral(15.0f), "15.0f");
}

// uExposure of shot 0 shares its curve with uBloom of shot 0 and uExposure of
// shot 1: editing it copies the curve, and nothing else changes.
TEST(TimelineEdit, FirstEditOfASharedCurveCopiesIt) {
  TimelineEdit edit(content::shippedContent());
  const content::ContentTables& shipped = content::shippedContent();
  const CurvePlace exposure = place(edit, 0, "uExposure", 0);
  ASSERT_TRUE(edit.shared(exposure));
  const size_t curvesBefore = edit.timeline().curves.size();
  EditedKey key = edit.keys(exposure)[1];
  key.value = 0.25f;
  std::string error;
  ASSERT_TRUE(edit.setKey(exposure, 1, key, error)) << error;
  EXPECT_FALSE(edit.shared(exposure));
  EXPECT_EQ(edit.timeline().curves.size(), curvesBefore + 1);
  EXPECT_EQ(edit.keys(exposure)[1].value, 0.25f);

  const content::ContentTables& edited = *edit.snapshot();
  const int exposureRecord = recordOf(0, exposure.channel);
  for (int r = 0; r < shipped.channelRecordCount; ++r) {
    if (r == exposureRecord) {
      EXPECT_NE(evaluationsOf(edited, r), evaluationsOf(shipped, r));
      continue;
    }
    for (int k = 0; k < shipped.channels[r].componentCount; ++k)
      for (float t : {0.0f, 8.0f, 16.0f, 30.0f})
        EXPECT_EQ(std::bit_cast<uint32_t>(
                      timeline::evaluateCurve(edited.channels[r].curves[k], t, edited.curvePool)),
                  std::bit_cast<uint32_t>(
                      timeline::evaluateCurve(shipped.channels[r].curves[k], t, shipped.curvePool)))
            << "record " << r << " component " << k << " at " << t;
  }
  // A second edit changes the copy in place.
  key.value = 0.5f;
  ASSERT_TRUE(edit.setKey(exposure, 1, key, error)) << error;
  EXPECT_EQ(edit.timeline().curves.size(), curvesBefore + 1);
}

TEST(TimelineEdit, UndoAndRedoRestoreTheTablesExactly) {
  TimelineEdit edit(content::shippedContent());
  const std::vector<uint32_t> start = evaluations(*edit.snapshot());
  const CurvePlace origin = place(edit, 3, "uOrigin", 1);
  std::string error;
  ASSERT_TRUE(edit.addKey(origin, 20.0f, 3.5f, error)) << error;
  const std::vector<uint32_t> added = evaluations(*edit.snapshot());
  EXPECT_NE(added, start);
  // A gesture of many changes is one step.
  edit.beginGesture();
  for (float v : {1.0f, 2.0f, 3.0f}) {
    EditedKey key = edit.keys(origin)[1];
    key.value = v;
    ASSERT_TRUE(edit.setKey(origin, 1, key, error)) << error;
  }
  edit.endGesture();
  const std::vector<uint32_t> dragged = evaluations(*edit.snapshot());
  const uint64_t revision = edit.revision();

  ASSERT_TRUE(edit.undo());
  EXPECT_EQ(evaluations(*edit.snapshot()), added);
  ASSERT_TRUE(edit.undo());
  EXPECT_EQ(evaluations(*edit.snapshot()), start);
  EXPECT_FALSE(edit.modified());
  EXPECT_FALSE(edit.undo());
  ASSERT_TRUE(edit.redo());
  ASSERT_TRUE(edit.redo());
  EXPECT_EQ(evaluations(*edit.snapshot()), dragged);
  EXPECT_GT(edit.revision(), revision);
  EXPECT_FALSE(edit.redo());

  // A new edit after an undo drops what could be redone.
  ASSERT_TRUE(edit.undo());
  ASSERT_TRUE(edit.deleteKey(origin, 1, error)) << error;
  EXPECT_FALSE(edit.canRedo());
  EXPECT_EQ(evaluations(*edit.snapshot()), start);
}

TEST(TimelineEdit, RefusedEditsChangeNothing) {
  TimelineEdit edit(content::shippedContent());
  const CurvePlace exposure = place(edit, 3, "uExposure", 0);  // keys at 0, 16, 34.5, 46
  const EditedKey good = edit.keys(exposure)[1];
  struct Case {
    const char* name;
    int index;
    EditedKey key;
  };
  const Case cases[] = {
      {"NaN value", 1, {good.inTangent, good.time, NAN, good.outTangent}},
      {"infinite tangent", 1, {INFINITY, good.time, good.value, good.outTangent}},
      {"time before the previous key", 1, {0, -1.0f, good.value, 0}},
      {"time after the next key", 1, {0, 40.0f, good.value, 0}},
      {"no such key", 4, good},
      {"negative index", -1, good},
  };
  const uint64_t revision = edit.revision();
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(edit.setKey(exposure, c.index, c.key, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::string error;
  EXPECT_FALSE(edit.addKey(exposure, NAN, 1.0f, error));
  EXPECT_FALSE(edit.deleteKey(exposure, 7, error));
  EXPECT_EQ(edit.revision(), revision);
  EXPECT_FALSE(edit.canUndo());
  EXPECT_FALSE(edit.modified());

  CurvePlace p;
  EXPECT_FALSE(edit.find(4, "uExposure", 0, p, error));
  EXPECT_FALSE(edit.find(0, "uNothing", 0, p, error));
  EXPECT_FALSE(edit.find(0, "uExposure", 1, p, error));  // a float channel
  EXPECT_TRUE(edit.find(0, "uOrigin", 2, p, error));
}

// Deleting a curve's only key leaves an empty curve; a curve no channel
// reads any more is not written.
TEST(TimelineEdit, LastKeyDeletedLeavesAnEmptyCurve) {
  TimelineEdit edit(content::shippedContent());
  const CurvePlace kaleido = place(edit, 3, "uKaleido", 0);
  std::string error;
  ASSERT_TRUE(edit.deleteKey(kaleido, 0, error)) << error;
  ASSERT_TRUE(edit.deleteKey(kaleido, 0, error)) << error;
  EXPECT_TRUE(edit.keys(kaleido).empty());
  const content::ChannelDesc& record = edit.snapshot()->channels[recordOf(3, kaleido.channel)];
  EXPECT_EQ(record.curves[0].floatCount, 0);
  EXPECT_EQ(record.curves[0].poolOffset, 0);
  for (const studio::AuthoredCurve& c : edit.timeline().curves) EXPECT_NE(c.name, "KaleidoShot3");
  // An empty curve takes a key again.
  ASSERT_TRUE(edit.addKey(kaleido, 2.0f, 4.0f, error)) << error;
  ASSERT_EQ(edit.keys(kaleido).size(), 1u);
  EXPECT_EQ(timeline::evaluateCurve(edit.snapshot()->channels[recordOf(3, kaleido.channel)].curves[0],
                                    30.0f, edit.snapshot()->curvePool),
            4.0f);
}

// A renderer holding tables from before an edit keeps reading them.
TEST(TimelineEdit, SnapshotOutlivesLaterEdits) {
  TimelineEdit edit(content::shippedContent());
  const std::shared_ptr<const content::ContentTables> held = edit.snapshot();
  const std::vector<uint32_t> before = evaluations(*held);
  const CurvePlace white = place(edit, 0, "uWhite", 0);
  std::string error;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(edit.addKey(white, 1.0f + i, 0.5f, error)) << error;
  EXPECT_NE(edit.snapshot(), held);
  EXPECT_EQ(evaluations(*held), before);
}

TEST(TimelineSave, WritesWholeFilesAndRefusesMissingFolders) {
  const fs::path scratch = testsupport::scratchFolder("timeline-edit-test", "save");
  TimelineEdit edit(content::shippedContent());
  const fs::path target = scratch / "timeline_data.cpp";
  {
    std::ofstream(target) << "old text";
  }
  std::string error;
  const CurvePlace bloom = place(edit, 1, "uBloom", 0);
  ASSERT_TRUE(edit.addKey(bloom, 8.0f, 0.7f, error)) << error;
  EXPECT_TRUE(edit.modified());
  edit.setSourcePath(target.string());
  ASSERT_TRUE(edit.save(error)) << error;
  EXPECT_FALSE(edit.modified());
  EXPECT_EQ(readFile(target), studio::timelineSourceText(edit.timeline()));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  edit.setSourcePath((scratch / "missing" / "timeline_data.cpp").string());
  ASSERT_TRUE(edit.addKey(bloom, 9.0f, 0.7f, error)) << error;
  error.clear();
  EXPECT_FALSE(edit.save(error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_TRUE(edit.modified());
}

TEST(TimelineEdit, BeatGridSnapsToTheNearestBeat) {
  struct Case {
    float bpm, offset;
    double t, snapped;
  };
  const Case cases[] = {
      {120.0f, 0.0f, 0.26, 0.5},    {120.0f, 0.0f, 0.24, 0.0},  {120.0f, 0.1f, 0.34, 0.1},
      {120.0f, 0.1f, 0.36, 0.6},    {60.0f, 10.0f, 3.4, 3.0},   {90.0f, 0.0f, 100.0, 100.0},
      {0.0f, 0.0f, 1.234, 1.234},   {-5.0f, 0.0f, 1.234, 1.234}, {NAN, 0.0f, 1.234, 1.234},
  };
  for (const Case& c : cases) {
    studio::BeatGrid grid;
    grid.bpm = c.bpm;
    grid.offset = c.offset;
    EXPECT_NEAR(studio::snapToBeat(grid, c.t), c.snapped, 1e-6) << c.bpm << " " << c.t;
  }
}

// The fly mode's step: the camera moves along its own axes from where the
// timeline puts it and the pose is keyed at that time, one undo step a move.
TEST(TimelineEdit, FlyingKeysThePoseAtTheCurrentTime) {
  TimelineEdit edit(content::shippedContent());
  const float t = 6.0f;  // shot 1, between its two camera keys
  const auto pose = [&](const std::string& uniform) {
    std::vector<float> v;
    for (int k = 0; k < 3; ++k) {
      const CurvePlace p = place(edit, 1, uniform, k);
      const content::ContentTables& tables = *edit.snapshot();
      v.push_back(timeline::evaluateCurve(tables.channels[recordOf(1, p.channel)].curves[k], t,
                                          tables.curvePool));
    }
    return v;
  };
  const std::vector<float> origin = pose("uOrigin"), angles = pose("uAngles");
  std::string error;
  ASSERT_TRUE(studio::flyCamera(edit, 1, t, {0.0f, 0.0f, 10.0f, 0.0f, 0.0f}, error)) << error;
  const std::vector<float> moved = pose("uOrigin");
  const float dx = moved[0] - origin[0], dy = moved[1] - origin[1], dz = moved[2] - origin[2];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 10.0f, 1e-3f);
  // Along the view: the rig's third rotation row for these angles (z is 0).
  const float a = -angles[1];
  EXPECT_NEAR(dx, 10.0f * std::sin(a), 1e-3f);
  EXPECT_NEAR(dy, -10.0f * std::cos(a) * std::sin(angles[0]), 1e-3f);
  EXPECT_NEAR(dz, 10.0f * std::cos(a) * std::cos(angles[0]), 1e-3f);
  EXPECT_EQ(pose("uAngles"), angles);
  for (int k = 0; k < 3; ++k) {
    const std::vector<EditedKey> keys = edit.keys(place(edit, 1, "uOrigin", k));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].time, t);
  }

  // A second move at the same time changes those keys rather than adding.
  ASSERT_TRUE(studio::flyCamera(edit, 1, t, {0.0f, 0.0f, 0.0f, 0.25f, -0.125f}, error)) << error;
  EXPECT_EQ(edit.keys(place(edit, 1, "uAngles", 0)).size(), 3u);
  const std::vector<float> turned = pose("uAngles");
  // Read back through the curve at its key's time: exact up to the last bits.
  EXPECT_NEAR(turned[0], angles[0] - 0.125f, 1e-6f);
  EXPECT_NEAR(turned[1], angles[1] + 0.25f, 1e-6f);
  EXPECT_EQ(pose("uOrigin"), moved);

  ASSERT_TRUE(edit.undo());
  EXPECT_EQ(pose("uAngles"), angles);
  EXPECT_EQ(pose("uOrigin"), moved);
  ASSERT_TRUE(edit.undo());
  EXPECT_EQ(pose("uOrigin"), origin);
  EXPECT_FALSE(edit.canUndo());
  EXPECT_FALSE(studio::flyCamera(edit, 1, NAN, {}, error));
}

namespace {

using Keys = std::vector<EditedKey>;

// How far an unchanged curve may read differently after its tangents were
// rescaled: a few steps of float rounding at the curve's own scale.
float roundingAllowance(const Keys& keys) {
  float scale = 1.0f;
  for (const EditedKey& k : keys) {
    scale = std::max(scale, std::fabs(k.value));
    if (k.outTangent != FLT_MAX) scale = std::max(scale, std::fabs(k.outTangent));
    scale = std::max(scale, std::fabs(k.inTangent));
  }
  return scale * 1e-5f;
}

// The curve at many times across [from, to] and at every key's time.
std::vector<float> sampled(const Keys& keys, const Keys& timesFrom, float from, float to) {
  std::vector<float> out;
  for (int i = 0; i <= 400; ++i)
    out.push_back(studio::curveValue(keys, from + (to - from) * static_cast<float>(i) / 400.0f));
  for (const EditedKey& k : timesFrom) {
    out.push_back(studio::curveValue(keys, k.time));
    out.push_back(studio::curveValue(keys, std::nextafter(k.time, 1e9f)));
  }
  return out;
}

}  // namespace

// A key inserted anywhere leaves the curve as evaluateCurve reads it: inside
// eased, linear and overshooting segments, before the first key, past the
// last, on a step, into one key or none, and at a key that is there already.
// Every curve of the shipped timeline too, at several times.
TEST(CurveEdits, InsertedKeysLeaveTheCurveAsItWas) {
  struct Case {
    const char* name;
    Keys keys;
    std::vector<float> times;
  };
  std::vector<Case> cases = {
      {"eased", {{0, 0, 0, 0}, {0, 16, 1, 0}}, {4, 8.5f, 15.9f, 0.001f}},
      {"overshoot", {{0, 0, 0, 5}, {-3, 2, 1, 7}, {1, 10, -2, 0}}, {1, 3, 9.5f, 5.75f}},
      {"linear", {{0, 0, -82.35932f, 26.053026f}, {26.053026f, 23.5f, -56.306297f, 0}}, {11.75f, 3}},
      {"before the first", {{9, 4, 2, 1}, {1, 8, 3, 0}}, {-3, 0, 3.99f}},
      {"past the last", {{0, 0, 0, 2}, {2, 4, 1, 9}}, {4.5f, 100}},
      {"step", {{0, 0, 1, FLT_MAX}, {0, 4, 5, 0}, {0, 8, 2, 0}}, {2, 3.999f, 6}},
      {"step into the last", {{0, 0, 1, FLT_MAX}, {0, 4, 5, 0}}, {6}},
      {"one key", {{0, 3, 0.32f, 0}}, {1, 3.5f, 20}},
      {"none", {}, {5}},
      {"a key already there", {{0, 0, 0, 1}, {1, 5, 1, 0}}, {5, 0}},
      {"two keys at one time", {{0, 0, 0, 0}, {0, 4, 1, 0}, {0, 4, 3, 2}, {1, 8, 2, 0}}, {2, 6}},
  };
  const content::ContentTables& shipped = content::shippedContent();
  TimelineEdit edit(shipped);
  for (int shot = 0; shot < shipped.shotCount; ++shot) {
    const int first = shipped.shots[shot].channelOffset / content::kChannelRecordWords;
    const float duration = shipped.shots[shot].end - shipped.shots[shot].start;
    for (int c = 0; c < shipped.shots[shot].channelCount; ++c)
      for (int k = 0; k < shipped.channels[first + c].componentCount; ++k) {
        const Keys keys = edit.keys({shot, c, k});
        std::vector<float> times = {duration * 0.3f, duration * 0.71f, -1.0f, duration + 1.0f};
        for (size_t i = 1; i < keys.size(); ++i)
          times.push_back(keys[i - 1].time + (keys[i].time - keys[i - 1].time) * 0.37f);
        cases.push_back({"shipped", keys, times});
      }
  }
  for (const Case& c : cases)
    for (float t : c.times) {
      Keys keys = c.keys;
      const int index = studio::splitCurve(keys, t);
      const bool existed = std::any_of(c.keys.begin(), c.keys.end(),
                                       [&](const EditedKey& k) { return k.time == t; });
      ASSERT_EQ(keys.size(), c.keys.size() + (existed ? 0 : 1)) << c.name << " at " << t;
      EXPECT_EQ(keys[static_cast<size_t>(index)].time, t) << c.name;
      const float from = std::min(t, c.keys.empty() ? t : c.keys.front().time) - 2.0f;
      const float to = std::max(t, c.keys.empty() ? t : c.keys.back().time) + 2.0f;
      const std::vector<float> before = sampled(c.keys, keys, from, to);
      const std::vector<float> after = sampled(keys, keys, from, to);
      const float allowed = roundingAllowance(c.keys);
      for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(after[i], before[i], allowed) << c.name << ": key at " << t << ", sample " << i;
      // Taken out again, the key leaves the tangents as they were.
      if (!existed && index > 0 && index + 1 < static_cast<int>(keys.size())) {
        Keys merged = keys;
        studio::mergeCurve(merged, index);
        for (size_t i = 0; i < merged.size(); ++i) {
          EXPECT_NEAR(merged[i].inTangent, c.keys[i].inTangent, allowed) << c.name << " " << t;
          if (c.keys[i].outTangent != FLT_MAX) {
            EXPECT_NEAR(merged[i].outTangent, c.keys[i].outTangent, allowed) << c.name << " " << t;
          }
        }
      }
    }
}

// Through the edit model: "Key at current time" and the fly mode keep the
// curve; only a later change of the key's value changes the motion.
TEST(CurveEdits, KeyingTheUnmovedCameraChangesNothing) {
  TimelineEdit edit(content::shippedContent());
  const content::ContentTables& shipped = content::shippedContent();
  std::string error;
  ASSERT_TRUE(studio::flyCamera(edit, 1, 12.0f, {}, error)) << error;
  const CurvePlace exposure = place(edit, 3, "uExposure", 0);
  int index = -1;
  ASSERT_TRUE(edit.insertKey(exposure, 30.0f, index, error)) << error;
  EXPECT_EQ(edit.keys(exposure)[static_cast<size_t>(index)].time, 30.0f);
  const content::ContentTables& edited = *edit.snapshot();
  for (int r = 0; r < shipped.channelRecordCount; ++r)
    for (int k = 0; k < shipped.channels[r].componentCount; ++k)
      for (float t = -1.0f; t < 60.0f; t += 0.173f) {
        const float was = timeline::evaluateCurve(shipped.channels[r].curves[k], t, shipped.curvePool);
        const float is = timeline::evaluateCurve(edited.channels[r].curves[k], t, edited.curvePool);
        ASSERT_NEAR(is, was, 1e-5f * std::max(1.0f, std::fabs(was))) << r << " " << k << " " << t;
      }
}

// Drags as the curve editor makes them, without a window: the range the
// drag began in holds while it lasts (the dragged key does not rescale the
// plot under the mouse), a sideways drag keeps the value, a vertical one
// moves it by the distance alone however long the mouse is held, and a
// handle turns its tangent.
TEST(CurveEdits, DragsHoldTheRangeAndKeepWhatIsNotMoved) {
  using studio::KeyDrag;
  const Keys start = {{0, 0, 0, 0}, {0, 16, 1, 0}, {0, 24, 0.5f, 0}};
  const studio::PlotRange range = studio::fitRange(start, 24.0f, 480.0f, 200.0f);
  const float perPixel = (range.high - range.low) / range.height;
  struct Case {
    const char* name;
    int key;
    KeyDrag::Part part;
    float dx, dy;  // pixels from the press, held for 30 frames
    EditedKey expected;
  };
  const Case cases[] = {
      {"sideways, a little jitter", 1, KeyDrag::Key, 40, 4, {0, 16 + 40 * 24.0f / 480, 1, 0}},
      {"bottom key sideways", 0, KeyDrag::Key, 30, -5, {0, 1.5f, 0, 0}},
      {"up 25 pixels", 1, KeyDrag::Key, 0, -25, {0, 16, 1 + 25 * perPixel, 0}},
      {"up and across", 1, KeyDrag::Key, -20, -25, {0, 15, 1 + 25 * perPixel, 0}},
      {"out handle up", 1, KeyDrag::OutTangent, 0, -30, {0, 16, 1, 3 * 30 * perPixel}},
      {"in handle down", 1, KeyDrag::InTangent, 0, 30, {3 * 30 * perPixel, 16, 1, 0}},
      {"handle within the dead zone", 1, KeyDrag::OutTangent, 3, -5, start[1]},
  };
  for (const Case& c : cases) {
    Keys keys = start;
    const float x0 = range.x(keys[static_cast<size_t>(c.key)].time);
    const float y0 = range.y(keys[static_cast<size_t>(c.key)].value);
    KeyDrag drag(keys, c.key, c.part, range, x0, y0);
    for (int frame = 0; frame < 30; ++frame) {
      keys[static_cast<size_t>(c.key)] = drag.at(x0 + c.dx, y0 + c.dy);
      const studio::PlotRange shown = studio::shownRange(&drag, keys, 24.0f, 480.0f, 200.0f);
      EXPECT_EQ(shown.low, range.low) << c.name;
      EXPECT_EQ(shown.high, range.high) << c.name;
    }
    const EditedKey& k = keys[static_cast<size_t>(c.key)];
    EXPECT_NEAR(k.time, c.expected.time, 1e-4f) << c.name;
    EXPECT_NEAR(k.value, c.expected.value, 1e-5f) << c.name;
    EXPECT_NEAR(k.inTangent, c.expected.inTangent, 1e-4f) << c.name;
    EXPECT_NEAR(k.outTangent, c.expected.outTangent, 1e-4f) << c.name;
  }
  // Released, the plot fits the curve again.
  Keys raised = start;
  raised[1].value = 3.0f;
  EXPECT_GT(studio::shownRange(nullptr, raised, 24.0f, 480.0f, 200.0f).high, 3.0f);

  // Time snaps, and stays between the neighbours' times.
  Keys keys = start;
  KeyDrag drag(keys, 1, KeyDrag::Key, range, range.x(16), range.y(1));
  const auto toWhole = [](double t, const void*) { return std::round(t); };
  EXPECT_EQ(drag.at(range.x(16) + 13, range.y(1), toWhole).time, 17.0f);
  EXPECT_EQ(drag.at(range.x(30), range.y(1)).time, 24.0f);
  EXPECT_EQ(drag.at(-50, range.y(1)).time, 0.0f);
}

// Two seconds of recorded flight at 60 interface frames a second key each
// camera curve once per 0.25 s, at its multiples; when the recording stops,
// the path still passes the recorded poses, with no more keys than were set,
// and the whole flight is one step of undo. Recording without a move keys
// nothing.
TEST(FlightRecording, TwoSecondsGiveAKeyEveryQuarterSecond) {
  struct Case {
    const char* name;
    studio::CameraMove perFrame;
    int keys;  // set per curve
  };
  const Case cases[] = {
      {"forward", {0.0f, 0.0f, 8.0f / 60.0f, 0.0f, 0.0f}, 8},
      {"turning", {0.1f, 0.0f, 0.0f, 0.002f, -0.001f}, 8},
      {"standing still", {}, 0},
  };
  for (const Case& c : cases) {
    TimelineEdit edit(content::shippedContent());
    const int shot = 1;
    const float start = 3.1f;
    std::vector<CurvePlace> curves;
    for (int k = 0; k < 3; ++k) curves.push_back(place(edit, shot, "uOrigin", k));
    for (int k = 0; k < 2; ++k) curves.push_back(place(edit, shot, "uAngles", k));
    std::vector<size_t> before;
    for (const CurvePlace& p : curves) before.push_back(edit.keys(p).size());

    studio::FlightRecorder recorder;
    recorder.start(edit, shot, start);
    std::string error;
    for (int frame = 1; frame <= 120; ++frame)
      ASSERT_TRUE(recorder.fly(edit, start + static_cast<float>(frame) / 60.0f, c.perFrame, error))
          << error;
    EXPECT_EQ(recorder.keysSet(), c.keys) << c.name;
    std::vector<std::vector<EditedKey>> recorded;
    for (size_t i = 0; i < curves.size(); ++i) {
      recorded.push_back(edit.keys(curves[i]));
      EXPECT_EQ(recorded.back().size(), before[i] + static_cast<size_t>(c.keys)) << c.name;
      for (const EditedKey& k : recorded.back())
        if (k.time > start && k.time < start + 2.0f) {
          EXPECT_EQ(std::fmod(k.time, studio::FlightRecorder::kInterval), 0.0f) << c.name;
        }
    }
    recorder.stop(edit);
    for (size_t i = 0; i < curves.size(); ++i) {
      const std::vector<EditedKey> thinned = edit.keys(curves[i]);
      EXPECT_LE(thinned.size(), recorded[i].size()) << c.name;
      // Keys the motion does not need go: a curve the flight left alone
      // (no turn) is as it was.
      const bool untouched = i >= 3 && c.perFrame.yaw == 0.0f && c.perFrame.pitch == 0.0f;
      if (untouched) {
        EXPECT_EQ(thinned.size(), before[i]) << c.name << " curve " << i;
      }
      for (const EditedKey& k : recorded[i])
        EXPECT_NEAR(studio::curveValue(thinned, k.time), k.value, i < 3 ? 0.011f : 0.00051f)
            << c.name << " curve " << i << " at " << k.time;
    }
    if (c.keys > 0) {
      ASSERT_TRUE(edit.undo());
      for (size_t i = 0; i < curves.size(); ++i)
        EXPECT_EQ(edit.keys(curves[i]).size(), before[i]) << c.name;
    }
    EXPECT_FALSE(edit.canUndo()) << c.name;
  }
}

// The beat grid's settings file: written and read back, missing is no error,
// a line not understood is refused with its number.
TEST(BeatSettings, ReadBackAndRefusals) {
  const fs::path dir = testsupport::scratchFolder("timeline-edit-test", "beats");
  EXPECT_EQ(studio::beatSettingsPath("/a/content/timeline_data.cpp"), "/a/content/timeline_data.studio");
  studio::BeatGrid grid;
  grid.shown = true;
  grid.snap = false;
  grid.bpm = 123.25f;
  grid.offset = 0.1f;
  std::string error;
  const std::string path = (dir / "t.studio").string();
  ASSERT_TRUE(studio::writeBeatSettings(path, grid, error)) << error;
  studio::BeatGrid read;
  ASSERT_TRUE(studio::readBeatSettings(path, read, error)) << error;
  EXPECT_TRUE(studio::sameGrid(read, grid));
  studio::BeatGrid untouched;
  EXPECT_TRUE(studio::readBeatSettings((dir / "none.studio").string(), untouched, error));
  EXPECT_TRUE(studio::sameGrid(untouched, studio::BeatGrid{}));
  for (const char* text : {"bpm 0\n", "bpm fast\n", "grid maybe\n", "tempo 120\n", "bpm 120 130\n"}) {
    std::ofstream(path) << "offset 0.5\n" << text;
    studio::BeatGrid bad;
    error.clear();
    EXPECT_FALSE(studio::readBeatSettings(path, bad, error)) << text;
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    EXPECT_TRUE(studio::sameGrid(bad, studio::BeatGrid{})) << text;
  }
  fs::remove_all(dir);
}
