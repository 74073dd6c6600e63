// The two effects and their GPU programs. Each program is one function, effect, over the
// record the GPU framework hands it (the op's local point; the rectangle, the radii as
// magnitudes, the parameter groups p0 to p4, the backdrop's area and downsampling factor, the
// op's map) with the framework's helpers: sdRoundRect, framePoint, sampleBackdrop (the
// bilinear premultiplied backdrop colour at a local point) and the backdrop texture. The
// formulas are the CPU programs' (blur.cpp, glass.cpp); only the glass tone curve is a power
// here where the CPU reads a table.
#include "kivo/plugins/glass/glass.h"

namespace kivo::glass {
namespace {

// ---- HLSL (shader model 4.0) ----

constexpr const char* kBlurHLSL = R"(// One level of a progressive backdrop blur.
float4 blurTexel(Effect e, int2 i) {
  int2 size = int2(e.area.zw);
  return backdropTex.Load(int3(clamp(i, int2(0, 0), size - int2(1, 1)), 0));
}

float4 blurSample(Effect e, float2 q) {
  float2 u = (framePoint(e, q) - e.area.xy) / e.down - 0.5;
  float2 f = floor(u);
  float2 w = u - f;
  int2 i = int2(f);
  float4 t00 = blurTexel(e, i);
  float4 t10 = blurTexel(e, i + int2(1, 0));
  float4 t01 = blurTexel(e, i + int2(0, 1));
  float4 t11 = blurTexel(e, i + int2(1, 1));
  return (1.0 - w.y) * ((1.0 - w.x) * t00 + w.x * t10) + w.y * ((1.0 - w.x) * t01 + w.x * t11);
}

float4 effect(float2 p, Effect e) {
  float2 d = e.p0.zw - e.p0.xy;
  float l2 = dot(d, d);
  float t = 0.0;
  if (l2 > 0.0) t = saturate(dot(p - e.p0.xy, d) / max(l2, 0.0001));
  float wanted = (1.0 - t) * e.p1.x + t * e.p1.y;
  float w = saturate((wanted - e.p1.z) / (e.p1.w - e.p1.z));
  if (w <= 0.0) return float4(0.0, 0.0, 0.0, 0.0);
  float4 c = blurSample(e, p);
  float lum = dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
  c.rgb = clamp(lum + (c.rgb - lum) * (1.0 + e.p2.x) + e.p2.y * c.a, 0.0, c.a);
  c.rgb += (e.p3.rgb - c.rgb) * e.p2.z;
  c.a += (1.0 - c.a) * e.p2.z;
  return c * w;
}
)";

// glassLens turns the depth t inside the edge into a shift between 0 and 1. It takes the slope of
// a curved bezel, bends a straight-down ray there with refractive index 1.5, and divides the
// tangent of the deflection by its value at the edge, 1.118034. At t = 0 that gives 1, at half the
// bezel about 0.04, from the bezel on 0. With p0.x = 20 and p0.y = 10 the edge therefore reads the
// backdrop 10 units further in, and depth 10 only 0.4. The early return keeps u above 0, so n is
// never 0 when it divides.
constexpr const char* kGlassHLSL = R"(// A glass pane over the blurred backdrop.
float glassLens(float t, float bezel) {
  if (bezel <= 0.0 || t >= bezel) return 0.0;
  float u = 1.0 - max(t, 0.0) / bezel;
  float u2 = u * u;
  float v = 1.0 - u2 * u2;
  float a = pow(v, 0.75);
  float b = u2 * u;
  float n = sqrt(a * a + b * b);
  float s = b / n;
  float c = a / n;
  float st = s / 1.5;
  float ct = sqrt(1.0 - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034;
}

float2 glassNormal(float2 p, float4 r, float4 radii) {
  float2 h = r.zw * 0.5;
  float2 q = p - r.xy - h;
  float rad = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
  rad = min(min(1.5 * rad, h.x), h.y);
  float2 a = abs(q) - (h - rad);
  if (a.x > 0.0 || a.y > 0.0) {
    float2 m = max(a, float2(0.0, 0.0));
    return sign(q) * m / length(m);
  }
  return a.x > a.y ? float2(sign(q.x), 0.0) : float2(0.0, sign(q.y));
}

float3 glassTone(float3 c, float4 p2) {
  float lum = dot(c, float3(0.2126, 0.7152, 0.0722));
  float l = saturate(lum);
  float e = p2.z == 1.0 ? l : 1.0 - pow(1.0 - l, p2.z);
  float base = p2.x + e * (p2.y - p2.x);
  float k = p2.w * (p2.y - p2.x);
  return saturate((c - lum) * k + base);
}

float4 effect(float2 p, Effect e) {
  float t = max(-sdRoundRect(p, e.rect, e.radii), 0.0);
  float2 n = float2(0.0, 0.0);
  if (t < e.p0.x || t < 3.0 * e.p0.w) n = glassNormal(p, e.rect, e.radii);
  float2 q = p;
  if (t < e.p0.x) q = p - n * (e.p0.y * glassLens(t, e.p0.x));
  float3 c = glassTone(sampleBackdrop(e, q), e.p2);
  c += (e.p1.rgb - c) * e.p1.a;
  if (e.p0.z > 0.0 && t < 3.0 * e.p0.w) {
    float r = t / e.p0.w;
    float a = e.p0.z * exp(-(r * r));
    float l = abs(dot(n, e.p3.xy));
    c += (l - c) * a;
  }
  return float4(c, 1.0);
}
)";

// ---- GLSL ----

constexpr const char* kBlurGLSL = R"(// One level of a progressive backdrop blur.
vec4 blurTexel(Effect e, ivec2 i) {
  ivec2 size = ivec2(e.area.zw);
  return texelFetch(backdropTex, clamp(i, ivec2(0), size - ivec2(1)), 0);
}

vec4 blurSample(Effect e, vec2 q) {
  vec2 u = (framePoint(e, q) - e.area.xy) / e.down - 0.5;
  vec2 f = floor(u);
  vec2 w = u - f;
  ivec2 i = ivec2(f);
  vec4 t00 = blurTexel(e, i);
  vec4 t10 = blurTexel(e, i + ivec2(1, 0));
  vec4 t01 = blurTexel(e, i + ivec2(0, 1));
  vec4 t11 = blurTexel(e, i + ivec2(1, 1));
  return (1.0 - w.y) * ((1.0 - w.x) * t00 + w.x * t10) + w.y * ((1.0 - w.x) * t01 + w.x * t11);
}

vec4 effect(vec2 p, Effect e) {
  vec2 d = e.p0.zw - e.p0.xy;
  float l2 = dot(d, d);
  float t = 0.0;
  if (l2 > 0.0) t = clamp(dot(p - e.p0.xy, d) / max(l2, 0.0001), 0.0, 1.0);
  float wanted = (1.0 - t) * e.p1.x + t * e.p1.y;
  float w = clamp((wanted - e.p1.z) / (e.p1.w - e.p1.z), 0.0, 1.0);
  if (w <= 0.0) return vec4(0.0);
  vec4 c = blurSample(e, p);
  float lum = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  c.rgb = clamp(lum + (c.rgb - lum) * (1.0 + e.p2.x) + e.p2.y * c.a, 0.0, c.a);
  c.rgb += (e.p3.rgb - c.rgb) * e.p2.z;
  c.a += (1.0 - c.a) * e.p2.z;
  return c * w;
}
)";

// The same steps as the HLSL text, so a change to one formula has to be made in all three
// languages. glassTone maps luminance into the range p2.x to p2.y and scales the colour's distance
// from grey by p2.w. With p2 = (0.2, 0.8, 1, 1) pure red has lum 0.2126 and base 0.3276, and comes
// out as (0.8, 0.2, 0.2). An exponent p2.z of 2 lifts luminance 0.5 to 0.75 before the mapping.
// The luminance is clamped first because pow is undefined for a negative base.
constexpr const char* kGlassGLSL = R"(// A glass pane over the blurred backdrop.
float glassLens(float t, float bezel) {
  if (bezel <= 0.0 || t >= bezel) return 0.0;
  float u = 1.0 - max(t, 0.0) / bezel;
  float u2 = u * u;
  float v = 1.0 - u2 * u2;
  float a = pow(v, 0.75);
  float b = u2 * u;
  float n = sqrt(a * a + b * b);
  float s = b / n;
  float c = a / n;
  float st = s / 1.5;
  float ct = sqrt(1.0 - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034;
}

vec2 glassNormal(vec2 p, vec4 r, vec4 radii) {
  vec2 h = r.zw * 0.5;
  vec2 q = p - r.xy - h;
  float rad = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
  rad = min(min(1.5 * rad, h.x), h.y);
  vec2 a = abs(q) - (h - rad);
  if (a.x > 0.0 || a.y > 0.0) {
    vec2 m = max(a, vec2(0.0));
    return sign(q) * m / length(m);
  }
  return a.x > a.y ? vec2(sign(q.x), 0.0) : vec2(0.0, sign(q.y));
}

vec3 glassTone(vec3 c, vec4 p2) {
  float lum = dot(c, vec3(0.2126, 0.7152, 0.0722));
  float l = clamp(lum, 0.0, 1.0);
  float e = p2.z == 1.0 ? l : 1.0 - pow(1.0 - l, p2.z);
  float base = p2.x + e * (p2.y - p2.x);
  float k = p2.w * (p2.y - p2.x);
  return clamp((c - lum) * k + base, 0.0, 1.0);
}

vec4 effect(vec2 p, Effect e) {
  float t = max(-sdRoundRect(p, e.rect, e.radii), 0.0);
  vec2 n = vec2(0.0);
  if (t < e.p0.x || t < 3.0 * e.p0.w) n = glassNormal(p, e.rect, e.radii);
  vec2 q = p;
  if (t < e.p0.x) q = p - n * (e.p0.y * glassLens(t, e.p0.x));
  vec3 c = glassTone(sampleBackdrop(e, q), e.p2);
  c += (e.p1.rgb - c) * e.p1.a;
  if (e.p0.z > 0.0 && t < 3.0 * e.p0.w) {
    float r = t / e.p0.w;
    float a = e.p0.z * exp(-(r * r));
    float l = abs(dot(n, e.p3.xy));
    c += (l - c) * a;
  }
  return vec4(c, 1.0);
}
)";

// ---- Metal Shading Language ----

constexpr const char* kBlurMetal = R"(// One level of a progressive backdrop blur.
float4 blurTexel(thread const Effect& e, int2 i) {
  int2 size = int2(e.area.zw);
  int2 c = clamp(i, int2(0), size - int2(1));
  return e.backdrop.read(uint2(c));
}

float4 blurSample(thread const Effect& e, float2 q) {
  float2 u = (framePoint(e, q) - e.area.xy) / e.down - 0.5;
  float2 f = floor(u);
  float2 w = u - f;
  int2 i = int2(f);
  float4 t00 = blurTexel(e, i);
  float4 t10 = blurTexel(e, i + int2(1, 0));
  float4 t01 = blurTexel(e, i + int2(0, 1));
  float4 t11 = blurTexel(e, i + int2(1, 1));
  return (1.0 - w.y) * ((1.0 - w.x) * t00 + w.x * t10) + w.y * ((1.0 - w.x) * t01 + w.x * t11);
}

float4 effect(float2 p, thread const Effect& e) {
  float2 d = e.p0.zw - e.p0.xy;
  float l2 = dot(d, d);
  float t = 0.0;
  if (l2 > 0.0) t = saturate(dot(p - e.p0.xy, d) / max(l2, 0.0001));
  float wanted = (1.0 - t) * e.p1.x + t * e.p1.y;
  float w = saturate((wanted - e.p1.z) / (e.p1.w - e.p1.z));
  if (w <= 0.0) return float4(0.0);
  float4 c = blurSample(e, p);
  float lum = dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
  c.rgb = clamp(lum + (c.rgb - lum) * (1.0 + e.p2.x) + e.p2.y * c.a, 0.0, c.a);
  c.rgb += (e.p3.rgb - c.rgb) * e.p2.z;
  c.a += (1.0 - c.a) * e.p2.z;
  return c * w;
}
)";

constexpr const char* kGlassMetal = R"(// A glass pane over the blurred backdrop; on a wide-gamut target the tint is p4, in
// extended sRGB.
float glassLens(float t, float bezel) {
  if (bezel <= 0.0 || t >= bezel) return 0.0;
  float u = 1.0 - max(t, 0.0) / bezel;
  float u2 = u * u;
  float v = 1.0 - u2 * u2;
  float a = pow(v, 0.75);
  float b = u2 * u;
  float n = sqrt(a * a + b * b);
  float s = b / n;
  float c = a / n;
  float st = s / 1.5;
  float ct = sqrt(1.0 - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034;
}

float2 glassNormal(float2 p, float4 r, float4 radii) {
  float2 h = r.zw * 0.5;
  float2 q = p - r.xy - h;
  float rad = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
  rad = min(min(1.5 * rad, h.x), h.y);
  float2 a = abs(q) - (h - rad);
  if (a.x > 0.0 || a.y > 0.0) {
    float2 m = max(a, float2(0.0));
    return sign(q) * m / length(m);
  }
  return a.x > a.y ? float2(sign(q.x), 0.0) : float2(0.0, sign(q.y));
}

float3 glassTone(float3 c, float4 p2) {
  float lum = dot(c, float3(0.2126, 0.7152, 0.0722));
  float l = saturate(lum);
  float e = p2.z == 1.0 ? l : 1.0 - pow(1.0 - l, p2.z);
  float base = p2.x + e * (p2.y - p2.x);
  float k = p2.w * (p2.y - p2.x);
  return saturate((c - lum) * k + base);
}

float4 effect(float2 p, thread const Effect& e) {
  float t = max(-sdRoundRect(p, e.rect, e.radii), 0.0);
  float2 n = float2(0.0);
  if (t < e.p0.x || t < 3.0 * e.p0.w) n = glassNormal(p, e.rect, e.radii);
  float2 q = p;
  if (t < e.p0.x) q = p - n * (e.p0.y * glassLens(t, e.p0.x));
  float3 c = glassTone(sampleBackdrop(e, q), e.p2);
  float3 tint = e.wide ? e.p4.rgb : e.p1.rgb;
  c += (tint - c) * e.p1.a;
  if (e.p0.z > 0.0 && t < 3.0 * e.p0.w) {
    float r = t / e.p0.w;
    float a = e.p0.z * exp(-(r * r));
    float l = abs(dot(n, e.p3.xy));
    c += (l - c) * a;
  }
  return float4(c, 1.0);
}
)";

// Fills one effect record with the three GPU sources and the factory of the CPU program. The
// sources share one type, so the compiler does not notice if two are swapped: the order is HLSL,
// GLSL, Metal. The result is shared as const, so users of the effect cannot change it through this
// pointer.
std::shared_ptr<const scene::Effect> makeEffect(const char* name, const char* hlsl, const char* glsl, const char* metal,
                                                std::function<std::unique_ptr<scene::EffectPixels>()> program) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = name;
  // Both programs read what lies behind the op, the glass through sampleBackdrop and the blur
  // texel by texel, so both effects carry this flag.
  e->Backdrop = true;
  // No compiled forms are shipped: the back end compiles the source when it first meets
  // the effect.
  e->HLSL.Source = hlsl;
  e->Metal.Source = metal;
  e->GLSL = glsl;
  // The factory itself is stored, not a finished program: each call of it makes a new CPU pixel
  // object.
  e->Pixels = std::move(program);
  return e;
}

}  // namespace

// Built on the first call and kept for the rest of the process. Initialisation of a local static
// is thread-safe, and each later call returns the same object, so the pointer can serve as the
// effect's identity.
const std::shared_ptr<const scene::Effect>& glassEffect() {
  static const std::shared_ptr<const scene::Effect> e =
      makeEffect("glass", kGlassHLSL, kGlassGLSL, kGlassMetal, [] { return std::make_unique<pixels>(); });
  return e;
}

// In the blur program p0 holds the two ends of a line, p1.x and p1.y the blur wanted at them, and
// p1.z to p1.w the span over which this level fades in; p1.w has to lie above p1.z because their
// difference divides. With p1 = (0, 20, 4, 8) a point at t = 0.3 wants 6 and gets weight 0.5, t =
// 0.2 or less returns transparent, and t = 0.4 or more gets full weight. A line of zero length
// leaves t at 0. The premultiplied result is scaled by the weight as a whole, so levels can be
// laid over each other.
const std::shared_ptr<const scene::Effect>& blurEffect() {
  // The blur program filters by hand: subtracting 0.5 puts whole numbers on texel centres, so u =
  // 2.25 mixes texels 2 and 3 as 0.75 to 0.25, and clamped indices repeat the border texel. Colour
  // is held between 0 and c.a to stay valid premultiplied colour.
  static const std::shared_ptr<const scene::Effect> e =
      makeEffect("blur", kBlurHLSL, kBlurGLSL, kBlurMetal, [] { return std::make_unique<blurPixels>(); });
  return e;
}

}  // namespace kivo::glass
