#pragma once

#include <cstdint>

// The compiled-in content of the demo: flat constant tables of signed 32-bit
// words and single-precision floats that refer to one another by index or by
// word offset. Nothing here is written at run time.
namespace content {

constexpr int kSourceCount = 44;            // 31 snippets, then 13 channel names
constexpr int kFirstChannelName = 31;
constexpr int kProgramSourceListSize = 86;
constexpr int kProgramCount = 21;
constexpr int kTargetCount = 17;            // target numbers 1..17
constexpr int kFramebufferSlots = 18;       // slot 0 is the window
constexpr int kTextureCount = 19;           // sum of attachmentCount
constexpr int kPassCount = 46;
constexpr int kPassListWords = 47;
constexpr int kShotCount = 4;
constexpr int kChannelRecordCount = 52;
constexpr int kChannelRecordWords = 10;
constexpr int kCurvePoolSize = 273;
constexpr int kMaxPassInputs = 8;
constexpr int kMaxChannels = 13;            // largest channelCount of any shot
constexpr int kMaxAttachments = 8;

struct ProgramDesc {
  int32_t sourceCount;   // at least 1
  int32_t sourceOffset;  // first entry in the program source list
};

struct TargetDesc {
  int32_t attachmentCount;  // 1..8 colour attachments, one texture each
  int32_t width;            // 0: the window's client size
  int32_t height;           // read only when width is not 0
  int32_t divisor;          // at least 1, truncating integer division
  int32_t isStatic;         // nonzero: never drawn by the frame renderer
};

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

// The shipped tables themselves.
extern const char* const kSourceTable[kSourceCount];
extern const int32_t kProgramSourceList[kProgramSourceListSize];
extern const ProgramDesc kProgramTable[kProgramCount];
extern const TargetDesc kTargetTable[kTargetCount];
extern const PassDesc kPassTable[kPassCount];
extern const PassInputs kPassInputTable[kPassCount];
extern const ConstantUniformList kConstantUniformTable[kPassCount];
extern const int32_t kPassList[kPassListWords];
extern const ShotDesc kShotTable[kShotCount];
extern const ChannelDesc kChannelTable[kChannelRecordCount];
extern const float kCurvePool[kCurvePoolSize];

// The tiling noise made at load (target 2's only texture). The scene programs
// (G-buffer and reflection) sample it through uImages[3] without any pass
// binding it; left alone, such a sampler would read texture unit 0, which in
// the G-buffer pass holds a texture of its own target.
constexpr int kNoiseTexture = 1;
constexpr int kNoiseSamplerPrograms[] = {2, 3};

// GL_COLOR_ATTACHMENT0 .. GL_COLOR_ATTACHMENT7, in order.
extern const uint32_t kAttachmentList[kMaxAttachments];

}  // namespace content
