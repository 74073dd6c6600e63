/*
 * Holds the HLSL that draws the compositor's frames and hands it out as text or as bytecode. The
 * main text has the instance programs and the passes that shrink and blur; defining EFFECT in
 * front of it swaps the pixel programs for plain helper functions. EffectSource splices an
 * effect's own code into a wrapper and puts that main text ahead of it. ShaderCode returns stored
 * bytecode when its checksum fits the main text, and otherwise compiles five entry points through
 * the caller's compiler. Stored is the one piece of mutable state, and it has to be filled before
 * it is passed on for the checksum to match.
 */
#include "kivo/internal/gpu/d3d11/shaders.h"

#include "kivo/internal/gpu/builder.h"

namespace kivo::d3d11 {
namespace {

// Colours arrive straight and are premultiplied here; blending works on the target's
// sRGB-encoded values. Every pixel program writes the premultiplied colour and, for the
// dual-source blend, the source alpha of each channel.
constexpr std::string_view kProgram = R"hlsl(// The GPU compositor's programs.
// The text keeps to what every HLSL compiler the programs meet accepts, the run-time compiler
// of Wine's Direct3D included: the entry points call no function of the program's own (the
// helpers are macros), loops of a fixed length are written out (that compiler makes loops
// that never end), and there is no ternary operator, no derivative, no sampling at a chosen
// level of detail and no texture size query (the sizes come in the constants).
// A helper in capitals whose first argument is "out" is a statement that assigns it; its
// locals carry the helper's prefix, so that helpers nest without capturing each other's names.
cbuffer Globals : register(b0) {
  float2 viewport;
  float2 pad;
  float4 atlasSize;  // the mask atlas's width and height, then the colour atlas's
  float4 imageSize;  // the bound image's width and height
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

#define SIGN(V_) (float((V_) > 0.0) - float((V_) < 0.0))
#define SIGN3(V_) (float3((V_) > 0.0) - float3((V_) < 0.0))
#define SQRT(V_) pow(V_, 0.5)
#define EXP(V_) pow(2.718281828459045, V_)

// Wine's preprocessor drops a macro's parameter that is passed on to another macro, so a
// helper that calls another first copies its parameters into locals and passes those.
#define HOMOGENEOUS(OUT, T0_, T1_, T2_, P_) {                                \
  float3 hg_q = float3(P_, 1.0);                                             \
  OUT = float3(dot((T0_).xyz, hg_q), dot((T1_).xyz, hg_q), dot(float3((T2_).xy, 1.0), hg_q)); }

VSOut vs(Inst i) {
  float2 corner = float2(i.vid & 1, i.vid >> 1);
  float k = i.params.x;
  float m = 0.0;
  if (k < 0.5 || k > 5.5) m = 1.0;
  else if (k < 1.5) m = 3.0 * i.params.z + 1.0;
  float2 p = i.rect.xy - m + corner * (i.rect.zw + 2.0 * m);
  if (i.transform0.w > 0.5) {
    float3 h;
    HOMOGENEOUS(h, i.transform0, i.transform1, i.transform2, p)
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
  float3 f;
  HOMOGENEOUS(f, i.transform0, i.transform1, i.transform2, p)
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

#define CORNER_RADIUS(OUT, Q_, RADII_) {                                     \
  float2 cr_q = Q_;                                                          \
  float4 cr_radii = RADII_;                                                  \
  OUT = cr_radii.z;                                                          \
  if (cr_q.x < 0.0) {                                                        \
    if (cr_q.y < 0.0) OUT = cr_radii.x; else OUT = cr_radii.w;               \
  } else if (cr_q.y < 0.0) {                                                 \
    OUT = cr_radii.y;                                                        \
  } }

#define SD_ROUND_RECT(OUT, P_, R_, RADII_) {                                 \
  float4 sd_r = R_;                                                          \
  float4 sd_radii = RADII_;                                                  \
  float2 sd_h = sd_r.zw * 0.5;                                               \
  float2 sd_q = (P_) - sd_r.xy - sd_h;                                       \
  float sd_rad;                                                              \
  CORNER_RADIUS(sd_rad, sd_q, sd_radii)                                      \
  float2 sd_a = abs(sd_q) - sd_h + sd_rad;                                   \
  OUT = length(max(sd_a, float2(0.0, 0.0))) + min(max(sd_a.x, sd_a.y), 0.0) - sd_rad; }

#define COVERAGE(D_) clamp(0.5 - (D_), 0.0, 1.0)

// Square corners take the exact area of the pixel inside; rounded ones the distance.
#define RECT_COVERAGE(OUT, P_, R_, RADII_) {                                 \
  float2 rc_p = P_;                                                          \
  float4 rc_r = R_;                                                          \
  float4 rc_radii = RADII_;                                                  \
  float rc_rad;                                                              \
  CORNER_RADIUS(rc_rad, rc_p - rc_r.xy - rc_r.zw * 0.5, rc_radii)            \
  if (rc_rad > 0.0) {                                                        \
    float rc_d;                                                              \
    SD_ROUND_RECT(rc_d, rc_p, rc_r, rc_radii)                                \
    OUT = COVERAGE(rc_d);                                                    \
  } else {                                                                   \
    float2 rc_lo = max(rc_p - 0.5, rc_r.xy);                                 \
    float2 rc_hi = min(rc_p + 0.5, rc_r.xy + rc_r.zw);                       \
    float2 rc_o = clamp(rc_hi - rc_lo, 0.0, 1.0);                            \
    OUT = rc_o.x * rc_o.y;                                                   \
  } }

// What a pixel knows of its instance's map.
struct Pixel {
  float2 p;     // the local point
  float2 s;     // the frame point
  float2 dx;    // the change of p from one pixel to the next across the frame
  float2 dy;    // and down it
  float2 dtex;  // the frame-space width of the texture coordinate
  bool transformed;
  bool projective;
  float3 c0;
  float3 c1;
  float3 c2;
};

#define LOCAL_AT(OUT, X_, S_) {                                              \
  float2 la_s = S_;                                                          \
  float3 la_q = (X_).c0 * la_s.x + (X_).c1 * la_s.y + (X_).c2;               \
  OUT = la_q.xy / la_q.z; }

// The local point's steps come from the inverse map: exact for an affine map, the step to
// the next pixel for a projective one.
#define FRAME_OF(OUT, I_) {                                                  \
  Pixel fr_x;                                                                \
  fr_x.p = (I_).pt.xy;                                                       \
  fr_x.transformed = (I_).transform0.w > 0.5;                                \
  fr_x.projective = (I_).transform2.x != 0.0 || (I_).transform2.y != 0.0;    \
  float3 fr_r0 = (I_).transform0.xyz;                                        \
  float3 fr_r1 = (I_).transform1.xyz;                                        \
  float3 fr_r2 = float3((I_).transform2.xy, 1.0);                            \
  fr_x.c0 = cross(fr_r1, fr_r2);                                             \
  fr_x.c1 = cross(fr_r2, fr_r0);                                             \
  fr_x.c2 = cross(fr_r0, fr_r1);                                             \
  fr_x.dx = float2(1.0, 0.0);                                                \
  fr_x.dy = float2(0.0, 1.0);                                                \
  fr_x.s = float2(dot(fr_r0, float3(fr_x.p, 1.0)), dot(fr_r1, float3(fr_x.p, 1.0))); \
  if (fr_x.projective) {                                                     \
    fr_x.s = (I_).pos.xy;                                                    \
    float2 fr_c;                                                             \
    LOCAL_AT(fr_c, fr_x, fr_x.s)                                             \
    float2 fr_e;                                                             \
    LOCAL_AT(fr_e, fr_x, fr_x.s + float2(1.0, 0.0))                          \
    fr_x.dx = fr_e - fr_c;                                                   \
    LOCAL_AT(fr_e, fr_x, fr_x.s + float2(0.0, 1.0))                          \
    fr_x.dy = fr_e - fr_c;                                                   \
  } else if (fr_x.transformed) {                                             \
    fr_x.dx = fr_x.c0.xy / fr_x.c2.z;                                        \
    fr_x.dy = fr_x.c1.xy / fr_x.c2.z;                                        \
  }                                                                          \
  fr_x.dtex = (abs(fr_x.dx) + abs(fr_x.dy)) * abs(((I_).widths.zw - (I_).widths.xy) / (I_).rect.zw); \
  OUT = fr_x; }

// One of the sixteen samples of LOCAL_COVERAGE, at an offset from the pixel's centre. Wine's
// compiler cannot leave a loop, so fixed loops are written out.
#define LC_SAMPLE(OX_, OY_) {                                                \
  float2 lc_o = float2(OX_, OY_);                                            \
  float2 lc_q = lc_c + lc_x.dx * lc_o.x + lc_x.dy * lc_o.y;                  \
  if (lc_x.projective) LOCAL_AT(lc_q, lc_x, lc_x.s + lc_o)                   \
  float lc_sd;                                                               \
  SD_ROUND_RECT(lc_sd, lc_q, lc_r, lc_radii)                                 \
  if (lc_sd <= 0.0) lc_n += 1.0; }

#define LOCAL_COVERAGE(OUT, X_, R_, RADII_) {                                \
  Pixel lc_x = X_;                                                           \
  float4 lc_r = R_;                                                          \
  float4 lc_radii = RADII_;                                                  \
  float lc_out;                                                              \
  if (!lc_x.transformed) {                                                   \
    RECT_COVERAGE(lc_out, lc_x.p, lc_r, lc_radii)                            \
  } else {                                                                   \
    float2 lc_c = lc_x.p;                                                    \
    float2 lc_a = (lc_x.dx + lc_x.dy) * 0.5;                                 \
    float2 lc_b = (lc_x.dx - lc_x.dy) * 0.5;                                 \
    if (lc_x.projective) {                                                   \
      LOCAL_AT(lc_c, lc_x, lc_x.s)                                           \
      float2 lc_e;                                                           \
      LOCAL_AT(lc_e, lc_x, lc_x.s + float2(0.5, 0.5))                        \
      lc_a = lc_e - lc_c;                                                    \
      LOCAL_AT(lc_e, lc_x, lc_x.s + float2(0.5, -0.5))                       \
      lc_b = lc_e - lc_c;                                                    \
    }                                                                        \
    float lc_reach = 2.0 * max(abs(lc_a.x) + abs(lc_a.y), abs(lc_b.x) + abs(lc_b.y)); \
    float lc_d;                                                              \
    SD_ROUND_RECT(lc_d, lc_c, lc_r, lc_radii)                                \
    if (lc_d < -lc_reach) {                                                  \
      lc_out = 1.0;                                                          \
    } else if (lc_d > lc_reach) {                                            \
      lc_out = 0.0;                                                          \
    } else {                                                                 \
      float lc_n = 0.0;                                                      \
      LC_SAMPLE(-0.375, -0.375) LC_SAMPLE(-0.125, -0.375) LC_SAMPLE(0.125, -0.375) LC_SAMPLE(0.375, -0.375) \
      LC_SAMPLE(-0.375, -0.125) LC_SAMPLE(-0.125, -0.125) LC_SAMPLE(0.125, -0.125) LC_SAMPLE(0.375, -0.125) \
      LC_SAMPLE(-0.375, 0.125) LC_SAMPLE(-0.125, 0.125) LC_SAMPLE(0.125, 0.125) LC_SAMPLE(0.375, 0.125) \
      LC_SAMPLE(-0.375, 0.375) LC_SAMPLE(-0.125, 0.375) LC_SAMPLE(0.125, 0.375) LC_SAMPLE(0.375, 0.375) \
      lc_out = lc_n / 16.0;                                                  \
    }                                                                        \
  }                                                                          \
  OUT = lc_out; }

// Clip masks, atlases and images have one level each, so sampling at the implicit level
// reads level 0.
#define CLIP_COVERAGE(OUT, X_, I_) {                                         \
  Pixel cc_x = X_;                                                           \
  float cc_mode = (I_).transform1.w;                                         \
  float4 cc_clip = (I_).clip;                                                \
  float4 cc_radii = (I_).clipRadii;                                          \
  float cc_out;                                                              \
  if (cc_mode < 0.5) {                                                       \
    RECT_COVERAGE(cc_out, cc_x.s, cc_clip, cc_radii)                         \
  } else if (cc_mode < 1.5) {                                                \
    cc_out = clipTex.Sample(samp, (cc_x.s - cc_clip.xy) / cc_clip.zw).a;     \
  } else {                                                                   \
    float cc_l;                                                              \
    LOCAL_COVERAGE(cc_l, cc_x, cc_clip, float4(0.0, 0.0, 0.0, 0.0))          \
    cc_out = cc_l * clipTex.Sample(samp, (cc_x.s - cc_radii.xy) / cc_radii.zw).a; \
  }                                                                          \
  OUT = cc_out; }

#define SAMPLE_LOCAL(OUT, X_, T_, SIZE_, UV_, SRC_) {                        \
  float2 sl_uv = UV_;                                                        \
  if ((X_).transformed) {                                                    \
    float2 sl_hv = 0.5 / (SIZE_);                                            \
    sl_uv = clamp(sl_uv, (SRC_).xy + sl_hv, (SRC_).zw - sl_hv);              \
  }                                                                          \
  OUT = T_.Sample(samp, sl_uv); }

#define SAMPLE_IMAGE(OUT, UV_, SRC_, PIXELATED_, DTEX_) {                    \
  float2 si_size = imageSize.xy;                                             \
  float2 si_lo = min((SRC_).xy, (SRC_).zw);                                  \
  float2 si_hi = max((SRC_).xy, (SRC_).zw);                                  \
  float2 si_uv = UV_;                                                        \
  if (PIXELATED_) {                                                          \
    float2 si_t = si_uv * si_size - 0.5;                                     \
    float2 si_i = floor(si_t);                                               \
    float2 si_f = clamp((si_t - si_i - 0.5) / clamp((DTEX_) * si_size, 0.00001, 1.0) + 0.5, 0.0, 1.0); \
    si_uv = (si_i + si_f + 0.5) / si_size;                                   \
  }                                                                          \
  si_uv = clamp(si_uv, si_lo + 0.5 / si_size, si_hi - 0.5 / si_size);        \
  OUT = imageTex.Sample(samp, si_uv); }

#define PREMULTIPLY(C_) float4((C_).rgb * (C_).a, (C_).a)
#define UNPREMULTIPLY(OUT, C_) {                                             \
  float4 up_c = C_;                                                          \
  OUT = float3(0.0, 0.0, 0.0);                                               \
  if (up_c.a > 0.0) OUT = up_c.rgb / up_c.a; }
#define TINT(P_, T_) ((P_) * float4((T_).rgb * (T_).a, (T_).a))

#ifndef EFFECT

#define CONTRAST_FACTOR(S_, CONTRAST_, BOOST_)                               \
  ((CONTRAST_) * clamp(3.0 - 4.0 * dot(S_, float3(0.30, 0.59, 0.11)), 0.0, 1.0) + (BOOST_))

#define CORRECT_COVERAGE(OUT, A_, K_, F_, G_) {                              \
  float cv_a = A_;                                                           \
  float cv_b = cv_a * ((K_) + 1.0) / (cv_a * (K_) + 1.0);                    \
  OUT = clamp(cv_b + cv_b * (1.0 - cv_b) * (((G_).x * (F_) + (G_).y) * cv_b + ((G_).z * (F_) + (G_).w)), 0.0, 1.0); }

#define TEXT_COVERAGE(OUT, A_, S_, CONTRAST_, BOOST_, G_) {                  \
  float tc_a = A_;                                                           \
  float3 tc_s = S_;                                                          \
  float4 tc_g = G_;                                                          \
  float tc_k = (CONTRAST_) * clamp(3.0 - 4.0 * dot(tc_s, float3(0.30, 0.59, 0.11)), 0.0, 1.0) + (BOOST_); \
  float tc_f = dot(tc_s, float3(0.25, 0.5, 0.25));                           \
  float tc_out;                                                              \
  CORRECT_COVERAGE(tc_out, tc_a, tc_k, tc_f, tc_g)                           \
  OUT = tc_out; }

#define SUBPIXEL_COVERAGE(OUT, A_, S_, CONTRAST_, BOOST_, G_) {              \
  float3 sp_a = A_;                                                          \
  float3 sp_s = S_;                                                          \
  float4 sp_g = G_;                                                          \
  float sp_k = (CONTRAST_) * clamp(3.0 - 4.0 * dot(sp_s, float3(0.30, 0.59, 0.11)), 0.0, 1.0) + (BOOST_); \
  float3 sp_out;                                                             \
  CORRECT_COVERAGE(sp_out.r, sp_a.r, sp_k, sp_s.r, sp_g)                     \
  CORRECT_COVERAGE(sp_out.g, sp_a.g, sp_k, sp_s.g, sp_g)                     \
  CORRECT_COVERAGE(sp_out.b, sp_a.b, sp_k, sp_s.b, sp_g)                     \
  OUT = sp_out; }

#define ERF_APPROX(OUT, V_) {                                                \
  float ea_v = V_;                                                           \
  float ea_a = abs(ea_v);                                                    \
  float ea_t = 1.0 + 0.278393 * ea_a + 0.230389 * ea_a * ea_a + 0.078108 * ea_a * ea_a * ea_a * ea_a; \
  float ea_t2 = ea_t * ea_t;                                                 \
  OUT = SIGN(ea_v) * (1.0 - 1.0 / (ea_t2 * ea_t2)); }

#define SHADOW_ROW(OUT, PX_, Y_, H_, RHO_, SIGMA_) {                         \
  float sr_px = PX_;                                                         \
  float sr_sigma = SIGMA_;                                                   \
  float sr_rho = RHO_;                                                       \
  float sr_delta = min((H_).y - sr_rho - abs(Y_), 0.0);                      \
  float sr_w = (H_).x - sr_rho + SQRT(max(0.0, sr_rho * sr_rho - sr_delta * sr_delta)); \
  float sr_e1;                                                               \
  ERF_APPROX(sr_e1, (sr_px + sr_w) * 0.70710678 / sr_sigma)                  \
  float sr_e2;                                                               \
  ERF_APPROX(sr_e2, (sr_px - sr_w) * 0.70710678 / sr_sigma)                  \
  OUT = 0.5 * sr_e1 - 0.5 * sr_e2; }

#define GAUSSIAN(V_, SIGMA_) (pow(2.718281828459045, -((V_) * (V_)) / (2.0 * (SIGMA_) * (SIGMA_))) / (2.50662827463 * (SIGMA_)))

// One of the four rows of BOX_SHADOW.
#define BS_STEP(K_) {                                                        \
  float bs_y = bs_start + bs_stp * (K_ + 0.5);                               \
  float bs_row;                                                              \
  SHADOW_ROW(bs_row, bs_p.x, bs_p.y - bs_y, bs_h, bs_rho, bs_sigma)          \
  bs_sum += bs_row * GAUSSIAN(bs_y, bs_sigma) * bs_stp; }

#define BOX_SHADOW(OUT, P_, R_, RHO_, SIGMA_) {                              \
  float bs_sigma = SIGMA_;                                                   \
  float bs_rho = RHO_;                                                       \
  float2 bs_h = (R_).zw * 0.5;                                               \
  float2 bs_p = (P_) - (R_).xy - bs_h;                                       \
  float bs_low = bs_p.y - bs_h.y;                                            \
  float bs_high = bs_p.y + bs_h.y;                                           \
  float bs_start = clamp(-3.0 * bs_sigma, bs_low, bs_high);                  \
  float bs_end = clamp(3.0 * bs_sigma, bs_low, bs_high);                     \
  float bs_stp = (bs_end - bs_start) / 4.0;                                  \
  float bs_sum = 0.0;                                                        \
  BS_STEP(0) BS_STEP(1) BS_STEP(2) BS_STEP(3)                               \
  OUT = bs_sum; }

#define LARGEST(RADII_) max(max(abs((RADII_).x), abs((RADII_).y)), max(abs((RADII_).z), abs((RADII_).w)))

#define TO_LINEAR(OUT, V_) {                                                 \
  float3 tl_v = V_;                                                          \
  float3 tl_out = pow(abs((tl_v + 0.055) / 1.055), 2.4);                     \
  if (tl_v.r <= 0.04045) tl_out.r = tl_v.r / 12.92;                          \
  if (tl_v.g <= 0.04045) tl_out.g = tl_v.g / 12.92;                          \
  if (tl_v.b <= 0.04045) tl_out.b = tl_v.b / 12.92;                          \
  OUT = tl_out; }

#define TO_SRGB(OUT, V_) {                                                   \
  float3 ts_v = max(V_, 0.0);                                                \
  float3 ts_out = 1.055 * pow(ts_v, 1.0 / 2.4) - 0.055;                      \
  if (ts_v.r <= 0.0031308) ts_out.r = ts_v.r * 12.92;                        \
  if (ts_v.g <= 0.0031308) ts_out.g = ts_v.g * 12.92;                        \
  if (ts_v.b <= 0.0031308) ts_out.b = ts_v.b * 12.92;                        \
  OUT = ts_out; }

#define OKLAB(OUT, SRGB_) {                                                  \
  float3 ok_srgb = SRGB_;                                                    \
  float3 ok_c;                                                               \
  TO_LINEAR(ok_c, ok_srgb)                                                   \
  float3 ok_lms = float3(0.4122214708 * ok_c.r + 0.5363325363 * ok_c.g + 0.0514459929 * ok_c.b, \
                         0.2119034982 * ok_c.r + 0.6806995451 * ok_c.g + 0.1073969566 * ok_c.b, \
                         0.0883024619 * ok_c.r + 0.2817188376 * ok_c.g + 0.6299787005 * ok_c.b); \
  float3 ok_q = SIGN3(ok_lms) * pow(abs(ok_lms), 1.0 / 3.0);                 \
  OUT = float3(0.2104542553 * ok_q.x + 0.7936177850 * ok_q.y - 0.0040720468 * ok_q.z, \
               1.9779984951 * ok_q.x - 2.4285922050 * ok_q.y + 0.4505937099 * ok_q.z, \
               0.0259040371 * ok_q.x + 0.7827717662 * ok_q.y - 0.8086757660 * ok_q.z); }

#define FROM_OKLAB(OUT, LAB_) {                                              \
  float3 fk_lab = LAB_;                                                      \
  float3 fk_q = float3(fk_lab.x + 0.3963377774 * fk_lab.y + 0.2158037573 * fk_lab.z, \
                       fk_lab.x - 0.1055613458 * fk_lab.y - 0.0638541728 * fk_lab.z, \
                       fk_lab.x - 0.0894841775 * fk_lab.y - 1.2914855480 * fk_lab.z); \
  float3 fk_l = fk_q * fk_q * fk_q;                                          \
  float3 fk_c = float3(4.0767416621 * fk_l.x - 3.3077115913 * fk_l.y + 0.2309699292 * fk_l.z, \
                       -1.2684380046 * fk_l.x + 2.6097574011 * fk_l.y - 0.3413193965 * fk_l.z, \
                       -0.0041960863 * fk_l.x - 0.7034186147 * fk_l.y + 1.7076147010 * fk_l.z); \
  float3 fk_out;                                                             \
  TO_SRGB(fk_out, fk_c)                                                      \
  OUT = fk_out; }

#define PAINT(OUT, P_, I_) {                                                 \
  float2 pt_p = P_;                                                          \
  float pt_mode = (I_).params.z;                                             \
  float4 pt_color = (I_).color;                                              \
  float4 pt_color2 = (I_).color2;                                            \
  float4 pt_grad = (I_).grad;                                                \
  float4 pt_c1 = float4(pt_color.rgb * pt_color.a, pt_color.a);              \
  float4 pt_c2 = float4(pt_color2.rgb * pt_color2.a, pt_color2.a);           \
  float4 pt_out = pt_c1;                                                     \
  if (pt_mode < 0.5) {                                                       \
  } else if (pt_mode < 2.5) {                                                \
    float2 pt_d = pt_grad.zw - pt_grad.xy;                                   \
    float pt_t = clamp(dot(pt_p - pt_grad.xy, pt_d) / max(dot(pt_d, pt_d), 0.0001), 0.0, 1.0); \
    if (pt_mode < 1.5) {                                                     \
      pt_out = pt_c1 + (pt_c2 - pt_c1) * pt_t;                               \
    } else {                                                                 \
      float pt_a = pt_color.a + (pt_color2.a - pt_color.a) * pt_t;           \
      pt_out = float4(0.0, 0.0, 0.0, 0.0);                                   \
      if (pt_a > 0.0) {                                                      \
        float3 pt_m1;                                                        \
        OKLAB(pt_m1, pt_color.rgb)                                           \
        float3 pt_m2;                                                        \
        OKLAB(pt_m2, pt_color2.rgb)                                          \
        pt_m1 *= pt_color.a;                                                 \
        pt_m2 *= pt_color2.a;                                                \
        float3 pt_s;                                                         \
        FROM_OKLAB(pt_s, (pt_m1 + (pt_m2 - pt_m1) * pt_t) / pt_a)            \
        pt_out = float4(clamp(pt_s, 0.0, 1.0) * pt_a, pt_a);                 \
      }                                                                      \
    }                                                                        \
  } else {                                                                   \
    float pt_s = dot(pt_p - (I_).rect.xy, pt_grad.xy);                       \
    float pt_phase = pt_s - pt_grad.w * floor(pt_s / pt_grad.w);             \
    float pt_cov = COVERAGE(min(max(-pt_phase, pt_phase - pt_grad.z), pt_grad.w - pt_phase)); \
    pt_out = pt_c1 * pt_cov + pt_c2 * (1.0 - pt_cov);                        \
  }                                                                          \
  OUT = pt_out; }

#define DASH(OUT, P_, R_, W_) {                                              \
  float4 da_r = R_;                                                          \
  float4 da_w = W_;                                                          \
  float2 da_q = (P_) - da_r.xy;                                              \
  float da_dt = 1e9;                                                         \
  if (da_w.x > 0.0) da_dt = da_q.y / da_w.x;                                 \
  float da_dr = 1e9;                                                         \
  if (da_w.y > 0.0) da_dr = (da_r.z - da_q.x) / da_w.y;                      \
  float da_db = 1e9;                                                         \
  if (da_w.z > 0.0) da_db = (da_r.w - da_q.y) / da_w.z;                      \
  float da_dl = 1e9;                                                         \
  if (da_w.w > 0.0) da_dl = da_q.x / da_w.w;                                 \
  float da_pos;                                                              \
  float da_len;                                                              \
  float da_bw;                                                               \
  if (da_dt <= da_dr && da_dt <= da_db && da_dt <= da_dl) {                  \
    da_pos = da_q.x; da_len = da_r.z; da_bw = da_w.x;                        \
  } else if (da_dr <= da_db && da_dr <= da_dl) {                             \
    da_pos = da_q.y; da_len = da_r.w; da_bw = da_w.y;                        \
  } else if (da_db <= da_dl) {                                               \
    da_pos = da_r.z - da_q.x; da_len = da_r.z; da_bw = da_w.z;               \
  } else {                                                                   \
    da_pos = da_r.w - da_q.y; da_len = da_r.w; da_bw = da_w.w;               \
  }                                                                          \
  float da_n = max(1.0, floor((da_len / (3.0 * da_bw) + 1.0) * 0.5 + 0.5));  \
  float da_period = 6.0 * da_bw;                                             \
  if (da_n * da_period <= da_len) da_n += 1.0;                               \
  if ((da_n - 1.0) * da_period > da_len) da_n -= 1.0;                        \
  float da_seg = da_len / (2.0 * da_n - 1.0);                                \
  float da_idx = floor(da_pos / da_seg);                                     \
  float da_f = da_pos - da_idx * da_seg;                                     \
  float da_e = min(da_f, da_seg - da_f);                                     \
  OUT = COVERAGE(-da_e);                                                     \
  if (da_idx - 2.0 * floor(da_idx * 0.5) > 0.5) OUT = COVERAGE(da_e); }

PSOut ps(VSOut i) {
  Pixel x;
  FRAME_OF(x, i)
  float k = i.params.x;
  float clipc;
  CLIP_COVERAGE(clipc, x, i)
  float opacity = i.params.w;
  float glyph = 1.0;
  if (x.transformed) LOCAL_COVERAGE(glyph, x, i.rect, float4(0.0, 0.0, 0.0, 0.0))
  float4 res = float4(0.0, 0.0, 0.0, 0.0);
  PSOut o;
  if (k < 0.5) {
    float outer;
    LOCAL_COVERAGE(outer, x, i.rect, i.radii)
    PAINT(res, x.p, i)
    res *= outer;
    float4 w = i.widths;
    if (w.x > 0.0 || w.y > 0.0 || w.z > 0.0 || w.w > 0.0) {
      float4 ir = float4(i.rect.x + w.w, i.rect.y + w.x, i.rect.z - w.y - w.w, i.rect.w - w.z - w.x);
      float inside = 0.0;
      if (ir.z > 0.0 && ir.w > 0.0) LOCAL_COVERAGE(inside, x, ir, i.inner)
      float bc = clamp(outer - inside, 0.0, 1.0);
      if (i.params.y > 0.5) {
        float d;
        DASH(d, x.p, i.rect, w)
        bc *= d;
      }
      float4 b = PREMULTIPLY(i.border) * bc;
      res = b + res * (1.0 - b.a);
    }
  } else if (k < 1.5) {
    float sigma = i.params.z;
    float4 box = i.widths;
    bool hasBox = box.z > 0.0 && box.w > 0.0;
    if (i.params.y > 0.5) {
      float hole = 0.0;
      if (hasBox) {
        if (sigma > 0.0) BOX_SHADOW(hole, x.p, box, LARGEST(i.inner), sigma)
        else LOCAL_COVERAGE(hole, x, box, i.inner)
      }
      float cover;
      LOCAL_COVERAGE(cover, x, i.rect, i.radii)
      res = PREMULTIPLY(i.color) * cover * (1.0 - hole);
    } else {
      float s;
      if (sigma > 0.0) BOX_SHADOW(s, x.p, i.rect, LARGEST(i.radii), sigma)
      else LOCAL_COVERAGE(s, x, i.rect, i.radii)
      if (hasBox) {
        float cut;
        LOCAL_COVERAGE(cut, x, box, i.inner)
        s *= 1.0 - cut;
      }
      res = PREMULTIPLY(i.color) * s;
    }
  } else if (k < 2.5) {
    float4 pc;
    PAINT(pc, x.p, i)
    float4 m;
    SAMPLE_LOCAL(m, x, maskTex, atlasSize.xy, i.pt.zw, i.widths)
    float3 st;
    UNPREMULTIPLY(st, pc)
    float tc;
    TEXT_COVERAGE(tc, m.r, st, i.inner.x, i.inner.y, i.radii)
    res = pc * tc * glyph;
  } else if (k < 3.5) {
    float4 c;
    SAMPLE_LOCAL(c, x, colorTex, atlasSize.zw, i.pt.zw, i.widths)
    res = c * i.color.a * glyph;
  } else if (k < 4.5) {
    float4 c;
    SAMPLE_IMAGE(c, i.pt.zw, i.widths, i.params.z > 0.5, x.dtex)
    if (i.params.y > 0.5) c.rgb = dot(c.rgb, float3(0.2126, 0.7152, 0.0722));
    float cover;
    LOCAL_COVERAGE(cover, x, i.rect, i.radii)
    res = TINT(c, i.color) * cover;
  } else {
    float4 pc;
    PAINT(pc, x.p, i)
    float3 st;
    UNPREMULTIPLY(st, pc)
    float4 t;
    SAMPLE_LOCAL(t, x, colorTex, atlasSize.zw, i.pt.zw, i.widths)
    if (x.transformed) {
      float tc;
      TEXT_COVERAGE(tc, (t.r + t.g + t.b) / 3.0, st, i.inner.x, i.inner.y, i.radii)
      res = pc * tc * glyph;
    } else {
      float3 w;
      SUBPIXEL_COVERAGE(w, t.rgb, st, i.inner.x, i.inner.y, i.radii)
      w *= pc.a * clipc * opacity;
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

// A square of Down x Down texels, Down being 1, 2, 4 or 8.
#define DOWN_TAP(I_, J_) if (I_ < Down && J_ < Down) sum += passSrc.Load(int3(min(o + int2(I_, J_), Limit) - Shift, 0));

float4 downps(float4 pos : SV_Position) : SV_Target {
  int2 xy = int2(pos.xy);
  int2 o = Origin + xy * Down;
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  DOWN_TAP(0, 0) DOWN_TAP(1, 0) DOWN_TAP(2, 0) DOWN_TAP(3, 0) DOWN_TAP(4, 0) DOWN_TAP(5, 0) DOWN_TAP(6, 0) DOWN_TAP(7, 0)
  DOWN_TAP(0, 1) DOWN_TAP(1, 1) DOWN_TAP(2, 1) DOWN_TAP(3, 1) DOWN_TAP(4, 1) DOWN_TAP(5, 1) DOWN_TAP(6, 1) DOWN_TAP(7, 1)
  DOWN_TAP(0, 2) DOWN_TAP(1, 2) DOWN_TAP(2, 2) DOWN_TAP(3, 2) DOWN_TAP(4, 2) DOWN_TAP(5, 2) DOWN_TAP(6, 2) DOWN_TAP(7, 2)
  DOWN_TAP(0, 3) DOWN_TAP(1, 3) DOWN_TAP(2, 3) DOWN_TAP(3, 3) DOWN_TAP(4, 3) DOWN_TAP(5, 3) DOWN_TAP(6, 3) DOWN_TAP(7, 3)
  DOWN_TAP(0, 4) DOWN_TAP(1, 4) DOWN_TAP(2, 4) DOWN_TAP(3, 4) DOWN_TAP(4, 4) DOWN_TAP(5, 4) DOWN_TAP(6, 4) DOWN_TAP(7, 4)
  DOWN_TAP(0, 5) DOWN_TAP(1, 5) DOWN_TAP(2, 5) DOWN_TAP(3, 5) DOWN_TAP(4, 5) DOWN_TAP(5, 5) DOWN_TAP(6, 5) DOWN_TAP(7, 5)
  DOWN_TAP(0, 6) DOWN_TAP(1, 6) DOWN_TAP(2, 6) DOWN_TAP(3, 6) DOWN_TAP(4, 6) DOWN_TAP(5, 6) DOWN_TAP(6, 6) DOWN_TAP(7, 6)
  DOWN_TAP(0, 7) DOWN_TAP(1, 7) DOWN_TAP(2, 7) DOWN_TAP(3, 7) DOWN_TAP(4, 7) DOWN_TAP(5, 7) DOWN_TAP(6, 7) DOWN_TAP(7, 7)
  return sum / float(Down * Down);
}

// One tap of the blur, at offset O_ along Dir, counted while within the radius.
#define BLUR_TAP(O_) {                                                       \
  int bt_o = O_;                                                             \
  if (bt_o >= -Radius && bt_o <= Radius) {                                   \
    float bt_w = 1.0;                                                        \
    if (Sigma > 0.0) bt_w = EXP(-float(bt_o * bt_o) / (2.0 * Sigma * Sigma)); \
    sum += passSrc.Load(int3(clamp(xy + Dir * bt_o, int2(0, 0), Limit), 0)) * bt_w; \
    weights += bt_w;                                                         \
  } }

// The taps within 16 texels are written out, as Wine's compiler cannot leave a loop; a loop
// takes the rest of a wider radius.
float4 blurps(float4 pos : SV_Position) : SV_Target {
  int2 xy = int2(pos.xy);
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  float weights = 0.0;
  BLUR_TAP(-16) BLUR_TAP(-15) BLUR_TAP(-14) BLUR_TAP(-13) BLUR_TAP(-12) BLUR_TAP(-11) BLUR_TAP(-10) BLUR_TAP(-9)
  BLUR_TAP(-8) BLUR_TAP(-7) BLUR_TAP(-6) BLUR_TAP(-5) BLUR_TAP(-4) BLUR_TAP(-3) BLUR_TAP(-2) BLUR_TAP(-1)
  BLUR_TAP(0) BLUR_TAP(1) BLUR_TAP(2) BLUR_TAP(3) BLUR_TAP(4) BLUR_TAP(5) BLUR_TAP(6) BLUR_TAP(7) BLUR_TAP(8)
  BLUR_TAP(9) BLUR_TAP(10) BLUR_TAP(11) BLUR_TAP(12) BLUR_TAP(13) BLUR_TAP(14) BLUR_TAP(15) BLUR_TAP(16)
  if (Radius > 16) {
    for (int o = 17; o <= Radius; o++) {
      BLUR_TAP(o)
      BLUR_TAP(-o)
    }
  }
  return sum / weights;
}

#else

// The helpers as functions, for effects to call.
float3 homogeneous(float4 t0, float4 t1, float4 t2, float2 p) {
  float3 h;
  HOMOGENEOUS(h, t0, t1, t2, p)
  return h;
}
float cornerRadius(float2 q, float4 radii) {
  float r;
  CORNER_RADIUS(r, q, radii)
  return r;
}
float sdRoundRect(float2 p, float4 r, float4 radii) {
  float d;
  SD_ROUND_RECT(d, p, r, radii)
  return d;
}
float coverage(float d) { return COVERAGE(d); }
float rectCoverage(float2 p, float4 r, float4 radii) {
  float c;
  RECT_COVERAGE(c, p, r, radii)
  return c;
}
float4 premultiply(float4 c) { return PREMULTIPLY(c); }
float3 unpremultiply(float4 c) {
  float3 s;
  UNPREMULTIPLY(s, c)
  return s;
}
float4 tint(float4 p, float4 t) { return TINT(p, t); }

#endif
)hlsl";

// Needs the main text in front of it: VSOut, PSOut, Pixel, homogeneous and the FRAME_OF,
// LOCAL_COVERAGE and CLIP_COVERAGE macros come from there. The line "// effect" marks where the
// effect's code goes: after struct Effect and sampleBackdrop, which that code may use, and before
// effectps, which calls effect(float2, Effect). HLSL wants a function declared before its call, so
// this order has to stay. effectps multiplies the returned colour by coverage, clip and opacity
// and copies its alpha to the second target, so an effect has to return a premultiplied colour.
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
  Pixel x;
  FRAME_OF(x, i)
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
  float cover;
  LOCAL_COVERAGE(cover, x, i.rect, i.radii)
  float clipc;
  CLIP_COVERAGE(clipc, x, i)
  float cov = cover * clipc * i.params.w;
  PSOut o;
  o.color = effect(x.p, e) * cov;
  o.alpha = o.color.aaaa;
  return o;
}
)hlsl";

}  // namespace

// As it stands the text has EFFECT undefined. A caller that puts the define in front keeps vs, the
// shared macros and the function helpers, but loses ps, passvs, downps and blurps. vs builds its
// quad from the vertex number: 0 to 3 become the corners (0,0), (1,0), (0,1) and (1,1), in
// triangle strip order. It widens the rectangle to make room for soft edges: by 1 when params.x is
// 0, and by 3 * params.z + 1 when it is 1, so a params.z of 4 adds 13 on each side.
std::string_view ProgramText() { return kProgram; }

// Gives a mutable reference to a single object for the whole process, so bytecode written here is
// seen by later callers. Nothing locks the contents: writes have to be finished before another
// thread reads them.
StoredPrograms& Stored() {
  // Made on the first call, which C++ guarantees to happen once even when threads race. Being
  // local, it can be filled from another file's static initializer, whatever order those run in.
  // It is never deleted, so the reference stays valid while other statics are destroyed at exit.
  static auto* s = new StoredPrograms;
  return *s;
}
// Returns the wrapper uncut, with its marker line; EffectSource makes the text that compiles.
// sampleBackdrop in it filters by hand from four Loads. It takes the area's origin from the frame
// point, divides by down and subtracts 0.5, so that whole numbers fall on texel centres: with
// origin 10, down 4 and a frame x of 21, u is 2.25, and texels 2 and 3 mix at 0.75 and 0.25.
// backdropAt clamps to size - 1, so points past the edge repeat the border texel.
std::string_view EffectWrapper() { return kEffectWrapper; }

// Builds the whole program in this order: the define, the main text, the wrapper up to its marker,
// the effect, the rest of the wrapper. The effect's text goes in unchecked, so a mistake in it
// shows up when the result is compiled, at a line number counted from the top of the joined text.
// The same input gives the same output, which lets a checksum of the result identify the bytecode
// compiled from it.
std::string EffectSource(std::string_view effectSource) {
  // These starting values cover a wrapper without a marker: head is then the whole wrapper and
  // tail is empty, so the effect's code would follow effectps instead of preceding it.
  std::string_view head = kEffectWrapper, tail;
  // The wrapper is cut at its first line that reads "// effect"; that line is dropped.
  for (size_t at = 0; at < kEffectWrapper.size();) {
    // Walks line by line, with at on the first character of a line and end on its newline. For
    // "ab\n// effect\ncd" the first pass has at 0 and end 2; the second has at 3 and end 12, finds
    // the marker, and the tail starts at 13 with "cd".
    size_t end = kEffectWrapper.find('\n', at);
    // A last line without a newline ends at the text's size. If end stayed npos, the step at the
    // bottom of the loop would wrap at + 1 round to 0 and the search would start again without
    // end.
    if (end == std::string_view::npos) end = kEffectWrapper.size();
    std::string_view line = kEffectWrapper.substr(at, end - at);
    // Lets the marker match when the source was saved with CRLF line ends. The view alone is
    // shortened, so head and tail keep their carriage returns. The empty test has to come first
    // because back() on an empty view is undefined, and the wrapper does have blank lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The whole line has to be equal. An indented marker, a trailing space or a longer comment
    // such as the wrapper's first line does not count, so reformatting the wrapper can lose the
    // cut.
    if (line == "// effect") {
      // Since at is the start of the marker line, head still ends with the newline of the line
      // before it.
      head = kEffectWrapper.substr(0, at);
      // The test keeps substr in range: when the marker is the last line and has no newline, end
      // equals the size, and substr(size + 1) would throw. The tail is effectps, which starts with
      // FRAME_OF. That macro inverts the instance's map with cross products to learn how far the
      // local point moves per frame pixel. For a map that scales by 2, c0 is (2,0,0) and c2 is
      // (0,0,4), so dx is 2 / 4 = 0.5 local units.
      tail = end < kEffectWrapper.size() ? kEffectWrapper.substr(end + 1) : std::string_view();
      // The first marker wins; a second such line would stay in the tail as an ordinary comment.
      break;
    }
    at = end + 1;
  }
  std::string out;
  // An upper bound, so the appends do not reallocate. The define line takes 15 characters and the
  // added newlines 3, which fits in the 32, and head and tail together are never longer than the
  // wrapper.
  out.reserve(32 + kProgram.size() + kEffectWrapper.size() + effectSource.size());
  // The define has to precede the main text, whose #ifndef decides between pixel programs and
  // callable helpers. Among those helpers, coverage turns a signed distance to an edge into a
  // share of the pixel: -0.5 or less gives 1, 0 gives 0.5, and 0.5 or more gives 0. rectCoverage
  // takes the exact area instead where the corner radius is 0: a pixel centred at 10.5 on a wide
  // rectangle starting at 10.25 is covered 0.75 across.
  out.append("#define EFFECT\n").append(kProgram).append("\n").append(head).append("\n");
  // The newline after the effect's code matters when that code ends in a // comment or a
  // preprocessor line without one: the first line of the tail would otherwise become part of it.
  out.append(effectSource).append("\n").append(tail);
  return out;
}

// Gives the bytecode for the fixed programs, stored or fresh. Effects do not pass through here;
// their text comes from EffectSource. Taking the compiler as an argument keeps this function free
// of Direct3D calls of its own, and compile is not touched at all when the stored code fits.
base::Result<Programs> ShaderCode(const StoredPrograms& stored, const Compiler& compile) {
  // An empty sum means nothing was stored, so the text is not even hashed. The sum covers kProgram
  // alone: any edit to that text, a comment included, sends this on to the compiler until the
  // bytecode is stored again. A change to an entry name or a profile in the table below does not
  // alter the sum, so the stored code has to be rebuilt along with it.
  if (!stored.sum.empty() && stored.sum == gpu::SourceSum(kProgram)) return stored.code;
  // Declared before the table because the table takes the addresses of its fields. Most of the
  // arithmetic ends up in p.ps. Its DASH fits a whole number of dashes to a side: for a length of
  // 100 and a width of 2, da_n comes to 9, and 9 dashes with 8 gaps make 17 parts of about 5.88.
  // Its BOX_SHADOW sums four rows within 3 sigma: for a sigma of 2 well inside a tall box they lie
  // at -4.5, -1.5, 1.5 and 4.5.
  Programs p;
  // A new program needs a row here and a field in Programs. The rows form two groups: ps reads the
  // whole VSOut and so goes with vs, while downps and blurps take the position alone and go with
  // passvs, which covers the target from four vertices without a vertex buffer. downps averages a
  // square of source texels: with Down at 4, target pixel (2, 1) reads 4 x 4 texels from Origin +
  // (8, 4), each held to Limit and then moved by Shift.
  const struct {
    // Has to spell a function of kProgram exactly. ps chooses its path by params.x, with
    // thresholds halfway between whole numbers: 0 is a filled and bordered rectangle, 1 a shadow,
    // 2 text from the mask atlas, 3 a colour glyph, 4 an image, and anything higher is text with a
    // coverage per channel. Untransformed, that last path returns early, since it writes a
    // different alpha for each channel to the second target where the others repeat one; it
    // therefore applies clip and opacity itself.
    const char* entry;
    // The profile has to fit the entry's stage, vs for a vertex program and ps for a pixel
    // program. Shader model 4.0 is where SV_VertexID, integer Load and constant buffers, all used
    // by the text, come in, and it needs a device of feature level 10_0 or higher.
    const char* target;
    // Points at a field of p, so the table must not outlive p. A wrong pointer here would still
    // compile and would put one stage's bytecode in another's place.
    Bytecode* out;
  } steps[] = {{"vs", "vs_4_0", &p.vs},
               {"ps", "ps_4_0", &p.ps},
               {"passvs", "vs_4_0", &p.passVS},
               {"downps", "ps_4_0", &p.down},
               {"blurps", "ps_4_0", &p.blur}};
  // Goes in table order, so when the text has a fault that touches several programs, the vertex
  // program is the first to meet it.
  for (const auto& s : steps) {
    // The text goes in without the EFFECT line, as ps and the passes would be missing with it.
    // Most of blurps is written out, not looped: taps from -16 to 16 each test themselves against
    // Radius, and a loop takes the rest, so a radius of 20 adds 17 to 20 on both sides for 41 taps
    // in all. The sum is divided by the weights it gathered, which keeps brightness steady; a
    // Sigma of 0 weighs the taps equally, and taps past the edge repeat the border texel.
    BASE_ASSIGN(*s.out, compile(kProgram, s.entry, s.target));
  }
  // The fresh bytecode goes to the caller alone: stored is const here and is not updated, so
  // another call with the same stale sum compiles again.
  return p;
}

}  // namespace kivo::d3d11
