// Smudges for the lens-dirt weight: 1000 random discs, hexagons and rings over
// a faint fractal background, larger shapes fainter.

float SmudgeRadius(float i) { return cub(h1(2.2 * i - 1000.0) + .2) * .1 + .05; }
vec2 SmudgeOffset(vec2 p, float i) { return p - (h2(.8 * i + 2000.0) * 4.0 - 2.0); }

// Discs, hexagons and their rings all add exactly zero beyond 1.12 r from
// their centre, and r stays below 0.2228: a test with the centre alone.
bool SmudgeReaches(vec2 p, int n) {
    vec2 q = SmudgeOffset(p, float(n));
    return dot(q, q) < sqr(0.27);
}

vec3 Smudge(vec2 p, int n) {
    float i = float(n);
    float r = SmudgeRadius(i);
    vec2 q = SmudgeOffset(p, i);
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
    return sat(s * (30.0 + 30.0 * h1(i * PI - 2000.0))) * color;
}

void main()
{
    vec2 p = (2.0 * gl_FragCoord.xy - uResolution) / uResolution.y;
    float v = .7 * perlin(16.0 * p + snoise(8.0 * p), 8, 2.0, .5)
            + .35 * perlin(16.0 * p + snoise(16.0 * p), 8, 2.0, .5);

    // The shapes in groups of 32: first the cheap test of which reach the
    // pixel, then only those, in the original order (the others would add
    // exact zeros). Straight code runs for every pixel on llvmpipe, a loop
    // only as often as the busiest pixel of its block needs.
    vec3 sum = vec3(0.0);
    for (int first = 0; first < 1000; first += 32) {
        uint reaching = 0u;
        for (int k = 0; k < 32; k++) {
            if (first + k < 1000 && SmudgeReaches(p, first + k))
                reaching |= 1u << k;
        }
        while (reaching != 0u) {
            int k = findLSB(reaching);
            reaching &= reaching - 1u;
            sum += Smudge(p, first + k);
        }
    }

    outColor0 = vec4(sum, 1.0) + pow(v, 8.0)
              + vec4(0.0, .01, .05, 0.0) * (.5 - .5 * sum.y)
              + vec4(.02, 0.0, .01, 0.0) * (.5 - .5 * sum.x);
}
