// Distance fields (f*), domain operators (p*, change the point in place and
// return the cell) and combining operators (fOp*).

const vec3 GDFVectors[19] = vec3[](
    vec3(1.0, 0.0, 0.0),
    vec3(0.0, 1.0, 0.0),
    vec3(0.0, 0.0, 1.0),
    vec3(0.57735026919, 0.57735026919, 0.57735026919),
    vec3(-0.57735026919, 0.57735026919, 0.57735026919),
    vec3(0.57735026919, -0.57735026919, 0.57735026919),
    vec3(0.57735026919, 0.57735026919, -0.57735026919),
    vec3(0.0, 0.35682208977, 0.93417235896),
    vec3(0.0, -0.35682208977, 0.93417235896),
    vec3(0.93417235896, 0.0, 0.35682208977),
    vec3(-0.93417235896, 0.0, 0.35682208977),
    vec3(0.35682208977, 0.93417235896, 0.0),
    vec3(-0.35682208977, 0.93417235896, 0.0),
    vec3(0.0, 0.85065080835, 0.52573111211),
    vec3(0.0, -0.85065080835, 0.52573111211),
    vec3(0.52573111211, 0.0, 0.85065080835),
    vec3(-0.52573111211, 0.0, 0.85065080835),
    vec3(0.85065080835, 0.52573111211, 0.0),
    vec3(-0.85065080835, 0.52573111211, 0.0));

float fTube(vec2 p, float r) { return length(p) - r; }
float fSphere(vec3 p, float r) { return length(p) - r; }
float fSlab(float p, float s) { return abs(p) - s; }

// Largest per-axis distance: a lower bound near edges and corners outside.
float fBox(vec2 p, vec2 s) { return vmax(abs(p) - s); }
float fBox(vec3 p, vec3 s) { return vmax(abs(p) - s); }

float fDiamond(vec3 p, float s) { return dot(abs(p), normalize(vec3(1.0))) - s; }

float fBoxChamfer(vec3 p, vec3 s) {
    vec3 q = abs(p) - s;
    vec3 c = max(q, 0.0);
    return (c.x + c.y + c.z) * sqrt(0.333) + vmax(q - c);
}

float fBoxChamfer(vec2 p, vec2 s) {
    vec2 q = abs(p) - s;
    vec2 c = max(q, 0.0);
    return (c.x + c.y) * sqrt(0.5) + vmax(q - c);
}

// Exact box distance.
float fBoxRound(vec3 p, vec3 s) {
    vec3 q = abs(p) - s;
    float m = vmax(q);
    return m <= 0.0 ? m : length(max(q, 0.0));
}

float fBoxRound(vec2 p, vec2 s) {
    vec2 q = abs(p) - s;
    float m = vmax(q);
    return m <= 0.0 ? m : length(max(q, 0.0));
}

float fTorus(vec3 p, float a, float r) { return length(vec2(length(p.xy) - r, p.z)) - a; }

float fSquareTorus(vec3 p, vec2 s, float r) { return fBox(vec2(fTube(p.xy, r), p.z), s); }

float fCylinder(vec3 p, float r, float h) { return max(fTube(p.xz, r), fSlab(p.y, h)); }

float fCapsule(vec3 p, float r, float h) {
    p.y = max(0.0, abs(p.y) - h);
    return length(p) - r;
}

float fCapsule(vec2 p, float r, float h) {
    p.y = max(0.0, abs(p.y) - h);
    return length(p) - r;
}

float fLineSegment(vec2 p, vec2 a, vec2 b) {
    float t = sat(dot(p - a, b - a) / dot(b - a, b - a));
    return length((b - a) * t + a - p);
}

float fLineSegment(vec3 p, vec3 a, vec3 b) {
    float t = sat(dot(p - a, b - a) / dot(b - a, b - a));
    return length((b - a) * t + a - p);
}

float fCapsule(vec2 p, vec2 a, vec2 b, float r) { return fLineSegment(p, a, b) - r; }
float fCapsule(vec3 p, vec3 a, vec3 b, float r) { return fLineSegment(p, a, b) - r; }

// Equilateral triangle of side r, apex towards -y.
float fTriangle(vec2 p, float r) {
    vec2 a = vec2(0.25, -0.144);
    vec2 b = normalize(a);
    return max(dot(vec2(abs(p.x), p.y) - a * r, b), p.y - 0.289 * r);
}

// Hexagon of circumradius r, vertices on the y axis.
float fHexagon(vec2 p, float r) {
    float r3 = 3.0 * r;
    return max(fTriangle(vec2(p.y, p.x), r3), fTriangle(vec2(-p.y, -p.x), r3));
}

// Solid cone: base disc at y = 0, tip at y = height.
float fCone(vec3 p, float radius, float height) {
    vec2 q = vec2(length(p.xz), p.y);
    vec2 tip = q - vec2(0.0, height);
    vec2 m = normalize(vec2(height, radius));
    float d = max(dot(tip, m), -q.y);
    float projected = dot(tip, vec2(m.y, -m.x));
    if (q.y > height && projected < 0.0)
        d = max(d, length(tip));
    if (q.x > radius && projected > length(vec2(height, radius)))
        d = max(d, length(q - vec2(radius, 0.0)));
    return d;
}

float fHollowTube(vec3 p, float r, float h, float t) {
    return max(abs(length(p.xz) - r) - t, abs(p.y) - h);
}

float fGDF(vec3 p, float r, int s, int e) {
    float d = 0.0;
    for (int i = s; i <= e; i++)
        d = max(d, abs(dot(p, GDFVectors[i])));
    return d - r;
}

float fTruncatedOctahedron(vec3 p, float r) { return fGDF(p, r, 0, 6); }
float fIcosahedron(vec3 p, float r) { return fGDF(p, r, 3, 12); }
float fDodecahedron(vec3 p, float r) { return fGDF(p, r, 13, 18); }
float fTruncatedIcosahedron(vec3 p, float r) { return fGDF(p, r, 3, 18); }

void pR(inout vec2 p, float a) {
    p = cos(a) * p + sin(a) * vec2(p.y, -p.x);
}

// The same turn with its cosine and sine given, worked out once elsewhere.
void pR(inout vec2 p, vec2 cosSin) {
    p = cosSin.x * p + cosSin.y * vec2(p.y, -p.x);
}

// Cells centred on whole multiples of s; a point on a border joins the upper cell.
float pMod(inout float p, float s) {
    float o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec2 pMod(inout vec2 p, float s) {
    vec2 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec2 pMod(inout vec2 p, vec2 s) {
    vec2 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec3 pMod(inout vec3 p, float s) {
    vec3 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec3 pMod(inout vec3 p, vec3 s) {
    vec3 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec4 pMod(inout vec4 p, float s) {
    vec4 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

vec4 pMod(inout vec4 p, vec4 s) {
    vec4 o = floor(p / s + 0.5);
    p = (fract(p / s + 0.5) - 0.5) * s;
    return o;
}

// n sectors; afterwards x.x runs along the sector's middle line. atan(0, 0)
// is undefined: the origin takes angle 0, the middle of sector 0.
float pModPolar(inout vec2 x, float n) {
    float a = x == vec2(0.0) ? 0.0 : atan(x.x, x.y);
    float b = length(x);
    float c = pMod(a, TAU / n);
    x = vec2(cos(a), sin(a)) * b;
    return mod(c, n);
}

// Odd sectors are mirrored; parity by mod so negative sectors alternate too.
float pModPolarMirror(inout vec2 x, float n) {
    float a = x == vec2(0.0) ? 0.0 : atan(x.x, x.y);
    float b = length(x);
    float c = pMod(a, TAU / n);
    if (mod(c, 2.0) == 1.0)
        a = -a;
    x = vec2(cos(a), sin(a)) * b;
    return mod(c, n);
}

float pModMirror(inout float x, float s) {
    float c = pMod(x, s);
    if (mod(c, 2.0) == 1.0)
        x = -x;
    return c;
}

vec2 pModMirror(inout vec2 x, vec2 s) {
    vec2 c = pMod(x, s);
    x = mix(x, -x, mod(c, 2.0));
    return c;
}

vec3 pModMirror(inout vec3 x, vec3 s) {
    vec3 c = pMod(x, s);
    x = mix(x, -x, mod(c, 2.0));
    return c;
}

// n cells between s and e; the outer two are open-ended.
vec2 pModRange(inout float x, float s, float e, float n) {
    float d = e - s;
    float z = d / n;
    float t = (x - s) / d;
    float i = floor(t * n);
    if (x < s + z) {
        x -= s + z / 2.0;
        return vec2(z, 0.0);
    }
    if (x > e - z) {
        x -= e - z / 2.0;
        return vec2(z, n - 1.0);
    }
    x = (fract(t * n) - 0.5) * d / n;
    return vec2(d / n, i);
}

float pModInterval(inout float p, float z, float s, float e) {
    float c = floor(p / z + 0.5);
    p = (fract(p / z + 0.5) - 0.5) * z;
    if (c > e) {
        p += z * (c - e);
        return e;
    }
    if (c < s) {
        p += z * (c - s);
        return s;
    }
    return c;
}

// Threefold fold about a triangle's centre: the highest of p and p turned
// by -120 and +120 degrees.
vec2 pTriangleSpace(vec2 p, float r) {
    vec2 a = vec2(0.25, -0.144) * r * 2.0;
    vec2 b = normalize(a);
    vec2 c0 = vec2(p.x, p.y + a.y);
    vec2 e0 = vec2(p.x * b.y, p.y * b.y + a.y);
    vec2 w = vec2(p.y * b.x, -p.x * b.x);
    vec2 c1 = e0 + w;
    vec2 c2 = e0 - w;
    vec2 res = c0;
    if (c1.y > res.y) res = c1;
    if (c2.y > res.y) res = c2;
    return res;
}

const float onCircleAdjust = 0.5 / sqrt(0.75);

vec2 pHexagonTiles(inout vec2 uv, out float edgeDist) {
    uv.x *= sqrt(4.0 / 3.0);
    uv *= onCircleAdjust;
    uv.x -= 0.5;
    float cx = floor(uv.x);
    uv.y += mod(floor(uv.x), 2.0) * 0.5;
    float cy = floor(uv.y);
    vec2 st = fract(uv) - 0.5;
    vec2 q = abs(st);
    float s = max(q.x * 1.5 + q.y, 2.0 * q.y);
    if (s > 1.0) {
        // The point lies in a neighbouring hexagon.
        float o = -sign(mod(cx, 2.0) - 0.5);
        if (st.y * o > 0.0) cy += o;
        cx += sign(st.x);
        st.x -= sign(st.x);
        st.y -= sign(st.y) * 0.5;
    }
    s = abs(s - 1.0);
    st.x *= sqrt(0.75);
    st /= onCircleAdjust;
    uv = st;
    edgeDist = s;
    return vec2(cx, cy);
}

// Material-carrying combiners: strict comparisons, so ties keep the running material.
void fOpUnion(inout float a, float b, inout vec4 m, vec4 n) {
    if (b < a) {
        a = b;
        m = n;
    }
}

void fOpIntersection(inout float a, float b, inout vec4 m, vec4 n) {
    if (b > a) {
        a = b;
        m = n;
    }
}

void fOpDifference(inout float a, float b, inout vec4 m, vec4 n) {
    if (-b > a) {
        a = -b;
        m = n;
    }
}

float fOpUnionRound(float a, float b, float r) {
    return max(r, min(a, b)) - length(max(vec2(r) - vec2(a, b), 0.0));
}

float fOpUnionChamfer(float a, float b, float r) {
    return min(a, min(b, (a + b - r) * sqrt(0.5)));
}

float fOpIntersectionRound(float a, float b, float r) {
    return min(-r, max(a, b)) + length(max(vec2(r) + vec2(a, b), 0.0));
}

float fOpIntersectionChamfer(float a, float b, float r) {
    return max(a, max(b, (a + b + r) * sqrt(0.5)));
}

float fOpDifferenceRound(float a, float b, float r) { return fOpIntersectionRound(a, -b, r); }
float fOpDifferenceChamfer(float a, float b, float r) { return fOpIntersectionChamfer(a, -b, r); }

float fOpUnionSoft(float a, float b, float r) {
    return min(a, b) - sqr(max(r - abs(a - b), 0.0)) * 0.25 / r;
}

float fOpUnionStairs(float a, float b, float r, float n) {
    float s = r / n;
    float u = b - r;
    return min(min(a, b), 0.5 * (u + a + abs(mod(u - a + s, 2.0 * s) - s)));
}

float fOpPipe(float a, float b, float r) { return length(vec2(a, b)) - r; }

float fOpEngrave(float a, float b, float r) {
    return max(a, (a + r - abs(b)) * sqrt(0.5));
}

float fOpEngraveRound(float a, float b, float r) {
    return max(a, min(r - abs(b), min(a + r, length(abs(vec2(a, b)) - r) - r)));
}

float fOpGroove(float a, float b, float ra, float rb) {
    return max(a, min(a + ra, rb - abs(b)));
}

float fOpTongue(float a, float b, float ra, float rb) {
    return min(a, max(a - ra, abs(b) - rb));
}

float fOpIntersectTaper(float a, float b, float r) {
    return max(b, min(a, (a - r - b) * sqrt(0.5)));
}

// Unit cells with one block each, top at h * h1(cell), nothing above h.
float fGreeble(vec3 p, float h) {
    vec2 cell = pMod(p.xz, vec2(1.0, 1.0));
    float bounds = vmax(abs(p.xz));
    return max(p.y - h, min(0.6 - bounds, max(p.y - h * h1(cell), bounds - 0.45)));
}

// Machinery on a grid of 2 units: a chamfered block and a pipe ring per module.
float fComplexGreeble(vec3 p, float moduleHeight, float moduleChance) {
    const float margin = 0.2;
    vec2 cell = pMod(p.xz, vec2(2.0, 2.0));
    vec4 rand = h4(cell);
    float result = 1.0 - vmax(abs(p.xz)) + margin;
    float cellBoundary = result;
    if (moduleChance > (rand.x + rand.y + rand.z + rand.w) * 0.25) {
        float cubeSize = sqr(rand.x) * (1.0 - margin);
        float pipeSize = sqr(rand.w) * (1.0 - margin);
        p.xz -= rand.yz * (1.0 - max(pipeSize, cubeSize) - margin);
        float sz = cubeSize * (1.0 - rand.y * margin);
        result = min(result, fBoxChamfer(abs(p), vec3(sz, sz * moduleHeight, sz)) - cubeSize * rand.y * margin);
        pipeSize *= 0.5;
        p.x = max(0.0, abs(p.x) - pipeSize);
        pModInterval(p.z, pipeSize * 0.9, -2.0, 2.0);
        result = min(result, fTorus(p, pipeSize * 0.2, pipeSize * 0.8 * moduleHeight));
    }
    result = max(abs(p.y - 0.5) - 0.5, result);
    return min(fOpEngrave(p.y, cellBoundary - margin, 0.07), result);
}

float fComplexGreeble(vec3 p) { return fComplexGreeble(p, 1.0, 2.0); }
