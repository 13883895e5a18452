const float e[7] = float[7](0.0205, .0855, .232, .324, .232, .0855, .0205);

void main()
{
    vec2 f = gl_FragCoord.xy / uResolution;
    vec2 a = uDirection / uResolution * uBlurSize;
#ifdef uUseAlpha
    // The alpha holds the per-pixel blur amount: 0 keeps the pixel sharp.
    a *= texture(uImages[0], f).a;
#endif
    vec2 p = f - 3.0 * a;
    c = vec4(0.0);
    for (int i = 0; i < 7; i++) {
        // Taps past the edge read the border at the edge, not further out.
        c += texture(uImages[0], clamp(p, 0.0, 1.0)) * e[i];
        p += a;
    }
}
