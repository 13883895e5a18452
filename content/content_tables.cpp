#include "content_tables.h"

#include "embedded_shaders.h"

namespace content {

// Snippet texts live in the shaders library, whose pointers are not constant
// expressions here, so this one table is filled by dynamic initialisation
// before main(). That is safe because its only readers (program creation at
// start-up, tests) run from main(); no static initialiser reads it. Every
// other table below is constinit.
const char* const kSourceTable[kSourceCount] = {
    shaders::kSnippets[0],
    shaders::kSnippets[1],
    shaders::kSnippets[2],
    shaders::kSnippets[3],
    shaders::kSnippets[4],
    shaders::kSnippets[5],
    shaders::kSnippets[6],
    shaders::kSnippets[7],
    shaders::kSnippets[8],
    shaders::kSnippets[9],
    shaders::kSnippets[10],
    shaders::kSnippets[11],
    shaders::kSnippets[12],
    shaders::kSnippets[13],
    shaders::kSnippets[14],
    shaders::kSnippets[15],
    shaders::kSnippets[16],
    shaders::kSnippets[17],
    shaders::kSnippets[18],
    shaders::kSnippets[19],
    shaders::kSnippets[20],
    shaders::kSnippets[21],
    shaders::kSnippets[22],
    shaders::kSnippets[23],
    shaders::kSnippets[24],
    shaders::kSnippets[25],
    shaders::kSnippets[26],
    shaders::kSnippets[27],
    shaders::kSnippets[28],
    shaders::kSnippets[29],
    shaders::kSnippets[30],
    // Channel uniform names, from kFirstChannelName on.
    "uOrigin",
    "uAngles",
    "uFovBias",
    "uSharpDist",
    "uSharpRange",
    "uBlurFalloff",
    "uMaxBlur",
    "uExposure",
    "uBlack",
    "uWhite",
    "uBloom",
    "uTulpen",
    "uKaleido",
};

// Each program is a run of the list below, the runs following one another.
constinit const int32_t kProgramSourceList[kProgramSourceListSize] = {
    0, 1, 2, 3,                         // 0: lens-dirt generator
    0, 1, 4,                            // 1: noise generator
    0, 5, 1, 2, 6, 7, 8, 9, 10, 11,     // 2: scene into the G-buffer
    0, 5, 1, 2, 6, 7, 8, 9, 10, 12,     // 3: reflection pass
    13, 14, 15, 16, 17,                 // 4..7: alpha-scaled blurs
    13, 18, 15, 16, 17,
    13, 14, 19, 16, 17,
    13, 18, 19, 16, 17,
    0, 5, 9, 20,                        // 8: reflection composite
    0, 5, 1, 2, 7, 21, 22,              // 9: copy through the overlay hook
    23, 24,                             // 10: depth of field, first pass
    23, 25,                             // 11: depth of field, second pass
    26,                                 // 12: downsample
    13, 14, 15, 17,                     // 13..16: plain blurs
    13, 18, 15, 17,
    13, 14, 19, 17,
    13, 18, 19, 17,
    27,                                 // 17: bloom combine
    28,                                 // 18: chromatic aberration
    0, 1, 2, 29,                        // 19: grading
    30,                                 // 20: edge anti-aliasing
};

namespace {

// How many list entries each program joins, in program order; the offsets
// follow from these, the runs following one another.
constexpr int32_t kSourceCounts[kProgramCount] = {
    4,  // LensDirt
    3,  // Noise
    10,  // GBuffer
    10,  // Reflection
    5,  // ReflectionBlurH2
    5,  // ReflectionBlurV2
    5,  // ReflectionBlurH3
    5,  // ReflectionBlurV3
    4,  // ReflectionComposite
    7,  // Copy
    2,  // DofVertical
    2,  // DofDiagonal
    1,  // Downsample
    4,  // BlurH2
    4,  // BlurV2
    4,  // BlurH3
    4,  // BlurV3
    1,  // BloomCombine
    1,  // ChromaticAberration
    4,  // Grading
    1,  // Antialiasing
};

constexpr int32_t sourceOffsetOf(int32_t program) {
  int32_t offset = 0;
  for (int32_t p = 0; p < program; ++p) offset += kSourceCounts[p];
  return offset;
}
static_assert(sourceOffsetOf(kProgramCount) == kProgramSourceListSize,
              "the runs cover the whole program source list");

// Every program writes location 0 only, but the G-buffer pass, which writes 3.
constexpr ProgramDesc programRow(int32_t program) {
  return {.sourceCount = kSourceCounts[program],
          .sourceOffset = sourceOffsetOf(program),
          .outputCount = program == program::GBuffer ? 3 : 1};
}

}  // namespace

constinit const ProgramDesc kProgramTable[kProgramCount] = {
    programRow(program::LensDirt),
    programRow(program::Noise),
    programRow(program::GBuffer),
    programRow(program::Reflection),
    programRow(program::ReflectionBlurH2),
    programRow(program::ReflectionBlurV2),
    programRow(program::ReflectionBlurH3),
    programRow(program::ReflectionBlurV3),
    programRow(program::ReflectionComposite),
    programRow(program::Copy),
    programRow(program::DofVertical),
    programRow(program::DofDiagonal),
    programRow(program::Downsample),
    programRow(program::BlurH2),
    programRow(program::BlurV2),
    programRow(program::BlurH3),
    programRow(program::BlurV3),
    programRow(program::BloomCombine),
    programRow(program::ChromaticAberration),
    programRow(program::Grading),
    programRow(program::Antialiasing),
};

// By pass id. Bloom level L works in targets Bloom<L> (result) and
// Bloom<L>Scratch.
constinit const PassDesc kPassTable[kPassCount] = {
    {.program = program::LensDirt, .target = target::LensDirt},  // lens-dirt generator (static target, never drawn by a frame)
    {.program = program::Noise, .target = target::Noise},  // tiling noise generator (static target, never drawn by a frame)
    {.program = program::GBuffer, .target = target::GBuffer},  // scene into the G-buffer
    {.program = program::Reflection, .target = target::WorkA},  // reflection buffer
    {.program = program::ReflectionBlurH2, .target = target::WorkB},  // reflection blur
    {.program = program::ReflectionBlurV2, .target = target::WorkA},
    {.program = program::ReflectionBlurH3, .target = target::WorkB},
    {.program = program::ReflectionBlurV3, .target = target::WorkA},
    {.program = program::ReflectionComposite, .target = target::WorkB},
    {.program = program::Copy, .target = target::WorkA},  // copy through the overlay hook
    {.program = program::DofVertical, .target = target::WorkB},  // depth of field
    {.program = program::DofDiagonal, .target = target::WorkA},
    {.program = program::Downsample, .target = target::Bloom1},  // bloom level 1
    {.program = program::BlurH2, .target = target::Bloom1Scratch},
    {.program = program::BlurV2, .target = target::Bloom1},
    {.program = program::BlurH3, .target = target::Bloom1Scratch},
    {.program = program::BlurV3, .target = target::Bloom1},
    {.program = program::Downsample, .target = target::Bloom2},  // bloom level 2
    {.program = program::BlurH2, .target = target::Bloom2Scratch},
    {.program = program::BlurV2, .target = target::Bloom2},
    {.program = program::BlurH3, .target = target::Bloom2Scratch},
    {.program = program::BlurV3, .target = target::Bloom2},
    {.program = program::Downsample, .target = target::Bloom3},  // bloom level 3
    {.program = program::BlurH2, .target = target::Bloom3Scratch},
    {.program = program::BlurV2, .target = target::Bloom3},
    {.program = program::BlurH3, .target = target::Bloom3Scratch},
    {.program = program::BlurV3, .target = target::Bloom3},
    {.program = program::Downsample, .target = target::Bloom4},  // bloom level 4
    {.program = program::BlurH2, .target = target::Bloom4Scratch},
    {.program = program::BlurV2, .target = target::Bloom4},
    {.program = program::BlurH3, .target = target::Bloom4Scratch},
    {.program = program::BlurV3, .target = target::Bloom4},
    {.program = program::Downsample, .target = target::Bloom5},  // bloom level 5
    {.program = program::BlurH2, .target = target::Bloom5Scratch},
    {.program = program::BlurV2, .target = target::Bloom5},
    {.program = program::BlurH3, .target = target::Bloom5Scratch},
    {.program = program::BlurV3, .target = target::Bloom5},
    {.program = program::Downsample, .target = target::Bloom6},  // bloom level 6
    {.program = program::BlurH2, .target = target::Bloom6Scratch},
    {.program = program::BlurV2, .target = target::Bloom6},
    {.program = program::BlurH3, .target = target::Bloom6Scratch},
    {.program = program::BlurV3, .target = target::Bloom6},
    {.program = program::BloomCombine, .target = target::WorkB},  // bloom and lens-dirt combine
    {.program = program::ChromaticAberration, .target = target::WorkA},
    {.program = program::Grading, .target = target::GBuffer},  // grading into the G-buffer's first attachment
    {.program = program::Antialiasing, .target = target::Window},  // edge anti-aliasing into the window
};

// The textures each pass reads, entry i on unit i as uImages[i].
constinit const PassInputs kPassInputTable[kPassCount] = {
    {.count = 0, .texture = {}},  // 0
    {.count = 0, .texture = {}},  // 1
    {.count = 0, .texture = {}},  // 2
    {.count = 3, .texture = {texture::GBufferColor, texture::GBufferPosition, texture::GBufferMaterial}},  // 3
    {.count = 1, .texture = {texture::WorkA}},  // 4
    {.count = 1, .texture = {texture::WorkB}},  // 5
    {.count = 1, .texture = {texture::WorkA}},  // 6
    {.count = 1, .texture = {texture::WorkB}},  // 7
    {.count = 2, .texture = {texture::GBufferColor, texture::WorkA}},  // 8
    {.count = 1, .texture = {texture::WorkB}},  // 9
    {.count = 1, .texture = {texture::WorkA}},  // 10
    {.count = 1, .texture = {texture::WorkB}},  // 11
    {.count = 1, .texture = {texture::WorkA}},  // 12
    {.count = 1, .texture = {texture::bloomResult(1)}},  // 13
    {.count = 1, .texture = {texture::bloomScratch(1)}},  // 14
    {.count = 1, .texture = {texture::bloomResult(1)}},  // 15
    {.count = 1, .texture = {texture::bloomScratch(1)}},  // 16
    {.count = 1, .texture = {texture::bloomResult(1)}},  // 17
    {.count = 1, .texture = {texture::bloomResult(2)}},  // 18
    {.count = 1, .texture = {texture::bloomScratch(2)}},  // 19
    {.count = 1, .texture = {texture::bloomResult(2)}},  // 20
    {.count = 1, .texture = {texture::bloomScratch(2)}},  // 21
    {.count = 1, .texture = {texture::bloomResult(2)}},  // 22
    {.count = 1, .texture = {texture::bloomResult(3)}},  // 23
    {.count = 1, .texture = {texture::bloomScratch(3)}},  // 24
    {.count = 1, .texture = {texture::bloomResult(3)}},  // 25
    {.count = 1, .texture = {texture::bloomScratch(3)}},  // 26
    {.count = 1, .texture = {texture::bloomResult(3)}},  // 27
    {.count = 1, .texture = {texture::bloomResult(4)}},  // 28
    {.count = 1, .texture = {texture::bloomScratch(4)}},  // 29
    {.count = 1, .texture = {texture::bloomResult(4)}},  // 30
    {.count = 1, .texture = {texture::bloomScratch(4)}},  // 31
    {.count = 1, .texture = {texture::bloomResult(4)}},  // 32
    {.count = 1, .texture = {texture::bloomResult(5)}},  // 33
    {.count = 1, .texture = {texture::bloomScratch(5)}},  // 34
    {.count = 1, .texture = {texture::bloomResult(5)}},  // 35
    {.count = 1, .texture = {texture::bloomScratch(5)}},  // 36
    {.count = 1, .texture = {texture::bloomResult(5)}},  // 37
    {.count = 1, .texture = {texture::bloomResult(6)}},  // 38
    {.count = 1, .texture = {texture::bloomScratch(6)}},  // 39
    {.count = 1, .texture = {texture::bloomResult(6)}},  // 40
    {.count = 1, .texture = {texture::bloomScratch(6)}},  // 41
    {.count = 8, .texture = {texture::WorkA, texture::bloomResult(1), texture::bloomResult(2), texture::bloomResult(3), texture::bloomResult(4), texture::bloomResult(5), texture::bloomResult(6), texture::LensDirt}},  // 42
    {.count = 1, .texture = {texture::WorkB}},  // 43
    {.count = 1, .texture = {texture::WorkA}},  // 44
    {.count = 1, .texture = {texture::GBufferColor}},  // 45
};

constinit const ConstantUniformList kConstantUniformTable[kPassCount] = {};

// One list at offset 0: count, then every pass id in order.
constinit const int32_t kPassList[kPassListWords] = {
    kPassCount,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
};

namespace {

// Every shot runs the one pass list; its channels are the shot's run of
// kChannelsPerShot records.
constexpr int32_t kShippedPassList = 0;
constexpr int32_t channelOffsetOf(int32_t shot) {
  return shot * kChannelsPerShot * kChannelRecordWords;
}

}  // namespace

// Ascending by end.
constinit const ShotDesc kShotTable[kShotCount] = {
    {.start = 0.0f, .end = 24.0f, .passListOffset = kShippedPassList,
     .channelOffset = channelOffsetOf(0), .channelCount = kChannelsPerShot},
    {.start = 24.0f, .end = 48.0f, .passListOffset = kShippedPassList,
     .channelOffset = channelOffsetOf(1), .channelCount = kChannelsPerShot},
    {.start = 48.0f, .end = 72.0f, .passListOffset = kShippedPassList,
     .channelOffset = channelOffsetOf(2), .channelCount = kChannelsPerShot},
    {.start = 72.0f, .end = 128.0f, .passListOffset = kShippedPassList,
     .channelOffset = channelOffsetOf(3), .channelCount = kChannelsPerShot},
};

// The curves and the channel records are in timeline_data.cpp, which the
// studio writes.

constinit const uint32_t kAttachmentList[kMaxAttachments] = {
    0x8CE0, 0x8CE1, 0x8CE2, 0x8CE3, 0x8CE4, 0x8CE5, 0x8CE6, 0x8CE7,
};

// Built on first use: the pool's size comes from another file, so the view is
// not a constant here.
const ContentTables& shippedContent() {
  static const ContentTables shipped{
      kSourceTable,   kProgramSourceList, kProgramTable, kTargetTable,  kTargetCount,
      kPassTable,     kPassInputTable,    kConstantUniformTable,        kPassCount,
      kPassList,      kPassListWords,     kShotTable,    kShotCount,    kChannelTable,
      kChannelRecordCount, kCurvePool,    kCurvePoolSize,
  };
  return shipped;
}

TargetSize targetSize(const TargetDesc& target, int clientWidth, int clientHeight) {
  // Only width decides between the fixed size and the client size.
  const int baseWidth = target.width != 0 ? target.width : clientWidth;
  const int baseHeight = target.width != 0 ? target.height : clientHeight;
  return {baseWidth / target.divisor, baseHeight / target.divisor};
}

int textureOf(const ContentTables& tables, int target, int attachment) {
  int first = 0;
  for (int r = 0; r < target - 1; ++r) first += tables.targets[r].attachmentCount;
  return first + attachment;
}

}  // namespace content
