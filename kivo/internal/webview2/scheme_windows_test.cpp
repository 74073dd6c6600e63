// The browser side of app-scheme requests, driven through fakes of the browser's objects.
#include "kivo/internal/webview2/scheme_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "kivo/internal/webview2/fake_handler_test.h"

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

// IUnknown with a reference count; the tests own the objects, so a count reaching zero only
// shows that every reference taken was given back.
template <class I>
struct fakeCOM : I {
  // Starts at 1 for the test's own reference, so balanced code brings it back to 1, not 0.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Deletes nothing: the fakes are members of the fixture and outlive the code under test.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// Copies a string into memory from CoTaskMemAlloc, since a COM caller frees the strings it is
// given with CoTaskMemFree. The size counts the terminator: L"GET" takes 4 characters, 8 bytes.
LPWSTR coCopy(const wchar_t* s) {
  size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(n));
  memcpy(p, s, n);
  return p;
}

// Walks items by index. With three headers MoveNext reports true, true, then false as at reaches
// 3; with none, get_HasCurrentHeader is false from the start and GetCurrentHeader must not be
// called.
struct fakeIterator : fakeCOM<wv2::ICoreWebView2HttpHeadersCollectionIterator> {
  std::vector<std::pair<const wchar_t*, const wchar_t*>> items;
  size_t at = 0;
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    *name = coCopy(items[at].first);
    *value = coCopy(items[at].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at < items.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* next) override {
    ++at;
    *next = at < items.size();
    return S_OK;
  }
};

struct fakeHeaders : fakeCOM<wv2::ICoreWebView2HttpRequestHeaders> {
  fakeIterator* it = nullptr;
  // The slot methods fill the interface's unused vtable entries so that the fake can be
  // instantiated. IUnknown holds entries 0 to 2, so 3 is the first of the interface itself and
  // GetIterator here is entry 8.
  HRESULT STDMETHODCALLTYPE slot3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** out) override {
    // An interface handed out carries a reference that the caller gives back; the same holds for
    // the other getters of these fakes.
    it->AddRef();
    *out = it;
    return S_OK;
  }
};

// A request with settable parts. Its named methods stand between the slots, so get_Uri is entry 3,
// get_Method 5, get_Content 7 and get_Headers 9.
struct fakeRequest : fakeCOM<wv2::ICoreWebView2WebResourceRequest> {
  const wchar_t* uri = L"";
  const wchar_t* method = L"GET";
  std::string body;
  bool hasBody = false;
  fakeHeaders* headers = nullptr;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coCopy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = coCopy(method);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = nullptr;
    // Success with a null stream: the code under test has to check the pointer as well as the
    // result.
    if (!hasBody) return S_OK;
    // CreateStreamOnHGlobal needs movable memory. TRUE hands the block to the stream, which frees
    // it on its last release.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, body.size());
    memcpy(GlobalLock(mem), body.data(), body.size());
    GlobalUnlock(mem);
    return CreateStreamOnHGlobal(mem, TRUE, out);
  }
  HRESULT STDMETHODCALLTYPE slot8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpRequestHeaders** out) override {
    // Lets a test have a request whose headers can't be read.
    if (!headers) return E_FAIL;
    headers->AddRef();
    *out = headers;
    return S_OK;
  }
};

// Records what the environment was asked to build; it has no behaviour of its own.
struct fakeResponse : fakeCOM<wv2::ICoreWebView2WebResourceResponse> {
  int status = 0;
  std::string reason, headers, body;
};

struct fakeDeferral : fakeCOM<wv2::ICoreWebView2Deferral> {
  // A count, not a flag, so that completing twice would show.
  int completed = 0;
  HRESULT STDMETHODCALLTYPE Complete() override {
    ++completed;
    return S_OK;
  }
};

struct fakeArgs : fakeCOM<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
  fakeRequest* request = nullptr;
  fakeDeferral* deferral = nullptr;
  int32_t context = 3;
  wv2::ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* r) override {
    // Keeps the bare pointer without a reference, so the response's count is back at 1 once
    // respond has dropped its own.
    response = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral** out) override {
    // A null deferral plays a browser that refuses to defer.
    if (!deferral) return E_FAIL;
    deferral->AddRef();
    *out = deferral;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(int32_t* out) override {
    *out = context;
    return S_OK;
  }
};

struct fakeEnvironment : fakeCOM<wv2::ICoreWebView2Environment> {
  // One object reused for all answers: a later response overwrites the earlier one.
  fakeResponse response;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** out) override {
    response.status = status;
    response.reason = fromUTF16(reinterpret_cast<const char16_t*>(reason));
    response.headers = fromUTF16(reinterpret_cast<const char16_t*>(headers));
    // Read during the call, because respond releases its stream right after it. The stream must
    // not be null here.
    response.body = readStream(content);
    *out = &response;
    response.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot7() override { return E_NOTIMPL; }
};

// Joins the fakes into one event: args leads to the request, the request to its headers, the
// headers to the iterator. A test then changes just the parts it is about.
struct SchemeWindowsTest : ::testing::Test {
  recordingHandler h;
  std::shared_ptr<page> w = std::make_shared<page>();
  fakeEnvironment env;
  fakeIterator it;
  fakeHeaders headers;
  fakeRequest request;
  fakeDeferral deferral;
  fakeArgs args;
  SchemeWindowsTest() {
    w->handler = &h;
    w->schemes = {"kivo"};
    headers.it = &it;
    request.headers = &headers;
    args.request = &request;
    args.deferral = &deferral;
  }
};

TEST_F(SchemeWindowsTest, RequestReachesTheHandlerAndTheAnswerTheBrowser) {
  request.uri = L"http://kivo.localhost/form?x=1";
  request.method = L"POST";
  request.hasBody = true;
  // The length is given because of the NUL inside: 7 characters, the NUL and the z make 9. Without
  // it the string would end after 7, and a body cut at a NUL would go unnoticed.
  request.body = std::string("a=1&b=2\0z", 9);
  // Two spellings of one name, which must end up under a single canonical key with their values in
  // order.
  it.items = {{L"accept-language", L"de"}, {L"Accept-Language", L"en"}, {L"Content-Type", L"text/plain"}};
  resourceRequested(w, &env, &args);

  ASSERT_EQ(h.schemeRequests.size(), 1u);
  auto& req = h.schemeRequests[0];
  EXPECT_EQ(req.Method, "POST");
  EXPECT_EQ(req.URL, "kivo://localhost/form?x=1");
  EXPECT_THAT(req.Header["Accept-Language"], ElementsAre("de", "en"));
  ASSERT_NE(req.Body, nullptr);
  char buf[32];
  auto n = req.Body->Read(buf, sizeof buf);
  ASSERT_TRUE(n.Ok());
  EXPECT_EQ(std::string(buf, *n), request.body);
  EXPECT_EQ(deferral.completed, 0);  // the browser waits

  req.Responder->Respond(200, {{"Content-Type", {"text/plain"}}});
  req.Responder->Write("done");
  req.Responder->Finish();
  // Has to come before the counts are checked, since the request may still hold references until
  // it is destroyed.
  h.schemeRequests.clear();  // the framework drops its request
  EXPECT_EQ(env.response.status, 200);
  EXPECT_EQ(env.response.reason, "OK");
  EXPECT_EQ(env.response.headers, "Content-Type: text/plain\r\n");
  EXPECT_EQ(env.response.body, "done");
  EXPECT_EQ(args.response, &env.response);
  EXPECT_EQ(deferral.completed, 1);
  // Every reference taken was given back.
  EXPECT_EQ(args.refs, 1);
  EXPECT_EQ(deferral.refs, 1);
  EXPECT_EQ(request.refs, 1);
  EXPECT_EQ(headers.refs, 1);
  EXPECT_EQ(it.refs, 1);
  EXPECT_EQ(env.refs, 1);
  EXPECT_EQ(env.response.refs, 1);
}

TEST_F(SchemeWindowsTest, MemoryDocumentsForeignRequestsAndMissingDeferrals) {
  // Stored under the app's own address, while the browser asks for the http form of it below.
  auto nav = w->loadHTML("<p>hi</p>", "kivo://localhost/page");
  request.uri = L"http://kivo.localhost/page";
  args.context = kResourceContextDocument;
  resourceRequested(w, &env, &args);
  EXPECT_EQ(env.response.body, "<p>hi</p>");
  EXPECT_EQ(env.response.headers, "Content-Type: text/html; charset=utf-8\r\n");
  EXPECT_EQ(deferral.completed, 0);  // answered at once, no deferral taken
  EXPECT_TRUE(h.schemeRequests.empty());

  // Cleared so that the check for 0 at the end proves that neither of the next two requests got a
  // response.
  env.response.status = 0;
  request.uri = L"https://example.com/";
  resourceRequested(w, &env, &args);
  request.uri = L"http://kivo.localhost/x.js";
  args.deferral = nullptr;  // no deferral: left to the browser
  resourceRequested(w, &env, &args);
  EXPECT_EQ(env.response.status, 0);
  EXPECT_TRUE(h.schemeRequests.empty());
  // Back at 1 after three events that returned early in different places.
  EXPECT_EQ(request.refs, 1);
  (void)nav;
}

}  // namespace
}  // namespace kivo::webview2
