#version 410
layout(location = 0) out vec4 g;
uniform vec2 uResolution;
uniform sampler2D uImages[8];
uniform float uBloom = 0.08;
uniform float uLensDirt = 0.1;

void main()
{
    vec2 h = gl_FragCoord.xy / uResolution;
    vec4 base = texture(uImages[0], h);
    vec3 A = texture(uImages[1], h).rgb;
    vec3 B = texture(uImages[2], h).rgb * .6;
    vec3 C = texture(uImages[3], h).rgb * .3;
    vec3 D = texture(uImages[4], h).rgb;
    vec3 E = texture(uImages[5], h).rgb;
    vec3 F = texture(uImages[6], h).rgb;
    vec3 bloom = (A * .5 + B * .6 + C * .6 + D * .45 + E * .35 + F * .23) / 2.2;
    vec3 color = mix(base.rgb, bloom, uBloom);
    vec3 dirt = (A + B * .8 + C * .6 + D * .45 + E * .35 + F * .23) / 3.2;
    vec3 weight = clamp(texture(uImages[7], h).rgb * uLensDirt, 0.0, 1.0);
    g = vec4(mix(color, dirt, weight), base.a);
}
