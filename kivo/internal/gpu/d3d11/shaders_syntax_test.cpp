// The program text through an independent HLSL front end (glslang), where one is installed:
// Wine's shader compiler builds the renderer's programs but no effect (an effect calls a
// function of its own), so this is the check that effects parse and type-check off Windows,
// and a second opinion on the programs.
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "kivo/internal/gpu/d3d11/shaders.h"

namespace kivo::d3d11 {
namespace {

class Glslang : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tool = base::os::LookPath("glslangValidator");
    if (!tool.Ok()) GTEST_SKIP() << "glslangValidator is not installed";
    tool_ = *tool;
    auto dir = base::os::MkdirTemp("", "kivo-hlsl-");
    ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
    dir_ = *dir;
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::os::RemoveAll(dir_);
  }

  // glslang's messages, empty when the entry point of the text compiles.
  std::string check(std::string_view text, const char* entry, const char* stage) {
    const std::string path = base::filepath::Join({dir_, std::string(entry) + ".hlsl"});
    if (auto st = base::os::WriteFileAtomic(path, text); !st.Ok()) return st.Err().Text();
    base::os::Command c;
    c.Args = {tool_, "-D", "-e", entry, "-S", stage, "--target-env", "vulkan1.0", "-o",
              base::filepath::Join({dir_, "out.spv"}), path};
    auto r = base::os::RunCombinedOutput(base::Background(), c, std::chrono::milliseconds(0));  // no time limit
    return r.Err.Ok() ? "" : r.Output + r.Err.Err().Text();
  }

  std::string tool_, dir_;
};

TEST_F(Glslang, TheProgramsAndAnEffectParse) {
  const struct {
    const char* entry;
    const char* stage;
  } entries[] = {{"vs", "vert"}, {"ps", "frag"}, {"passvs", "vert"}, {"downps", "frag"}, {"blurps", "frag"}};
  for (const auto& e : entries) EXPECT_EQ(check(ProgramText(), e.entry, e.stage), "") << e.entry;
  EXPECT_EQ(check(EffectSource("float4 effect(float2 p, Effect e) {\n"
                               "  float3 c = sampleBackdrop(e, p);\n"
                               "  return float4(c, 1.0) * coverage(sdRoundRect(p, e.rect, e.radii)) * e.p0.x;\n"
                               "}\n"),
                  "effectps", "frag"),
            "");
  // Without the renderer's own part an effect cannot reach the main pixel program.
  EXPECT_NE(check(EffectSource("float4 effect(float2 p, Effect e) { return paint(p, (VSOut)0); }\n"), "effectps", "frag"),
            "");
}

}  // namespace
}  // namespace kivo::d3d11
