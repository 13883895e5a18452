#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "embedded_shaders.h"

// The compiled-in content of the demo: flat constant tables of signed 32-bit
// words and single-precision floats that refer to one another by index or by
// word offset. Nothing here is written at run time.
namespace content {

constexpr int kChannelNameCount = 13;
constexpr int kFirstChannelName = shaders::kSnippetCount;  // snippets first, then the names
constexpr int kSourceCount = kFirstChannelName + kChannelNameCount;

// Snippets by role, numbered as their files are (generated from shaders/).
namespace snippet = shaders::snippet;

// Source-table entries of the channel uniforms' names, after the snippets.
namespace channel {
enum : int32_t {
  Origin = kFirstChannelName,
  Angles,
  FovBias,
  SharpDist,
  SharpRange,
  BlurFalloff,
  MaxBlur,
  Exposure,
  Black,
  White,
  Bloom,
  Tulpen,
  Kaleido,
  End
};
}  // namespace channel
static_assert(channel::End == kSourceCount, "every channel name has an entry");

// Programs, by row of the program table.
namespace program {
enum : int32_t {
  LensDirt,             // lens-dirt generator (load time)
  Noise,                // tiling noise generator (load time)
  GBuffer,              // ray-marched scene into the G-buffer
  Reflection,           // reflection buffer from the G-buffer
  ReflectionBlurH2,     // alpha-scaled 7-tap blurs: horizontal or vertical, step 2 or 3
  ReflectionBlurV2,
  ReflectionBlurH3,
  ReflectionBlurV3,
  ReflectionComposite,
  Copy,                 // copy through the overlay hook
  DofVertical,          // depth of field, first and second pass
  DofDiagonal,
  Downsample,           // 2 x 2 downsample of the bloom pyramid
  BlurH2,               // plain 7-tap blurs
  BlurV2,
  BlurH3,
  BlurV3,
  BloomCombine,         // bloom levels and lens dirt
  ChromaticAberration,
  Grading,
  Antialiasing,         // edge anti-aliasing into the window
  Count
};
}  // namespace program
constexpr int kProgramCount = program::Count;

// Target numbers: 0 is the window, n is row n - 1 of the target table.
namespace target {
enum : int32_t {
  Window,
  LensDirt,       // static: filled at load
  Noise,          // static: filled at load
  GBuffer,        // three attachments; later the graded image
  WorkA,          // full-size working buffers
  WorkB,
  Bloom1,         // bloom level L: result Bloom<L>, scratch Bloom<L>Scratch
  Bloom1Scratch,
  Bloom2,
  Bloom2Scratch,
  Bloom3,
  Bloom3Scratch,
  Bloom4,
  Bloom4Scratch,
  Bloom5,
  Bloom5Scratch,
  Bloom6,
  Bloom6Scratch,
  End             // one past the last target number
};
}  // namespace target
constexpr int kTargetCount = target::End - 1;         // target numbers 1..17
constexpr int kFramebufferSlots = kTargetCount + 1;  // slot 0 is the window

// Pass ids, by row of the pass table. Bloom level L (1..6) runs five passes
// from BloomLevel1 + 5 (L - 1): downsample, then four blurs.
namespace pass {
enum : int32_t {
  LensDirt,
  Noise,
  GBuffer,
  Reflection,
  ReflectionBlurH2,
  ReflectionBlurV2,
  ReflectionBlurH3,
  ReflectionBlurV3,
  ReflectionComposite,
  Copy,
  DofVertical,
  DofDiagonal,
  BloomLevel1,
  BloomCombine = BloomLevel1 + 6 * 5,
  ChromaticAberration,
  Grading,
  Antialiasing,
  Count
};
}  // namespace pass
constexpr int kPassCount = pass::Count;
constexpr int kPassesPerBloomLevel = 5;
namespace pass {
// Bloom level L's passes, step 0 (the downsample) to 4 (the last blur).
constexpr int32_t bloom(int level, int step) {
  return BloomLevel1 + kPassesPerBloomLevel * (level - 1) + step;
}
}  // namespace pass

constexpr int kPassListWords = kPassCount + 1;  // one list: count, then the ids
constexpr int kShotCount = 4;
constexpr int kChannelsPerShot = 13;
constexpr int kChannelRecordCount = kShotCount * kChannelsPerShot;
constexpr int kChannelRecordWords = 10;
constexpr int kMaxPassInputs = 8;
constexpr int kMaxChannels = kChannelsPerShot;  // largest channelCount of any shot
constexpr int kMaxAttachments = 8;

struct ProgramDesc {
  int32_t sourceCount;   // at least 1
  int32_t sourceOffset;  // first entry in the program source list
  int32_t outputCount;   // writes outputs at locations 0 .. outputCount - 1
};

// A short list of ids written as {a, b, c}: at most Max of them, or the table
// that holds it does not compile.
template <int Max>
struct IdList {
  int32_t count = 0;
  int32_t ids[Max] = {};
  constexpr IdList() = default;
  constexpr IdList(std::initializer_list<int32_t> list) {
    for (int32_t id : list) ids[count++] = id;
  }
};

// Rows that name themselves: row i must carry id i.
template <typename Row, int N>
constexpr bool rowsInIdOrder(const Row (&rows)[N]) {
  for (int i = 0; i < N; ++i)
    if (rows[i].id != i) return false;
  return true;
}

constexpr int kMaxProgramSnippets = 16;

// A program as written: its id, its snippets in joining order, and how many
// colour outputs it writes.
struct ProgramRow {
  int32_t id;
  IdList<kMaxProgramSnippets> snippets;
  int32_t outputCount = 1;
};

// The programs' texts, one row each, in program order.
inline constexpr ProgramRow kProgramRows[] = {
    {program::LensDirt,
     {snippet::CommonHeader, snippet::Noise, snippet::DistanceFields, snippet::LensDirtGenerator}},
    {program::Noise, {snippet::CommonHeader, snippet::Noise, snippet::NoiseGenerator}},
    {program::GBuffer,
     {snippet::CommonHeader, snippet::MarchConstants, snippet::Noise, snippet::DistanceFields,
      snippet::Lighting, snippet::Separator, snippet::WindmillScene, snippet::FogRemap,
      snippet::Marcher, snippet::GbufferMain},
     3},
    {program::Reflection,
     {snippet::CommonHeader, snippet::MarchConstants, snippet::Noise, snippet::DistanceFields,
      snippet::Lighting, snippet::Separator, snippet::WindmillScene, snippet::FogRemap,
      snippet::Marcher, snippet::ReflectionMain}},
    // Alpha-scaled blurs: the plain ones with the alpha weighting.
    {program::ReflectionBlurH2,
     {snippet::BlurHeader, snippet::BlurHorizontal, snippet::BlurStep2, snippet::BlurUseAlpha,
      snippet::BlurMain}},
    {program::ReflectionBlurV2,
     {snippet::BlurHeader, snippet::BlurVertical, snippet::BlurStep2, snippet::BlurUseAlpha,
      snippet::BlurMain}},
    {program::ReflectionBlurH3,
     {snippet::BlurHeader, snippet::BlurHorizontal, snippet::BlurStep3, snippet::BlurUseAlpha,
      snippet::BlurMain}},
    {program::ReflectionBlurV3,
     {snippet::BlurHeader, snippet::BlurVertical, snippet::BlurStep3, snippet::BlurUseAlpha,
      snippet::BlurMain}},
    {program::ReflectionComposite,
     {snippet::CommonHeader, snippet::MarchConstants, snippet::FogRemap,
      snippet::ReflectionComposite}},
    {program::Copy,
     {snippet::CommonHeader, snippet::MarchConstants, snippet::Noise, snippet::DistanceFields,
      snippet::Separator, snippet::PrefxOverlay, snippet::CopyMain}},
    {program::DofVertical, {snippet::DofHeader, snippet::DofVertical}},
    {program::DofDiagonal, {snippet::DofHeader, snippet::DofDiagonal}},
    {program::Downsample, {snippet::Downsample}},
    {program::BlurH2,
     {snippet::BlurHeader, snippet::BlurHorizontal, snippet::BlurStep2, snippet::BlurMain}},
    {program::BlurV2,
     {snippet::BlurHeader, snippet::BlurVertical, snippet::BlurStep2, snippet::BlurMain}},
    {program::BlurH3,
     {snippet::BlurHeader, snippet::BlurHorizontal, snippet::BlurStep3, snippet::BlurMain}},
    {program::BlurV3,
     {snippet::BlurHeader, snippet::BlurVertical, snippet::BlurStep3, snippet::BlurMain}},
    {program::BloomCombine, {snippet::BloomCombine}},
    {program::ChromaticAberration, {snippet::ChromaticAberration}},
    {program::Grading,
     {snippet::CommonHeader, snippet::Noise, snippet::DistanceFields, snippet::Grading}},
    {program::Antialiasing, {snippet::EdgeAntialiasing}},
};
static_assert(sizeof(kProgramRows) / sizeof(kProgramRows[0]) == kProgramCount,
              "one row per program");
static_assert(rowsInIdOrder(kProgramRows), "program row i is program i");

constexpr int32_t programSourceListSize() {
  int32_t total = 0;
  for (const ProgramRow& row : kProgramRows) total += row.snippets.count;
  return total;
}
constexpr int kProgramSourceListSize = programSourceListSize();

// The rows flattened: one list of snippet numbers, the programs' runs
// following one another in program order, and the ProgramDesc of each run.
struct PackedPrograms {
  int32_t sourceList[kProgramSourceListSize] = {};
  ProgramDesc programs[kProgramCount] = {};
};

constexpr PackedPrograms packPrograms() {
  PackedPrograms packed;
  int32_t offset = 0;
  for (int p = 0; p < kProgramCount; ++p) {
    const ProgramRow& row = kProgramRows[p];
    packed.programs[p] = {row.snippets.count, offset, row.outputCount};
    for (int k = 0; k < row.snippets.count; ++k) packed.sourceList[offset++] = row.snippets.ids[k];
  }
  return packed;
}
inline constexpr PackedPrograms kPackedPrograms = packPrograms();

struct TargetDesc {
  int32_t attachmentCount;  // 1..8 colour attachments, one texture each
  int32_t width;            // 0: the window's client size
  int32_t height;           // read only when width is not 0
  int32_t divisor;          // at least 1, truncating integer division
  int32_t isStatic;         // nonzero: never drawn by the frame renderer
};

// Record t - 1 is target number t. Width 0 takes the window's client size.
inline constexpr TargetDesc kTargetTable[kTargetCount] = {
    // LensDirt, Noise: filled at load, never drawn by a frame.
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 1, .isStatic = 1},
    {.attachmentCount = 1, .width = 1024, .height = 1024, .divisor = 1, .isStatic = 1},
    // GBuffer, WorkA, WorkB.
    {.attachmentCount = 3, .width = 0, .height = 0, .divisor = 1, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 1, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 1, .isStatic = 0},
    // Bloom levels 1 to 6: result and scratch at divisor 2 to the power L.
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 2, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 2, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 4, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 4, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 8, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 8, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 16, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 16, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 32, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 32, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 64, .isStatic = 0},
    {.attachmentCount = 1, .width = 0, .height = 0, .divisor = 64, .isStatic = 0},
};

// The first texture number of target number t (1 and up; t = target::End
// gives the texture count): textures are numbered across the targets in
// order, one per attachment.
constexpr int32_t firstTextureOf(int32_t targetNumber) {
  int32_t first = 0;
  for (int32_t r = 0; r < targetNumber - 1; ++r) first += kTargetTable[r].attachmentCount;
  return first;
}

constexpr int kTextureCount = firstTextureOf(target::End);  // sum of attachmentCount

// Texture numbers, from the target table.
namespace texture {
inline constexpr int32_t LensDirt = firstTextureOf(target::LensDirt);
inline constexpr int32_t Noise = firstTextureOf(target::Noise);
inline constexpr int32_t GBufferColor = firstTextureOf(target::GBuffer);  // colour, ray distance
inline constexpr int32_t GBufferPosition = GBufferColor + 1;  // position, packed normal bits
inline constexpr int32_t GBufferMaterial = GBufferColor + 2;  // reflectance, blur
inline constexpr int32_t WorkA = firstTextureOf(target::WorkA);
inline constexpr int32_t WorkB = firstTextureOf(target::WorkB);
// Bloom level L (1..6): its result and its scratch texture.
constexpr int32_t bloomResult(int level) { return firstTextureOf(target::Bloom1 + 2 * (level - 1)); }
constexpr int32_t bloomScratch(int level) { return bloomResult(level) + 1; }
}  // namespace texture

struct PassDesc {
  int32_t program;  // 0..20
  int32_t target;   // 0 = window, 1..17 = target number
};

struct PassInputs {
  int32_t count;                    // 0..8
  int32_t texture[kMaxPassInputs];  // texture numbers; entry i -> unit i, uImages[i]
};

struct ConstantUniform {
  int32_t nameIndex;       // source table index of the uniform's name
  int32_t poolOffset;      // first value in the curve pool
  int32_t componentCount;  // 1, 2, 3; anything else uploads a vec4
};

// The constant uniforms of one pass, in upload order.
struct ConstantUniformList {
  int32_t count;
  const ConstantUniform* entries;
};

struct ShotDesc {
  float start;             // shot start, timeline time
  float end;               // exclusive; shots are ordered by end
  int32_t passListOffset;  // word offset into the pass list array
  int32_t channelOffset;   // word offset into the channel table (10 words a record)
  int32_t channelCount;
};

struct CurveRef {
  int32_t poolOffset;  // first float of the curve in the pool
  int32_t floatCount;  // 4 per key; 0 is an empty curve
};

struct ChannelDesc {
  int32_t nameIndex;       // 31..43
  int32_t componentCount;  // 1..4
  CurveRef curves[4];      // x, y, z, w; unused ones are {0, 0}
};
static_assert(sizeof(ChannelDesc) == kChannelRecordWords * 4, "a channel record is ten words");

// Everything the readers need, as one set of views. The shipped content is
// shippedContent(); tests may build their own tables in the same shape.
struct ContentTables {
  const char* const* sourceTable;            // kSourceCount strings
  const int32_t* programSourceList;          // kProgramSourceListSize
  const ProgramDesc* programs;               // kProgramCount
  const TargetDesc* targets;                 // record t - 1 is target number t
  int32_t targetCount;
  const PassDesc* passes;                    // by pass id
  const PassInputs* passInputs;              // by pass id
  const ConstantUniformList* constantUniforms;  // by pass id
  int32_t passCount;
  const int32_t* passList;                   // flat words: count, then pass ids
  int32_t passListWords;
  const ShotDesc* shots;
  int32_t shotCount;
  const ChannelDesc* channels;               // addressed by word offset / 10
  int32_t channelRecordCount;
  const float* curvePool;
  int32_t curvePoolSize;
};

const ContentTables& shippedContent();

// Pixel size of a target for a client size: the fixed size when width is not
// 0, else the client size; both divided by the divisor, truncating.
struct TargetSize {
  int width;
  int height;
};
TargetSize targetSize(const TargetDesc& target, int clientWidth, int clientHeight);

// The texture number of attachment k of target number t (1 and up): textures
// are numbered across the targets in order, each taking one per attachment.
int textureOf(const ContentTables& tables, int target, int attachment);

// The first shot whose end lies beyond beats (start is never tested); -1 when
// none does (at or past the end of the timeline, or NaN).
int findShot(const ContentTables& tables, float beats);

// True for a pass into a target that is filled once at load and never drawn
// by a frame.
bool isGeneratedAtLoad(const ContentTables& tables, int passId);

// Pixel size a pass draws at: its target's size, or the client size for the
// window.
TargetSize passSize(const ContentTables& tables, int passId, int clientWidth, int clientHeight);

// The times a shot is sampled at when frames are compared or timed: early,
// middle and late in it (a tenth, a half and nine tenths of its length).
std::array<float, 3> sampleTimes(const ContentTables& tables, int shot);

// The shipped tables themselves.
extern const char* const (&kSourceTable)[kSourceCount];  // snippets, then channel names
inline constexpr const int32_t (&kProgramSourceList)[kProgramSourceListSize] =
    kPackedPrograms.sourceList;
inline constexpr const ProgramDesc (&kProgramTable)[kProgramCount] = kPackedPrograms.programs;
// Written as rows that carry their pass id (content_tables.cpp).
extern const PassDesc (&kPassTable)[kPassCount];
extern const PassInputs (&kPassInputTable)[kPassCount];
extern const ConstantUniformList kConstantUniformTable[kPassCount];
extern const int32_t kPassList[kPassListWords];
extern const ShotDesc kShotTable[kShotCount];
// The channel records and the curve pool are packed from the authored curves
// (timeline_data.cpp, timeline_layout.h); the pool's size follows from them.
extern const ChannelDesc (&kChannelTable)[kChannelRecordCount];
extern const float* const kCurvePool;
extern const int32_t kCurvePoolSize;

// The tiling noise made at load (target 2's only texture). The scene programs
// (G-buffer and reflection) sample it through uImages[3] without any pass
// binding it; left alone, such a sampler would read texture unit 0, which in
// the G-buffer pass holds a texture of its own target.
constexpr int kNoiseTexture = texture::Noise;
constexpr int kNoiseSamplerPrograms[] = {program::GBuffer, program::Reflection};

// GL_COLOR_ATTACHMENT0 .. GL_COLOR_ATTACHMENT7, in order.
extern const uint32_t kAttachmentList[kMaxAttachments];

}  // namespace content
