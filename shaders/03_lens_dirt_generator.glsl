// Smudges for the lens-dirt weight: 1000 random discs, hexagons and rings over
// a faint fractal background, larger shapes fainter.
void main()
{
    vec2 p = (2.0 * gl_FragCoord.xy - uResolution) / uResolution.y;
    float v = .7 * perlin(16.0 * p + snoise(8.0 * p), 8, 2.0, .5)
            + .35 * perlin(16.0 * p + snoise(16.0 * p), 8, 2.0, .5);

    vec3 sum = vec3(0.0);
    for (int n = 0; n < 1000; n++) {
        float i = float(n);
        float r = cub(h1(2.2 * i - 1000.0) + .2) * .1 + .05;
        vec2 q = p - (h2(.8 * i + 2000.0) * 4.0 - 2.0);
        float s;
        if (h1(.22 * i + 1500.0) > 0.8) {
            pR(q, h1(i));
            s = -fHexagon(q, r);
        } else {
            s = r - length(q);
        }
        if (h1(.12 * i + 40.0) > .75)
            s = (.1 * r - abs(s)) * 2.0;
        vec4 c = h4(i);
        vec3 color = hsv2rgb(vec3(fract(cub(.8 * c.x) + .1), .6 * c.y * c.z, cub(c.w) / (.5 + 80.0 * r)));
        sum += sat(s * (30.0 + 30.0 * h1(i * PI - 2000.0))) * color;
    }

    outColor0 = vec4(sum, 1.0) + pow(v, 8.0)
              + vec4(0.0, .01, .05, 0.0) * (.5 - .5 * sum.y)
              + vec4(.02, 0.0, .01, 0.0) * (.5 - .5 * sum.x);
}
