// The studio's timeline edits without a window: the generated source file
// rewritten byte for byte, floats written exactly, copy-on-first-edit of
// shared curves, undo and redo, refused edits, and atomic saving.
#include <gtest/gtest.h>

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

#include "content_tables.h"
#include "curve.h"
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
