#include "content_tables.h"

#include <bit>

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

constexpr ProgramDesc programRow(int32_t program) {
  return {.sourceCount = kSourceCounts[program], .sourceOffset = sourceOffsetOf(program)};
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

namespace {

// The authored keys of every curve, four floats a key {inTangent, time,
// value, outTangent}. The pool stores them in this order, each run
// overlapping the end of the pool as far as their floats agree and a run
// already stored whole being reused; the offsets follow from that packing.
constexpr float kOriginShot0XKeys[] = {
    0.0f, 0.0f, -82.35932f, 26.053026f,
    26.053026f, 23.5f, -56.306297f, 0.0f,
};
constexpr float kOriginShot0YKeys[] = {
    0.0f, 0.0f, 75.63656f, -48.113926f,
    -48.113926f, 23.5f, 27.522636f, 0.0f,
};
constexpr float kOriginShot0ZKeys[] = {
    0.0f, 0.0f, 7.794946f, -103.15983f,
    -103.15983f, 23.5f, -95.364876f, 0.0f,
};
constexpr float kAnglesShot0XKeys[] = {
    0.0f, 0.0f, -1.3993493f, 1.3246217f,
    1.3246217f, 23.5f, -0.074727595f, 0.0f,
};
constexpr float kAnglesShot0YKeys[] = {
    0.0f, 0.0f, -3.3822386f, -0.020632736f,
    -0.020632736f, 23.5f, -3.4028714f, 0.0f,
};
constexpr float kAnglesShot0ZKeys[] = {
    0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 23.5f, 0.0f, 0.0f,
};
constexpr float kOriginShot1XKeys[] = {
    0.0f, 0.0f, -9.696699f, 15.897387f,
    15.897387f, 24.0f, 6.2006884f, 0.0f,
};
constexpr float kOriginShot1YKeys[] = {
    0.0f, 0.0f, 2.5130982f, -1.0283958f,
    -1.0283958f, 24.0f, 1.4847023f, 0.0f,
};
constexpr float kOriginShot1ZKeys[] = {
    0.0f, 0.0f, 47.05622f, -33.889347f,
    -33.889347f, 24.0f, 13.166873f, 0.0f,
};
constexpr float kAnglesShot1XKeys[] = {
    0.0f, 0.0f, 0.14317854f, -0.09491059f,
    -0.09491059f, 24.0f, 0.048267946f, 0.0f,
};
constexpr float kAnglesShot1YKeys[] = {
    0.0f, 0.0f, -10.025505f, 0.61898214f,
    0.61898214f, 24.0f, -9.406523f, 0.0f,
};
constexpr float kAnglesShot1ZKeys[] = {
    0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 24.0f, 0.0f, 0.0f,
};
constexpr float kOriginShot2XKeys[] = {
    0.0f, 0.0f, -89.85543f, 0.0f,
    -2.8083003f, 24.0f, -92.663734f, 0.0f,
};
constexpr float kOriginShot2YKeys[] = {
    0.0f, 0.0f, 0.5723983f, 0.0f,
    5.091464f, 24.0f, 5.663862f, 0.0f,
};
constexpr float kOriginShot2ZKeys[] = {
    0.0f, 0.0f, 94.381226f, 0.0f,
    28.09107f, 24.0f, 122.4723f, 0.0f,
};
constexpr float kAnglesShot2XKeys[] = {
    0.0f, 0.0f, -0.0889768f, 0.0f,
    -0.3669878f, 24.0f, -0.4559646f, 0.0f,
};
constexpr float kAnglesShot2YKeys[] = {
    0.0f, 0.0f, -13.3023615f, 0.0f,
    -1.2838053f, 24.0f, -14.586167f, 0.0f,
};
constexpr float kOriginShot3XKeys[] = {
    0.0f, 0.0f, 14.370132f, -165.94379f,
    -165.94379f, 46.0f, -151.57365f, 0.0f,
};
constexpr float kOriginShot3YKeys[] = {
    0.0f, 0.0f, 1.5851691f, -6.4372897f,
    -6.4372897f, 46.0f, -4.8521204f, 0.0f,
};
constexpr float kOriginShot3ZKeys[] = {
    0.0f, 0.0f, 35.07909f, 5.7185006f,
    5.7185006f, 46.0f, 40.797592f, 0.0f,
};
constexpr float kAnglesShot3XKeys[] = {
    0.0f, 0.0f, -0.041910853f, -0.34912002f,
    -0.34912002f, 46.0f, -0.39103088f, 0.0f,
};
constexpr float kAnglesShot3YKeys[] = {
    0.0f, 0.0f, -14.44569f, 0.0f,
    0.0f, 18.0f, -13.727845f, 0.0f,
    -0.3622734f, 38.5f, -14.090118f, 0.0f,
};
constexpr float kAnglesShot3ZKeys[] = {
    0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 7.0f, 0.0f, 0.0f,
    0.0f, 46.0f, 0.0f, 0.0f,
};
constexpr float kConstFovBiasKeys[] = {0.0f, 0.0f, 0.32f, 0.0f};
constexpr float kConst15Keys[] = {0.0f, 0.0f, 15.0f, 0.0f};
constexpr float kConst0Keys[] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kConst50Keys[] = {0.0f, 0.0f, 50.0f, 0.0f};
constexpr float kConst8Keys[] = {0.0f, 0.0f, 8.0f, 0.0f};
constexpr float kConst1Keys[] = {0.0f, 0.0f, 1.0f, 0.0f};
constexpr float kFadeOutShot0And1Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 0.0f, 0.0f,
};
constexpr float kExposureShot2Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 1.0f, 0.0f,
};
constexpr float kExposureShot3Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 0.5f, 0.0f,
    0.0f, 34.5f, 0.5f, 0.0f,
    0.0f, 46.0f, 1.0f, 0.0f,
};
constexpr float kBloomShot1And2Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 0.2f, 0.0f,
};
constexpr float kBloomShot3Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 0.2f, 0.0f,
    0.0f, 34.5f, 0.2f, 0.0f,
    0.0f, 46.0f, 1.0f, 0.0f,
};
constexpr float kKaleidoShot3Keys[] = {
    0.0f, 0.0f, 1.0f, 7.0f,
    7.0f, 46.0f, 8.0f, 0.0f,
};
constexpr float kBlackShot3Keys[] = {
    0.0f, 44.0f, 0.0f, 0.0f,
    0.0f, 46.0f, 1.0f, 0.0f,
};
constexpr float kWhiteShot0Keys[] = {
    0.0f, 0.0f, 1.0f, -1.0f,
    -1.0f, 8.0f, 0.0f, -0.0006306966f,
    -0.0006306966f, 23.5f, -0.0006306966f, 0.6006307f,
    0.6006307f, 24.0f, 0.6f, 0.0f,
};
constexpr float kWhiteShot1And2Keys[] = {
    0.0f, 0.0f, 0.4f, -0.4f,
    -0.4f, 1.0f, 0.0f, -0.0006306966f,
    -0.0006306966f, 24.0f, -0.0006306966f, 1.0f,
    -1.0f, 24.0f, 0.6f, 0.0f,
};
constexpr float kWhiteShot3Keys[] = {
    0.0f, 0.0f, 0.4f, -0.4f,
    -0.4f, 1.0f, 0.0f, 0.0f,
};

namespace curve {
enum : int32_t {
  OriginShot0X,
  OriginShot0Y,
  OriginShot0Z,
  AnglesShot0X,
  AnglesShot0Y,
  AnglesShot0Z,
  OriginShot1X,
  OriginShot1Y,
  OriginShot1Z,
  AnglesShot1X,
  AnglesShot1Y,
  AnglesShot1Z,
  OriginShot2X,
  OriginShot2Y,
  OriginShot2Z,
  AnglesShot2X,
  AnglesShot2Y,
  OriginShot3X,
  OriginShot3Y,
  OriginShot3Z,
  AnglesShot3X,
  AnglesShot3Y,
  AnglesShot3Z,
  ConstFovBias,
  Const15,
  Const0,
  Const50,
  Const8,
  Const1,
  FadeOutShot0And1,
  ExposureShot2,
  ExposureShot3,
  BloomShot1And2,
  BloomShot3,
  KaleidoShot3,
  BlackShot3,
  WhiteShot0,
  WhiteShot1And2,
  WhiteShot3,
  Count
};
}  // namespace curve

struct CurveSource {
  const float* keys;
  int32_t floatCount;
};

constexpr CurveSource kCurveSources[curve::Count] = {
    {kOriginShot0XKeys, 8},
    {kOriginShot0YKeys, 8},
    {kOriginShot0ZKeys, 8},
    {kAnglesShot0XKeys, 8},
    {kAnglesShot0YKeys, 8},
    {kAnglesShot0ZKeys, 8},
    {kOriginShot1XKeys, 8},
    {kOriginShot1YKeys, 8},
    {kOriginShot1ZKeys, 8},
    {kAnglesShot1XKeys, 8},
    {kAnglesShot1YKeys, 8},
    {kAnglesShot1ZKeys, 8},
    {kOriginShot2XKeys, 8},
    {kOriginShot2YKeys, 8},
    {kOriginShot2ZKeys, 8},
    {kAnglesShot2XKeys, 8},
    {kAnglesShot2YKeys, 8},
    {kOriginShot3XKeys, 8},
    {kOriginShot3YKeys, 8},
    {kOriginShot3ZKeys, 8},
    {kAnglesShot3XKeys, 8},
    {kAnglesShot3YKeys, 12},
    {kAnglesShot3ZKeys, 12},
    {kConstFovBiasKeys, 4},
    {kConst15Keys, 4},
    {kConst0Keys, 4},
    {kConst50Keys, 4},
    {kConst8Keys, 4},
    {kConst1Keys, 4},
    {kFadeOutShot0And1Keys, 8},
    {kExposureShot2Keys, 8},
    {kExposureShot3Keys, 16},
    {kBloomShot1And2Keys, 8},
    {kBloomShot3Keys, 16},
    {kKaleidoShot3Keys, 8},
    {kBlackShot3Keys, 8},
    {kWhiteShot0Keys, 16},
    {kWhiteShot1And2Keys, 16},
    {kWhiteShot3Keys, 8},
};

struct PackedPool {
  float values[kCurvePoolSize] = {};
  int32_t size = 0;
  int32_t offsets[curve::Count] = {};
};

constexpr bool sameFloats(const float* a, const float* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  return true;
}

constexpr PackedPool packCurves() {
  PackedPool pool;
  for (int32_t c = 0; c < curve::Count; ++c) {
    const CurveSource& source = kCurveSources[c];
    int32_t at = -1;
    for (int32_t i = 0; at < 0 && i + source.floatCount <= pool.size; ++i)
      if (sameFloats(pool.values + i, source.keys, source.floatCount)) at = i;
    if (at < 0) {
      int32_t overlap = source.floatCount < pool.size ? source.floatCount : pool.size;
      while (overlap > 0 &&
             !sameFloats(pool.values + pool.size - overlap, source.keys, overlap))
        --overlap;
      at = pool.size - overlap;
      for (int32_t i = overlap; i < source.floatCount; ++i) pool.values[pool.size++] = source.keys[i];
    }
    pool.offsets[c] = at;
  }
  return pool;
}

constexpr PackedPool kPackedPool = packCurves();
static_assert(kPackedPool.size == kCurvePoolSize, "the packed curves fill the pool exactly");

constexpr CurveRef packed(int32_t c) {
  return {kPackedPool.offsets[c], kCurveSources[c].floatCount};
}

constexpr CurveRef kEmpty{0, 0};
constexpr CurveRef kOriginShot0X = packed(curve::OriginShot0X);
constexpr CurveRef kOriginShot0Y = packed(curve::OriginShot0Y);
constexpr CurveRef kOriginShot0Z = packed(curve::OriginShot0Z);
constexpr CurveRef kAnglesShot0X = packed(curve::AnglesShot0X);
constexpr CurveRef kAnglesShot0Y = packed(curve::AnglesShot0Y);
constexpr CurveRef kAnglesShot0Z = packed(curve::AnglesShot0Z);
constexpr CurveRef kOriginShot1X = packed(curve::OriginShot1X);
constexpr CurveRef kOriginShot1Y = packed(curve::OriginShot1Y);
constexpr CurveRef kOriginShot1Z = packed(curve::OriginShot1Z);
constexpr CurveRef kAnglesShot1X = packed(curve::AnglesShot1X);
constexpr CurveRef kAnglesShot1Y = packed(curve::AnglesShot1Y);
constexpr CurveRef kAnglesShot1Z = packed(curve::AnglesShot1Z);
constexpr CurveRef kOriginShot2X = packed(curve::OriginShot2X);
constexpr CurveRef kOriginShot2Y = packed(curve::OriginShot2Y);
constexpr CurveRef kOriginShot2Z = packed(curve::OriginShot2Z);
constexpr CurveRef kAnglesShot2X = packed(curve::AnglesShot2X);
constexpr CurveRef kAnglesShot2Y = packed(curve::AnglesShot2Y);
constexpr CurveRef kOriginShot3X = packed(curve::OriginShot3X);
constexpr CurveRef kOriginShot3Y = packed(curve::OriginShot3Y);
constexpr CurveRef kOriginShot3Z = packed(curve::OriginShot3Z);
constexpr CurveRef kAnglesShot3X = packed(curve::AnglesShot3X);
constexpr CurveRef kAnglesShot3Y = packed(curve::AnglesShot3Y);
constexpr CurveRef kAnglesShot3Z = packed(curve::AnglesShot3Z);
constexpr CurveRef kConstFovBias = packed(curve::ConstFovBias);
constexpr CurveRef kConst15 = packed(curve::Const15);
constexpr CurveRef kConst0 = packed(curve::Const0);
constexpr CurveRef kConst50 = packed(curve::Const50);
constexpr CurveRef kConst8 = packed(curve::Const8);
constexpr CurveRef kConst1 = packed(curve::Const1);
constexpr CurveRef kFadeOutShot0And1 = packed(curve::FadeOutShot0And1);
constexpr CurveRef kExposureShot2 = packed(curve::ExposureShot2);
constexpr CurveRef kExposureShot3 = packed(curve::ExposureShot3);
constexpr CurveRef kBloomShot1And2 = packed(curve::BloomShot1And2);
constexpr CurveRef kBloomShot3 = packed(curve::BloomShot3);
constexpr CurveRef kKaleidoShot3 = packed(curve::KaleidoShot3);
constexpr CurveRef kBlackShot3 = packed(curve::BlackShot3);
constexpr CurveRef kWhiteShot0 = packed(curve::WhiteShot0);
constexpr CurveRef kWhiteShot1And2 = packed(curve::WhiteShot1And2);
constexpr CurveRef kWhiteShot3 = packed(curve::WhiteShot3);

constexpr ChannelDesc scalar(int32_t name, CurveRef x) { return {name, 1, {x, kEmpty, kEmpty, kEmpty}}; }
constexpr ChannelDesc vec3(int32_t name, CurveRef x, CurveRef y, CurveRef z) {
  return {name, 3, {x, y, z, kEmpty}};
}

}  // namespace

// Thirteen channels per shot, in the same order in every shot.
constinit const ChannelDesc kChannelTable[kChannelRecordCount] = {
    // Shot 0
    vec3(channel::Angles, kAnglesShot0X, kAnglesShot0Y, kAnglesShot0Z),
    scalar(channel::FovBias, kConstFovBias),
    scalar(channel::SharpDist, kConst15),
    scalar(channel::SharpRange, kConst0),
    scalar(channel::BlurFalloff, kConst50),
    scalar(channel::MaxBlur, kConst0),
    scalar(channel::Exposure, kFadeOutShot0And1),
    scalar(channel::Black, kEmpty),
    scalar(channel::White, kWhiteShot0),
    scalar(channel::Bloom, kFadeOutShot0And1),
    scalar(channel::Tulpen, kConst0),
    scalar(channel::Kaleido, kConst0),
    vec3(channel::Origin, kOriginShot0X, kOriginShot0Y, kOriginShot0Z),
    // Shot 1
    vec3(channel::Angles, kAnglesShot1X, kAnglesShot1Y, kAnglesShot1Z),
    scalar(channel::FovBias, kConstFovBias),
    scalar(channel::SharpDist, kConst15),
    scalar(channel::SharpRange, kConst0),
    scalar(channel::BlurFalloff, kConst50),
    scalar(channel::MaxBlur, kConst8),
    scalar(channel::Exposure, kFadeOutShot0And1),
    scalar(channel::Black, kEmpty),
    scalar(channel::White, kWhiteShot1And2),
    scalar(channel::Bloom, kBloomShot1And2),
    scalar(channel::Tulpen, kConst1),
    scalar(channel::Kaleido, kConst0),
    vec3(channel::Origin, kOriginShot1X, kOriginShot1Y, kOriginShot1Z),
    // Shot 2
    vec3(channel::Angles, kAnglesShot2X, kAnglesShot2Y, kAnglesShot1Z),
    scalar(channel::FovBias, kConstFovBias),
    scalar(channel::SharpDist, kConst15),
    scalar(channel::SharpRange, kConst0),
    scalar(channel::BlurFalloff, kConst50),
    scalar(channel::MaxBlur, kConst8),
    scalar(channel::Exposure, kExposureShot2),
    scalar(channel::Black, kEmpty),
    scalar(channel::White, kWhiteShot1And2),
    scalar(channel::Bloom, kBloomShot1And2),
    scalar(channel::Tulpen, kConst1),
    scalar(channel::Kaleido, kConst0),
    vec3(channel::Origin, kOriginShot2X, kOriginShot2Y, kOriginShot2Z),
    // Shot 3
    vec3(channel::Angles, kAnglesShot3X, kAnglesShot3Y, kAnglesShot3Z),
    scalar(channel::FovBias, kConstFovBias),
    scalar(channel::SharpDist, kConst15),
    scalar(channel::SharpRange, kConst0),
    scalar(channel::BlurFalloff, kConst50),
    scalar(channel::MaxBlur, kConst8),
    scalar(channel::Exposure, kExposureShot3),
    scalar(channel::Black, kBlackShot3),
    scalar(channel::White, kWhiteShot3),
    scalar(channel::Bloom, kBloomShot3),
    scalar(channel::Tulpen, kConst1),
    scalar(channel::Kaleido, kKaleidoShot3),
    vec3(channel::Origin, kOriginShot3X, kOriginShot3Y, kOriginShot3Z),
};

constinit const float (&kCurvePool)[kCurvePoolSize] = kPackedPool.values;


constinit const uint32_t kAttachmentList[kMaxAttachments] = {
    0x8CE0, 0x8CE1, 0x8CE2, 0x8CE3, 0x8CE4, 0x8CE5, 0x8CE6, 0x8CE7,
};

namespace {

constinit const ContentTables kShipped{
    kSourceTable,  kProgramSourceList, kProgramTable,     kTargetTable, kTargetCount,
    kPassTable,    kPassInputTable,    kConstantUniformTable, kPassCount, kPassList,
    kPassListWords, kShotTable,        kShotCount,        kChannelTable, kChannelRecordCount,
    kCurvePool,    kCurvePoolSize,
};

}  // namespace

const ContentTables& shippedContent() { return kShipped; }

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
