#version 410
const float EPSILON = 0.0001;

uniform vec2 uResolution;
uniform sampler2D uImages[8];
uniform float uBeats;
uniform float uSeconds;
uniform mat4 uV;
uniform mat4 uFrustum;

// Explicit locations: Mesa drops an output that is never written and would
// otherwise shift the later ones onto the wrong draw buffer.
layout(location = 0) out vec4 outColor0;

struct Ray {
    vec3 origin;
    vec3 direction;
};

struct Hit {
    float totalDistance;
    vec3 point;
    vec3 normal;
    vec4 materialId;
};

struct Material {
    vec3 albedo;
    vec3 additive;
    float specularity;
    float roughness;
    float reflectivity;
    float blur;
    float metallicity;
};

Material MixMaterial(Material a, Material b, float w) {
    return Material(
        mix(a.albedo, b.albedo, w),
        mix(a.additive, b.additive, w),
        mix(a.specularity, b.specularity, w),
        mix(a.roughness, b.roughness, w),
        mix(a.reflectivity, b.reflectivity, w),
        mix(a.blur, b.blur, w),
        mix(a.metallicity, b.metallicity, w));
}

uniform vec3 uShake = vec3(0.0, 0.0, 0.0);
uniform float uFishEye = 0.0;

const float PI = 3.1415926535897;

Ray ScreenRayUV(vec2 uv) {
    vec2 suv = vec2(uBeats * uShake.x, uShake.y);
    vec3 d = mix(mix(uFrustum[0].xyz, uFrustum[1].xyz, uv.x),
                 mix(uFrustum[2].xyz, uFrustum[3].xyz, uv.x), uv.y);
    vec3 origin = uV[3].xyz
        + uV[0].xyz * (texture(uImages[3], suv).y - 0.5) * uShake.z
        + uV[1].xyz * (texture(uImages[3], suv + 0.5).y - 0.5) * uShake.z;
    // Row vector times the rotation block: component k is dot(d, uV[k].xyz).
    return Ray(origin, normalize(d * mat3(uV)));
}

vec2 FishEyeUV(float amount, float factor) {
    vec2 uv = gl_FragCoord.xy / (uResolution.x / factor);
    float aspect = uResolution.x / uResolution.y;
    vec2 c = vec2(0.5, 0.5 / aspect);
    vec2 d = uv - c;
    float radius = length(d);
    float bind = length(c);
    float power = PI / bind * amount;
    // At the very centre the mapping's limit is the centre itself.
    if (radius > 0.0)
        uv = c + (d / radius) * tan(radius * power) * bind / tan(bind * power);
    else
        uv = c;
    return vec2(uv.x, uv.y * aspect);
}

Ray ScreenRay(float factor) {
    if (uFishEye > 0.0)
        return ScreenRayUV(FishEyeUV(uFishEye, factor));
    return ScreenRayUV(gl_FragCoord.xy / (uResolution / factor));
}

Ray ScreenRay() {
    return ScreenRay(1.0);
}

#define sat(x) clamp(x, 0.0, 1.0)

float vmax(vec2 v) { return max(v.x, v.y); }
float vmax(vec3 v) { return max(max(v.x, v.y), v.z); }
float vmax(vec4 v) { return max(max(v.x, v.y), max(v.z, v.w)); }
float vmin(vec2 v) { return min(v.x, v.y); }
float vmin(vec3 v) { return min(min(v.x, v.y), v.z); }

const float TAU = PI + PI;

float sqr(float x) { return x * x; }
vec2 sqr(vec2 x) { return x * x; }
vec3 sqr(vec3 x) { return x * x; }
vec4 sqr(vec4 x) { return x * x; }
float cub(float x) { return sqr(x) * x; }
vec2 cub(vec2 x) { return sqr(x) * x; }
vec3 cub(vec3 x) { return sqr(x) * x; }
vec4 cub(vec4 x) { return sqr(x) * x; }
float quad(float x) { return sqr(sqr(x)); }
vec2 quad(vec2 x) { return sqr(sqr(x)); }
vec3 quad(vec3 x) { return sqr(sqr(x)); }
vec4 quad(vec4 x) { return sqr(sqr(x)); }

// normalize() of a zero vector is undefined, and so is one whose squared
// length is below the smallest normal float (drivers may flush it to 0).
vec3 normalizeOr(vec3 v, vec3 fallback) { return dot(v, v) >= 1.17549435e-38 ? normalize(v) : fallback; }

float stepPass(float a, float b) { return step(a, b) * b; }
float stepNormalized(float a, float b) { return stepPass(0.0, (b - a) / (1.0 - a)); }

vec3 rgb2hsv(vec3 c) {
    const vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = c.g >= c.b ? vec4(c.g, c.b, K.x, K.y) : vec4(c.b, c.g, K.w, K.z);
    vec4 q = c.r >= p.x ? vec4(c.r, p.y, p.z, p.x) : vec4(p.x, p.y, p.w, c.r);
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}
vec3 rgb2hsv(float r, float g, float b) { return rgb2hsv(vec3(r, g, b)); }

vec3 hsv2rgb(vec3 c) {
    vec3 k = sat(abs(fract(vec3(1.0, 2.0 / 3.0, 1.0 / 3.0) + c.x) * 6.0 - 3.0) - 1.0);
    return c.z * mix(vec3(1.0), k, c.y);
}
vec3 hsv2rgb(float h, float s, float v) { return hsv2rgb(vec3(h, s, v)); }

// texture() with implicit derivatives, which are undefined where callers
// sit in non-uniform control flow (per material after the march, in the
// reflection branch after its returns). Harmless: no texture has mip levels
// and both filters are linear, so the level of detail selects nothing.
vec4 textureTri(sampler2D img, vec3 p, vec3 n) {
    vec3 a = abs(n) / max(0.0001, abs(n.x) + abs(n.y) + abs(n.z));
    return texture(img, p.yz) * a.x + texture(img, p.xz) * a.y + texture(img, p.xy) * a.z;
}

// w > 0: pow(0, w) is undefined for w <= 0.
vec4 textureTri(sampler2D img, vec3 p, vec3 n, float w) {
    vec3 a = normalizeOr(pow(abs(n), vec3(w)), vec3(0.0));
    a /= max(0.0001, a.x + a.y + a.z);
    return texture(img, p.yz) * a.x + texture(img, p.xz) * a.y + texture(img, p.xy) * a.z;
}

vec4 textureTwo(sampler2D img, vec3 p, vec3 n) {
    vec3 a = abs(n) / max(0.0001, abs(n.x) + abs(n.z));
    return texture(img, p.zy) * a.x + texture(img, p.xy) * a.z;
}

// Strict comparisons: x wins only when strictly largest; z wins a y-z tie.
vec2 projectTri(vec3 p, vec3 n) {
    vec3 a = abs(n);
    if (a.x > max(a.y, a.z)) return p.zy;
    if (a.y > a.z) return p.xz;
    return p.xy;
}

vec2 projectTri2(vec3 p, vec3 n) {
    vec3 s = sign(n);
    vec3 a = abs(n);
    if (a.x > max(a.y, a.z)) return vec2(p.z * s.x, p.y);
    if (a.y > a.z) return p.xz * s.y;
    return vec2(-p.x * s.z, p.y);
}

float cremap(float x, float imin, float imax, float omin, float omax) {
    return mix(omin, omax, sat((x - imin) / (imax - imin)));
}
