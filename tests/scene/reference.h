/*
 * Gives tests CPU copies of shader helpers to compare against. A four-lane hash (h4) feeds one-,
 * two- and three-lane hashes through widen. Value noise (snoise), cellular noise (worley), octave
 * sums (perlin) and voronoiFast are built on those hashes. The RGB/HSV conversions and the
 * distance-field helpers stand apart from the noise. Every function is stateless and takes arrays
 * by value, except pMod and pModPolar, which rewrite their first argument in place.
 */
#pragma once

// CPU versions of the shader library functions whose exact values matter,
// written in single precision in the shaders' order of operations.

#include <algorithm>
#include <array>
#include <cmath>

namespace ref {

template <int N>
using V = std::array<float, N>;
using V2 = V<2>;
using V3 = V<3>;
using V4 = V<4>;

// Uses floor, so negatives wrap upward: fract(-0.25) = -0.25 - (-1) = 0.75.
inline float fract(float x) { return x - std::floor(x); }
// Takes the sign of y: mod(-1, 3) = -1 - 3 * floor(-1/3) = -1 + 3 = 2.
inline float mod(float x, float y) { return x - y * std::floor(x / y); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// Each lane is scaled and wrapped, then shifted by a dot product of all lanes, then crossed
// pairwise; every result passes through fract.
inline V4 h4(V4 p) {
  const V4 k = {1031.0f, 0.1030f, 0.0973f, 0.1099f};
  for (int i = 0; i < 4; ++i) p[i] = fract(p[i] * k[i]);
  // dot(p, p.wzxy + 19.19)
  float d = p[0] * (p[3] + 19.19f) + p[1] * (p[2] + 19.19f) + p[2] * (p[0] + 19.19f) +
            p[3] * (p[1] + 19.19f);
  for (float& c : p) c += d;
  // fract((p.xxyz + p.yzzw) * p.zywx)
  return {fract((p[0] + p[1]) * p[2]), fract((p[0] + p[2]) * p[1]), fract((p[1] + p[2]) * p[3]),
          fract((p[2] + p[3]) * p[0])};
}
// Repeats the input cyclically across four lanes so h1, h2 and h3 can share h4: (a, b, c) becomes
// (a, b, c, a).
inline V4 widen(float p) { return {p, p, p, p}; }
inline V4 widen(V2 p) { return {p[0], p[1], p[0], p[1]}; }
inline V4 widen(V3 p) { return {p[0], p[1], p[2], p[0]}; }
inline V4 widen(V4 p) { return p; }
template <class T>
float h1(T p) {
  return h4(widen(p))[0];
}
template <class T>
V2 h2(T p) {
  V4 h = h4(widen(p));
  return {h[0], h[1]};
}
template <class T>
V3 h3(T p) {
  V4 h = h4(widen(p));
  return {h[0], h[1], h[2]};
}

// Value noise in N = 1..3 dimensions; tiled when s is given.
template <int N>
float snoiseImpl(V<N> v, const V<N>* s) {
  // f is the lattice cell, v becomes the position inside it, and u is the weight 3t^2 - 2t^3; for
  // example t = 0.5 gives 0.25 * 2 = 0.5.
  V<N> f{}, u{};
  for (int i = 0; i < N; ++i) {
    if (s) v[i] *= (*s)[i];
    f[i] = std::floor(v[i]);
    v[i] -= f[i];
    u[i] = v[i] * v[i] * (3.0f - 2.0f * v[i]);
  }
  float corner[8];
  for (int c = 0; c < (1 << N); ++c) {
    V<N> q{};
    for (int i = 0; i < N; ++i) {
      q[i] = f[i] + static_cast<float>((c >> i) & 1);
      // Wrapping by the period makes corner s hash the same as corner 0, so the noise repeats
      // every s cells.
      if (s) q[i] = mod(q[i], (*s)[i]) + 11.0f;
    }
    if constexpr (N == 1)
      corner[c] = h1(q[0]);
    else
      corner[c] = h1(q);
  }
  // x first, then y, then z.
  for (int i = 0; i < N; ++i) {
    // Each pass blends pairs of corners that differ in bit i, working in place because slot c is
    // written only after slots 2c and 2c+1 are read. For N = 2, x merges corners 0,1 and 2,3 into
    // slots 0,1, then y merges those into slot 0.
    int half = 1 << (N - 1 - i);
    for (int c = 0; c < half; ++c) corner[c] = mix(corner[2 * c], corner[2 * c + 1], u[i]);
  }
  return corner[0];
}
template <int N>
float snoise(V<N> v) {
  return snoiseImpl<N>(v, nullptr);
}
template <int N>
float snoise(V<N> v, V<N> s) {
  return snoiseImpl<N>(v, &s);
}

// Negative values shift up by one period and others go through mod: wrap(-1, 4) = 3 and wrap(5, 4)
// = 1.
inline float wrap(float v, float s) { return v < 0.0f ? v + s : mod(v, s); }

// Cellular noise: (squared distance, cell of the winner) in 3-D and tiled 2-D,
// (squared distance, offset to the feature) untiled in 2-D.
template <int N>
V<N + 1> worleyImpl(V<N> v, const V<N>* s) {
  V<N> n{}, f{};
  for (int i = 0; i < N; ++i) {
    float x = s ? v[i] * (*s)[i] : v[i];
    n[i] = std::floor(x);
    f[i] = fract(x);
  }
  float m = 8.0f;
  V<N> z{};
  // 3-D searches 27 cells with k from -1 to 1; 2-D fixes k at 0 and searches 9.
  const int kMin = N == 3 ? -1 : 0;
  for (int k = kMin; k <= (N == 3 ? 1 : 0); ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        int gi[3] = {i, j, k};
        V<N> g{}, q{}, r{};
        for (int c = 0; c < N; ++c) {
          g[c] = static_cast<float>(gi[c]);
          q[c] = n[c] + g[c];
          if (s) q[c] = wrap(q[c], (*s)[c]);
        }
        V<N> o;
        if constexpr (N == 3)
          o = h3(q);
        else
          o = h2(q);
        float d = 0.0f;
        for (int c = 0; c < N; ++c) {
          // r runs from the sample to this cell's feature point, which sits at the hashed offset o
          // inside the cell.
          r[c] = g[c] - f[c] + o[c];
          d += r[c] * r[c];
        }
        // Strict < keeps the first cell visited in k, j, i order when distances tie.
        if (d < m) {
          m = d;
          z = (N == 2 && !s) ? r : q;
        }
      }
  V<N + 1> out{};
  out[0] = m;
  for (int c = 0; c < N; ++c) out[c + 1] = z[c];
  return out;
}
template <int N>
V<N + 1> worley(V<N> v) {
  return worleyImpl<N>(v, nullptr);
}
template <int N>
V<N + 1> worley(V<N> v, V<N> s) {
  return worleyImpl<N>(v, &s);
}

template <int N>
float perlin(V<N> v, int n, float f, float w) {
  // a sums the weights, so the result is a weighted mean; with n = 2 and w = 0.5 it is (s0 + 0.5 *
  // s1) / 1.5. With n = 0 it is 0 / 0.
  float t = 0.0f, a = 0.0f, b = 1.0f;
  for (int i = 0; i < n; ++i) {
    t += snoise<N>(v) * b;
    a += b;
    b *= w;
    for (float& c : v) c *= f;
  }
  return t / a;
}
template <int N>
float perlin(V<N> v, V<N> s, int n, float f, float w) {
  // After wrapping, each octave scales the period s by f rather than the point, because snoiseImpl
  // multiplies v by s itself.
  for (int i = 0; i < N; ++i) v[i] = mod(v[i], s[i]);
  float t = 0.0f, a = 0.0f, b = 1.0f;
  for (int i = 0; i < n; ++i) {
    t += snoise<N>(v, s) * b;
    a += b;
    b *= w;
    for (float& c : s) c *= f;
  }
  return t / a;
}

// The first pass finds the nearest feature (offset mr, cell s, squared distance md1). The second
// takes the smallest distance from the sample to the bisector between that feature and each other
// one, which is the distance to the cell border. Returns (border distance, cell x, cell y, md1).
inline V4 voronoiFast(V2 x) {
  V2 n = {std::floor(x[0]), std::floor(x[1])};
  V2 f = {fract(x[0]), fract(x[1])};
  float md1 = 8.0f;
  V2 mr{}, s{};
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      V2 g = {float(i), float(j)};
      V2 o = h2(V2{n[0] + g[0], n[1] + g[1]});
      V2 r = {g[0] + o[0] - f[0], g[1] + o[1] - f[1]};
      float d = r[0] * r[0] + r[1] * r[1];
      if (d < md1) {
        md1 = d;
        mr = r;
        s = {g[0] + n[0], g[1] + n[1]};
      }
    }
  float md = 8.0f;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      V2 g = {float(i), float(j)};
      V2 o = h2(V2{n[0] + g[0], n[1] + g[1]});
      V2 r = {g[0] + o[0] - f[0], g[1] + o[1] - f[1]};
      V2 dm = {mr[0] - r[0], mr[1] - r[1]};
      // Skips the nearest feature itself, whose direction would have zero length.
      if (dm[0] * dm[0] + dm[1] * dm[1] > 0.0001f) {
        V2 dir = {r[0] - mr[0], r[1] - mr[1]};
        float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
        md = std::min(md, 0.5f * (mr[0] + r[0]) * dir[0] / len + 0.5f * (mr[1] + r[1]) * dir[1] / len);
      }
    }
  return {md, s[0], s[1], md1};
}

// q[0] ends up as the largest channel and d as max minus min; e keeps the divisions finite for
// black or grey. Red (1,0,0) gives d = 1, hue |0 + 0/6| = 0, saturation about 1 and value 1.
inline V3 rgb2hsv(V3 c) {
  const V4 K = {0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f};
  V4 p = c[1] >= c[2] ? V4{c[1], c[2], K[0], K[1]} : V4{c[2], c[1], K[3], K[2]};
  V4 q = c[0] >= p[0] ? V4{c[0], p[1], p[2], p[0]} : V4{p[0], p[1], p[3], c[0]};
  float d = q[0] - std::min(q[3], q[1]);
  float e = 1.0e-10f;
  return {std::fabs(q[2] + (q[3] - q[1]) / (6.0f * d + e)), d / (q[0] + e), q[0]};
}

inline V3 hsv2rgb(V3 c) {
  const float k[3] = {1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  V3 out{};
  for (int i = 0; i < 3; ++i) {
    // Each channel is a clamped triangle wave of hue shifted by k. For hue 0: red gives |0 - 3| -
    // 1 = 2, clamped to 1, and green gives |4 - 3| - 1 = 0.
    float t = clamp01(std::fabs(fract(k[i] + c[0]) * 6.0f - 3.0f) - 1.0f);
    out[i] = c[2] * mix(1.0f, t, c[1]);
  }
  return out;
}

// Distance-field pieces.
inline float pMod(float& p, float s) {
  // Folds p into one period centred on the nearest multiple of s and returns that multiple's
  // index: p = 7, s = 2 gives o = 4 and p = (0 - 0.5) * 2 = -1.
  float o = std::floor(p / s + 0.5f);
  p = (fract(p / s + 0.5f) - 0.5f) * s;
  return o;
}

inline float pModPolar(V2& x, float n) {
  const float tau = 3.1415926535897f + 3.1415926535897f;
  // The origin has no angle of its own: it takes 0, the middle of sector 0.
  float a = x[0] == 0.0f && x[1] == 0.0f ? 0.0f : std::atan2(x[0], x[1]);
  float b = std::sqrt(x[0] * x[0] + x[1] * x[1]);
  float c = pMod(a, tau / n);
  x = {std::cos(a) * b, std::sin(a) * b};
  // pMod can return a negative sector, which mod wraps into [0, n): with n = 4, a = -pi/2 gives
  // floor(-0.5) = -1, which becomes 3.
  return mod(c, n);
}

inline float fTriangle(V2 p, float r) {
  float len = std::sqrt(0.25f * 0.25f + 0.144f * 0.144f);
  V2 b = {0.25f / len, -0.144f / len};
  float dx = std::fabs(p[0]) - 0.25f * r, dy = p[1] + 0.144f * r;
  // Both slanted edges share normal b, mirrored through |p.x|; the other edge is the line y =
  // 0.289 r, and the larger of the two plane distances wins.
  return std::max(dx * b[0] + dy * b[1], p[1] - 0.289f * r);
}

inline float fHexagon(V2 p, float r) {
  // Intersects two triangles of size 3r with x and y swapped, the second also turned by a half
  // turn.
  return std::max(fTriangle({p[1], p[0]}, 3 * r), fTriangle({-p[1], -p[0]}, 3 * r));
}

inline float fBox(V3 p, V3 s) {
  float m = -INFINITY;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::fabs(p[i]) - s[i]);
  return m;
}

inline float fBoxRound(V3 p, V3 s) {
  float m = fBox(p, s);
  // Outside the box the Euclidean distance replaces the largest overshoot: p = (2,2,0), s =
  // (1,1,1) gives fBox 1 but sqrt(2), about 1.414.
  if (m <= 0.0f) return m;
  float l = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float q = std::max(std::fabs(p[i]) - s[i], 0.0f);
    l += q * q;
  }
  return std::sqrt(l);
}

inline float fOpUnionSoft(float a, float b, float r) {
  // With a = b the minimum drops by r/4; once |a - b| >= r the result is plain min(a, b). r = 0
  // divides 0 by 0.
  float m = std::max(r - std::fabs(a - b), 0.0f);
  return std::min(a, b) - m * m * 0.25f / r;
}

}  // namespace ref
