// Four tiling fractal noises of growing frequency, period 1 in uv, so the
// texture repeats without a seam.
void main()
{
    vec2 uv = gl_FragCoord.xy / uResolution;
    outColor0 = vec4(perlin(uv, 8.0, 7, 2.0, 0.5),
                     perlin(uv, 16.0, 7, 2.0, 0.5),
                     perlin(uv, 32.0, 7, 2.0, 0.5),
                     perlin(uv, 64.0, 7, 2.0, 0.5));
}
