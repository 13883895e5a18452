const int AO_TAPS = 5;
const float AO_DISTANCES[AO_TAPS] = float[](0.05, 0.2, 0.5, 1.5, 3.0);
const float AO_WEIGHTS[AO_TAPS] = float[](1.0, 0.5, 0.3, 0.2, 0.1);

// The field the march steps through. A scene that defines FIELD_PARTS offers
// its field in parts: fFieldWith(p, m, 2, FieldConstantsNow()) is
// fField(p, m), and parts 0 and 1 leave out what FieldPartsInUse() says the
// frame's uniforms switch off. The loop works out FieldConstantsNow() once. On
// llvmpipe every line of a loop body runs for every pixel, taken branch or
// not, so the march loop is built once per set of parts and a frame runs the
// one it needs (a loop no pixel enters costs a single pass).
#ifdef FIELD_PARTS
#define FIELD_CONSTANTS FieldConstants
#define FIELD_CONSTANTS_NOW() FieldConstantsNow()
#else
#define FIELD_CONSTANTS int
#define FIELD_CONSTANTS_NOW() 0
#endif

float MarchField(vec3 p, out vec4 materialId, int parts, FIELD_CONSTANTS k) {
#ifdef FIELD_PARTS
    return fFieldWith(p, materialId, parts, k);
#else
    return fField(p, materialId);
#endif
}

// Called at every step of the march: nothing, but in the march-statistics
// tool's build, which counts the steps.
#ifndef MARCH_STEP
#define MARCH_STEP(i, t)
#endif

// Over-relaxed sphere tracing that stops within half a pixel's footprint.
// After one failed over-relaxed step the ray continues with plain steps.
Hit TraceParts(Ray ray, float near, float far, int steps, int parts) {
    float pixelRadius = uFrustum[2].y / uResolution.y * 0.5;
    float fudge = 1.6;
    float t = near;
    float previousRadius = 0.0;
    float stepLength = 0.0;
    vec4 materialId = vec4(0.0);
    FIELD_CONSTANTS k = FIELD_CONSTANTS_NOW();
    for (int i = 0; i < steps; i++) {
        MARCH_STEP(i, t)
        float signedRadius = MarchField(ray.origin + ray.direction * t, materialId, parts, k) - t * pixelRadius;
        float radius = abs(signedRadius);
        bool sorFail = fudge > 1.0 && radius + previousRadius < stepLength;
        if (sorFail) {
            stepLength -= fudge * stepLength;
            fudge = 1.0;
        } else {
            stepLength = signedRadius * fudge;
        }
        previousRadius = radius;
        if ((!sorFail && radius < t * pixelRadius) || t > far)
            break;
        t += stepLength;
    }
    if (t > far)
        return Hit(far, vec3(0.0), vec3(0.0), vec4(0.0));
    return Hit(t, ray.origin + ray.direction * t, vec3(0.0), materialId);
}

Hit Trace(Ray ray, float near, float far, int steps) {
#ifdef FIELD_PARTS
    // The whole field's loop first: measured cheaper for the frames that
    // need it, the others unchanged within the noise.
    int parts = FieldPartsInUse();
    if (parts == 2)
        return TraceParts(ray, near, far, steps, 2);
    if (parts == 1)
        return TraceParts(ray, near, far, steps, 1);
    return TraceParts(ray, near, far, steps, 0);
#else
    return TraceParts(ray, near, far, steps, 2);
#endif
}

float DoAO(Hit hit) {
#ifdef AO_WEIGHT
    float ao = 1.0;
    for (int i = 0; i < AO_TAPS; i++) {
        float d = AO_DISTANCES[i] * AO_RADIUS;
        float tap = sat(fField(hit.point + hit.normal * d) / d);
        ao *= mix(1.0, tap, AO_WEIGHTS[i] * AO_WEIGHT);
    }
    return ao;
#else
    return 1.0;
#endif
}

// Writes outColor0 (colour, distance) and returns what the caller needs for
// the other attachments. A miss is recognised by full fog only.
LightData TraceAndShade(Ray ray, float near, float far, int steps) {
    Hit hit = Trace(ray, near, far, steps);
    // Full fog exactly from FAR on: the division may be 2.5 ulp off, and a
    // miss must never read as a hit.
    float fog = sat(FogRemap(hit.totalDistance >= FAR ? 1.0 : sat(hit.totalDistance / FAR)));
    outColor0 = vec4(FogColor(ray, fog), hit.totalDistance);
    if (fog == 1.0)
        return LightData(ray, hit, Material(vec3(0.0), vec3(0.0), 0.0, 0.0, 0.0, 0.0, 0.0));
    Normal(hit);
    Material material = GetMaterial(hit, ray);
    float ao = DoAO(hit);
    LightData data = LightData(ray, hit, material);
    // Occlusion darkens the lighting only, not the emission.
    outColor0 = mix(vec4(ao * Lighting(data) + material.additive, hit.totalDistance), outColor0, fog);
    return data;
}

// The unit normal in one word for the G-buffer: 15-bit x and y codes and a
// negative-z flag, stored as the bits of a float. Not every word is an
// ordinary float: y codes from 32512 with the flag (n.y > 0.984, n.z < 0)
// are NaN or infinity patterns, whose intBitsToFloat GLSL leaves
// unspecified, and y codes below 256 without it (n.y < -0.984) are
// denormals. llvmpipe keeps them bit for bit; a driver that makes NaNs
// canonical or flushes denormals on the store alters those words, and they
// decode to another, still finite, unit vector.
int PackNormal(vec3 n) {
    int x = int(n.x * 16383.5 + 16383.5) & 32767;
    int y = int(n.y * 16383.5 + 16383.5) & 32767;
    int z = sign(n.z) < 0.0 ? (1 << 30) : 0;
    return z | (y << 15) | x;
}

// Defined for every word, altered ones included.
vec3 UnpackNormal(int w) {
    vec2 c = clamp(vec2(w & 32767, (w >> 15) & 32767) / 16383.5 - 1.0, -1.0, 1.0);
    float z = sqrt(max(0.0, 1.0 - dot(c, c)));
    if ((w >> 30) == 1)
        z = -z;
    return normalize(vec3(c, z));
}
