// The demo's timeline: every animation curve, as Hermite keys of four floats
// {inTangent, time, value, outTangent}, and the channel records that use them.
// Written by the studio (its "save" command): edit the timeline there. Floats
// are written in their shortest form that reads back to the same bits.
#include "timeline_layout.h"

namespace content {

namespace {

namespace curve {
// Curve ids. Each id is the index of its row in kCurves and of its name in kNames, so all three
// must keep the same order. Channel records refer to curves by these ids, and one curve may serve
// several channels and shots, as Const0 and FadeOutShot0And1 do.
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

// Two keys of four floats each, at times 0 and 23.5. In this curve and most two-key camera curves,
// the first key's out-tangent and the second key's in-tangent both equal the value change across
// the span: -56.306297 minus -82.35932 is about 26.053.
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
// The z angle stays flat at 0. It keeps two keys so that it spans the same times as its x and y
// curves.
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
// Shot 2's curves carry the change only in the second key's in-tangent, and the first key's
// out-tangent is 0. Here -92.663734 minus -89.85543 is about -2.8083, the second key's in-tangent.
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
// Three keys give 12 floats, so its kCurves row says 12. The last key sits at 38.5, while shot 3's
// other camera curves end at 46.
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
// A single key makes a constant curve: one key at time 0 with value 0.32 and both tangents 0. The
// ConstN curves below follow the same form and are named by their value.
constexpr float kConstFovBiasKeys[] = {
    0.0f, 0.0f, 0.32f, 0.0f,
};
constexpr float kConst15Keys[] = {
    0.0f, 0.0f, 15.0f, 0.0f,
};
constexpr float kConst0Keys[] = {
    0.0f, 0.0f, 0.0f, 0.0f,
};
constexpr float kConst50Keys[] = {
    0.0f, 0.0f, 50.0f, 0.0f,
};
constexpr float kConst8Keys[] = {
    0.0f, 0.0f, 8.0f, 0.0f,
};
constexpr float kConst1Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
};
// Falls from 1 at time 0 to 0 at time 16 with flat tangents. It drives Exposure and Bloom in shot
// 0 and Exposure in shot 1.
constexpr float kFadeOutShot0And1Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 0.0f, 0.0f,
};
constexpr float kExposureShot2Keys[] = {
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 16.0f, 1.0f, 0.0f,
};
// Goes from 1 down to 0.5 at time 16, holds it until 34.5, and returns to 1 at 46. BloomShot3 uses
// the same key times with 0.2 as its low value.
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
// The tangents again equal the change across the span: 8 - 1 = 7.
constexpr float kKaleidoShot3Keys[] = {
    0.0f, 0.0f, 1.0f, 7.0f,
    7.0f, 46.0f, 8.0f, 0.0f,
};
// This is the only curve whose first key is not at time 0: the value is 0 at 44 and 1 at 46. It is
// also the only curve any Black channel uses; the Black records of shots 0 to 2 list kNoCurve in
// every slot.
constexpr float kBlackShot3Keys[] = {
    0.0f, 44.0f, 0.0f, 0.0f,
    0.0f, 46.0f, 1.0f, 0.0f,
};
// Four keys: 1 at time 0, 0 at 8, nearly 0 from there to 23.5, and 0.6 at 24. Each out-tangent
// equals the next key's in-tangent and the change to it, for example 0.6 - (-0.0006306966) =
// 0.6006307.
constexpr float kWhiteShot0Keys[] = {
    0.0f, 0.0f, 1.0f, -1.0f,
    -1.0f, 8.0f, 0.0f, -0.0006306966f,
    -0.0006306966f, 23.5f, -0.0006306966f, 0.6006307f,
    0.6006307f, 24.0f, 0.6f, 0.0f,
};
// The last two keys share time 24, with values -0.0006306966 and 0.6.
constexpr float kWhiteShot1And2Keys[] = {
    0.0f, 0.0f, 0.4f, -0.4f,
    -0.4f, 1.0f, 0.0f, -0.0006306966f,
    -0.0006306966f, 24.0f, -0.0006306966f, 1.0f,
    -1.0f, 24.0f, 0.6f, 0.0f,
};
// Goes from 0.4 at time 0 to 0 at time 1. Both tangents between the keys are -0.4, the change
// across that span.
constexpr float kWhiteShot3Keys[] = {
    0.0f, 0.0f, 0.4f, -0.4f,
    -0.4f, 1.0f, 0.0f, 0.0f,
};

// One row per curve id, in enum order: the key array and its float count. The count is 4 per key
// and must match the array's length: 4 for a constant, 8 for two keys, 12 for three, 16 for four.
constexpr CurveSource kCurves[curve::Count] = {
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

// The curves' names, spelled as in the curve enum and in the same order. They are exported as
// kCurveNames.
constexpr const char* kNames[curve::Count] = {
    "OriginShot0X",
    "OriginShot0Y",
    "OriginShot0Z",
    "AnglesShot0X",
    "AnglesShot0Y",
    "AnglesShot0Z",
    "OriginShot1X",
    "OriginShot1Y",
    "OriginShot1Z",
    "AnglesShot1X",
    "AnglesShot1Y",
    "AnglesShot1Z",
    "OriginShot2X",
    "OriginShot2Y",
    "OriginShot2Z",
    "AnglesShot2X",
    "AnglesShot2Y",
    "OriginShot3X",
    "OriginShot3Y",
    "OriginShot3Z",
    "AnglesShot3X",
    "AnglesShot3Y",
    "AnglesShot3Z",
    "ConstFovBias",
    "Const15",
    "Const0",
    "Const50",
    "Const8",
    "Const1",
    "FadeOutShot0And1",
    "ExposureShot2",
    "ExposureShot3",
    "BloomShot1And2",
    "BloomShot3",
    "KaleidoShot3",
    "BlackShot3",
    "WhiteShot0",
    "WhiteShot1And2",
    "WhiteShot3",
};

// 4 shots times 13 channels gives 52 records (kChannelRecordCount), in shot order. Shot k's block
// therefore starts at record 13k, which is word offset 130k, the value channelOffsetOf gives in
// kShotTable. Each block names all 13 channel uniforms once, with Angles first and Origin last
// rather than in channel id order. componentCount is 3 for Angles and Origin and 1 for the rest,
// and unused curve slots hold kNoCurve.
constexpr ChannelSource kChannels[kChannelRecordCount] = {
    // Shot 0
    {channel::Angles, 3, {curve::AnglesShot0X, curve::AnglesShot0Y, curve::AnglesShot0Z, kNoCurve}},
    {channel::FovBias, 1, {curve::ConstFovBias, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpDist, 1, {curve::Const15, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpRange, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::BlurFalloff, 1, {curve::Const50, kNoCurve, kNoCurve, kNoCurve}},
    {channel::MaxBlur, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Exposure, 1, {curve::FadeOutShot0And1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Black, 1, {kNoCurve, kNoCurve, kNoCurve, kNoCurve}},
    {channel::White, 1, {curve::WhiteShot0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Bloom, 1, {curve::FadeOutShot0And1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Tulpen, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Kaleido, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Origin, 3, {curve::OriginShot0X, curve::OriginShot0Y, curve::OriginShot0Z, kNoCurve}},
    // Shot 1
    {channel::Angles, 3, {curve::AnglesShot1X, curve::AnglesShot1Y, curve::AnglesShot1Z, kNoCurve}},
    {channel::FovBias, 1, {curve::ConstFovBias, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpDist, 1, {curve::Const15, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpRange, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::BlurFalloff, 1, {curve::Const50, kNoCurve, kNoCurve, kNoCurve}},
    {channel::MaxBlur, 1, {curve::Const8, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Exposure, 1, {curve::FadeOutShot0And1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Black, 1, {kNoCurve, kNoCurve, kNoCurve, kNoCurve}},
    {channel::White, 1, {curve::WhiteShot1And2, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Bloom, 1, {curve::BloomShot1And2, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Tulpen, 1, {curve::Const1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Kaleido, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Origin, 3, {curve::OriginShot1X, curve::OriginShot1Y, curve::OriginShot1Z, kNoCurve}},
    // Shot 2
    {channel::Angles, 3, {curve::AnglesShot2X, curve::AnglesShot2Y, curve::AnglesShot1Z, kNoCurve}},
    {channel::FovBias, 1, {curve::ConstFovBias, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpDist, 1, {curve::Const15, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpRange, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::BlurFalloff, 1, {curve::Const50, kNoCurve, kNoCurve, kNoCurve}},
    {channel::MaxBlur, 1, {curve::Const8, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Exposure, 1, {curve::ExposureShot2, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Black, 1, {kNoCurve, kNoCurve, kNoCurve, kNoCurve}},
    {channel::White, 1, {curve::WhiteShot1And2, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Bloom, 1, {curve::BloomShot1And2, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Tulpen, 1, {curve::Const1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Kaleido, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Origin, 3, {curve::OriginShot2X, curve::OriginShot2Y, curve::OriginShot2Z, kNoCurve}},
    // Shot 3
    {channel::Angles, 3, {curve::AnglesShot3X, curve::AnglesShot3Y, curve::AnglesShot3Z, kNoCurve}},
    {channel::FovBias, 1, {curve::ConstFovBias, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpDist, 1, {curve::Const15, kNoCurve, kNoCurve, kNoCurve}},
    {channel::SharpRange, 1, {curve::Const0, kNoCurve, kNoCurve, kNoCurve}},
    {channel::BlurFalloff, 1, {curve::Const50, kNoCurve, kNoCurve, kNoCurve}},
    {channel::MaxBlur, 1, {curve::Const8, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Exposure, 1, {curve::ExposureShot3, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Black, 1, {curve::BlackShot3, kNoCurve, kNoCurve, kNoCurve}},
    {channel::White, 1, {curve::WhiteShot3, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Bloom, 1, {curve::BloomShot3, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Tulpen, 1, {curve::Const1, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Kaleido, 1, {curve::KaleidoShot3, kNoCurve, kNoCurve, kNoCurve}},
    {channel::Origin, 3, {curve::OriginShot3X, curve::OriginShot3Y, curve::OriginShot3Z, kNoCurve}},
};

// Packs the curves and channels at compile time. The template arguments are the curve count and
// totalFloats(kCurves), the sum of the rows' float counts, which is 328 here. The result's
// channels become kChannelTable, and its poolSize sizes the exported pool.
constexpr auto kPacked = packTimeline<curve::Count, totalFloats(kCurves)>(kCurves, kChannels);
// Copies the pool into an array of exactly kPacked.poolSize floats, so the exported pool's length
// equals kCurvePoolSize.
constexpr auto kPool = exactPool<kPacked.poolSize>(kPacked);

}  // namespace

// constinit makes each of these constant-initialised, or the build fails. They therefore hold
// their values before any dynamic initialiser runs, including any initialiser in another file that
// might read them.
constinit const int32_t kCurveCount = curve::Count;
constinit const char* const* const kCurveNames = kNames;
constinit const CurveSource* const kCurveSources = kCurves;
constinit const ChannelSource* const kChannelSources = kChannels;
// Binds to the packed records inside kPacked. The reference type fixes the count at
// kChannelRecordCount, and each record is ten words, which matches the channel word offsets in
// kShotTable.
constinit const ChannelDesc (&kChannelTable)[kChannelRecordCount] = kPacked.channels;
constinit const float* const kCurvePool = kPool.values;
// The pool's size is known only in this file. That is why shippedContent builds its view on first
// use instead of as a constant.
constinit const int32_t kCurvePoolSize = kPacked.poolSize;

}  // namespace content
