struct LightData {
    Ray ray;
    Hit hit;
    Material material;
};

struct ShadowArgs {
    float near;
    float far;
    float hardness;
    int steps;
};

// Offset of the gradient taps.
const vec2 e = vec2(EPSILON + EPSILON, 0.0);

// Defined by the scene.
float fField(vec3 point, out vec4 materialId);

float G1V(float dotNV, float k) {
    return 1.0 / (dotNV * (1.0 - k) + k);
}

float ggxSpecular(float NdotV, float NdotL, vec3 N, vec3 L, vec3 V, float roughness) {
    float F0 = 0.5;
    // Looking straight along the light (V = -L) leaves no half vector; zero
    // is its limit seen from L (L.H -> 0).
    vec3 H = normalizeOr(V + L, vec3(0.0));
    float NdotH = sat(dot(N, H));
    float LdotH = sat(dot(L, H));
    float a2 = roughness * roughness;
    float D = a2 / (PI * sqr(sqr(NdotH) * (a2 - 1.0) + 1.0));
    // Fourth power, not the usual fifth.
    float F = F0 + (1.0 - F0) * quad(1.0 - LdotH);
    float vis = G1V(NdotL, a2 * 0.5) * G1V(NdotV, a2 * 0.5);
    return NdotL * D * F * vis;
}

vec3 AmbientLight(LightData data, vec3 color) {
    return data.material.albedo * color * (1.0 - data.material.specularity);
}

vec3 RimLight(LightData data, vec3 color, float power) {
    // pow needs a base >= 0 (rounding can take the dot below -1) and, for a
    // base of 0, power > 0.
    return pow(sat(1.0 + dot(data.hit.normal, data.ray.direction)), power) * data.material.albedo * color;
}

ShadowArgs shadowArgs() {
    return ShadowArgs(0.1, 100.0, 128.0, 32);
}

float fField(vec3 point) {
    vec4 materialId;
    return fField(point, materialId);
}

// Starts at the surface point itself; the first sample at near keeps it off.
float Shadow(Ray ray, ShadowArgs shadow) {
    float dist = shadow.near;
    float atten = 1.0;
    for (int i = 0; i < shadow.steps; i++) {
#ifdef SHADOW_CASTER
        float d = fShadowCaster(ray.origin + ray.direction * dist);
#else
        float d = fField(ray.origin + ray.direction * dist);
#endif
        if (d < EPSILON)
            return 0.0;
        if (dist > shadow.far)
            return atten;
        atten = min(atten, shadow.hardness * d / dist);
        dist += d;
    }
    return atten;
}

vec3 _DirectionalLight(LightData data, vec3 direction, vec3 color, float atten) {
    vec3 N = data.hit.normal;
    vec3 V = -data.ray.direction;
    vec3 L = normalize(direction);
    float satNdotV = sat(dot(N, V));
    float satNdotL = sat(dot(N, L));
    vec3 diffuse = atten * data.material.albedo * satNdotL;
    // The shadow's hold on the highlight fades as roughness rises.
    vec3 specular = mix(atten, 1.0, data.material.roughness)
        * mix(vec3(1.0), data.material.albedo, data.material.metallicity)
        * ggxSpecular(satNdotV, satNdotL, N, L, V, max(0.001, data.material.roughness));
    return color * mix(diffuse, specular, data.material.specularity);
}

vec3 DirectionalLight(LightData data, vec3 direction, vec3 color) {
    return _DirectionalLight(data, direction, color, 1.0);
}

vec3 DirectionalLight(LightData data, vec3 direction, vec3 color, ShadowArgs shadow) {
    float atten = Shadow(Ray(data.hit.point, normalize(direction)), shadow);
    return _DirectionalLight(data, direction, color, atten);
}

vec3 _PointLight(LightData data, vec3 point, vec3 color, float lightRadius, float atten) {
    vec3 direction = point - data.hit.point;
    float d = length(direction);
    float dd = d * d;
    if (lightRadius > 0.0)
        atten /= 1.0 + 2.0 * d / lightRadius + dd / (lightRadius * lightRadius);
    else
        atten /= dd;
    return _DirectionalLight(data, direction, color, atten);
}

vec3 PointLight(LightData data, vec3 point, vec3 color) {
    return _PointLight(data, point, color, 0.0, 1.0);
}

vec3 PointLight(LightData data, vec3 point, vec3 color, float lightRadius) {
    return _PointLight(data, point, color, lightRadius, 1.0);
}

vec3 PointLight(LightData data, vec3 point, vec3 color, float lightRadius, ShadowArgs shadow) {
    shadow.far = distance(data.hit.point, point);
    float atten = Shadow(Ray(data.hit.point, normalize(point - data.hit.point)), shadow);
    return _PointLight(data, point, color, lightRadius, atten);
}

// Lights the point like an unshadowed directional light from the emissive
// field's nearest surface, in that surface's colour, falling off as
// 1 / (1 + d^3). A flat field has no direction and adds nothing.
// (One line: GLSL has no line continuation.)
#define IMPL_EMISSIVE_LIGHT(r, f) { vec4 cl; float dE = f(data.hit.point, cl); vec4 taps = vec4(f(data.hit.point + e.xyy), f(data.hit.point + e.yxy), f(data.hit.point + e.yyx), dE); vec3 gE = taps.xyz - taps.w; if (dot(gE, gE) > 0.0) { vec3 nE = normalize(gE); r += DirectionalLight(data, -nE, cl.xyz) / max(1.0, 1.0 + cub(dE)); } }
