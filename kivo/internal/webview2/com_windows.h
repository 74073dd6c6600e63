// The browser's COM interfaces that the web-view layer calls, declared by us from their
// published descriptions (no SDK header exists for this compiler). Only the slot order matters
// to COM: methods the layer never calls keep their place as unnamed `slotN` entries. Only
// *_windows.cpp files include this.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

#include "kivo/internal/webview2/com.h"

namespace kivo::webview2::wv2 {

using token = int64_t;  // EventRegistrationToken

#define KIVO_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot##n() = 0

struct ICoreWebView2Deferral : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;
};

struct ICoreWebView2HttpRequestHeaders : IUnknown {
  KIVO_WV2_SLOT(3);  // GetHeader
  KIVO_WV2_SLOT(4);  // GetHeaders
  KIVO_WV2_SLOT(5);  // Contains
  KIVO_WV2_SLOT(6);  // SetHeader
  KIVO_WV2_SLOT(7);  // RemoveHeader
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KIVO_WV2_SLOT(4);  // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  KIVO_WV2_SLOT(6);  // put_Method
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  KIVO_WV2_SLOT(8);  // put_Content
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  KIVO_WV2_SLOT(4);  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int32_t* context) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // The handler is ICoreWebView2CreateCoreWebView2ControllerCompletedHandler.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode,
                                                              LPCWSTR reasonPhrase, LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  KIVO_WV2_SLOT(5);  // get_BrowserVersionString
  KIVO_WV2_SLOT(6);  // add_NewBrowserVersionAvailable
  KIVO_WV2_SLOT(7);  // remove_NewBrowserVersionAvailable
};

#undef KIVO_WV2_SLOT

// Interface identifiers.
inline const Guid IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler =
    guidOf("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
inline const Guid IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler =
    guidOf("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
inline const Guid IID_ICoreWebView2WebResourceRequestedEventHandler =
    guidOf("ab00b74c-15f1-4646-80e8-e76341d25d71");

// Releases a COM pointer held as a native word; nothing for 0.
inline void release(uintptr_t p) {
  if (p != 0) reinterpret_cast<IUnknown*>(p)->Release();
}

// A string the browser allocated, freed when this goes.
struct coString {
  LPWSTR p = nullptr;
  ~coString() { CoTaskMemFree(p); }
  std::string text() const { return fromUTF16(reinterpret_cast<const char16_t*>(p)); }
};

}  // namespace kivo::webview2::wv2
