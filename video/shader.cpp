/*
 * Holds the HLSL text that draws layers, slices, test patterns and packed output. The vertex entry
 * builds one rectangle corner from each vertex id, the low bit choosing x and the next y, then
 * applies xf0 and xf1 and passes on scaled texture coordinates. The pixel entry lets mode pick one
 * branch, which reads its textures and fills result. Branches that want a test pattern only set
 * kind, and mode 11 also sets pp and pattern_alpha; the shared block near the end then overwrites
 * result. uv_scale thus has two roles: a texture coordinate factor for pictures, and the size in
 * pixels for patterns.
 */
#include "video/shader.h"

// Params mirrors the constant buffer Gpu::draw fills (192 bytes, offsets in comments).
const char engine_shader_text[] = R"HLSL(
cbuffer Params : register(b0) {
  float2 uv_scale;      // 0
  float opacity;        // 8
  float pad0;           // 12
  float4 rect;          // 16
  int mode;             // 32
  int straight;         // 36
  int premult;          // 40
  float pad2;           // 44
  float4 inv0;          // 48
  float4 inv1;          // 64
  float4 inv2;          // 80
  float4 uv_rect;       // 96
  float brightness;     // 112
  float slice_pattern;  // 116
  float pad4;           // 120
  float pad5;           // 124
  float4 xf0;           // 128
  float4 xf1;           // 144
  float4 adj;           // 160
  float4 tint;          // 176
};

Texture2D colour_tex : register(t0);
Texture2D alpha_tex : register(t1);
Texture2D third_tex : register(t2);
SamplerState samp : register(s0);

struct VsOut {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

VsOut vs_main(uint id : SV_VertexID) {
  VsOut o;
  float cx = (float)(id & 1);
  float cy = (float)((id & 2) / 2);
  float3 q = float3(rect.x + (rect.z - rect.x) * cx, rect.y + (rect.w - rect.y) * cy, 1.0);
  o.pos = float4(dot(xf0.xyz, q), dot(xf1.xyz, q), 0.0, 1.0);
  o.uv = (uv_rect.xy + (uv_rect.zw - uv_rect.xy) * float2(cx, cy)) * uv_scale;
  return o;
}

#define LUMA_WEIGHTS float3(0.2126, 0.7152, 0.0722)

// One exit at the end: Wine's compiler does not stop at a return inside a branch.
float4 ps_main(VsOut i) : SV_Target {
  float2 p = i.pos.xy;
  int px = (int)p.x;
  int py = (int)p.y;
  float4 result = float4(0.0, 0.0, 0.0, 0.0);
  int kind = 0;  // test pattern to draw, if any
  float2 pp = p;
  float pattern_alpha = 1.0;

  if (mode == 13) {
    // Two pixels per output texel, packed so that the texel's bytes are one UYVY pair.
    float4 a = colour_tex.Load(int3(2 * px, py, 0));
    float4 b = colour_tex.Load(int3(2 * px + 1, py, 0));
    float3 ca = float3(0.0, 0.0, 0.0);
    float3 cb = float3(0.0, 0.0, 0.0);
    if (a.a > 0.002) ca = saturate(a.rgb / a.a);
    if (b.a > 0.002) cb = saturate(b.rgb / b.a);
    float3 c = (ca + cb) * 0.5;
    float yc = dot(LUMA_WEIGHTS, c);
    result = float4(0.50196 + 0.87843 * (c.b - yc) / 1.8556,
                    0.06275 + 0.85882 * dot(LUMA_WEIGHTS, ca),
                    0.50196 + 0.87843 * (c.r - yc) / 1.5748,
                    0.06275 + 0.85882 * dot(LUMA_WEIGHTS, cb));
  } else if (mode == 14) {
    result = float4(colour_tex.Load(int3(4 * px, py, 0)).a, colour_tex.Load(int3(4 * px + 1, py, 0)).a,
                    colour_tex.Load(int3(4 * px + 2, py, 0)).a, colour_tex.Load(int3(4 * px + 3, py, 0)).a);
  } else if (mode >= 15 && mode <= 19) {
    // Live YUV frames: fetch Y, Cb, Cr (and alpha), then convert.
    float yy = 0.0;
    float cb = 0.5;
    float cr = 0.5;
    float al = 1.0;
    int odd = px % 2;
    if (mode == 19) {
      float4 t = colour_tex.Load(int3(px / 2, py, 0));
      yy = t.y;
      if (odd == 1) yy = t.w;
      cb = t.x;
      cr = t.z;
      al = alpha_tex.Load(int3(px, py, 0)).r;
    } else if (mode == 15) {
      float4 t = colour_tex.Load(int3(px / 2, py, 0));
      yy = t.x;
      if (odd == 1) yy = t.z;
      cb = t.y;
      cr = t.w;
    } else if (mode == 16) {
      float4 t = colour_tex.Load(int3(px / 2, py, 0));
      yy = t.y;
      if (odd == 1) yy = t.w;
      cb = t.x;
      cr = t.z;
    } else if (mode == 18) {
      yy = colour_tex.Load(int3(px, py, 0)).r;
      cb = alpha_tex.Load(int3(px / 2, py / 2, 0)).r;
      cr = third_tex.Load(int3(px / 2, py / 2, 0)).r;
    } else {
      yy = colour_tex.Load(int3(px, py, 0)).r;
      float4 uv = alpha_tex.Load(int3(px / 2, py / 2, 0));
      cb = uv.r;
      cr = uv.g;
    }
    // Limited-range BT.709.
    float ly = (yy - 0.0627451) * 1.1643836;
    float lu = (cb - 0.5019608) * 1.1382114;
    float lv = (cr - 0.5019608) * 1.1382114;
    result = float4(saturate(ly + 1.5748 * lv), saturate(ly - 0.1873 * lu - 0.4681 * lv),
                    saturate(ly + 1.8556 * lu), al);
  } else if (mode >= 8 && mode <= 10) {
    kind = mode;
  } else if (mode == 11) {
    // Outside the slice the result stays transparent black, which the over blending leaves alone.
    float3 ph = float3(p, 1.0);
    float3 m = float3(dot(inv0.xyz, ph), dot(inv1.xyz, ph), dot(inv2.xyz, ph));
    if (m.z > 0.0) {
      float2 st = m.xy / m.z;
      if (st.x >= 0.0 && st.y >= 0.0 && st.x <= 1.0 && st.y <= 1.0) {
        if (slice_pattern > 0.5) {
          kind = (int)floor(slice_pattern + 0.5);
          pp = min(st * uv_scale, uv_scale - 0.5);
          pattern_alpha = opacity;
        } else {
          float4 s = colour_tex.Sample(samp, uv_rect.xy + (uv_rect.zw - uv_rect.xy) * st);
          float3 sc = float3(0.0, 0.0, 0.0);
          if (s.a > 0.002) sc = s.rgb / s.a;
          result = float4(saturate(sc * brightness), opacity * s.a);
        }
      }
    }
  } else if (mode == 12) {
    // The composition holds colour times coverage; dividing it out keeps empty layers see-through.
    float4 s = colour_tex.Sample(samp, i.uv);
    float3 sc = float3(0.0, 0.0, 0.0);
    if (s.a > 0.002) sc = s.rgb / s.a;
    result = float4(saturate(sc), s.a * opacity);
  } else if (mode == 5) {
    int cells = (int)(floor(p.x / 16.0) + floor(p.y / 16.0));
    float g = 0.55;
    if (cells % 2 == 0) g = 0.35;
    result = float4(g, g, g, 1.0);
  } else if (mode == 7) {
    result = float4(0.0, 0.0, 0.0, opacity);
  } else {
    float4 t = colour_tex.Sample(samp, i.uv);
    if (mode == 6) {
      result = float4(t.rgb, opacity);
    } else {
      float3 rgb = t.rgb;
      float a = 1.0;
      if (mode == 1) {
        a = t.a;
      } else if (mode == 2 || mode == 3) {
        // Scaled YCoCg: R = Co, G = Cg, B = scale, A = Y, as bytes; the division truncates to zero.
        // Half a step added before each floor keeps a GPU's inexact division on the right integer.
        float4 v = round(t * 255.0);
        float s = floor((v.b + 0.5) / 8.0) + 1.0;
        float tco = floor((abs(v.r - 128.0) + 0.5) / s);
        float tcg = floor((abs(v.g - 128.0) + 0.5) / s);
        if (v.r < 128.0) tco = -tco;
        if (v.g < 128.0) tcg = -tcg;
        rgb = saturate(float3(v.a + tco - tcg, v.a + tcg, v.a - tco - tcg) / 255.0);
        if (mode == 3) a = alpha_tex.Sample(samp, i.uv).r;
      } else if (mode == 4) {
        rgb = float3(t.r, t.r, t.r);
      }
      if (premult != 0) {
        if (a > 0.002) {
          rgb = saturate(rgb / a);
        } else {
          rgb = float3(0.0, 0.0, 0.0);
        }
      }
      if (tint.w > 0.5) rgb = saturate(rgb * tint.rgb);
      if (adj.w > 0.5) {
        rgb = (rgb - 0.5) * adj.y + 0.5 + adj.x;
        float l = dot(LUMA_WEIGHTS, rgb);
        rgb = saturate(l + (rgb - l) * adj.z);
      }
      if (straight != 0) {
        result = float4(rgb, a);
      } else {
        result = float4(rgb, a * opacity);
      }
    }
  }

  if (kind != 0) {
    // Test patterns over w x h pixels; one-pixel lines; earlier tests win.
    float w = uv_scale.x;
    float h = uv_scale.y;
    float2 f = floor(pp);
    int fx = (int)f.x;
    int fy = (int)f.y;
    float3 c = float3(0.0, 0.0, 0.0);
    if (f.x == 0.0 || f.y == 0.0 || f.x == w - 1.0 || f.y == h - 1.0) {
      c = float3(1.0, 0.0, 0.0);
    } else if (kind == 10) {
      c = float3(0.13, 0.13, 0.13);
    } else if (kind == 9) {
      if (f.y >= floor(0.75 * h)) {
        float g = floor((16.0 * f.x + 0.5) / w) / 15.0;
        c = float3(g, g, g);
      } else {
        // white, yellow, cyan, green, magenta, red, blue, black
        int bar = (int)clamp(floor((8.0 * f.x + 0.5) / w), 0.0, 7.0);
        if (bar % 4 < 2) c.r = 0.75;
        if (bar < 4) c.g = 0.75;
        if (bar % 2 == 0) c.b = 0.75;
      }
    } else if (f.x == floor(w * 0.5) || f.y == floor(h * 0.5)) {
      c = float3(0.0, 1.0, 0.0);
    } else if (abs(length(pp - float2(w, h) * 0.5) - floor(0.45 * min(w, h) + 0.001)) < 1.0) {
      c = float3(0.0, 0.8, 1.0);
    } else if (fx % 100 == 0 || fy % 100 == 0) {
      c = float3(1.0, 1.0, 1.0);
    } else if (fx % 50 == 0 || fy % 50 == 0) {
      c = float3(0.35, 0.35, 0.35);
    }
    result = float4(c, pattern_alpha);
  }
  return result;
}
)HLSL";

// The text must stay an array in this file: sizeof then counts its characters plus the terminating
// zero, which the subtraction removes, so a text of 10 characters has a sizeof of 11 and a length
// of 10. On a pointer, sizeof would give the pointer's own size whatever the text. The length
// follows each edit of the shader without a second place to update. Both constants get external
// linkage only through the extern declarations in the included header, because a const at
// namespace scope is otherwise private to its source file.
const size_t engine_shader_length = sizeof(engine_shader_text) - 1;
