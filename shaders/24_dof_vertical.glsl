void main()
{
    vec2 g = gl_FragCoord.xy / uResolution;
    // The centre texel itself: a filtered read at the centre can be off by
    // rounding, and the distance must pass on unchanged.
    float a = texelFetch(uImages[0], ivec2(gl_FragCoord.xy), 0).a;
    c = vec4(f(a, d(a), g, vec2(0.0, 1.0) / uResolution), a);
}
