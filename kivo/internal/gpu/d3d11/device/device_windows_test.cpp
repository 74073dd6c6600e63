/*
 * Runs the device helpers against the system itself. The folder rule is fed made-up lengths, Proc
 * is given a missing library, a missing procedure and a real one so that each outcome of Find
 * occurs, and New must yield both objects unless no adapter exists.
 */
#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>

#include "kivo/internal/gpu/d3d11/device/device.h"
#include "testing/wine.h"

namespace kivo::d3d11::device {
namespace {

TEST(SystemDir, FallsBackWhenTheCallFailsOrTheBufferIsTooSmall) {
  const wchar_t buf[] = L"D:\\Win\\System32";
  EXPECT_EQ(systemDirFrom(15, buf), "D:\\Win\\System32");
  // Six units stop after D:\Win although buf goes on, so the length and not the terminator ends
  // the path.
  EXPECT_EQ(systemDirFrom(6, buf), "D:\\Win");
  EXPECT_EQ(systemDirFrom(0, buf), "C:\\Windows\\System32");
  // 261 is the first length refused as too large.
  EXPECT_EQ(systemDirFrom(261, buf), "C:\\Windows\\System32");
  EXPECT_FALSE(SystemDir().empty());
}

TEST(Proc, MissingLibraryAndProcedureAreErrorsThatRepeat) {
  const Proc noLib("kivo-no-such-library.dll", "Anything");
  auto r = noLib.Find();
  ASSERT_FALSE(r.Ok());
  EXPECT_NE(r.Err().Text().find("kivo-no-such-library.dll"), std::string::npos) << r.Err().Text();
  // The second call skips the load and answers from the stored text.
  EXPECT_EQ(noLib.Find().Err().Text(), r.Err().Text());

  const Proc noProc("kernel32.dll", "KivoNoSuchProcedure");
  auto p = noProc.Find();
  ASSERT_FALSE(p.Ok());
  EXPECT_NE(p.Err().Text().find("KivoNoSuchProcedure"), std::string::npos) << p.Err().Text();

  const Proc found("kernel32.dll", "GetSystemDirectoryW");
  ASSERT_TRUE(found.Find().Ok());
  // Binding by name must give the same address as the linked function.
  EXPECT_EQ(*found.Find(), reinterpret_cast<void*>(&GetSystemDirectoryW));
}

// The test runner knows where it started the program; the program finds it out by itself.
TEST(UnderWine, AgreesWithTheTestRunner) { EXPECT_EQ(UnderWine(), testing_support::UnderWine()); }

TEST(New, MakesADeviceAndContext) {
  auto made = New();
  if (!made.Ok()) {
    // Wine's null graphics driver (no X display) offers no Direct3D adapter at all.
    if (made.Err().Text() == "d3d11: cannot create a device: 0x887a0004") GTEST_SKIP() << "Wine without a display has no Direct3D adapter";
    FAIL() << made.Err().Text();
  }
  ASSERT_NE(made->Device, nullptr);
  ASSERT_NE(made->Context, nullptr);
  made->Context->Release();
  made->Device->Release();
}

}  // namespace
}  // namespace kivo::d3d11::device
