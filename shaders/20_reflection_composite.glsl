void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    outColor0 = texelFetch(uImages[0], p, 0);
#ifdef REFL_FACTOR
    // Reflections live at reduced size in the lower-left corner of their buffer.
    outColor0.rgb += texture(uImages[1], vec2(p) / uResolution / REFL_FACTOR).rgb
                   * (1.0 - FogRemap(sat(outColor0.a / FAR)));
#endif
}
