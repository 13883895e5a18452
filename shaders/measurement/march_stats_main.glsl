layout(location = 1) out vec4 outColor1;
layout(location = 2) out vec4 outColor2;

// The march-statistics tool's G-buffer main, with MARCH_STATS defined to the
// tile's size: every pixel marches its own ray and the cone of its
// MARCH_STATS x MARCH_STATS tile of pixels, then its ray again from the
// cone's depth (CONE_BACKOFF times it). outColor0 as shipped; outColor1:
// steps of the march, steps of it taken before that depth, steps of the
// cone, steps from that depth; outColor2: that depth, the distance found
// from it, the distance found from 0.
#ifndef CONE_BACKOFF
#define CONE_BACKOFF 1.0
#endif
void main() {
    Ray ray = ScreenRay();
    float tile = float(MARCH_STATS);
    vec2 centre = (floor(gl_FragCoord.xy / tile) + 0.5) * tile;
    Ray axis = ScreenRayUV(centre / uResolution);
    // Half the tile's diagonal, in the footprint of a pixel at unit depth
    // (2 F / height).
    float spread = tile * sqrt(2.0) * uFrustum[2].y / uResolution.y;
    vec2 cone = ConeDepth(axis, spread, FAR, STEPS);
    cone.x *= CONE_BACKOFF;
    marchStatLimit = cone.x;
    LightData data = TraceAndShade(ray, 0.0, FAR, STEPS);
    vec2 steps = vec2(marchStatSteps, marchStatBefore);
    Hit fromCone = Trace(ray, cone.x, FAR, STEPS);
    outColor1 = vec4(steps, cone.y, marchStatSteps);
    outColor2 = vec4(cone.x, fromCone.totalDistance, data.hit.totalDistance, 0.0);
}
