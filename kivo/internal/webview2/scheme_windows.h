// App-scheme requests as the browser raises them on Windows: the WebResourceRequested event
// turned into a framework request, and the collected response given back to the browser.
// Only *_windows.cpp files include this.
#pragma once

#include <memory>

#include "kivo/internal/webview2/com_windows.h"
#include "kivo/internal/webview2/scheme.h"

namespace kivo::webview2 {

// The WebResourceRequested handler of window `w`, whose web views live in environment `env`.
void resourceRequested(const std::shared_ptr<page>& w, wv2::ICoreWebView2Environment* env,
                       wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

// The request's headers by canonical name; empty when the browser gives none.
platform::Header requestHeaders(wv2::ICoreWebView2WebResourceRequest* request);

// Sets a response made from the parts on the event, then completes the deferral (when given).
void respond(wv2::ICoreWebView2Environment* env, wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
             wv2::ICoreWebView2Deferral* deferral, int64_t status, std::string_view reason,
             const std::string& headerText, const std::string& body);

// The whole content of a stream.
std::string readStream(IStream* stream);

}  // namespace kivo::webview2
