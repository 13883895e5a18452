// Reflections are switched off unless REFL_FACTOR (with REFL_NEAR, REFL_FAR
// and REFL_STEPS) is defined; then they are traced at reduced resolution
// into the lower-left part of the target.
void main() {
    outColor0 = vec4(0.0);
#ifdef REFL_FACTOR
    if (gl_FragCoord.x >= uResolution.x / REFL_FACTOR || gl_FragCoord.y >= uResolution.y / REFL_FACTOR)
        return;
    ivec2 texel = ivec2(gl_FragCoord.xy) * int(REFL_FACTOR);
    vec4 reflection = texelFetch(uImages[2], texel, 0);
    if (vmax(reflection) == 0.0)
        return;
    vec4 geometry = texelFetch(uImages[1], texel, 0);
    vec3 normal = UnpackNormal(floatBitsToInt(geometry.w));
    // After the returns above, the shake's texture() in ScreenRay has
    // undefined derivatives: harmless, see textureTri.
    Ray ray = Ray(geometry.xyz, reflect(ScreenRay(REFL_FACTOR).direction, normal));
    TraceAndShade(ray, REFL_NEAR, REFL_FAR, REFL_STEPS);
    outColor0 = vec4(outColor0.rgb * reflection.rgb, reflection.a);
#endif
}
