#version 410
// Shows one attachment of a pass for people: exposure, the packed normal or
// the distance decoded, and non-finite values painted as a magenta checker.
// Texel uOrigin + the pixel is shown, so one pixel can be decoded on its own.
uniform sampler2D uSource;
uniform ivec2 uOrigin;
uniform int uMode;
uniform float uScale;
uniform int uHighlight;
uniform int uAlphaIsBits;
layout(location = 0) out vec4 outColor;

bool nonFinite(float v) { return (floatBitsToUint(v) & 0x7f800000u) == 0x7f800000u; }

// The G-buffer's normal: x and y in 15 bits each, bit 30 set for negative z.
vec3 unpackNormal(float word) {
  int w = floatBitsToInt(word);
  vec2 xy = clamp(vec2(float(w & 32767), float((w >> 15) & 32767)) / 16383.5 - 1.0, -1.0, 1.0);
  float z = sqrt(max(0.0, 1.0 - dot(xy, xy)));
  if ((w >> 30) == 1) z = -z;
  return normalize(vec3(xy, z));
}

void main() {
  vec4 v = texelFetch(uSource, ivec2(gl_FragCoord.xy) + uOrigin, 0);
  bool bad = nonFinite(v.r) || nonFinite(v.g) || nonFinite(v.b) ||
             (uAlphaIsBits == 0 && uMode != 2 && nonFinite(v.a));
  vec3 c;
  if (uMode == 0) {
    c = v.rgb * uScale;
  } else if (uMode == 1) {
    c = vec3(v.a * uScale);
  } else if (uMode == 2) {
    c = unpackNormal(v.a) * 0.5 + 0.5;
  } else {
    c = vec3(log2(1.0 + max(v.a, 0.0)) / log2(401.0) * uScale);
  }
  // A checker of magenta and black: no clipped colour makes a pattern, so
  // NaN and infinity never pass for a bright out-of-range value.
  ivec2 cell = ivec2(gl_FragCoord.xy) / 4;
  if (uHighlight != 0 && bad) c = ((cell.x + cell.y) & 1) == 0 ? vec3(1.0, 0.0, 1.0) : vec3(0.0);
  outColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
