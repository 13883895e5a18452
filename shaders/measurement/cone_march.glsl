// Joined after the marcher by the march-statistics tool. A cone from the
// camera through a square of pixels, marched with plain (never over-relaxed)
// steps that keep the whole cone clear of the surface:
// a point on any ray of the cone at depth s lies within s * spread of the
// axis, so from the axis distance d at depth t every ray is clear up to
// t + (d - t * spread) / (1 + spread). Stops once the cone comes within a
// quarter of its own width of a surface. x: the depth, y: the steps taken.
// CONE_FIELD_SCALE below 1 takes the field for an overestimate of the
// distance by up to its inverse.
#ifndef CONE_FIELD_SCALE
#define CONE_FIELD_SCALE 1.0
#endif
vec2 ConeDepthParts(Ray axis, float spread, float far, int steps, int parts) {
    float t = 0.0;
    vec4 materialId;
    FIELD_CONSTANTS k = FIELD_CONSTANTS_NOW();
    int taken = 0;
    for (int i = 0; i < steps; i++) {
        taken = i + 1;
        float clearance = CONE_FIELD_SCALE * MarchField(axis.origin + axis.direction * t, materialId, parts, k) - t * spread;
        if (clearance < 0.25 * t * spread || t > far)
            break;
        t += clearance / (1.0 + spread);
    }
    return vec2(min(t, far), float(taken));
}

vec2 ConeDepth(Ray axis, float spread, float far, int steps) {
#ifdef FIELD_PARTS
    return ConeDepthParts(axis, spread, far, steps, FieldPartsInUse());
#else
    return ConeDepthParts(axis, spread, far, steps, 2);
#endif
}
