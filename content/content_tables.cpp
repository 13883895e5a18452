#include "content_tables.h"

#include <iterator>

#include "embedded_shaders.h"

namespace content {

namespace {

struct ChannelNameRow {
  int32_t id;  // channel::..., counted from the first name
  const char* name;
};

// The channel uniforms' names, by channel id.
constexpr ChannelNameRow kChannelNameRows[] = {
    {channel::Origin, "uOrigin"},           {channel::Angles, "uAngles"},
    {channel::FovBias, "uFovBias"},         {channel::SharpDist, "uSharpDist"},
    {channel::SharpRange, "uSharpRange"},   {channel::BlurFalloff, "uBlurFalloff"},
    {channel::MaxBlur, "uMaxBlur"},         {channel::Exposure, "uExposure"},
    {channel::Black, "uBlack"},             {channel::White, "uWhite"},
    {channel::Bloom, "uBloom"},             {channel::Tulpen, "uTulpen"},
    {channel::Kaleido, "uKaleido"},
};
static_assert(std::size(kChannelNameRows) == kChannelNameCount, "one row per channel name");
constexpr bool channelRowsInOrder() {
  for (int i = 0; i < kChannelNameCount; ++i)
    if (kChannelNameRows[i].id != kFirstChannelName + i) return false;
  return true;
}
static_assert(channelRowsInOrder(), "channel name row i is channel kFirstChannelName + i");

struct SourceEntries {
  const char* entries[kSourceCount];
};

// Snippet texts live in the shaders library, whose pointers are not constant
// expressions here, so this one table is filled by dynamic initialisation
// before main(). That is safe because its only readers (program creation at
// start-up, tests) run from main(); no static initialiser reads it. Every
// other table below is constant.
SourceEntries joinSources() {
  SourceEntries table{};
  for (int s = 0; s < shaders::kSnippetCount; ++s) table.entries[s] = shaders::kSnippets[s];
  for (const ChannelNameRow& row : kChannelNameRows) table.entries[row.id] = row.name;
  return table;
}
const SourceEntries kSources = joinSources();

}  // namespace

const char* const (&kSourceTable)[kSourceCount] = kSources.entries;

namespace {

struct PassRow {
  int32_t id;       // pass::...
  int32_t program;
  int32_t target;
};

struct PassInputRow {
  int32_t id;  // pass::...
  IdList<kMaxPassInputs> textures;  // texture numbers; entry i -> unit i, uImages[i]
};

// By pass id. Bloom level L works in targets Bloom<L> (result) and
// Bloom<L>Scratch.
constexpr PassRow kPassRows[] = {
    {pass::LensDirt, program::LensDirt, target::LensDirt},  // lens-dirt generator (static target, never drawn by a frame)
    {pass::Noise, program::Noise, target::Noise},  // tiling noise generator (static target, never drawn by a frame)
    {pass::GBuffer, program::GBuffer, target::GBuffer},  // scene into the G-buffer
    {pass::Reflection, program::Reflection, target::WorkA},  // reflection buffer
    {pass::ReflectionBlurH2, program::ReflectionBlurH2, target::WorkB},  // reflection blur
    {pass::ReflectionBlurV2, program::ReflectionBlurV2, target::WorkA},
    {pass::ReflectionBlurH3, program::ReflectionBlurH3, target::WorkB},
    {pass::ReflectionBlurV3, program::ReflectionBlurV3, target::WorkA},
    {pass::ReflectionComposite, program::ReflectionComposite, target::WorkB},
    {pass::Copy, program::Copy, target::WorkA},  // copy through the overlay hook
    {pass::DofVertical, program::DofVertical, target::WorkB},  // depth of field
    {pass::DofDiagonal, program::DofDiagonal, target::WorkA},
    {pass::bloom(1, 0), program::Downsample, target::Bloom1},  // bloom level 1
    {pass::bloom(1, 1), program::BlurH2, target::Bloom1Scratch},
    {pass::bloom(1, 2), program::BlurV2, target::Bloom1},
    {pass::bloom(1, 3), program::BlurH3, target::Bloom1Scratch},
    {pass::bloom(1, 4), program::BlurV3, target::Bloom1},
    {pass::bloom(2, 0), program::Downsample, target::Bloom2},  // bloom level 2
    {pass::bloom(2, 1), program::BlurH2, target::Bloom2Scratch},
    {pass::bloom(2, 2), program::BlurV2, target::Bloom2},
    {pass::bloom(2, 3), program::BlurH3, target::Bloom2Scratch},
    {pass::bloom(2, 4), program::BlurV3, target::Bloom2},
    {pass::bloom(3, 0), program::Downsample, target::Bloom3},  // bloom level 3
    {pass::bloom(3, 1), program::BlurH2, target::Bloom3Scratch},
    {pass::bloom(3, 2), program::BlurV2, target::Bloom3},
    {pass::bloom(3, 3), program::BlurH3, target::Bloom3Scratch},
    {pass::bloom(3, 4), program::BlurV3, target::Bloom3},
    {pass::bloom(4, 0), program::Downsample, target::Bloom4},  // bloom level 4
    {pass::bloom(4, 1), program::BlurH2, target::Bloom4Scratch},
    {pass::bloom(4, 2), program::BlurV2, target::Bloom4},
    {pass::bloom(4, 3), program::BlurH3, target::Bloom4Scratch},
    {pass::bloom(4, 4), program::BlurV3, target::Bloom4},
    {pass::bloom(5, 0), program::Downsample, target::Bloom5},  // bloom level 5
    {pass::bloom(5, 1), program::BlurH2, target::Bloom5Scratch},
    {pass::bloom(5, 2), program::BlurV2, target::Bloom5},
    {pass::bloom(5, 3), program::BlurH3, target::Bloom5Scratch},
    {pass::bloom(5, 4), program::BlurV3, target::Bloom5},
    {pass::bloom(6, 0), program::Downsample, target::Bloom6},  // bloom level 6
    {pass::bloom(6, 1), program::BlurH2, target::Bloom6Scratch},
    {pass::bloom(6, 2), program::BlurV2, target::Bloom6},
    {pass::bloom(6, 3), program::BlurH3, target::Bloom6Scratch},
    {pass::bloom(6, 4), program::BlurV3, target::Bloom6},
    {pass::BloomCombine, program::BloomCombine, target::WorkB},  // bloom and lens-dirt combine
    {pass::ChromaticAberration, program::ChromaticAberration, target::WorkA},
    {pass::Grading, program::Grading, target::GBuffer},  // grading into the G-buffer's first attachment
    {pass::Antialiasing, program::Antialiasing, target::Window},  // edge anti-aliasing into the window
};

// The textures each pass reads, entry i on unit i as uImages[i].
constexpr PassInputRow kPassInputRows[] = {
    {pass::LensDirt, {}},
    {pass::Noise, {}},
    {pass::GBuffer, {}},
    {pass::Reflection, {texture::GBufferColor, texture::GBufferPosition, texture::GBufferMaterial}},
    {pass::ReflectionBlurH2, {texture::WorkA}},
    {pass::ReflectionBlurV2, {texture::WorkB}},
    {pass::ReflectionBlurH3, {texture::WorkA}},
    {pass::ReflectionBlurV3, {texture::WorkB}},
    {pass::ReflectionComposite, {texture::GBufferColor, texture::WorkA}},
    {pass::Copy, {texture::WorkB}},
    {pass::DofVertical, {texture::WorkA}},
    {pass::DofDiagonal, {texture::WorkB}},
    {pass::bloom(1, 0), {texture::WorkA}},
    {pass::bloom(1, 1), {texture::bloomResult(1)}},
    {pass::bloom(1, 2), {texture::bloomScratch(1)}},
    {pass::bloom(1, 3), {texture::bloomResult(1)}},
    {pass::bloom(1, 4), {texture::bloomScratch(1)}},
    {pass::bloom(2, 0), {texture::bloomResult(1)}},
    {pass::bloom(2, 1), {texture::bloomResult(2)}},
    {pass::bloom(2, 2), {texture::bloomScratch(2)}},
    {pass::bloom(2, 3), {texture::bloomResult(2)}},
    {pass::bloom(2, 4), {texture::bloomScratch(2)}},
    {pass::bloom(3, 0), {texture::bloomResult(2)}},
    {pass::bloom(3, 1), {texture::bloomResult(3)}},
    {pass::bloom(3, 2), {texture::bloomScratch(3)}},
    {pass::bloom(3, 3), {texture::bloomResult(3)}},
    {pass::bloom(3, 4), {texture::bloomScratch(3)}},
    {pass::bloom(4, 0), {texture::bloomResult(3)}},
    {pass::bloom(4, 1), {texture::bloomResult(4)}},
    {pass::bloom(4, 2), {texture::bloomScratch(4)}},
    {pass::bloom(4, 3), {texture::bloomResult(4)}},
    {pass::bloom(4, 4), {texture::bloomScratch(4)}},
    {pass::bloom(5, 0), {texture::bloomResult(4)}},
    {pass::bloom(5, 1), {texture::bloomResult(5)}},
    {pass::bloom(5, 2), {texture::bloomScratch(5)}},
    {pass::bloom(5, 3), {texture::bloomResult(5)}},
    {pass::bloom(5, 4), {texture::bloomScratch(5)}},
    {pass::bloom(6, 0), {texture::bloomResult(5)}},
    {pass::bloom(6, 1), {texture::bloomResult(6)}},
    {pass::bloom(6, 2), {texture::bloomScratch(6)}},
    {pass::bloom(6, 3), {texture::bloomResult(6)}},
    {pass::bloom(6, 4), {texture::bloomScratch(6)}},
    {pass::BloomCombine, {texture::WorkA, texture::bloomResult(1), texture::bloomResult(2), texture::bloomResult(3), texture::bloomResult(4), texture::bloomResult(5), texture::bloomResult(6), texture::LensDirt}},
    {pass::ChromaticAberration, {texture::WorkB}},
    {pass::Grading, {texture::WorkA}},
    {pass::Antialiasing, {texture::GBufferColor}},
};
static_assert(std::size(kPassRows) == kPassCount && std::size(kPassInputRows) == kPassCount,
              "one pass row and one input row per pass");
static_assert(rowsInIdOrder(kPassRows), "pass row i is pass i");
static_assert(rowsInIdOrder(kPassInputRows), "input row i is pass i");

struct PassTables {
  PassDesc passes[kPassCount] = {};
  PassInputs inputs[kPassCount] = {};
};

constexpr PassTables flattenPasses() {
  PassTables tables;
  for (int p = 0; p < kPassCount; ++p) {
    tables.passes[p] = {kPassRows[p].program, kPassRows[p].target};
    tables.inputs[p].count = kPassInputRows[p].textures.count;
    for (int i = 0; i < kPassInputRows[p].textures.count; ++i)
      tables.inputs[p].texture[i] = kPassInputRows[p].textures.ids[i];
  }
  return tables;
}
constexpr PassTables kPassTables = flattenPasses();

}  // namespace

const PassDesc (&kPassTable)[kPassCount] = kPassTables.passes;
const PassInputs (&kPassInputTable)[kPassCount] = kPassTables.inputs;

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

int findShot(const ContentTables& tables, float beats) {
  // NaN compares false with every end, so it matches none.
  int s = 0;
  while (s < tables.shotCount && !(tables.shots[s].end > beats)) ++s;
  return s == tables.shotCount ? -1 : s;
}

std::array<float, 3> sampleTimes(const ContentTables& tables, int shot) {
  const ShotDesc& s = tables.shots[shot];
  std::array<float, 3> times{};
  const float fractions[] = {0.1f, 0.5f, 0.9f};
  for (int k = 0; k < 3; ++k) times[k] = s.start + fractions[k] * (s.end - s.start);
  return times;
}

bool isGeneratedAtLoad(const ContentTables& tables, int passId) {
  const int target = tables.passes[passId].target;
  return target >= 1 && tables.targets[target - 1].isStatic != 0;
}

TargetSize passSize(const ContentTables& tables, int passId, int clientWidth,
                             int clientHeight) {
  const int target = tables.passes[passId].target;
  if (target < 1) return {clientWidth, clientHeight};
  return targetSize(tables.targets[target - 1], clientWidth, clientHeight);
}

int textureOf(const ContentTables& tables, int target, int attachment) {
  int first = 0;
  for (int r = 0; r < target - 1; ++r) first += tables.targets[r].attachmentCount;
  return first + attachment;
}

}  // namespace content
