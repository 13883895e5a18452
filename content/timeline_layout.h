#pragma once

#include <bit>
#include <cstdint>

#include "content_tables.h"

// The timeline as it is authored: a list of named curves (keys of four floats)
// and channel records that name their curves by number in that list. The
// generated timeline_data.cpp holds it; the packing below lays the curves out
// in the curve pool and turns the records into ChannelDesc rows, at compile
// time for the player and at run time for the studio, with one algorithm.
namespace content {

struct CurveSource {
  const float* keys;   // {inTangent, time, value, outTangent} per key
  int32_t floatCount;  // 4 per key
};

constexpr int32_t kNoCurve = -1;  // an empty curve, {0, 0} in the record

struct ChannelSource {
  int32_t nameIndex;       // source table index of the uniform's name
  int32_t componentCount;  // 1..4
  int32_t curves[4];       // numbers in the curve list; kNoCurve for none
};

// The authored timeline, as compiled in (defined in timeline_data.cpp).
extern const int32_t kCurveCount;
extern const char* const* const kCurveNames;       // kCurveCount identifiers
extern const CurveSource* const kCurveSources;     // kCurveCount curves
extern const ChannelSource* const kChannelSources;  // kChannelRecordCount rows

constexpr bool sameFloatBits(const float* a, const float* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  return true;
}

// Lays the curves out in list order: a curve whose floats already stand
// somewhere in the pool is reused there; otherwise it is appended, overlapping
// the end of the pool as far as their floats agree. pool must hold the sum of
// the float counts; offsets one entry per curve. Returns the pool's size.
constexpr int32_t packCurves(const CurveSource* curves, int32_t count, float* pool,
                             int32_t* offsets) {
  int32_t size = 0;
  for (int32_t c = 0; c < count; ++c) {
    const CurveSource& source = curves[c];
    int32_t at = -1;
    for (int32_t i = 0; at < 0 && i + source.floatCount <= size; ++i)
      if (sameFloatBits(pool + i, source.keys, source.floatCount)) at = i;
    if (at < 0) {
      int32_t overlap = source.floatCount < size ? source.floatCount : size;
      while (overlap > 0 && !sameFloatBits(pool + size - overlap, source.keys, overlap)) --overlap;
      at = size - overlap;
      for (int32_t i = overlap; i < source.floatCount; ++i) pool[size++] = source.keys[i];
    }
    offsets[c] = at;
  }
  return size;
}

constexpr ChannelDesc channelRecord(const ChannelSource& source, const CurveSource* curves,
                                    const int32_t* offsets) {
  ChannelDesc record{source.nameIndex, source.componentCount, {}};
  for (int k = 0; k < 4; ++k) {
    const int32_t c = source.curves[k];
    record.curves[k] = c == kNoCurve ? CurveRef{0, 0} : CurveRef{offsets[c], curves[c].floatCount};
  }
  return record;
}

template <int32_t CurveCount>
constexpr int32_t totalFloats(const CurveSource (&curves)[CurveCount]) {
  int32_t total = 0;
  for (const CurveSource& c : curves) total += c.floatCount;
  return total;
}

// The packed pool (with room to spare) and the channel rows, for the
// compile-time tables.
template <int32_t CurveCount, int32_t Capacity>
struct PackedTimeline {
  float pool[Capacity > 0 ? Capacity : 1] = {};
  int32_t poolSize = 0;
  int32_t offsets[CurveCount] = {};
  ChannelDesc channels[kChannelRecordCount] = {};
};

template <int32_t CurveCount, int32_t Capacity>
constexpr PackedTimeline<CurveCount, Capacity> packTimeline(
    const CurveSource (&curves)[CurveCount], const ChannelSource (&channels)[kChannelRecordCount]) {
  PackedTimeline<CurveCount, Capacity> packed;
  packed.poolSize = packCurves(curves, CurveCount, packed.pool, packed.offsets);
  for (int32_t r = 0; r < kChannelRecordCount; ++r)
    packed.channels[r] = channelRecord(channels[r], curves, packed.offsets);
  return packed;
}

// The first Size floats of a packed pool, as an array of exactly that size.
template <int32_t Size>
struct PoolArray {
  float values[Size > 0 ? Size : 1] = {};
};

template <int32_t Size, int32_t CurveCount, int32_t Capacity>
constexpr PoolArray<Size> exactPool(const PackedTimeline<CurveCount, Capacity>& packed) {
  PoolArray<Size> pool;
  for (int32_t i = 0; i < Size; ++i) pool.values[i] = packed.pool[i];
  return pool;
}

}  // namespace content
