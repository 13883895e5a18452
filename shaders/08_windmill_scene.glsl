// Windmill landscape: windmill at the origin, rolling striped fields cut by
// ditches, tulip patches, water in the ditches, sun and sky.

uniform float uTulpen = 0.0;
uniform float uKaleido = 0.0;

// Towards the sun.
const vec3 sunDir = normalize(vec3(0.5, 0.5, -1.0));

float noiseR(vec2 uv) { return perlin(uv, 8.0, 7, 2.0, 0.5); }
float noiseG(vec2 uv) { return perlin(uv, 16.0, 7, 2.0, 0.5); }
float noiseB(vec2 uv) { return perlin(uv, 32.0, 7, 2.0, 0.5); }
float noiseA(vec2 uv) { return perlin(uv, 64.0, 7, 2.0, 0.5); }

// What the field takes from the uniforms alone. The march and shadow loops
// work it out once, before their first step, rather than at every step.
struct FieldConstants {
    vec2 sailTurn;  // cosine and sine of the sails' angle
};

FieldConstants FieldConstantsNow() {
    // One radian per beat, easing within each beat.
    float T = uBeats;
    float a = smoothstep(0.0, 1.0, fract(T)) + floor(T);
    return FieldConstants(vec2(cos(a), sin(a)));
}

float fMolenstor(vec3 p, out vec4 m, FieldConstants k) {
    vec3 op = p;
    m = vec4(p, 0.0);
    float curve = p.y;

    // Body: six-sided, narrowing with height.
    p.y -= 1.0;
    pModPolar(p.xz, 6.0);
    p.x += sqrt(abs(curve)) * 0.1 + curve * 0.1 - 0.1;
    float bb = fCapsule(p.xy, 1.0, 1.0);

    // Cap: the body grown a little, above height 2.
    float cp = max(1.0 - p.y, bb - 0.05);

    // Cladding with chamfered grooves.
    pMod(p.yz, 0.15);
    fOpUnion(cp, fOpIntersectionChamfer(bb, -vmin(abs(p.yz)), 0.01), m, vec4(p, 1.0));

    // Sails: hub 1.2 out from the axis at height 2, turned by the beat.
    p = op;
    pR(p.xz, 0.25);
    p.x -= 1.2;
    p.y -= 2.0;
    pR(p.yz, k.sailTurn);
    pModPolar(p.yz, 4.0);
    p.z *= 1.5 - p.y * 0.5;
    p.y -= 1.0;
    float wiek = fBox(p, vec3(0.01, 0.8, 0.15));
    p.z += 0.15;
    p.y += 0.1;
    wiek = min(wiek, fBox(p, vec3(0.04, 1.0, 0.03)));
    fOpUnion(cp, wiek, m, vec4(p, 4.0));
    return cp;
}

float fTulip(vec3 p, out vec4 m, float scl) {
    p *= scl;
    p.y -= 1.0;

    float r = fCylinder(p, 0.02, 1.0);
    m = vec4(p, 5.0);
    vec3 ip = p;

    p.y -= 1.0;
    p.xz *= 1.0 + (p.y + 0.2);
    p.y *= 0.6;
    float ir = fSphere(p, 0.14);
    if (ir < r)
        m = vec4(p, 6.0);
    r = fOpUnionSoft(r, ir, 0.08);

    p = ip;
    p.y -= 0.1;
    pR(p.xy, 0.4);
    p.y -= 0.4;
    ir = fBox(p, vec3(0.01, 0.4, 0.1 - 0.5 * p.y * p.y));
    fOpUnion(r, ir, m, vec4(p, 7.0));
    return r / scl;
}

// The scene has no emissive surfaces.
float fEmissive(vec3 point, out vec4 materialId) {
    materialId = vec4(0.0, 0.0, 0.0, -1.0);
    return FAR;
}

float fEmissive(vec3 point) {
    return FAR;
}

// The field in parts (see the marcher): 2 is the whole field; 1 leaves out
// the kaleidoscope fold, 0 also the tulips. FieldPartsInUse() names the
// fewest parts that give the whole field for this frame's uniforms, and
// FieldConstantsNow() what the field takes from the uniforms alone.
#define FIELD_PARTS

int FieldPartsInUse() {
    if (uKaleido >= 1.0)
        return 2;
    return uTulpen > 0.0 ? 1 : 0;
}

float fFieldWith(vec3 point, out vec4 materialId, int parts, FieldConstants k) {
    if (parts == 2 && uKaleido >= 1.0) {
        pMod(point.xz, 25.0);
        pModPolar(point.yz, uKaleido);
        point.y = abs(point.y - 15.0) - 1.0;
        pModPolar(point.xz, uKaleido);
        point.y = abs(point.y - 15.0) - 5.0;
    }
    vec3 P0 = point;

    float result = fEmissive(point, materialId);

    vec4 m;
    float d = fMolenstor(point, m, k);
    fOpUnion(result, d, materialId, m);

    point.xz += snoise(point.xz * 0.05) * 4.0;
    vec3 p = point;

    float h = sin(point.z * 0.1 + cos(point.x * 0.3)) * 0.2;
    float g = point.y + h;

    // Ditches along the lines where the warped x or z is 5 modulo 30.
    vec2 q = point.xz + 25.0;
    pMod(q, vec2(30.0, 30.0));
    float ditch = vmin(abs(q));
    float u = clamp(1.0 - ditch, 0.0, 1.0);
    g += u * u * (3.0 - 2.0 * u);
    fOpUnion(result, g, materialId, vec4(point, 2.0));

    // Fields: the 30 x 30 squares between the ditch lines.
    point = p;
    vec2 s = point.xz + 10.0;
    vec2 square = pMod(s, vec2(30.0, 30.0));

    if (parts >= 1 && uTulpen > 0.0 && h1(square + 0.12) < 0.1 && ditch > 3.0) {
        vec2 uv = s;
        // One tulip on every feature point of a 0.2-unit cell grid.
        vec2 w = worley(s * 5.0).yz * 0.2;
        vec3 lp = vec3(w.x, point.y + h, w.y);
        d = fTulip(lp, m, 7.0);
        fOpUnion(result, d, materialId, vec4(h1(square), uv.x, uv.y, m.w));
    }

    fOpUnion(result, P0.y + 0.5, materialId, vec4(P0, 3.0));
    return result;
}

float fField(vec3 point, out vec4 materialId) {
    return fFieldWith(point, materialId, 2, FieldConstantsNow());
}

float fFieldParts(vec3 point, int parts, FieldConstants k) {
    vec4 materialId;
    return fFieldWith(point, materialId, parts, k);
}

// The lighting's shadow march (Shadow) on the parts in use.
float ShadowParts(Ray ray, ShadowArgs shadow, int parts) {
    float dist = shadow.near;
    float atten = 1.0;
    FieldConstants k = FieldConstantsNow();
    for (int i = 0; i < shadow.steps; i++) {
        float d = fFieldParts(ray.origin + ray.direction * dist, parts, k);
        if (d < EPSILON)
            return 0.0;
        if (dist > shadow.far)
            return atten;
        atten = min(atten, shadow.hardness * d / dist);
        dist += d;
    }
    return atten;
}

// The lighting casts shadows only without the kaleidoscope fold, so parts 0
// and 1 are all it needs; a loop for parts 2 would still cost every pixel its
// one pass.
float SceneShadow(Ray ray, ShadowArgs shadow) {
    if (FieldPartsInUse() == 0)
        return ShadowParts(ray, shadow, 0);
    return ShadowParts(ray, shadow, 1);
}

Material GetMaterial(Hit hit, Ray ray) {
    Material mat = Material(vec3(0.0, 1.0, 0.0), vec3(0.0), 0.0, 0.0, 0.0, 0.0, 0.0);
    int id = int(hit.materialId.w);
    if (id == -1) {
        mat.albedo = vec3(0.0);
        mat.additive = hit.materialId.xyz;
    } else if (id == 0 || id == 2) {
        // Both take one fractal sum; llvmpipe would run two.
        vec2 c = hit.point.xz;
        vec4 r = h4(floor(c * 0.1));
        pR(c, step(0.5, r.x) * PI / 2.0);
        c *= vec2(1.0, 0.3) * vec2(r.z, r.w);
        float n = noiseR(id == 0 ? hit.point.xz * 0.5 : hit.point.xz * 0.05 + h1(floor(c)));
        if (id == 0)
            mat.albedo = n * vec3(1.0, 0.1, 0.01);
        else
            mat.albedo = (n * 0.5 + 0.3) * vec3(0.1 + r.y * 0.5, 0.5, 0.2);
    } else if (id == 1) {
        // Non-uniform control flow: see textureTri on its derivatives.
        mat.albedo = textureTri(uImages[3], hit.point, hit.normal).g * vec3(0.3, 0.2, 0.1);
    } else if (id == 3) {
        mat.albedo = vec3(0.1, 0.5, 1.0);
        mat.specularity = 0.8;
        mat.roughness = 0.05;
        mat.reflectivity = 0.0;
        mat.blur = 0.0;
        mat.metallicity = 1.0;
    } else if (id == 4) {
        mat.albedo = vec3(1.0);
    } else if (id == 5 || id == 7) {
        mat.albedo = vec3(0.0, 1.0, 0.0);
    } else if (id == 6) {
        vec3 t = hit.materialId.xyz;
        float hue = t.y * 0.003 + h1(floor(vec2(t.y, t.z) * 0.2)) * 0.1 - 0.05 + t.x * 0.2 - 0.1;
        mat.albedo = hsv2rgb(hue, 0.9, 1.0);
    }
    return mat;
}

vec3 Lighting(LightData data) {
    vec3 col;
    if (uKaleido >= 1.0)
        col = DirectionalLight(data, sunDir, vec3(1.0, 0.8, 0.5));
    else
        col = _DirectionalLight(data, sunDir, vec3(1.0, 0.8, 0.5),
                                SceneShadow(Ray(data.hit.point, normalize(sunDir)), shadowArgs()));
    IMPL_EMISSIVE_LIGHT(col, fEmissive);
    return col;
}

// Relief on the ground and on the water (the ripples drift with time) at
// hit.point + offset, for ids 2 and 3.
float Relief(Hit hit, vec3 offset) {
    int id = int(hit.materialId.w);
    // Ground and water share one fractal sum (llvmpipe would run both).
    vec2 uv = id == 2 ? projectTri(hit.point + offset, hit.normal) * 0.1
                      : (hit.point + offset).xz * 0.25 + sin(uBeats * 0.05);
    return perlin(uv, id == 2 ? 32.0 : 8.0, 7, 2.0, 0.5) * 0.05;
}

// The field at hit.point + offset with the relief added.
float fBump(Hit hit, vec3 offset) {
    float value = fField(hit.point + offset);
    int id = int(hit.materialId.w);
    if (id == 2 || id == 3)
        value += Relief(hit, offset);
    return value;
}

void Normal(inout Hit hit) {
    vec3 P = hit.point;
    // The geometric normal picks the projection plane of the ground relief;
    // the relief is added to the same four field values.
    vec4 taps = vec4(fField(P + e.xyy), fField(P + e.yxy), fField(P + e.yyx), fField(P));
    // Far from the origin the taps can round back onto P: a flat difference
    // has no direction, and the ground's up stands in.
    hit.normal = normalizeOr(taps.xyz - taps.w, vec3(0.0, 1.0, 0.0));
    int id = int(hit.materialId.w);
    if (id == 2 || id == 3) {
        // The relief's coordinates leave one axis out (the water's y, the
        // ground's projection axis): the tap along it has the centre's
        // coordinates, hence its sum. Three sums instead of four.
        vec3 a = abs(hit.normal);
        int skip = id == 3 ? 1 : a.x > max(a.y, a.z) ? 0 : a.y > a.z ? 1 : 2;
        float centre = Relief(hit, vec3(0.0));
        float first = Relief(hit, skip == 0 ? e.yxy : e.xyy);
        float second = Relief(hit, skip == 2 ? e.yxy : e.yyx);
        vec3 relief = vec3(skip == 0 ? centre : first,
                           skip == 0 ? first : skip == 1 ? centre : second,
                           skip == 2 ? centre : second);
        hit.normal = normalizeOr((taps.xyz + relief) - (taps.w + centre), hit.normal);
    }
}

vec3 FogColor(Ray ray, float fog) {
    vec3 d = ray.direction;
    float horizonGradient = smoothstep(-1.0, 0.2, d.y);
    vec3 sky = mix(vec3(1.0, 1.0, 1.0), vec3(0.1, 0.2, 1.0), horizonGradient);
    sky *= sat(1.1 - d.y);
    // The sun shown in the sky stands lower than the light's direction.
    float sunGradient = dot(d, normalize(sunDir * vec3(1.0, 0.5, 1.0)));
    sky += 100.0 * smoothstep(0.999, 1.0, sunGradient) * step(0.99, fog);
    sky += 0.15 * smoothstep(0.99, 1.0, sunGradient)
         + 0.1 * smoothstep(0.9, 1.0, sunGradient)
         + 0.05 * smoothstep(0.5, 1.0, sunGradient);
    return sky;
}
