layout(location = 1) out vec4 outColor1;
layout(location = 2) out vec4 outColor2;

void main() {
    Ray ray = ScreenRay();
    LightData data = TraceAndShade(ray, 0.0, FAR, STEPS);
    // The word's bits unchanged: any arithmetic would flush denormal patterns.
    outColor1 = vec4(data.hit.point, intBitsToFloat(PackNormal(data.hit.normal)));
    outColor2 = vec4(mix(vec3(1.0), data.material.albedo, data.material.metallicity) * data.material.reflectivity,
                     data.material.blur);
}
