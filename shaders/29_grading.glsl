uniform float uBlack = 0.0;
uniform float uWhite = 0.0;
uniform float uMirrorX = 0.0;
uniform float uSaturation = 1.0;
uniform float uExposure = 0.0;
uniform float uGamma = 1.0;
uniform float uVignetting = 0.0;
uniform vec3 uVignetteColor = vec3(0.0, 0.0, 0.0);
uniform float uGlitchAmountA = 0.0;
uniform vec4 uGlitchAmountB = vec4(9.0, 16.0, 0.0, 9.0);
uniform float uFilmGrain = 0.0;

vec3 ACESFilm(vec3 x)
{
    return sat((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14));
}

// Power segment only; no linear toe near zero.
vec3 LinearToSRGB(vec3 c)
{
    return max(1.055 * pow(max(c, 0.0), vec3(0.416666667)) - 0.055, 0.0);
}

void main()
{
    vec2 uv = gl_FragCoord.xy / uResolution;
    if (uMirrorX != 0.0)
        uv.x = 1.0 - uv.x;

    float band = floor(uv.y * 10.0);
    float line = floor(uv.y * mix(10.0, 30.0, h1(band)));
    uv.x += uGlitchAmountA * cub(snoise(uBeats * 8.0 + line * 100.0) - 0.5);

    // The glitch can push uv past the edge.
    vec3 color = texture(uImages[0], clamp(uv, 0.0, 1.0)).rgb;

    float glitchB = (snoise(uBeats * uGlitchAmountB.w + 1001.0 * h1(floor(uv * uGlitchAmountB.xy))) * 2.0 - 1.0)
                  * uGlitchAmountB.z;
    float black = sat(uBlack + glitchB);
    float white = sat(uWhite - glitchB);
    color = mix(color, vec3(0.0), 1.0 - sqr(1.0 - black));
    color = mix(color, vec3(1.0), sqr(white));

    float x = (uv.x + 4.0) * (uv.y + 4.0) * (uSeconds + 10.0) * 10.0;
    float grain = clamp(mod((mod(x, 13.0) + 1.0) * (mod(x, 123.0) + 1.0), 0.01) - 0.005, 0.0, 1.0) * 50.0 * uFilmGrain;
    color *= 1.0 - grain;

    vec3 hsv = rgb2hsv(color);
    hsv.y *= uSaturation;
    hsv.z *= exp2(uExposure);
    color = pow(hsv2rgb(hsv), vec3(uGamma));

    color = LinearToSRGB(ACESFilm(max(color, 0.0)));

    vec2 q = gl_FragCoord.xy / uResolution;
    float v = pow(16.0 * q.x * q.y * (1.0 - q.x) * (1.0 - q.y), 0.25);
    color = mix(uVignetteColor, color, mix(1.0, v, uVignetting));

    outColor0 = vec4(color, 1.0);
}
