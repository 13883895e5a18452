#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "content_tables.h"
#include "embedded_shaders.h"

using namespace content;

namespace {

// First texture number of each target (index = target number), from the
// attachment counts in target order.
std::vector<int> firstTextureOfTarget(const ContentTables& c) {
  std::vector<int> first(c.targetCount + 2, 0);
  for (int t = 1; t <= c.targetCount; ++t) {
    first[t + 1] = first[t] + c.targets[t - 1].attachmentCount;
  }
  return first;
}

}  // namespace

TEST(EmbeddedShaders, EverySnippetEndsWithANewline) {
  for (int i = 0; i < shaders::kSnippetCount; ++i) {
    std::string text = shaders::kSnippets[i];
    ASSERT_FALSE(text.empty()) << "snippet " << i;
    EXPECT_EQ(text.back(), '\n') << "snippet " << i;
  }
}

TEST(ContentTables, ShippedViewPointsAtTheTables) {
  const ContentTables& c = shippedContent();
  EXPECT_EQ(c.sourceTable, kSourceTable);
  EXPECT_EQ(c.programSourceList, kProgramSourceList);
  EXPECT_EQ(c.programs, kProgramTable);
  EXPECT_EQ(c.targets, kTargetTable);
  EXPECT_EQ(c.targetCount, kTargetCount);
  EXPECT_EQ(c.passes, kPassTable);
  EXPECT_EQ(c.passInputs, kPassInputTable);
  EXPECT_EQ(c.constantUniforms, kConstantUniformTable);
  EXPECT_EQ(c.passCount, kPassCount);
  EXPECT_EQ(c.passList, kPassList);
  EXPECT_EQ(c.passListWords, kPassListWords);
  EXPECT_EQ(c.shots, kShotTable);
  EXPECT_EQ(c.shotCount, kShotCount);
  EXPECT_EQ(c.channels, kChannelTable);
  EXPECT_EQ(c.channelRecordCount, kChannelRecordCount);
  EXPECT_EQ(c.curvePool, kCurvePool);
  EXPECT_EQ(c.curvePoolSize, kCurvePoolSize);
}

// Walks every table and checks the invariants the readers rely on.
TEST(ContentTables, InvariantsHold) {
  const ContentTables& c = shippedContent();

  // Sources: snippets are the embedded texts, then the channel names.
  for (int i = 0; i < shaders::kSnippetCount; ++i) {
    EXPECT_EQ(c.sourceTable[i], shaders::kSnippets[i]) << "source " << i;
  }
  EXPECT_STREQ(c.sourceTable[7], "\n");

  // Programs: contiguous runs covering the whole list, snippets only.
  int expectedOffset = 0;
  for (int p = 0; p < kProgramCount; ++p) {
    EXPECT_GE(c.programs[p].sourceCount, 1) << "program " << p;
    EXPECT_EQ(c.programs[p].sourceOffset, expectedOffset) << "program " << p;
    expectedOffset += c.programs[p].sourceCount;
  }
  EXPECT_EQ(expectedOffset, kProgramSourceListSize);
  for (int i = 0; i < kProgramSourceListSize; ++i) {
    EXPECT_GE(c.programSourceList[i], 0) << "list entry " << i;
    EXPECT_LT(c.programSourceList[i], kFirstChannelName) << "list entry " << i;
  }

  // Targets.
  int textures = 0;
  for (int t = 0; t < c.targetCount; ++t) {
    EXPECT_GE(c.targets[t].attachmentCount, 1) << "target " << t + 1;
    EXPECT_LE(c.targets[t].attachmentCount, kMaxAttachments) << "target " << t + 1;
    EXPECT_GE(c.targets[t].divisor, 1) << "target " << t + 1;
    textures += c.targets[t].attachmentCount;
  }
  EXPECT_EQ(textures, kTextureCount);
  for (int k = 0; k < kMaxAttachments; ++k) {
    EXPECT_EQ(kAttachmentList[k], 0x8CE0u + static_cast<uint32_t>(k));
  }

  // Passes: programs, targets and inputs in range; no input is attached to
  // the pass's own target.
  const std::vector<int> first = firstTextureOfTarget(c);
  for (int p = 0; p < c.passCount; ++p) {
    const PassDesc& pass = c.passes[p];
    EXPECT_GE(pass.program, 0) << "pass " << p;
    EXPECT_LT(pass.program, kProgramCount) << "pass " << p;
    ASSERT_GE(pass.target, 0) << "pass " << p;
    ASSERT_LE(pass.target, c.targetCount) << "pass " << p;
    const PassInputs& in = c.passInputs[p];
    EXPECT_GE(in.count, 0) << "pass " << p;
    EXPECT_LE(in.count, kMaxPassInputs) << "pass " << p;
    for (int i = 0; i < in.count; ++i) {
      EXPECT_GE(in.texture[i], 0) << "pass " << p << " input " << i;
      EXPECT_LT(in.texture[i], kTextureCount) << "pass " << p << " input " << i;
      if (pass.target != 0) {
        const bool own = in.texture[i] >= first[pass.target] && in.texture[i] < first[pass.target + 1];
        EXPECT_FALSE(own) << "pass " << p << " reads texture " << in.texture[i] << " of its own target";
      }
    }
    const ConstantUniformList& uniforms = c.constantUniforms[p];
    EXPECT_EQ(uniforms.count, 0) << "pass " << p;
  }

  // Shots: ascending ends, pass lists non-empty and in range, whole records.
  for (int s = 0; s < c.shotCount; ++s) {
    const ShotDesc& shot = c.shots[s];
    if (s > 0) {
      EXPECT_LT(c.shots[s - 1].end, shot.end) << "shot " << s;
    }
    ASSERT_GE(shot.passListOffset, 0);
    ASSERT_LT(shot.passListOffset, c.passListWords);
    const int count = c.passList[shot.passListOffset];
    EXPECT_GE(count, 1) << "shot " << s;
    ASSERT_LE(shot.passListOffset + count, c.passListWords - 1) << "shot " << s;
    for (int i = 1; i <= count; ++i) {
      EXPECT_GE(c.passList[shot.passListOffset + i], 0);
      EXPECT_LT(c.passList[shot.passListOffset + i], c.passCount);
    }
    EXPECT_EQ(shot.channelOffset % kChannelRecordWords, 0) << "shot " << s;
    EXPECT_EQ(shot.channelCount, 13) << "shot " << s;
    EXPECT_LE(shot.channelCount, kMaxChannels) << "shot " << s;
    EXPECT_LE(shot.channelOffset / kChannelRecordWords + shot.channelCount, c.channelRecordCount);
  }

  // Channels and their curves.
  for (int r = 0; r < c.channelRecordCount; ++r) {
    const ChannelDesc& ch = c.channels[r];
    EXPECT_GE(ch.nameIndex, kFirstChannelName) << "channel record " << r;
    EXPECT_LT(ch.nameIndex, kSourceCount) << "channel record " << r;
    EXPECT_GE(ch.componentCount, 1) << "channel record " << r;
    EXPECT_LE(ch.componentCount, 4) << "channel record " << r;
    for (int k = 0; k < 4; ++k) {
      const CurveRef& curve = ch.curves[k];
      if (k >= ch.componentCount) {
        EXPECT_EQ(curve.poolOffset, 0) << "record " << r << " curve " << k;
        EXPECT_EQ(curve.floatCount, 0) << "record " << r << " curve " << k;
        continue;
      }
      SCOPED_TRACE("channel record " + std::to_string(r) + " curve " + std::to_string(k));
      EXPECT_EQ(curve.floatCount % 4, 0);
      ASSERT_GE(curve.poolOffset, 0);
      ASSERT_GE(curve.floatCount, 0);
      ASSERT_LE(curve.poolOffset + curve.floatCount, c.curvePoolSize);
      const float* keys = c.curvePool + curve.poolOffset;
      const int n = curve.floatCount / 4;
      for (int key = 1; key < n; ++key) {
        EXPECT_LE(keys[4 * (key - 1) + 1], keys[4 * key + 1]) << "key " << key;
      }
      if (n > 0) {
        EXPECT_EQ(keys[0], 0.0f) << "first in-tangent";
        EXPECT_EQ(keys[4 * n - 1], 0.0f) << "last out-tangent";
      }
    }
  }
}

TEST(ContentTables, ChannelNamesAndOrder) {
  const char* const names[] = {"uOrigin",   "uAngles", "uFovBias", "uSharpDist", "uSharpRange",
                               "uBlurFalloff", "uMaxBlur", "uExposure", "uBlack", "uWhite",
                               "uBloom",    "uTulpen", "uKaleido"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_STREQ(kSourceTable[kFirstChannelName + i], names[i]);
  }
  // Channel order of every shot, with component counts.
  const struct {
    const char* name;
    int components;
  } order[13] = {{"uAngles", 3},   {"uFovBias", 1}, {"uSharpDist", 1}, {"uSharpRange", 1},
                 {"uBlurFalloff", 1}, {"uMaxBlur", 1}, {"uExposure", 1}, {"uBlack", 1},
                 {"uWhite", 1},    {"uBloom", 1},   {"uTulpen", 1},    {"uKaleido", 1},
                 {"uOrigin", 3}};
  for (int s = 0; s < kShotCount; ++s) {
    const ChannelDesc* ch = kChannelTable + kShotTable[s].channelOffset / kChannelRecordWords;
    for (int i = 0; i < 13; ++i) {
      EXPECT_STREQ(kSourceTable[ch[i].nameIndex], order[i].name) << "shot " << s << " channel " << i;
      EXPECT_EQ(ch[i].componentCount, order[i].components) << "shot " << s << " channel " << i;
    }
  }
  // Shots 0..2 have the empty uBlack curve.
  for (int s = 0; s < 3; ++s) {
    const ChannelDesc& black = kChannelTable[kShotTable[s].channelOffset / kChannelRecordWords + 7];
    EXPECT_EQ(black.curves[0].poolOffset, 0);
    EXPECT_EQ(black.curves[0].floatCount, 0);
  }
}

TEST(ContentTables, ShotsAndPassList) {
  const float bounds[4][2] = {{0, 24}, {24, 48}, {48, 72}, {72, 128}};
  for (int s = 0; s < kShotCount; ++s) {
    EXPECT_EQ(kShotTable[s].start, bounds[s][0]);
    EXPECT_EQ(kShotTable[s].end, bounds[s][1]);
    EXPECT_EQ(kShotTable[s].passListOffset, 0);
    EXPECT_EQ(kShotTable[s].channelOffset, 130 * s);
  }
  ASSERT_EQ(kPassList[0], 46);
  for (int i = 0; i < 46; ++i) {
    EXPECT_EQ(kPassList[1 + i], i);
  }
}

TEST(ContentTables, ProgramSnippetLists) {
  const std::vector<std::vector<int>> expected = {
      {0, 1, 2, 3},
      {0, 1, 4},
      {0, 5, 1, 2, 6, 7, 8, 9, 10, 11},
      {0, 5, 1, 2, 6, 7, 8, 9, 10, 12},
      {13, 14, 15, 16, 17},
      {13, 18, 15, 16, 17},
      {13, 14, 19, 16, 17},
      {13, 18, 19, 16, 17},
      {0, 5, 9, 20},
      {0, 5, 1, 2, 7, 21, 22},
      {23, 24},
      {23, 25},
      {26},
      {13, 14, 15, 17},
      {13, 18, 15, 17},
      {13, 14, 19, 17},
      {13, 18, 19, 17},
      {27},
      {28},
      {0, 1, 2, 29},
      {30},
  };
  ASSERT_EQ(static_cast<int>(expected.size()), kProgramCount);
  for (int p = 0; p < kProgramCount; ++p) {
    std::vector<int> actual(kProgramSourceList + kProgramTable[p].sourceOffset,
                            kProgramSourceList + kProgramTable[p].sourceOffset + kProgramTable[p].sourceCount);
    EXPECT_EQ(actual, expected[p]) << "program " << p;
  }
}

TEST(ContentTables, TargetsAndTextureNumbers) {
  // Static targets 1 and 2; target 2 fixed at 1024 x 1024; target 3 has three attachments.
  EXPECT_NE(kTargetTable[0].isStatic, 0);
  EXPECT_NE(kTargetTable[1].isStatic, 0);
  EXPECT_EQ(kTargetTable[1].width, 1024);
  EXPECT_EQ(kTargetTable[1].height, 1024);
  EXPECT_EQ(kTargetTable[2].attachmentCount, 3);
  for (int t = 3; t <= 17; ++t) {
    EXPECT_EQ(kTargetTable[t - 1].isStatic, 0) << "target " << t;
    EXPECT_EQ(kTargetTable[t - 1].width, 0) << "target " << t;
  }
  const std::vector<int> first = firstTextureOfTarget(shippedContent());
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[2], 1);
  EXPECT_EQ(first[3], 2);
  for (int t = 4; t <= 17; ++t) {
    EXPECT_EQ(first[t], t + 1) << "target " << t;
  }
  // Bloom levels: targets 2L + 4 and 2L + 5 divide by 2^L.
  for (int level = 1; level <= 6; ++level) {
    EXPECT_EQ(kTargetTable[2 * level + 4 - 1].divisor, 1 << level);
    EXPECT_EQ(kTargetTable[2 * level + 5 - 1].divisor, 1 << level);
  }
}

TEST(ContentTables, RenderGraphRows) {
  struct Row {
    int pass, program, target;
    std::vector<int> inputs;
  };
  const Row rows[] = {
      {0, 0, 1, {}},        {1, 1, 2, {}},        {2, 2, 3, {}},     {3, 3, 4, {2, 3, 4}},
      {4, 4, 5, {5}},       {5, 5, 4, {6}},       {6, 6, 5, {5}},    {7, 7, 4, {6}},
      {8, 8, 5, {2, 5}},    {9, 9, 4, {6}},       {10, 10, 5, {5}},  {11, 11, 4, {6}},
      {42, 17, 5, {5, 7, 9, 11, 13, 15, 17, 0}},  {43, 18, 4, {6}},  {44, 19, 3, {5}},
      {45, 20, 0, {2}},
  };
  auto check = [](const Row& row) {
    EXPECT_EQ(kPassTable[row.pass].program, row.program) << "pass " << row.pass;
    EXPECT_EQ(kPassTable[row.pass].target, row.target) << "pass " << row.pass;
    const PassInputs& in = kPassInputTable[row.pass];
    EXPECT_EQ(std::vector<int>(in.texture, in.texture + in.count), row.inputs) << "pass " << row.pass;
  };
  for (const Row& row : rows) check(row);

  // Bloom pyramid: level L has result target A = 2L + 4 (texture 2L + 5) and
  // scratch target B = 2L + 5 (texture 2L + 6).
  for (int level = 1; level <= 6; ++level) {
    const int base = 12 + 5 * (level - 1);
    const int a = 2 * level + 4, b = 2 * level + 5;
    const int texA = 2 * level + 5, texB = 2 * level + 6;
    const int source = level == 1 ? 5 : 2 * level + 3;
    check({base + 0, 12, a, {source}});
    check({base + 1, 13, b, {texA}});
    check({base + 2, 14, a, {texB}});
    check({base + 3, 15, b, {texA}});
    check({base + 4, 16, a, {texB}});
  }
}
