layout(location = 1) out vec4 outColor1;
layout(location = 2) out vec4 outColor2;

// 15-bit x and y codes and a negative-z flag in one word. The caller stores
// the word's bits unchanged: any arithmetic would flush denormal patterns.
int PackNormal(vec3 n) {
    int x = int(n.x * 16383.5 + 16383.5) & 32767;
    int y = int(n.y * 16383.5 + 16383.5) & 32767;
    int z = sign(n.z) < 0.0 ? (1 << 30) : 0;
    return z | (y << 15) | x;
}

void main() {
    Ray ray = ScreenRay();
    LightData data = TraceAndShade(ray, 0.0, FAR, STEPS);
    outColor1 = vec4(data.hit.point, intBitsToFloat(PackNormal(data.hit.normal)));
    outColor2 = vec4(mix(vec3(1.0), data.material.albedo, data.material.metallicity) * data.material.reflectivity,
                     data.material.blur);
}
