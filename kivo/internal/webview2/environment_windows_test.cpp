// The Windows start against this machine: the registry reader on a key of our own, and the
// start's failures when no runtime is installed or the named one cannot be loaded (no
// WebView2 Runtime exists under Wine or on build machines).
#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "kivo/internal/webview2/discovery.h"
#include "kivo/internal/webview2/environment_windows.h"

namespace kivo::webview2 {
namespace {

// The same 32-bit view flag is given to the calls that create and delete the key, so both name the
// same key whatever the bitness of the test program.
TEST(RegistryWindowsTest, ReadsStringValuesAndMissesQuietly) {
  const wchar_t* key = L"Software\\KivoWebView2Test";
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"C:\\Runtime\\120.0.1.0";
  // The size is in bytes and has to include the terminating zero: 20 characters and the zero make
  // 42 bytes.
  ASSERT_EQ(RegSetValueExW(h, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(h);

  EXPECT_EQ(regString(false, "Software\\KivoWebView2Test", "EBWebView"), "C:\\Runtime\\120.0.1.0");
  EXPECT_EQ(regString(false, "Software\\KivoWebView2Test", "Missing"), "");
  EXPECT_EQ(regString(false, "Software\\KivoWebView2Test\\Missing", "EBWebView"), "");
  // The explicit length takes the 25 characters of the key name and a zero after them. Cut at that
  // zero, the name would match the existing key, so a miss shows that it is not cut.
  EXPECT_EQ(regString(false, std::string("Software\\KivoWebView2Test\0x", 26), "EBWebView"), "");
  RegDeleteKeyExW(HKEY_CURRENT_USER, key, KEY_WOW64_32KEY, 0);
}

TEST(EnvironmentWindowsTest, StartFailuresAreReturnedAtOnce) {
  ASSERT_EQ(loaderProc(), nullptr);  // no loader beside the test program
  EXPECT_FALSE(tempFolder().empty());

  auto dir = base::os::MkdirTemp(TEST_BINARY_DIR, "webview2-runtime-");
  ASSERT_TRUE(dir.Ok());
  // The folder has the shape of a runtime, so discovery accepts it and the failure comes only when
  // the library is loaded.
  std::string lib = base::filepath::Join({*dir, "EBWebView", "x64"});
  ASSERT_TRUE(base::os::MkdirAll(lib, 0755).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(base::filepath::Join({*dir, "msedgewebview2.exe"}), "MZ").Ok());
  std::string dll = base::filepath::Join({lib, "EmbeddedBrowserWebView.dll"});
  ASSERT_TRUE(base::os::WriteFileAtomic(dll, "not a library").Ok());

  bool called = false;
  EnvDone done = [&](uintptr_t, std::optional<base::Error>) { called = true; };
  ASSERT_EQ(_putenv_s("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", dir->c_str()), 0);
  auto err = createEnvironmentWith(base::filepath::Join({*dir, "data"}), "en-GB", done);
  ASSERT_TRUE(err);
  // rfind at position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(err->Text().rfind("kivo: unsupported WebView2 Runtime at " + dll + ": ", 0), 0u) << err->Text();

  ASSERT_EQ(_putenv_s("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", base::filepath::Join({*dir, "none"}).c_str()), 0);
  err = createEnvironmentWith(base::filepath::Join({*dir, "data"}), "", done);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text().rfind("kivo: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=", 0), 0u) << err->Text();
  // An empty value removes the variable, so later tests in this process do not see it.
  ASSERT_EQ(_putenv_s("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ""), 0);
  // Both failures came back as return values, so the completion must not have run as well.
  EXPECT_FALSE(called);
  (void)base::os::RemoveAll(*dir);
}

}  // namespace
}  // namespace kivo::webview2
