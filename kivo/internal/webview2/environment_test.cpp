/*
 * Checks the environment logic without a browser: a fake runtime stands in for the start attempt,
 * and each test plays the runtime by calling the recorded completions itself. The start tests
 * follow one environment through its synchronous result, its completion and its waiters. The
 * options tests call the COM table as the runtime would, including after the last release. The
 * text tests cover the UTF-16, HRESULT and GUID helpers these parts rely on.
 */
#include "kivo/internal/webview2/environment.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/log.h"

namespace kivo::webview2 {
namespace {

TEST(EnvironmentFolderTest, NamesAndLanguages) {
  EXPECT_EQ(appFolderName("My:App?"), "My_App_");
  // The explicit length is 10: eight replaced characters between "a" and "b", one underscore for
  // each.
  EXPECT_EQ(appFolderName(std::string("a\x01<>\"/\\|*b", 10)), "a________b");
  EXPECT_EQ(appFolderName(""), "Kivo");
  EXPECT_EQ(userDataFolder("Notes", "/home/u/local", "/tmp"),
            base::filepath::Join({"/home/u/local", "Notes", "WebView2"}));
  EXPECT_EQ(userDataFolder("", "", "/tmp"), base::filepath::Join({"/tmp", "Kivo", "WebView2"}));

  // The rows cover region over script, script alone, bare Chinese, case folding, and tags that
  // pass through unchanged, the empty one included.
  struct {
    const char *tag, *want;
  } cases[] = {
      {"zh-Hant-HK", "zh-HK"}, {"zh-Hant", "zh-TW"}, {"zh", "zh-CN"},   {"ZH-tw", "zh-TW"},
      {"zh-mo", "zh-MO"},      {"zh-Hans", "zh-CN"}, {"en-GB", "en-GB"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chromiumLanguage(c.tag), c.want) << c.tag;
}

// A fake runtime: records each attempt and either fails at once, or completes later with the
// queued outcome.
struct fakeRuntime {
  struct call {
    std::string folder, language;
    EnvDone done;
  };
  std::vector<call> calls;
  std::vector<std::optional<base::Error>> syncErrors;  // per attempt, in order

  EnvAttempt attempt() {
    // The lambda keeps a pointer to this fake, which must outlive the environment's use of it. The
    // index is taken before the push, so the first call reads syncErrors[0]; calls past the end of
    // that list start without an error. The completion is recorded even when the attempt fails.
    return [this](const std::string& folder, const std::string& language, EnvDone done) {
      size_t i = calls.size();
      calls.push_back({folder, language, std::move(done)});
      return i < syncErrors.size() ? syncErrors[i] : std::nullopt;
    };
  }
};

TEST(EnvironmentStartTest, WaitersRunOnceItSettlesAndLaterStartsDoNothing) {
  fakeRuntime rt;
  environment e;
  std::vector<int> ran;
  // An empty optional means no error, so EXPECT_FALSE here asserts that the start was accepted.
  EXPECT_FALSE(e.startEnvironment("App", {}, rt.attempt()));
  e.whenSettled([&] { ran.push_back(1); });
  EXPECT_FALSE(e.startEnvironment("App", {"en"}, rt.attempt()));  // in flight: no second start
  e.whenSettled([&] { ran.push_back(2); });
  ASSERT_EQ(rt.calls.size(), 1u);
  EXPECT_EQ(rt.calls[0].language, "");
  const char* local = std::getenv("LOCALAPPDATA");
  EXPECT_EQ(rt.calls[0].folder, userDataFolder("App", local ? local : "", tempFolder()));
  EXPECT_TRUE(ran.empty());

  // Completing by hand settles the environment, and the two queued waiters must run in the order
  // they were added.
  rt.calls[0].done(0x1234, std::nullopt);
  EXPECT_EQ(e.env, 0x1234u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  e.whenSettled([&] { ran.push_back(3); });  // settled: runs at once
  EXPECT_EQ(ran.back(), 3);
}

TEST(EnvironmentStartTest, SynchronousFailureLeavesItUnstartedForTheNextWindow) {
  fakeRuntime rt;
  // Only the first attempt has an entry, so the second start below succeeds. With no language
  // given, the failure is returned directly and not retried.
  rt.syncErrors = {base::Error("no runtime")};
  environment e;
  auto err = e.startEnvironment("App", {}, rt.attempt());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "no runtime");
  EXPECT_FALSE(e.envStarted);
  EXPECT_FALSE(e.startEnvironment("App", {}, rt.attempt()));
  EXPECT_TRUE(e.envStarted);
  EXPECT_EQ(rt.calls.size(), 2u);
}

TEST(EnvironmentStartTest, RejectedLanguageIsRetriedOnceWithoutIt) {
  // Refused in the completion: one log line, then a start without the language.
  {
    base::LogCapture logs;
    fakeRuntime rt;
    environment e;
    EXPECT_FALSE(e.startEnvironment("App", {"zh-Hant", "en"}, rt.attempt()));
    // One attempt, with the first language only: "en" is not a fallback when "zh-Hant" is refused.
    ASSERT_EQ(rt.calls.size(), 1u);
    EXPECT_EQ(rt.calls[0].language, "zh-Hant");
    rt.calls[0].done(0, base::Error("kivo: creating the WebView2 environment failed (HRESULT 0x80070057)"));
    ASSERT_EQ(rt.calls.size(), 2u);
    EXPECT_EQ(rt.calls[1].language, "");
    // The refusal went into the retry instead of the stored state, so waiters would still be held
    // back here.
    EXPECT_FALSE(e.settled());
    rt.calls[1].done(7, std::nullopt);
    EXPECT_EQ(e.env, 7u);
    EXPECT_FALSE(e.envErr);
    std::string text = logs.Text();
    EXPECT_NE(text.find("0x80070057); creating it again without its language\n"), std::string::npos);
    // One newline means one log line: the successful second completion adds none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
  // Refused synchronously: the second start is silent; a failure of that one is final.
  {
    fakeRuntime rt;
    rt.syncErrors = {base::Error("bad language"), std::nullopt};
    environment e;
    EXPECT_FALSE(e.startEnvironment("App", {"fr"}, rt.attempt()));
    ASSERT_EQ(rt.calls.size(), 2u);
    EXPECT_EQ(rt.calls[1].language, "");
    base::LogCapture logs;
    // The second attempt was given the plain completion, so its error lands in envErr and starts
    // nothing.
    rt.calls[1].done(0, base::Error("final"));
    ASSERT_TRUE(e.envErr);
    EXPECT_EQ(e.envErr->Text(), "final");
    EXPECT_EQ(rt.calls.size(), 2u);  // at most one retry
  }
}

TEST(EnvOptionsTest, ComMethodsAndRegistry) {
  envOptions* o = newEnvOptions("zh-Hant-HK");
  auto addr = reinterpret_cast<uintptr_t>(o);
  ASSERT_EQ(envOptionsOf(addr), o);
  const envOptionsMethods* m = o->vtbl;

  char16_t* s = nullptr;
  EXPECT_EQ(m->get_Language(o, &s), kS_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::u16string(s), u"zh-HK");
  coTaskFree(s);
  EXPECT_EQ(m->get_TargetCompatibleBrowserVersion(o, &s), kS_OK);
  EXPECT_EQ(std::u16string(s), u"86.0.616.0");
  coTaskFree(s);
  // A non-null start value proves that the getter wrote the null itself.
  s = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(m->get_AdditionalBrowserArguments(o, &s), kS_OK);
  EXPECT_EQ(s, nullptr);
  int32_t flag = 1;
  EXPECT_EQ(m->get_AllowSingleSignOnUsingOSPrimaryAccount(o, &flag), kS_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(m->put_Language(o, u"de"), kS_OK);  // setters are ignored
  EXPECT_EQ(m->get_Language(o, nullptr), kE_POINTER);

  void* out = reinterpret_cast<void*>(1);
  Guid unrelated = guidOf("{4d00c0d1-9434-4eb6-8078-8697a560334f}");
  EXPECT_EQ(m->QueryInterface(o, &unrelated, &out), kE_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m->QueryInterface(o, &IID_ICoreWebView2EnvironmentOptions_, &out), kS_OK);
  EXPECT_EQ(out, o);
  // The count is 3: one from creation, one from the successful QueryInterface and this one. The
  // refused QueryInterface added none.
  EXPECT_EQ(m->AddRef(o), 3u);
  EXPECT_EQ(m->Release(o), 2u);
  EXPECT_EQ(m->Release(o), 1u);
  EXPECT_EQ(m->Release(o), 0u);
  EXPECT_EQ(envOptionsOf(addr), nullptr);
  // The object is gone: the entries answer through the registry only, never touching it.
  EXPECT_EQ(m->AddRef(o), 0u);
  // `s` still holds null from above, and an unregistered object must answer success with null
  // rather than an error.
  EXPECT_EQ(m->get_Language(o, &s), kS_OK);
  EXPECT_EQ(s, nullptr);

  envOptions* none = newEnvOptions("");
  EXPECT_EQ(none->vtbl->get_Language(none, &s), kS_OK);
  EXPECT_EQ(s, nullptr);
  // Creation gives exactly one reference, so a single release removes the object.
  EXPECT_EQ(envOptionsRef(reinterpret_cast<uintptr_t>(none), -1), 0u);
}

TEST(ComTextTest, UTF16AndResultCodes) {
  // The length of 8 keeps the embedded NUL in the input. The conversion drops it, joins the
  // four-byte sequence into one character and replaces the stray 0xFF with U+FFFD.
  EXPECT_EQ(toUTF16(std::string("a\0b\xF0\x9F\x98\x80\xFF", 8)), u"ab\U0001F600\uFFFD");
  // 0xD800 is a high surrogate with no partner, so it comes back as the three UTF-8 bytes of
  // U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(fromUTF16(lone), "x\xEF\xBF\xBDy");
  EXPECT_EQ(fromUTF16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(hresultError("CapturePreview", static_cast<int32_t>(0x80004005u)).Text(),
            "kivo: CapturePreview failed (HRESULT 0x80004005)");
  Guid g = guidOf("{2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}");
  EXPECT_EQ(g.Data1, 0x2fde08a8u);
  EXPECT_EQ(g.Data3, 0x4766);
  EXPECT_EQ(g.Data4[7], 0xc5);
}

}  // namespace
}  // namespace kivo::webview2
