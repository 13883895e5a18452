#version 410
uniform vec2 uResolution;
uniform sampler2D uImages[1];
layout(location = 0) out vec4 outColor0;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy * 2.0);
    // A source of exactly twice the size has no texel past its last one:
    // repeat the edge texel there instead of reading undefined memory.
    ivec2 m = textureSize(uImages[0], 0) - 1;
    outColor0 = 0.25 * (texelFetch(uImages[0], p, 0)
                      + texelFetch(uImages[0], min(p + ivec2(1, 0), m), 0)
                      + texelFetch(uImages[0], min(p + ivec2(0, 1), m), 0)
                      + texelFetch(uImages[0], min(p + ivec2(1, 1), m), 0));
}
