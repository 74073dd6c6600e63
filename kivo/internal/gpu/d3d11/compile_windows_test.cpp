#include <gtest/gtest.h>

#include "kivo/internal/gpu/d3d11/shaders.h"

namespace kivo::d3d11 {
namespace {

// Wine's shader compiler stops at the first call of a function of the program's own, which
// every effect makes; the renderer's own programs are written to need none.
bool compilerLacksCalls(const base::Error& e) { return e.Text().find("not yet implemented feature") != std::string::npos; }

TEST(Compile, TheFiveProgramsCompile) {
  auto p = ShaderCode({}, Compile);
  ASSERT_TRUE(p.Ok()) << p.Err().Text();
  for (const Bytecode* b : {&p->vs, &p->ps, &p->passVS, &p->down, &p->blur}) {
    ASSERT_GE(b->size(), 4u);
    EXPECT_EQ(std::string(b->begin(), b->begin() + 4), "DXBC");
  }
}

TEST(Compile, Effects) {
  // An effect may call the shared functions and the backdrop helpers of the head.
  auto ok = CompileEffect(
      "float4 effect(float2 p, Effect e) {\n"
      "  float3 c = sampleBackdrop(e, p) + backdropAt(int2(p), int2(e.area.zw));\n"
      "  return float4(c, 1.0) * coverage(sdRoundRect(p, e.rect, e.radii)) * e.down;\n"
      "}\n");
  if (!ok.Ok() && compilerLacksCalls(ok.Err())) GTEST_SKIP() << "Wine's shader compiler cannot call user-defined functions: " << ok.Err().Text();
  ASSERT_TRUE(ok.Ok()) << ok.Err().Text();
  EXPECT_FALSE(ok->empty());

  // The renderer's own functions are not there for effects.
  auto bad = CompileEffect("float4 effect(float2 p, Effect e) { return paint(p, (VSOut)0); }\n");
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text().rfind("d3d11: cannot compile the effectps shader: ", 0), 0u) << bad.Err().Text();

  auto missing = Compile("float4 ps() : SV_Target { return 0; }", "nothere", "ps_4_0");
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Err().Text().rfind("d3d11: cannot compile the nothere shader: ", 0), 0u);
}

}  // namespace
}  // namespace kivo::d3d11
