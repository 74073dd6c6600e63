/*
 * Checks how an effect's source is assembled and how the set of compiled programs is obtained.
 * EffectSource is compared with a text put together by hand from the same pieces. ShaderCode gets
 * a fake compiler that records its calls, so the tests can tell stored bytecode from fresh
 * bytecode, pin the order of the entry points and see where a failure stops the run.
 */
#include "kivo/internal/gpu/d3d11/shaders.h"

#include <gtest/gtest.h>

#include "kivo/internal/gpu/builder.h"

namespace kivo::d3d11 {
namespace {

TEST(EffectSource, WrapsTheEffectBetweenHeadAndTail) {
  const std::string src = EffectSource("float4 effect(float2 p, Effect e) { return e.p1; }");
  const std::string_view wrapper = EffectWrapper();
  const size_t cut = wrapper.find("// effect\n");
  ASSERT_NE(cut, std::string_view::npos);
  // The marker line is ten characters with its newline, so cut + 10 resumes just after it and the
  // marker itself drops out.
  const std::string want = "#define EFFECT\n" + std::string(ProgramText()) + "\n" + std::string(wrapper.substr(0, cut)) +
                           "\n" + "float4 effect(float2 p, Effect e) { return e.p1; }\n" +
                           std::string(wrapper.substr(cut + 10));
  EXPECT_EQ(src, want);
  EXPECT_EQ(src.find("// effect\n"), std::string::npos);
  // The effect's function comes after the head's helpers and before the program that calls it.
  EXPECT_LT(src.find("float3 sampleBackdrop"), src.find("float4 effect(")) << src;
  EXPECT_LT(src.find("float4 effect("), src.find("PSOut effectps"));
}

TEST(ShaderCode, StoredProgramsOnlyWhileTheirSumMatches) {
  int calls = 0;
  std::vector<std::string> entries;
  Compiler compile = [&](std::string_view source, const char* entry, const char* target) -> base::Result<Bytecode> {
    calls++;
    EXPECT_EQ(source, ProgramText());
    entries.push_back(std::string(entry) + " " + target);
    // The bytecode is the number of the call, so a program's content later shows which call made
    // it: 1 for vs, 5 for blur.
    return Bytecode{static_cast<uint8_t>(calls)};
  };
  StoredPrograms stored;
  stored.code.vs = {42};
  stored.sum = gpu::SourceSum(ProgramText());
  auto p = ShaderCode(stored, compile);
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(p->vs, Bytecode{42});
  EXPECT_EQ(calls, 0);

  stored.sum = std::string(64, '0');  // made from another text
  p = ShaderCode(stored, compile);
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(entries, (std::vector<std::string>{"vs vs_4_0", "ps ps_4_0", "passvs vs_4_0", "downps ps_4_0",
                                               "blurps ps_4_0"}));
  EXPECT_EQ(p->vs, Bytecode{1});
  EXPECT_EQ(p->blur, Bytecode{5});
}

TEST(ShaderCode, TheFirstFailureEndsIt) {
  int calls = 0;
  Compiler compile = [&](std::string_view, const char* entry, const char*) -> base::Result<Bytecode> {
    calls++;
    if (std::string_view(entry) == "ps") return base::Error("d3d11: cannot compile the ps shader: bad");
    return Bytecode{1};
  };
  auto p = ShaderCode({}, compile);
  ASSERT_FALSE(p.Ok());
  EXPECT_EQ(p.Err().Text(), "d3d11: cannot compile the ps shader: bad");
  // The vs entry succeeds and ps fails, so passvs, downps and blurps are never asked for.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kivo::d3d11
