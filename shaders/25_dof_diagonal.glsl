void main()
{
    vec2 g = gl_FragCoord.xy / uResolution;
    float a = texelFetch(uImages[0], ivec2(gl_FragCoord.xy), 0).a;
    float b = d(a);
    c = vec4(min(f(a, b, g, vec2(.866, .5) / uResolution),
                 f(a, b, g, vec2(-.866, .5) / uResolution)), a);
}
