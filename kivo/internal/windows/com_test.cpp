/*
 * Checks identifier parsing, HRESULT texts, UTF-16 decoding and the life of callback handlers. The
 * handler tests call through the method table as COM would, and watch reference counts and the
 * registry's size to see when a handler goes.
 */
#include "kivo/internal/windows/com.h"

#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

TEST(GuidTest, ParsesEachGroupBigEndian) {
  GUID g = guid("94ea2b94-E9CC-49E0-C0FF-EE64CA8F5B90");
  EXPECT_EQ(g.Data1, 0x94EA2B94u);
  EXPECT_EQ(g.Data2, 0xE9CC);
  EXPECT_EQ(g.Data3, 0x49E0);
  const uint8_t tail[8] = {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90};
  for (int i = 0; i < 8; i++) EXPECT_EQ(g.Data4[i], tail[i]) << i;
  // A character that is not a digit counts as 0.
  EXPECT_EQ(guid("0000000x-0000-0000-0000-000000000000").Data1, 0u);
}

TEST(HresultErrorTest, PrintsEightDigitsAtLeast) {
  EXPECT_EQ(hresultError("OleSetClipboard", static_cast<int32_t>(0x80004002u)).Text(),
            "kivo: OleSetClipboard failed (HRESULT 0x80004002)");
  EXPECT_EQ(hresultError("x", 5).Text(), "kivo: x failed (HRESULT 0x00000005)");
  EXPECT_EQ(hresultError("x", static_cast<int32_t>(0x8000FFFFu)).Text(),
            "kivo: x failed (HRESULT 0x8000ffff)");
}

TEST(Utf16DecodeTest, PairsAndUnpairedSurrogates) {
  EXPECT_EQ(utf16Decode(u"a\xD83D\xDE00z"), U"a\U0001F600z");
  // Built from two literals because a hexadecimal escape takes in all the hex digits after it, and
  // "b" is one.
  EXPECT_EQ(utf16Decode(std::u16string(u"\xD800") + u"b"), U"\uFFFDb");
  EXPECT_EQ(utf16Decode(std::u16string(u"\xDC00")), U"\uFFFD");
  // The explicit length of 5 keeps the embedded 0 and the text after it in the input; otherwise
  // the string would already end at "ab".
  EXPECT_EQ(utf16Decode(std::u16string(u"ab\0cd", 5)), U"ab");  // stops at the first 0
}

// Calls a handler the way COM does, through the table its first word points to.
const handlerMethods& vtbl(handler* h) { return **reinterpret_cast<const handlerMethods**>(h); }

TEST(HandlerTest, AnswersEveryInterfaceButMarshalling) {
  int calls = 0;
  handler* h = newHandler([&](uintptr_t a, uintptr_t b) { calls += static_cast<int>(a + b); });
  // Starts non-null, so the check below proves that a refusal really clears the pointer.
  void* out = &calls;
  for (const GUID* refused : {&IID_IMarshalValue, &IID_IAgileObjectValue, &IID_INoMarshalValue}) {
    EXPECT_EQ(vtbl(h).QueryInterface(h, refused, &out), kE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(h->refs, 1);
  const GUID anyHandler = guid("4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D");
  for (const GUID* asked : {&IID_IUnknownValue, &anyHandler}) {
    EXPECT_EQ(vtbl(h).QueryInterface(h, asked, &out), kS_OK);
    EXPECT_EQ(out, h);
  }
  // The first reference plus one for each of the two granted queries; the three refusals added
  // none.
  EXPECT_EQ(h->refs, 3);
  EXPECT_EQ(vtbl(h).Invoke(h, 2, 3), kS_OK);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(vtbl(h).Release(h), 2u);
  EXPECT_EQ(vtbl(h).Release(h), 1u);
  EXPECT_EQ(vtbl(h).Release(h), 0u);
}

TEST(HandlerTest, WithHandlerDropsWhatNobodyKept) {
  size_t before = liveHandlers();
  int calls = 0;
  // The body returns the bare pointer, and withHandler drops the only reference on the way out, so
  // `stale` points to a destroyed handler.
  handler* stale = withHandler([&](uintptr_t, uintptr_t) { calls++; },
                               [&](handler* h) {
                                 EXPECT_EQ(liveHandlers(), before + 1);
                                 return h;
                               });
  EXPECT_EQ(liveHandlers(), before);
  // A stale pointer reaches nothing and changes nothing.
  const handlerMethods& t = handlerTable();
  // Called through the shared table and not vtbl(), which would read the destroyed handler's first
  // word.
  EXPECT_EQ(t.Invoke(stale, 0, 0), kS_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(t.AddRef(stale), 0u);
  EXPECT_EQ(t.Release(stale), 0u);

  // What COM keeps stays alive after the body until COM lets go.
  handler* kept = withHandler([&](uintptr_t, uintptr_t) { calls++; }, [&](handler* h) {
    // This stands for a reference COM takes: the count goes to 2, and withHandler's own release
    // brings it back to 1.
    t.AddRef(h);
    return h;
  });
  EXPECT_EQ(liveHandlers(), before + 1);
  t.Invoke(kept, 0, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.Release(kept), 0u);
  EXPECT_EQ(liveHandlers(), before);
}

TEST(HandlerTest, InvokeMayReleaseItself) {
  handler* self = nullptr;
  bool ran = false;
  // `self` is captured by reference because it gets its value only after newHandler returns,
  // before Invoke runs the function.
  self = newHandler([&](uintptr_t, uintptr_t) {
    ran = true;
    handlerTable().Release(self);  // the function runs without the registry's lock
  });
  // Counted with the handler already registered, so its removal shows as one fewer.
  size_t before = liveHandlers();
  EXPECT_EQ(handlerTable().Invoke(self, 0, 0), kS_OK);
  EXPECT_TRUE(ran);
  EXPECT_EQ(liveHandlers(), before - 1);
}

}  // namespace
}  // namespace kivo::windows
