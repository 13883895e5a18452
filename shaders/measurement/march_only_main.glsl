layout(location = 1) out vec4 outColor1;
layout(location = 2) out vec4 outColor2;

// The march-statistics tool's G-buffer main with the march alone, without
// shading, for its share of the pass's cost.
void main() {
    Hit hit = Trace(ScreenRay(), 0.0, FAR, STEPS);
    outColor0 = vec4(hit.point, hit.totalDistance);
    outColor1 = vec4(0.0);
    outColor2 = vec4(0.0);
}
