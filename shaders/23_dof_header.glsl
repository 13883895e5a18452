#version 410
uniform vec2 uResolution;
uniform sampler2D uImages[1];
uniform float uSeconds;
uniform float uSharpDist;
uniform float uSharpRange;
uniform float uBlurFalloff;
uniform float uMaxBlur;
layout(location = 0) out vec4 c;

// Circle of confusion in pixels for a distance along the view ray.
float d(float t)
{
    float x = max(abs(t - uSharpDist) - uSharpRange, 0.0);
    return uMaxBlur * min(1.0, x / uBlurFalloff);
}

float e(vec2 p)
{
    p = fract(p * vec2(5.3987, 5.4421));
    p += dot(p.yx, p + vec2(21.5351, 14.3137));
    return fract(p.x * p.y * 95.4307);
}

// Where tap i of 16 falls along a direction, in circles of confusion: one
// jittered tap per slot of width 1/15. The jitter depends on the pixel and
// the tap only, so taps along several directions can share it.
float tapOffset(vec2 g, int i)
{
    float j = e(g + (float(i) + uSeconds));
    return (float(i) + j - 0.5) / 15.0 - 0.5;
}

// A tap nearer to the camera than the centre is taken again at its own
// circle of confusion, so sharp foreground does not smear over the blurred
// background.
// The second read sits in a branch that differs between neighbouring
// pixels, where texture()'s implicit derivatives are undefined. The target
// has one level and the same filter both ways, so they choose nothing.
vec3 tap(float a, float b, vec2 g, vec2 h, float r)
{
    vec4 t = texture(uImages[0], clamp(g + r * b * h, 0.0, 1.0));
    if (t.a < a)
        t = texture(uImages[0], clamp(g + r * d(t.a) * h, 0.0, 1.0));
    return t.rgb;
}

// The taps still to read into the sum s. No circle of confusion anywhere:
// every tap reads the centre, so the same sum comes without the reads and
// the tap loop runs for no pixel.
int tapsToRead(vec2 g, inout vec3 s)
{
    int taps = 16;
    if (uMaxBlur == 0.0) {
        vec3 centre = texture(uImages[0], g).rgb;
        for (int i = 0; i < 16; i++)
            s += centre;
        taps = 0;
    }
    return taps;
}

// 16 taps along h.
vec3 f(float a, float b, vec2 g, vec2 h)
{
    vec3 s = vec3(0.0);
    int taps = tapsToRead(g, s);
    for (int i = 0; i < taps; i++)
        s += tap(a, b, g, h, tapOffset(g, i));
    return max(s / 16.0, 0.0);
}
