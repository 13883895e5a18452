const float e[7] = float[7](0.0205, .0855, .232, .324, .232, .0855, .0205);

void main()
{
    vec2 f = gl_FragCoord.xy / uResolution;
    vec2 a = uDirection / uResolution * uBlurSize;
    c = vec4(0.0);
#ifdef uUseAlpha
    // The alpha holds the per-pixel blur amount: 0 keeps the pixel sharp.
    vec4 centre = texture(uImages[0], f);
    a *= centre.a;
    // With no amount every tap reads the centre: the same sum without the
    // reads, and a tap loop that runs for no pixel (a loop no pixel of a
    // block enters costs llvmpipe one pass; straight code always runs).
    int taps = 7;
    if (a == vec2(0.0)) {
        for (int i = 0; i < 7; i++)
            c += centre * e[i];
        taps = 0;
    }
#else
    const int taps = 7;
#endif
    vec2 p = f - 3.0 * a;
    for (int i = 0; i < taps; i++) {
        c += texture(uImages[0], p) * e[i];
        p += a;
    }
}
