// Hashes: every form widens its argument to four components and hashes that.
vec4 h4(vec4 p) {
    p = fract(p * vec4(1031.0, 0.1030, 0.0973, 0.1099));
    p += dot(p, p.wzxy + 19.19);
    return fract((p.xxyz + p.yzzw) * p.zywx);
}
vec4 h4(float p) { return h4(vec4(p)); }
vec4 h4(vec2 p) { return h4(p.xyxy); }
vec4 h4(vec3 p) { return h4(p.xyzx); }

vec3 h3(float p) { return h4(p).xyz; }
vec3 h3(vec2 p) { return h4(p).xyz; }
vec3 h3(vec3 p) { return h4(p).xyz; }
vec3 h3(vec4 p) { return h4(p).xyz; }

vec2 h2(float p) { return h4(p).xy; }
vec2 h2(vec2 p) { return h4(p).xy; }
vec2 h2(vec3 p) { return h4(p).xy; }
vec2 h2(vec4 p) { return h4(p).xy; }

float h1(float p) { return h4(p).x; }
float h1(vec2 p) { return h4(p).x; }
float h1(vec3 p) { return h4(p).x; }
float h1(vec4 p) { return h4(p).x; }

// Value noise. The tiled forms wrap each lattice corner by the period and
// offset it by 11, so they repeat with period 1 in v for whole-number periods.
float snoise(float v, float s) {
    v *= s;
    float f = floor(v);
    v -= f;
    float u = v * v * (3.0 - 2.0 * v);
    return mix(h1(mod(f, s) + 11.0), h1(mod(f + 1.0, s) + 11.0), u);
}

float snoise(vec2 v, vec2 s) {
    v *= s;
    vec2 f = floor(v);
    v -= f;
    vec2 u = v * v * (3.0 - 2.0 * v);
    float a = h1(mod(f, s) + 11.0);
    float b = h1(mod(f + vec2(1.0, 0.0), s) + 11.0);
    float c = h1(mod(f + vec2(0.0, 1.0), s) + 11.0);
    float d = h1(mod(f + vec2(1.0, 1.0), s) + 11.0);
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float snoise(vec3 v, vec3 s) {
    v *= s;
    vec3 f = floor(v);
    v -= f;
    vec3 u = v * v * (3.0 - 2.0 * v);
    float a0 = h1(mod(f, s) + 11.0);
    float b0 = h1(mod(f + vec3(1.0, 0.0, 0.0), s) + 11.0);
    float c0 = h1(mod(f + vec3(0.0, 1.0, 0.0), s) + 11.0);
    float d0 = h1(mod(f + vec3(1.0, 1.0, 0.0), s) + 11.0);
    float a1 = h1(mod(f + vec3(0.0, 0.0, 1.0), s) + 11.0);
    float b1 = h1(mod(f + vec3(1.0, 0.0, 1.0), s) + 11.0);
    float c1 = h1(mod(f + vec3(0.0, 1.0, 1.0), s) + 11.0);
    float d1 = h1(mod(f + vec3(1.0, 1.0, 1.0), s) + 11.0);
    return mix(mix(mix(a0, b0, u.x), mix(c0, d0, u.x), u.y),
               mix(mix(a1, b1, u.x), mix(c1, d1, u.x), u.y), u.z);
}

float snoise(vec2 v, float s) { return snoise(v, vec2(s)); }
float snoise(vec3 v, float s) { return snoise(v, vec3(s)); }

float snoise(float v) {
    float f = floor(v);
    v -= f;
    float u = v * v * (3.0 - 2.0 * v);
    return mix(h1(f), h1(f + 1.0), u);
}

float snoise(vec2 v) {
    vec2 f = floor(v);
    v -= f;
    vec2 u = v * v * (3.0 - 2.0 * v);
    float a = h1(f);
    float b = h1(f + vec2(1.0, 0.0));
    float c = h1(f + vec2(0.0, 1.0));
    float d = h1(f + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float snoise(vec3 v) {
    vec3 f = floor(v);
    v -= f;
    vec3 u = v * v * (3.0 - 2.0 * v);
    float a0 = h1(f);
    float b0 = h1(f + vec3(1.0, 0.0, 0.0));
    float c0 = h1(f + vec3(0.0, 1.0, 0.0));
    float d0 = h1(f + vec3(1.0, 1.0, 0.0));
    float a1 = h1(f + vec3(0.0, 0.0, 1.0));
    float b1 = h1(f + vec3(1.0, 0.0, 1.0));
    float c1 = h1(f + vec3(0.0, 1.0, 1.0));
    float d1 = h1(f + vec3(1.0, 1.0, 1.0));
    return mix(mix(mix(a0, b0, u.x), mix(c0, d0, u.x), u.y),
               mix(mix(a1, b1, u.x), mix(c1, d1, u.x), u.y), u.z);
}

vec2 _wrap(vec2 v, vec2 s) {
    return vec2(v.x < 0.0 ? v.x + s.x : mod(v.x, s.x),
                v.y < 0.0 ? v.y + s.y : mod(v.y, s.y));
}

vec3 _wrap(vec3 v, vec3 s) {
    return vec3(v.x < 0.0 ? v.x + s.x : mod(v.x, s.x),
                v.y < 0.0 ? v.y + s.y : mod(v.y, s.y),
                v.z < 0.0 ? v.z + s.z : mod(v.z, s.z));
}

// Cellular noise: x is the squared distance to the nearest feature point.
// Strict comparison: on equal distances the first cell in loop order stays.
vec4 worley(vec3 v, vec3 s) {
    vec3 n = floor(v * s);
    vec3 f = fract(v * s);
    float m = 8.0;
    vec3 z = vec3(0.0);
    for (int k = -1; k <= 1; k++)
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                vec3 g = vec3(i, j, k);
                vec3 q = _wrap(n + g, s);
                vec3 r = g - f + h3(q);
                float d = dot(r, r);
                if (d < m) {
                    m = d;
                    z = q;
                }
            }
    return vec4(m, z);
}

vec4 worley(vec3 v, float s) { return worley(v, vec3(s)); }

vec3 worley(vec2 v, vec2 s) {
    vec2 n = floor(v * s);
    vec2 f = fract(v * s);
    float m = 8.0;
    vec2 z = vec2(0.0);
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            vec2 g = vec2(i, j);
            vec2 q = _wrap(n + g, s);
            vec2 r = g - f + h2(q);
            float d = dot(r, r);
            if (d < m) {
                m = d;
                z = q;
            }
        }
    return vec3(m, z);
}

vec3 worley(vec2 v, float s) { return worley(v, vec2(s)); }

vec4 worley(vec3 v) {
    vec3 n = floor(v);
    vec3 f = fract(v);
    float m = 8.0;
    vec3 z = vec3(0.0);
    for (int k = -1; k <= 1; k++)
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                vec3 g = vec3(i, j, k);
                vec3 q = n + g;
                vec3 r = g - f + h3(q);
                float d = dot(r, r);
                if (d < m) {
                    m = d;
                    z = q;
                }
            }
    return vec4(m, z);
}

// The untiled planar form returns the offset to the feature point, not its cell.
vec3 worley(vec2 v) {
    vec2 n = floor(v);
    vec2 f = fract(v);
    float m = 8.0;
    vec2 z = vec2(0.0);
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            vec2 g = vec2(i, j);
            vec2 r = g - f + h2(n + g);
            float d = dot(r, r);
            if (d < m) {
                m = d;
                z = r;
            }
        }
    return vec3(m, z);
}

// Fractal sums: weighted mean of n octaves (n >= 1).
float perlin(float v, int n, float f, float w) {
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v) * b;
        a += b;
        b *= w;
        v *= f;
    }
    return t / a;
}

float perlin(vec2 v, int n, float f, float w) {
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v) * b;
        a += b;
        b *= w;
        v *= f;
    }
    return t / a;
}

float perlin(vec3 v, int n, float f, float w) {
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v) * b;
        a += b;
        b *= w;
        v *= f;
    }
    return t / a;
}

// Tiled sums grow the period instead of scaling v, so every octave keeps
// period 1 in v while s and f are whole numbers.
float perlin(float v, float s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v, s) * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float perlin(vec2 v, vec2 s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v, s) * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float perlin(vec2 v, float s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v, s) * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float perlin(vec3 v, vec3 s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v, s) * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float perlin(vec3 v, float s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += snoise(v, s) * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float billows(vec2 v, int n, float f, float w) {
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v).x * b;
        a += b;
        b *= w;
        v *= f;
    }
    return t / a;
}

float billows(vec3 v, int n, float f, float w) {
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v).x * b;
        a += b;
        b *= w;
        v *= f;
    }
    return t / a;
}

float billows(vec2 v, vec2 s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v, s).x * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float billows(vec2 v, float s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v, s).x * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float billows(vec3 v, vec3 s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v, s).x * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

float billows(vec3 v, float s, int n, float f, float w) {
    v = mod(v, s);
    float t = 0.0, a = 0.0, b = 1.0;
    for (int i = 0; i < n; i++) {
        t += worley(v, s).x * b;
        a += b;
        b *= w;
        s *= f;
    }
    return t / a;
}

// (distance to the nearest cell border, nearest cell, squared distance to
// its feature point). The second pass scans the same 3 x 3 block as the first.
vec4 voronoiFast(vec2 x) {
    vec2 n = floor(x);
    vec2 f = fract(x);
    float md1 = 8.0;
    vec2 mr = vec2(0.0);
    vec2 s = vec2(0.0);
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            vec2 g = vec2(i, j);
            vec2 r = g + h2(n + g) - f;
            float d = dot(r, r);
            if (d < md1) {
                md1 = d;
                mr = r;
                s = g + n;
            }
        }
    float md = 8.0;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            vec2 g = vec2(i, j);
            vec2 r = g + h2(n + g) - f;
            if (dot(mr - r, mr - r) > EPSILON)
                md = min(md, dot(0.5 * (mr + r), normalize(r - mr)));
        }
    return vec4(md, s.x, s.y, md1);
}
