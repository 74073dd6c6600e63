/*
 * Answers the browser's WebResourceRequested events. The window routes each event one of three
 * ways: HTML held in memory is answered on the spot, a foreign request is left to the browser, and
 * an app request is deferred and handed to the window's handler. A deferred event's objects travel
 * in an answer object until the response is finished; the response is then set on the event before
 * the deferral is completed. COM references are counted by hand, so an early return must leave the
 * counts as it found them.
 */
#include "kivo/internal/webview2/scheme_windows.h"

#include "base/http.h"

namespace kivo::webview2 {

namespace {

// The browser's side of one deferred request: the event's argument object and deferral, held
// until the response is finished.
class browserAnswer : public schemeAnswer {
 public:
  // Takes its own references on env and args, but takes over the one GetDeferral returned for the
  // deferral, hence no AddRef for it below.
  browserAnswer(wv2::ICoreWebView2Environment* env, wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
                wv2::ICoreWebView2Deferral* deferral)
      : env_(env), args_(args), deferral_(deferral) {
    env_->AddRef();
    args_->AddRef();
  }
  ~browserAnswer() override { release(); }

  void respond(int64_t status, std::string_view reason, const std::string& headerText,
               std::string body) override {
    // The namespace is needed because the member of the same name hides the free function.
    if (args_) webview2::respond(env_, args_, deferral_, status, reason, headerText, body);
  }
  void complete() override {
    if (deferral_) deferral_->Complete();
  }
  // The pointers are nulled after the release, so a second call, such as the destructor's after an
  // explicit one, does nothing, and respond and complete turn into no-ops.
  void release() override {
    if (deferral_) deferral_->Release();
    if (args_) args_->Release();
    if (env_) env_->Release();
    deferral_ = nullptr;
    args_ = nullptr;
    env_ = nullptr;
  }

 private:
  wv2::ICoreWebView2Environment* env_;
  wv2::ICoreWebView2WebResourceRequestedEventArgs* args_;
  wv2::ICoreWebView2Deferral* deferral_;
};

// SHCreateMemStream, bound from the system directory's shlwapi.dll on first use.
IStream* memStream(const std::string& bytes) {
  using memStreamFunc = IStream*(WINAPI*)(const BYTE*, UINT);
  // Looked up once; the library is not freed, so the pointer stays good. A missing export gives
  // null, and the response is then made without a body.
  static const memStreamFunc fn = [] {
    HMODULE lib = LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return lib ? reinterpret_cast<memStreamFunc>(reinterpret_cast<void*>(GetProcAddress(lib, "SHCreateMemStream")))
               : nullptr;
  }();
  if (fn == nullptr) return nullptr;
  return fn(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
}

}  // namespace

std::string readStream(IStream* stream) {
  std::string out;
  char buf[16384];
  while (true) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) break;
    out.append(buf, got);
    // Checked after the append, because S_FALSE can come together with the last bytes. A failed
    // read ends the loop too and keeps what was read before it.
    if (hr == S_FALSE || got == 0) break;
  }
  return out;
}

platform::Header requestHeaders(wv2::ICoreWebView2WebResourceRequest* request) {
  platform::Header header;
  wv2::ICoreWebView2HttpRequestHeaders* headers = nullptr;
  if (FAILED(request->get_Headers(&headers)) || headers == nullptr) return header;
  wv2::ICoreWebView2HttpHeadersCollectionIterator* it = nullptr;
  if (FAILED(headers->GetIterator(&it)) || it == nullptr) {
    headers->Release();
    return header;
  }
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    // Declared inside the loop so that each turn passes fresh, empty out pointers.
    wv2::coString name, value;
    if (SUCCEEDED(it->GetCurrentHeader(&name.p, &value.p))) {
      addRequestHeader(header, name.text(), value.text());
    }
    BOOL next = FALSE;
    if (FAILED(it->MoveNext(&next)) || !next) break;
  }
  it->Release();
  headers->Release();
  return header;
}

void respond(wv2::ICoreWebView2Environment* env, wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
             wv2::ICoreWebView2Deferral* deferral, int64_t status, std::string_view reason,
             const std::string& headerText, const std::string& body) {
  IStream* stream = memStream(body);
  std::u16string reasonText = toUTF16(reason), headers = toUTF16(headerText);
  wv2::ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT hr = env->CreateWebResourceResponse(stream, static_cast<int>(status),
                                              reinterpret_cast<LPCWSTR>(reasonText.c_str()),
                                              reinterpret_cast<LPCWSTR>(headers.c_str()), &response);
  // Drops this function's own reference, whether or not the response was made.
  if (stream) stream->Release();
  if (SUCCEEDED(hr) && response) {
    args->put_Response(response);
    response->Release();
  }
  if (deferral) deferral->Complete();
}

void resourceRequested(const std::shared_ptr<page>& w, wv2::ICoreWebView2Environment* env,
                       wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  wv2::ICoreWebView2WebResourceRequest* request = nullptr;
  if (args->get_Request(&request) != S_OK || request == nullptr) return;
  // Gives the request back on each of the returns below.
  struct releaser {
    IUnknown* p;
    ~releaser() { p->Release(); }
  } keep{request};
  wv2::coString uri;
  request->get_Uri(&uri.p);
  // Stays in force if the browser can't tell the context.
  int32_t context = kResourceContextAll;
  args->get_ResourceContext(&context);

  resourceRoute route = w->routeResource(uri.text(), context);
  if (route.kind == resourceRoute::kMemory) {
    // No deferral is passed: the event is still being raised, so the response set on it counts at
    // once.
    respond(env, args, nullptr, 200, base::http::StatusText(200), "Content-Type: text/html; charset=utf-8\r\n",
            route.html);
    return;
  }
  if (route.kind == resourceRoute::kBrowser) return;  // not ours: the browser goes on with it

  wv2::coString method;
  request->get_Method(&method.p);
  platform::Header header = requestHeaders(request);
  // Stays unset when the request has no content; an empty stream gives a body that is present but
  // empty.
  std::optional<std::string> body;
  IStream* content = nullptr;
  if (request->get_Content(&content) == S_OK && content != nullptr) {
    body = readStream(content);
    content->Release();
  }
  wv2::ICoreWebView2Deferral* deferral = nullptr;
  // Taken last, since a deferral obtained must also be completed. Without one the event returns
  // unanswered and the browser goes on with the request.
  if (args->GetDeferral(&deferral) != S_OK || deferral == nullptr) return;
  auto answer = std::make_unique<browserAnswer>(env, args, deferral);
  platform::SchemeRequest req = newSchemeRequest(w, std::move(answer), method.text(), route.appURL,
                                                 std::move(header), std::move(body),
                                                 context == kResourceContextDocument);
  // req is a local, so the pointer is good until this call returns; a handler that answers later
  // has to move out what it needs.
  if (w->handler) w->handler->SchemeRequest(&req);
}

}  // namespace kivo::webview2
