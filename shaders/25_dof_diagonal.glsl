void main()
{
    vec2 g = gl_FragCoord.xy / uResolution;
    float a = texelFetch(uImages[0], ivec2(gl_FragCoord.xy), 0).a;
    float b = d(a);
    // f along both diagonals in one loop, each tap's jitter worked out once.
    vec2 h = vec2(.866, .5) / uResolution;
    vec2 k = vec2(-.866, .5) / uResolution;
    vec3 s = vec3(0.0);
    int taps = tapsToRead(g, s);
    vec3 z = s;
    for (int i = 0; i < taps; i++) {
        float r = tapOffset(g, i);
        s += tap(a, b, g, h, r);
        z += tap(a, b, g, k, r);
    }
    c = vec4(min(max(s / 16.0, 0.0), max(z / 16.0, 0.0)), a);
}
