#version 410
uniform sampler2D uImages[1];
uniform vec2 uResolution;
layout(location = 0) out vec4 outColor;
uniform float uChromaticAberrationRadius = 0.0;

const float ChromaticAberration = 1.0;
const int ChromaticAberrationSteps = 50;
const float ChromaticAberrationShape = 0.125;

// Near taps count towards red, middle ones towards green, far ones towards blue.
vec3 AberrationColor(float t)
{
    float f = 3.0 * t - 1.5;
    return clamp(vec3(-f, 1.0 - abs(f), f), 0.0, 1.0);
}

vec3 ChromAb(vec2 uv, vec2 clip, vec3 centre)
{
    vec2 dir = clip * pow(dot(clip, clip), ChromaticAberrationShape);
    vec3 sum = vec3(0.0);
    vec3 weight = vec3(0.001);
    if (uChromaticAberrationRadius == 0.0) {
        // Every tap reads the centre: the same sums without the reads.
        for (int j = 1; j <= ChromaticAberrationSteps; j++) {
            vec3 w = AberrationColor(float(j) / float(ChromaticAberrationSteps));
            weight += w;
            sum += centre * w;
        }
        return sum / weight;
    }
    for (int j = 1; j <= ChromaticAberrationSteps; j++) {
        float t = float(j) / float(ChromaticAberrationSteps);
        float offset = t * uChromaticAberrationRadius * 0.125;
        vec3 w = AberrationColor(t);
        weight += w;
        sum += texture(uImages[0], clamp(uv - dir * offset, 0.0, 1.0)).rgb * w;
    }
    return sum / weight;
}

void main()
{
    vec2 uv = gl_FragCoord.xy / uResolution;
    vec2 clip = 2.0 * uv - 1.0;
    outColor = texture(uImages[0], uv);
    outColor.rgb = mix(outColor.rgb, ChromAb(uv, clip, outColor.rgb), ChromaticAberration);
}
