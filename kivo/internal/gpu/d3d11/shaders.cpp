#include "kivo/internal/gpu/d3d11/shaders.h"

#include "kivo/internal/gpu/builder.h"

namespace kivo::d3d11 {
namespace {

// Colours arrive straight and are premultiplied here; blending works on the target's
// sRGB-encoded values. Every pixel program writes the premultiplied colour and, for the
// dual-source blend, the source alpha of each channel.
constexpr std::string_view kProgram = R"hlsl(// The GPU compositor's programs.
cbuffer Globals : register(b0) {
  float2 viewport;
  float2 pad;
};

struct Inst {
  float4 rect : RECT;
  float4 radii : RADII;
  float4 inner : INNER;
  float4 color : COLOR0;
  float4 color2 : COLOR1;
  float4 border : COLOR2;
  float4 grad : GRAD;
  float4 uv : UV;
  float4 clip : CLIP;
  float4 clipRadii : CLIPR;
  float4 params : PARAMS;
  float4 transform0 : TRANSFORM0;
  float4 transform1 : TRANSFORM1;
  float4 transform2 : TRANSFORM2;
  uint vid : SV_VertexID;
};

struct VSOut {
  float4 pos : SV_Position;
  float4 pt : PT;
  nointerpolation float4 rect : RECT;
  nointerpolation float4 radii : RADII;
  nointerpolation float4 inner : INNER;
  nointerpolation float4 color : COLOR0;
  nointerpolation float4 color2 : COLOR1;
  nointerpolation float4 border : COLOR2;
  nointerpolation float4 grad : GRAD;
  nointerpolation float4 widths : WIDTHS;
  nointerpolation float4 clip : CLIP;
  nointerpolation float4 clipRadii : CLIPR;
  nointerpolation float4 params : PARAMS;
  nointerpolation float4 transform0 : TRANSFORM0;
  nointerpolation float4 transform1 : TRANSFORM1;
  nointerpolation float4 transform2 : TRANSFORM2;
};

struct PSOut {
  float4 color : SV_Target0;
  float4 alpha : SV_Target1;
};

Texture2D maskTex : register(t0);
Texture2D colorTex : register(t1);
Texture2D imageTex : register(t2);
Texture2D clipTex : register(t5);
SamplerState samp : register(s0);

float3 homogeneous(float4 t0, float4 t1, float4 t2, float2 p) {
  float3 q = float3(p, 1.0);
  return float3(dot(t0.xyz, q), dot(t1.xyz, q), dot(float3(t2.xy, 1.0), q));
}

VSOut vs(Inst i) {
  float2 corner = float2(i.vid & 1, i.vid >> 1);
  float k = i.params.x;
  float m = 0.0;
  if (k < 0.5 || k > 5.5) m = 1.0;
  else if (k < 1.5) m = 3.0 * i.params.z + 1.0;
  float2 p = i.rect.xy - m + corner * (i.rect.zw + 2.0 * m);
  if (i.transform0.w > 0.5) {
    float3 h = homogeneous(i.transform0, i.transform1, i.transform2, p);
    if (h.z > 0.0) {
      float2 s = h.xy / h.z;
      float m00 = (i.transform0.x - s.x * i.transform2.x) / h.z;
      float m01 = (i.transform0.y - s.x * i.transform2.y) / h.z;
      float m10 = (i.transform1.x - s.y * i.transform2.x) / h.z;
      float m11 = (i.transform1.y - s.y * i.transform2.y) / h.z;
      float det = abs(m00 * m11 - m10 * m01);
      if (det > 0.0) p += (2.0 * corner - 1.0) * float2(abs(m11) + abs(m01), abs(m10) + abs(m00)) / det;
    }
  }
  float3 f = homogeneous(i.transform0, i.transform1, i.transform2, p);
  VSOut o;
  o.pos = float4(2.0 * f.x / viewport.x - f.z, -2.0 * f.y / viewport.y + f.z, 0.0, f.z);
  o.pt = float4(p, i.uv.xy + (p - i.rect.xy) / i.rect.zw * (i.uv.zw - i.uv.xy));
  o.rect = i.rect;
  o.radii = i.radii;
  o.inner = i.inner;
  o.color = i.color;
  o.color2 = i.color2;
  o.border = i.border;
  o.grad = i.grad;
  o.widths = i.uv;
  o.clip = i.clip;
  o.clipRadii = i.clipRadii;
  o.params = i.params;
  o.transform0 = i.transform0;
  o.transform1 = i.transform1;
  o.transform2 = i.transform2;
  return o;
}

float cornerRadius(float2 q, float4 radii) {
  return q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
}

float sdRoundRect(float2 p, float4 r, float4 radii) {
  float2 h = r.zw * 0.5;
  float2 q = p - r.xy - h;
  float rad = cornerRadius(q, radii);
  float2 a = abs(q) - h + rad;
  return length(max(a, float2(0.0, 0.0))) + min(max(a.x, a.y), 0.0) - rad;
}

float coverage(float d) { return clamp(0.5 - d, 0.0, 1.0); }

// Square corners take the exact area of the pixel inside; rounded ones the distance.
float rectCoverage(float2 p, float4 r, float4 radii) {
  if (cornerRadius(p - r.xy - r.zw * 0.5, radii) > 0.0) return coverage(sdRoundRect(p, r, radii));
  float2 lo = max(p - 0.5, r.xy);
  float2 hi = min(p + 0.5, r.xy + r.zw);
  float2 o = clamp(hi - lo, 0.0, 1.0);
  return o.x * o.y;
}

// What a pixel knows of its instance's map.
struct Pixel {
  float2 p;   // the local point
  float2 s;   // the frame point
  float2 dx;  // screen derivatives of p
  float2 dy;
  float2 dtex;  // screen-space width of the texture coordinate
  bool transformed;
  bool projective;
  float3 c0;
  float3 c1;
  float3 c2;
};

float2 localAt(Pixel x, float2 s) {
  float3 q = x.c0 * s.x + x.c1 * s.y + x.c2;
  return q.xy / q.z;
}

Pixel frameOf(VSOut i) {
  Pixel x;
  x.p = i.pt.xy;
  x.dx = ddx(i.pt.xy);
  x.dy = ddy(i.pt.xy);
  x.dtex = fwidth(i.pt.zw);
  x.transformed = i.transform0.w > 0.5;
  x.projective = i.transform2.x != 0.0 || i.transform2.y != 0.0;
  float3 r0 = i.transform0.xyz;
  float3 r1 = i.transform1.xyz;
  float3 r2 = float3(i.transform2.xy, 1.0);
  x.c0 = cross(r1, r2);
  x.c1 = cross(r2, r0);
  x.c2 = cross(r0, r1);
  if (x.projective) x.s = i.pos.xy;
  else x.s = float2(dot(r0, float3(x.p, 1.0)), dot(r1, float3(x.p, 1.0)));
  return x;
}

float localCoverage(Pixel x, float4 r, float4 radii) {
  if (!x.transformed) return rectCoverage(x.p, r, radii);
  float2 c = x.p;
  float2 a = (x.dx + x.dy) * 0.5;
  float2 b = (x.dx - x.dy) * 0.5;
  if (x.projective) {
    c = localAt(x, x.s);
    a = localAt(x, x.s + float2(0.5, 0.5)) - c;
    b = localAt(x, x.s + float2(0.5, -0.5)) - c;
  }
  float reach = 2.0 * max(abs(a.x) + abs(a.y), abs(b.x) + abs(b.y));
  float d = sdRoundRect(c, r, radii);
  if (d < -reach) return 1.0;
  if (d > reach) return 0.0;
  float n = 0.0;
  [unroll] for (int j = 0; j < 4; j++) {
    [unroll] for (int k = 0; k < 4; k++) {
      float2 o = float2((k + 0.5) / 4.0 - 0.5, (j + 0.5) / 4.0 - 0.5);
      float2 q = x.projective ? localAt(x, x.s + o) : c + x.dx * o.x + x.dy * o.y;
      if (sdRoundRect(q, r, radii) <= 0.0) n += 1.0;
    }
  }
  return n / 16.0;
}

float clipCoverage(Pixel x, VSOut i) {
  float mode = i.transform1.w;
  if (mode < 0.5) return rectCoverage(x.s, i.clip, i.clipRadii);
  if (mode < 1.5) return clipTex.SampleLevel(samp, (x.s - i.clip.xy) / i.clip.zw, 0.0).a;
  return localCoverage(x, i.clip, float4(0.0, 0.0, 0.0, 0.0)) *
         clipTex.SampleLevel(samp, (x.s - i.clipRadii.xy) / i.clipRadii.zw, 0.0).a;
}

float4 sampleLocal(Pixel x, Texture2D t, float2 uv, float4 src) {
  if (x.transformed) {
    float w, h;
    t.GetDimensions(w, h);
    float2 hv = 0.5 / float2(w, h);
    uv = clamp(uv, src.xy + hv, src.zw - hv);
  }
  return t.SampleLevel(samp, uv, 0.0);
}

float4 sampleImage(float2 uv, float4 src, bool pixelated, float2 dtex) {
  float w, h;
  imageTex.GetDimensions(w, h);
  float2 size = float2(w, h);
  float2 lo = min(src.xy, src.zw);
  float2 hi = max(src.xy, src.zw);
  if (pixelated) {
    float2 t = uv * size - 0.5;
    float2 i = floor(t);
    float2 f = clamp((t - i - 0.5) / clamp(dtex * size, 0.00001, 1.0) + 0.5, 0.0, 1.0);
    uv = (i + f + 0.5) / size;
  }
  uv = clamp(uv, lo + 0.5 / size, hi - 0.5 / size);
  return imageTex.SampleLevel(samp, uv, 0.0);
}

float4 premultiply(float4 c) { return float4(c.rgb * c.a, c.a); }
float3 unpremultiply(float4 c) { return c.a > 0.0 ? c.rgb / c.a : float3(0.0, 0.0, 0.0); }
float4 tint(float4 p, float4 t) { return p * float4(t.rgb * t.a, t.a); }

#ifndef EFFECT

float contrastFactor(float3 s, float contrast, float boost) {
  return contrast * clamp(3.0 - 4.0 * dot(s, float3(0.30, 0.59, 0.11)), 0.0, 1.0) + boost;
}

float correctCoverage(float a, float k, float f, float4 g) {
  float b = a * (k + 1.0) / (a * k + 1.0);
  return clamp(b + b * (1.0 - b) * ((g.x * f + g.y) * b + (g.z * f + g.w)), 0.0, 1.0);
}

float textCoverage(float a, float3 s, float contrast, float boost, float4 g) {
  return correctCoverage(a, contrastFactor(s, contrast, boost), dot(s, float3(0.25, 0.5, 0.25)), g);
}

float3 subpixelCoverage(float3 a, float3 s, float contrast, float boost, float4 g) {
  float k = contrastFactor(s, contrast, boost);
  return float3(correctCoverage(a.r, k, s.r, g), correctCoverage(a.g, k, s.g, g), correctCoverage(a.b, k, s.b, g));
}

float erfApprox(float x) {
  float a = abs(x);
  float t = 1.0 + 0.278393 * a + 0.230389 * a * a + 0.078108 * a * a * a * a;
  float t2 = t * t;
  return sign(x) * (1.0 - 1.0 / (t2 * t2));
}

float gaussian(float x, float sigma) { return exp(-(x * x) / (2.0 * sigma * sigma)) / (2.50662827463 * sigma); }

float shadowRow(float px, float y, float2 h, float rho, float sigma) {
  float delta = min(h.y - rho - abs(y), 0.0);
  float w = h.x - rho + sqrt(max(0.0, rho * rho - delta * delta));
  return 0.5 * erfApprox((px + w) * 0.70710678 / sigma) - 0.5 * erfApprox((px - w) * 0.70710678 / sigma);
}

float boxShadow(float2 p, float4 r, float rho, float sigma) {
  float2 h = r.zw * 0.5;
  p = p - r.xy - h;
  float low = p.y - h.y;
  float high = p.y + h.y;
  float start = clamp(-3.0 * sigma, low, high);
  float end = clamp(3.0 * sigma, low, high);
  float stp = (end - start) / 4.0;
  float sum = 0.0;
  [unroll] for (int k = 0; k < 4; k++) {
    float y = start + stp * (k + 0.5);
    sum += shadowRow(p.x, p.y - y, h, rho, sigma) * gaussian(y, sigma) * stp;
  }
  return sum;
}

float largest(float4 radii) {
  float4 a = abs(radii);
  return max(max(a.x, a.y), max(a.z, a.w));
}

float3 toLinear(float3 v) { return v <= 0.04045 ? v / 12.92 : pow(abs((v + 0.055) / 1.055), 2.4); }

float3 toSRGB(float3 v) {
  v = max(v, 0.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

float3 cbrtSigned(float3 v) { return sign(v) * pow(abs(v), 1.0 / 3.0); }

float3 oklab(float3 srgb) {
  float3 c = toLinear(srgb);
  float3 lms = float3(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b,
                      0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b,
                      0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
  float3 q = cbrtSigned(lms);
  return float3(0.2104542553 * q.x + 0.7936177850 * q.y - 0.0040720468 * q.z,
                1.9779984951 * q.x - 2.4285922050 * q.y + 0.4505937099 * q.z,
                0.0259040371 * q.x + 0.7827717662 * q.y - 0.8086757660 * q.z);
}

float3 fromOklab(float3 lab) {
  float3 q = float3(lab.x + 0.3963377774 * lab.y + 0.2158037573 * lab.z,
                    lab.x - 0.1055613458 * lab.y - 0.0638541728 * lab.z,
                    lab.x - 0.0894841775 * lab.y - 1.2914855480 * lab.z);
  float3 l = q * q * q;
  float3 c = float3(4.0767416621 * l.x - 3.3077115913 * l.y + 0.2309699292 * l.z,
                    -1.2684380046 * l.x + 2.6097574011 * l.y - 0.3413193965 * l.z,
                    -0.0041960863 * l.x - 0.7034186147 * l.y + 1.7076147010 * l.z);
  return toSRGB(c);
}

float4 paint(float2 p, VSOut i) {
  float mode = i.params.z;
  float4 c1 = premultiply(i.color);
  float4 c2 = premultiply(i.color2);
  if (mode < 0.5) return c1;
  if (mode < 2.5) {
    float2 d = i.grad.zw - i.grad.xy;
    float t = clamp(dot(p - i.grad.xy, d) / max(dot(d, d), 0.0001), 0.0, 1.0);
    if (mode < 1.5) return c1 + (c2 - c1) * t;
    float a = i.color.a + (i.color2.a - i.color.a) * t;
    if (a <= 0.0) return float4(0.0, 0.0, 0.0, 0.0);
    float3 m1 = oklab(i.color.rgb) * i.color.a;
    float3 m2 = oklab(i.color2.rgb) * i.color2.a;
    return float4(clamp(fromOklab((m1 + (m2 - m1) * t) / a), 0.0, 1.0) * a, a);
  }
  float s = dot(p - i.rect.xy, i.grad.xy);
  float phase = s - i.grad.w * floor(s / i.grad.w);
  float cov = coverage(min(max(-phase, phase - i.grad.z), i.grad.w - phase));
  return c1 * cov + c2 * (1.0 - cov);
}

float dash(float2 p, float4 r, float4 w) {
  float2 q = p - r.xy;
  float dt = w.x > 0.0 ? q.y / w.x : 1e9;
  float dr = w.y > 0.0 ? (r.z - q.x) / w.y : 1e9;
  float db = w.z > 0.0 ? (r.w - q.y) / w.z : 1e9;
  float dl = w.w > 0.0 ? q.x / w.w : 1e9;
  float pos;
  float len;
  float bw;
  if (dt <= dr && dt <= db && dt <= dl) {
    pos = q.x; len = r.z; bw = w.x;
  } else if (dr <= db && dr <= dl) {
    pos = q.y; len = r.w; bw = w.y;
  } else if (db <= dl) {
    pos = r.z - q.x; len = r.z; bw = w.z;
  } else {
    pos = r.w - q.y; len = r.w; bw = w.w;
  }
  float n = max(1.0, floor((len / (3.0 * bw) + 1.0) * 0.5 + 0.5));
  float period = 6.0 * bw;
  if (n * period <= len) n += 1.0;
  if ((n - 1.0) * period > len) n -= 1.0;
  float seg = len / (2.0 * n - 1.0);
  float idx = floor(pos / seg);
  float f = pos - idx * seg;
  float e = min(f, seg - f);
  bool gap = idx - 2.0 * floor(idx * 0.5) > 0.5;
  return gap ? coverage(e) : coverage(-e);
}

PSOut ps(VSOut i) {
  Pixel x = frameOf(i);
  float k = i.params.x;
  float clipc = clipCoverage(x, i);
  float opacity = i.params.w;
  float glyph = x.transformed ? localCoverage(x, i.rect, float4(0.0, 0.0, 0.0, 0.0)) : 1.0;
  float4 res = float4(0.0, 0.0, 0.0, 0.0);
  PSOut o;
  if (k < 0.5) {
    float outer = localCoverage(x, i.rect, i.radii);
    res = paint(x.p, i) * outer;
    float4 w = i.widths;
    if (any(w > 0.0)) {
      float4 ir = float4(i.rect.x + w.w, i.rect.y + w.x, i.rect.z - w.y - w.w, i.rect.w - w.z - w.x);
      float inside = (ir.z > 0.0 && ir.w > 0.0) ? localCoverage(x, ir, i.inner) : 0.0;
      float bc = clamp(outer - inside, 0.0, 1.0);
      if (i.params.y > 0.5) bc *= dash(x.p, i.rect, w);
      float4 b = premultiply(i.border) * bc;
      res = b + res * (1.0 - b.a);
    }
  } else if (k < 1.5) {
    float sigma = i.params.z;
    float4 box = i.widths;
    bool hasBox = box.z > 0.0 && box.w > 0.0;
    if (i.params.y > 0.5) {
      float hole = 0.0;
      if (hasBox) hole = sigma > 0.0 ? boxShadow(x.p, box, largest(i.inner), sigma) : localCoverage(x, box, i.inner);
      res = premultiply(i.color) * localCoverage(x, i.rect, i.radii) * (1.0 - hole);
    } else {
      float s = sigma > 0.0 ? boxShadow(x.p, i.rect, largest(i.radii), sigma) : localCoverage(x, i.rect, i.radii);
      if (hasBox) s *= 1.0 - localCoverage(x, box, i.inner);
      res = premultiply(i.color) * s;
    }
  } else if (k < 2.5) {
    float4 pc = paint(x.p, i);
    float a = sampleLocal(x, maskTex, i.pt.zw, i.widths).r;
    res = pc * textCoverage(a, unpremultiply(pc), i.inner.x, i.inner.y, i.radii) * glyph;
  } else if (k < 3.5) {
    res = sampleLocal(x, colorTex, i.pt.zw, i.widths) * i.color.a * glyph;
  } else if (k < 4.5) {
    float4 c = sampleImage(i.pt.zw, i.widths, i.params.z > 0.5, x.dtex);
    if (i.params.y > 0.5) c.rgb = dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
    res = tint(c, i.color) * localCoverage(x, i.rect, i.radii);
  } else {
    float4 pc = paint(x.p, i);
    float3 st = unpremultiply(pc);
    float3 t = sampleLocal(x, colorTex, i.pt.zw, i.widths).rgb;
    if (x.transformed) {
      res = pc * textCoverage((t.r + t.g + t.b) / 3.0, st, i.inner.x, i.inner.y, i.radii) * glyph;
    } else {
      float3 w = subpixelCoverage(t, st, i.inner.x, i.inner.y, i.radii) * pc.a * clipc * opacity;
      float wa = (w.r + w.g + w.b) / 3.0;
      o.color = float4(st * w, wa);
      o.alpha = float4(w, wa);
      return o;
    }
  }
  o.color = res * clipc * opacity;
  o.alpha = o.color.aaaa;
  return o;
}

cbuffer PassConstants : register(b1) {
  int2 Origin;
  int2 Limit;
  int2 Shift;
  int2 Dir;
  int Down;
  int Radius;
  float Sigma;
  float passPad;
};

Texture2D passSrc : register(t4);

float4 passvs(uint v : SV_VertexID) : SV_Position {
  float2 corner = float2(v & 1, v >> 1);
  return float4(2.0 * corner - 1.0, 0.0, 1.0);
}

float4 downps(float4 pos : SV_Position) : SV_Target {
  int2 xy = int2(pos.xy);
  int2 o = Origin + xy * Down;
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  [loop] for (int j = 0; j < Down; j++) {
    [loop] for (int i = 0; i < Down; i++) {
      sum += passSrc.Load(int3(min(o + int2(i, j), Limit) - Shift, 0));
    }
  }
  return sum / float(Down * Down);
}

float4 blurps(float4 pos : SV_Position) : SV_Target {
  int2 xy = int2(pos.xy);
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  float weights = 0.0;
  [loop] for (int o = -Radius; o <= Radius; o++) {
    float w = Sigma > 0.0 ? exp(-float(o * o) / (2.0 * Sigma * Sigma)) : 1.0;
    sum += passSrc.Load(int3(clamp(xy + Dir * o, int2(0, 0), Limit), 0)) * w;
    weights += w;
  }
  return sum / weights;
}

#endif
)hlsl";

constexpr std::string_view kEffectWrapper = R"hlsl(// The head and tail of an effect's program.
Texture2D backdropTex : register(t3);

struct Effect {
  float4 rect;
  float4 radii;
  float4 p0;
  float4 p1;
  float4 p2;
  float4 p3;
  float4 p4;
  float4 area;
  float down;
  float4 transform0;
  float4 transform1;
  float4 transform2;
};

float2 framePoint(Effect e, float2 q) {
  float3 h = homogeneous(e.transform0, e.transform1, e.transform2, q);
  return h.xy / h.z;
}

float3 backdropAt(int2 p, int2 size) {
  return backdropTex.Load(int3(clamp(p, int2(0, 0), size - int2(1, 1)), 0)).rgb;
}

float3 sampleBackdrop(Effect e, float2 q) {
  float2 u = (framePoint(e, q) - e.area.xy) / e.down - 0.5;
  float2 f = floor(u);
  float2 w = u - f;
  int2 i = int2(f);
  int2 size = int2(e.area.zw);
  float3 top = lerp(backdropAt(i, size), backdropAt(i + int2(1, 0), size), w.x);
  float3 bottom = lerp(backdropAt(i + int2(0, 1), size), backdropAt(i + int2(1, 1), size), w.x);
  return lerp(top, bottom, w.y);
}
// effect
PSOut effectps(VSOut i) {
  Pixel x = frameOf(i);
  Effect e;
  e.rect = i.rect;
  e.radii = abs(i.radii);
  e.p0 = i.inner;
  e.p1 = i.color;
  e.p2 = i.color2;
  e.p3 = i.border;
  e.p4 = i.grad;
  e.area = i.widths;
  e.down = i.params.z;
  e.transform0 = i.transform0;
  e.transform1 = i.transform1;
  e.transform2 = i.transform2;
  float cov = localCoverage(x, i.rect, i.radii) * clipCoverage(x, i) * i.params.w;
  PSOut o;
  o.color = effect(x.p, e) * cov;
  o.alpha = o.color.aaaa;
  return o;
}
)hlsl";

}  // namespace

std::string_view ProgramText() { return kProgram; }

StoredPrograms& Stored() {
  static auto* s = new StoredPrograms;
  return *s;
}
std::string_view EffectWrapper() { return kEffectWrapper; }

std::string EffectSource(std::string_view effectSource) {
  std::string_view head = kEffectWrapper, tail;
  // The wrapper is cut at its first line that reads "// effect"; that line is dropped.
  for (size_t at = 0; at < kEffectWrapper.size();) {
    size_t end = kEffectWrapper.find('\n', at);
    if (end == std::string_view::npos) end = kEffectWrapper.size();
    std::string_view line = kEffectWrapper.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "// effect") {
      head = kEffectWrapper.substr(0, at);
      tail = end < kEffectWrapper.size() ? kEffectWrapper.substr(end + 1) : std::string_view();
      break;
    }
    at = end + 1;
  }
  std::string out;
  out.reserve(32 + kProgram.size() + kEffectWrapper.size() + effectSource.size());
  out.append("#define EFFECT\n").append(kProgram).append("\n").append(head).append("\n");
  out.append(effectSource).append("\n").append(tail);
  return out;
}

base::Result<Programs> ShaderCode(const StoredPrograms& stored, const Compiler& compile) {
  if (!stored.sum.empty() && stored.sum == gpu::SourceSum(kProgram)) return stored.code;
  Programs p;
  const struct {
    const char* entry;
    const char* target;
    Bytecode* out;
  } steps[] = {{"vs", "vs_4_0", &p.vs},
               {"ps", "ps_4_0", &p.ps},
               {"passvs", "vs_4_0", &p.passVS},
               {"downps", "ps_4_0", &p.down},
               {"blurps", "ps_4_0", &p.blur}};
  for (const auto& s : steps) {
    BASE_ASSIGN(*s.out, compile(kProgram, s.entry, s.target));
  }
  return p;
}

}  // namespace kivo::d3d11
