#version 410
uniform vec2 uResolution;
uniform sampler2D uImages[1];
layout(location = 0) out vec4 z;

float aa(vec3 c)
{
    return dot(c, vec3(.299, .587, .114));
}

float L(vec2 p)
{
    // Neighbours of edge pixels and the edge search leave [0, 1].
    return aa(texture(uImages[0], clamp(p, 0.0, 1.0)).rgb);
}

const float kSearch[4] = float[4](1.5, 2.0, 4.0, 12.0);

void main()
{
    vec2 T = 1.0 / uResolution;
    vec2 P = gl_FragCoord.xy * T;
    vec4 centre = texture(uImages[0], P);
    float M = aa(centre.rgb);
    float N = L(P + vec2(0.0, T.y));
    float E = L(P + vec2(T.x, 0.0));
    float S = L(P - vec2(0.0, T.y));
    float W = L(P - vec2(T.x, 0.0));
    float lumaMax = max(max(max(M, N), max(E, S)), W);
    float range = lumaMax - min(min(min(M, N), min(E, S)), W);
    // Flat areas (most of the picture) leave after five samples. The reads
    // below run where neighbours may have left, so texture()'s implicit
    // derivatives are undefined there; with one level and the same filter
    // both ways they choose nothing.
    if (range < max(.0833, lumaMax * .166)) {
        z = centre;
        return;
    }

    float SW = L(P + vec2(-T.x, -T.y));
    float NE = L(P + vec2(T.x, T.y));
    float SE = L(P + vec2(T.x, -T.y));
    float NW = L(P + vec2(-T.x, T.y));

    float H = abs(SW + NW - 2.0 * W) + 2.0 * abs(S + N - 2.0 * M) + abs(SE + NE - 2.0 * E);
    float V = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    bool horizontal = H >= V;

    float Q1 = horizontal ? S : W;
    float Q2 = horizontal ? N : E;
    float stepLength = horizontal ? T.y : T.x;

    float g1 = Q1 - M;
    float g2 = Q2 - M;
    float G = max(abs(g1), abs(g2));

    float C = clamp(abs((2.0 * (N + S + W + E) + SW + NE + SE + NW) / 12.0 - M) / range, 0.0, 1.0);

    float Z;
    if (abs(g2) < abs(g1)) {
        stepLength = -stepLength;
        Z = Q1 + M;
    } else {
        Z = Q2 + M;
    }

    vec2 B = P;
    vec2 t;
    if (horizontal) {
        B.y += 0.5 * stepLength;
        t = vec2(T.x, 0.0);
    } else {
        B.x += 0.5 * stepLength;
        t = vec2(0.0, T.y);
    }
    vec2 endN = B - t;
    vec2 endP = B + t;
    float halfZ = Z * 0.5;
    float valueN = L(endN) - halfZ;
    float valueP = L(endP) - halfZ;
    float threshold = G * 0.25;
    bool centreNegative = M - halfZ < 0.0;

    for (int k = 0; k < 4; k++) {
        bool doneN = abs(valueN) >= threshold;
        bool doneP = abs(valueP) >= threshold;
        if (!doneN) endN -= kSearch[k] * t;
        if (!doneP) endP += kSearch[k] * t;
        if (doneN && doneP) break;
        if (k < 3) {
            if (!doneN) valueN = L(endN) - halfZ;
            if (!doneP) valueP = L(endP) - halfZ;
        }
    }

    float dN = horizontal ? P.x - endN.x : P.y - endN.y;
    float dP = horizontal ? endP.x - P.x : endP.y - P.y;
    bool good = dN < dP ? (valueN < 0.0) != centreNegative
                        : (valueP < 0.0) != centreNegative;
    float edgeOffset = good ? 0.5 - min(dN, dP) / (dN + dP) : 0.0;

    float s = C * C * (3.0 - 2.0 * C);
    float subpixelOffset = s * s * .75;

    float offset = max(edgeOffset, subpixelOffset) * stepLength;
    if (horizontal)
        P.y += offset;
    else
        P.x += offset;
    z = texture(uImages[0], clamp(P, 0.0, 1.0));
}
