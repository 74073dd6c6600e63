#include "kivo/internal/webview2/callback.h"

#include <gtest/gtest.h>

namespace kivo::webview2 {
namespace {

TEST(CallbackTest, LivesWhileCountedAndAnswersItsInterfaces) {
  const Guid handlerIID = guidOf("{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}");
  size_t before = liveCallbacks();
  callback* kept = nullptr;
  std::vector<std::pair<uintptr_t, uintptr_t>> calls;
  int32_t hr = withCallback(
      handlerIID,
      [&](uintptr_t a, uintptr_t b) {
        calls.push_back({a, b});
        return kS_OK;
      },
      [&](callback* c) {
        kept = c;
        EXPECT_EQ(c->methods->AddRef(c), 2u);  // what the browser does to keep it
        return kS_OK;
      });
  EXPECT_EQ(hr, kS_OK);
  EXPECT_EQ(liveCallbacks(), before + 1);

  const callbackMethods* m = kept->methods;  // the shared table outlives every callback
  void* out = nullptr;
  EXPECT_EQ(m->QueryInterface(kept, &handlerIID, &out), kS_OK);
  EXPECT_EQ(out, kept);
  EXPECT_EQ(m->Release(kept), 1u);
  Guid other = guidOf("{00000003-0000-0000-C000-000000000046}");  // IMarshal: not offered
  EXPECT_EQ(m->QueryInterface(kept, &other, &out), kE_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(m->Invoke(kept, 5, 6), kS_OK);
  EXPECT_EQ(m->Release(kept), 0u);
  EXPECT_EQ(liveCallbacks(), before);
  // The address is no longer registered: nothing runs, counts stay 0.
  EXPECT_EQ(m->Invoke(kept, 7, 8), kS_OK);
  EXPECT_EQ(m->AddRef(kept), 0u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<uintptr_t, uintptr_t>{5, 6}));
}

}  // namespace
}  // namespace kivo::webview2
