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

// Curves in the pool. Runs overlap where their floats agree: a curve's closing
// out-tangent 0 doubles as the next one's opening in-tangent, and equal runs
// are stored once.
constexpr CurveRef kEmpty{0, 0};
constexpr CurveRef kOriginShot0X{0, 8};
constexpr CurveRef kOriginShot0Y{7, 8};
constexpr CurveRef kOriginShot0Z{14, 8};
constexpr CurveRef kAnglesShot0X{21, 8};
constexpr CurveRef kAnglesShot0Y{28, 8};
constexpr CurveRef kAnglesShot0Z{35, 8};
constexpr CurveRef kOriginShot1X{41, 8};
constexpr CurveRef kOriginShot1Y{48, 8};
constexpr CurveRef kOriginShot1Z{55, 8};
constexpr CurveRef kAnglesShot1X{62, 8};
constexpr CurveRef kAnglesShot1Y{69, 8};
constexpr CurveRef kAnglesShot1Z{76, 8};
constexpr CurveRef kOriginShot2X{82, 8};
constexpr CurveRef kOriginShot2Y{89, 8};
constexpr CurveRef kOriginShot2Z{96, 8};
constexpr CurveRef kAnglesShot2X{103, 8};
constexpr CurveRef kAnglesShot2Y{110, 8};
constexpr CurveRef kOriginShot3X{117, 8};
constexpr CurveRef kOriginShot3Y{124, 8};
constexpr CurveRef kOriginShot3Z{131, 8};
constexpr CurveRef kAnglesShot3X{138, 8};
constexpr CurveRef kAnglesShot3Y{145, 12};
constexpr CurveRef kAnglesShot3Z{156, 12};
constexpr CurveRef kConstFovBias{166, 4};
constexpr CurveRef kConst15{169, 4};
constexpr CurveRef kConst0{35, 4};
constexpr CurveRef kConst50{172, 4};
constexpr CurveRef kConst8{175, 4};
constexpr CurveRef kConst1{178, 4};
constexpr CurveRef kFadeOutShot0And1{178, 8};
constexpr CurveRef kExposureShot2{184, 8};
constexpr CurveRef kExposureShot3{191, 16};
constexpr CurveRef kBloomShot1And2{206, 8};
constexpr CurveRef kBloomShot3{206, 16};
constexpr CurveRef kKaleidoShot3{221, 8};
constexpr CurveRef kBlackShot3{228, 8};
constexpr CurveRef kWhiteShot0{235, 16};
constexpr CurveRef kWhiteShot1And2{250, 16};
constexpr CurveRef kWhiteShot3{265, 8};

constexpr ChannelDesc scalar(int32_t name, CurveRef x) { return {name, 1, {x, kEmpty, kEmpty, kEmpty}}; }
constexpr ChannelDesc vec3(int32_t name, CurveRef x, CurveRef y, CurveRef z) {
  return {name, 3, {x, y, z, kEmpty}};
}

}  // namespace

// Thirteen channels per shot, in the same order in every shot.
constinit const ChannelDesc kChannelTable[kChannelRecordCount] = {
    // Shot 0
    vec3(32, kAnglesShot0X, kAnglesShot0Y, kAnglesShot0Z),
    scalar(33, kConstFovBias),
    scalar(34, kConst15),
    scalar(35, kConst0),
    scalar(36, kConst50),
    scalar(37, kConst0),
    scalar(38, kFadeOutShot0And1),
    scalar(39, kEmpty),
    scalar(40, kWhiteShot0),
    scalar(41, kFadeOutShot0And1),
    scalar(42, kConst0),
    scalar(43, kConst0),
    vec3(31, kOriginShot0X, kOriginShot0Y, kOriginShot0Z),
    // Shot 1
    vec3(32, kAnglesShot1X, kAnglesShot1Y, kAnglesShot1Z),
    scalar(33, kConstFovBias),
    scalar(34, kConst15),
    scalar(35, kConst0),
    scalar(36, kConst50),
    scalar(37, kConst8),
    scalar(38, kFadeOutShot0And1),
    scalar(39, kEmpty),
    scalar(40, kWhiteShot1And2),
    scalar(41, kBloomShot1And2),
    scalar(42, kConst1),
    scalar(43, kConst0),
    vec3(31, kOriginShot1X, kOriginShot1Y, kOriginShot1Z),
    // Shot 2
    vec3(32, kAnglesShot2X, kAnglesShot2Y, kAnglesShot1Z),
    scalar(33, kConstFovBias),
    scalar(34, kConst15),
    scalar(35, kConst0),
    scalar(36, kConst50),
    scalar(37, kConst8),
    scalar(38, kExposureShot2),
    scalar(39, kEmpty),
    scalar(40, kWhiteShot1And2),
    scalar(41, kBloomShot1And2),
    scalar(42, kConst1),
    scalar(43, kConst0),
    vec3(31, kOriginShot2X, kOriginShot2Y, kOriginShot2Z),
    // Shot 3
    vec3(32, kAnglesShot3X, kAnglesShot3Y, kAnglesShot3Z),
    scalar(33, kConstFovBias),
    scalar(34, kConst15),
    scalar(35, kConst0),
    scalar(36, kConst50),
    scalar(37, kConst8),
    scalar(38, kExposureShot3),
    scalar(39, kBlackShot3),
    scalar(40, kWhiteShot3),
    scalar(41, kBloomShot3),
    scalar(42, kConst1),
    scalar(43, kKaleidoShot3),
    vec3(31, kOriginShot3X, kOriginShot3Y, kOriginShot3Z),
};

// Each key is {inTangent, time, value, outTangent}.
constinit const float kCurvePool[kCurvePoolSize] = {
    // 0: kOriginShot0X
    0.0f, 0.0f, -82.35932f, 26.053026f, 26.053026f, 23.5f, -56.306297f,
    // 7: kOriginShot0Y
    0.0f, 0.0f, 75.63656f, -48.113926f, -48.113926f, 23.5f, 27.522636f,
    // 14: kOriginShot0Z
    0.0f, 0.0f, 7.794946f, -103.15983f, -103.15983f, 23.5f, -95.364876f,
    // 21: kAnglesShot0X
    0.0f, 0.0f, -1.3993493f, 1.3246217f, 1.3246217f, 23.5f, -0.074727595f,
    // 28: kAnglesShot0Y
    0.0f, 0.0f, -3.3822386f, -0.020632736f, -0.020632736f, 23.5f, -3.4028714f,
    // 35: kAnglesShot0Z, kConst0
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 23.5f,
    // 41: kOriginShot1X
    0.0f, 0.0f, -9.696699f, 15.897387f, 15.897387f, 24.0f, 6.2006884f,
    // 48: kOriginShot1Y
    0.0f, 0.0f, 2.5130982f, -1.0283958f, -1.0283958f, 24.0f, 1.4847023f,
    // 55: kOriginShot1Z
    0.0f, 0.0f, 47.05622f, -33.889347f, -33.889347f, 24.0f, 13.166873f,
    // 62: kAnglesShot1X
    0.0f, 0.0f, 0.14317854f, -0.09491059f, -0.09491059f, 24.0f, 0.048267946f,
    // 69: kAnglesShot1Y
    0.0f, 0.0f, -10.025505f, 0.61898214f, 0.61898214f, 24.0f, -9.406523f,
    // 76: kAnglesShot1Z
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 24.0f,
    // 82: kOriginShot2X
    0.0f, 0.0f, -89.85543f, 0.0f, -2.8083003f, 24.0f, -92.663734f,
    // 89: kOriginShot2Y
    0.0f, 0.0f, 0.5723983f, 0.0f, 5.091464f, 24.0f, 5.663862f,
    // 96: kOriginShot2Z
    0.0f, 0.0f, 94.381226f, 0.0f, 28.09107f, 24.0f, 122.4723f,
    // 103: kAnglesShot2X
    0.0f, 0.0f, -0.0889768f, 0.0f, -0.3669878f, 24.0f, -0.4559646f,
    // 110: kAnglesShot2Y
    0.0f, 0.0f, -13.3023615f, 0.0f, -1.2838053f, 24.0f, -14.586167f,
    // 117: kOriginShot3X
    0.0f, 0.0f, 14.370132f, -165.94379f, -165.94379f, 46.0f, -151.57365f,
    // 124: kOriginShot3Y
    0.0f, 0.0f, 1.5851691f, -6.4372897f, -6.4372897f, 46.0f, -4.8521204f,
    // 131: kOriginShot3Z
    0.0f, 0.0f, 35.07909f, 5.7185006f, 5.7185006f, 46.0f, 40.797592f,
    // 138: kAnglesShot3X
    0.0f, 0.0f, -0.041910853f, -0.34912002f, -0.34912002f, 46.0f, -0.39103088f,
    // 145: kAnglesShot3Y
    0.0f, 0.0f, -14.44569f, 0.0f, 0.0f, 18.0f, -13.727845f, 0.0f, -0.3622734f, 38.5f, -14.090118f,
    // 156: kAnglesShot3Z
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f, 0.0f, 46.0f,
    // 166: kConstFovBias
    0.0f, 0.0f, 0.32f,
    // 169: kConst15
    0.0f, 0.0f, 15.0f,
    // 172: kConst50
    0.0f, 0.0f, 50.0f,
    // 175: kConst8
    0.0f, 0.0f, 8.0f,
    // 178: kConst1, kFadeOutShot0And1
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 16.0f,
    // 184: kExposureShot2
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 16.0f, 1.0f,
    // 191: kExposureShot3
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 16.0f, 0.5f, 0.0f, 0.0f, 34.5f, 0.5f, 0.0f, 0.0f, 46.0f, 1.0f,
    // 206: kBloomShot1And2, kBloomShot3
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 16.0f, 0.2f, 0.0f, 0.0f, 34.5f, 0.2f, 0.0f, 0.0f, 46.0f, 1.0f,
    // 221: kKaleidoShot3
    0.0f, 0.0f, 1.0f, 7.0f, 7.0f, 46.0f, 8.0f,
    // 228: kBlackShot3
    0.0f, 44.0f, 0.0f, 0.0f, 0.0f, 46.0f, 1.0f,
    // 235: kWhiteShot0
    0.0f, 0.0f, 1.0f, -1.0f, -1.0f, 8.0f, 0.0f, -0.0006306966f, -0.0006306966f, 23.5f, -0.0006306966f,
    0.6006307f, 0.6006307f, 24.0f, 0.6f,
    // 250: kWhiteShot1And2
    0.0f, 0.0f, 0.4f, -0.4f, -0.4f, 1.0f, 0.0f, -0.0006306966f, -0.0006306966f, 24.0f, -0.0006306966f,
    1.0f, -1.0f, 24.0f, 0.6f,
    // 265: kWhiteShot3
    0.0f, 0.0f, 0.4f, -0.4f, -0.4f, 1.0f, 0.0f, 0.0f,
};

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
