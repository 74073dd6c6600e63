// Requests of the application's own URL schemes as the browser hands them over: the request's
// header map and body, and the responder through which the framework answers, which collects
// the whole response, turns document answers that are file downloads into framework downloads,
// and gives the browser one in-memory response. The browser's objects (the event's argument
// object and deferral) sit behind `schemeAnswer`, implemented by the Windows glue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/internal/webview2/page.h"

namespace kivo::webview2 {

// The browser's side of one request.
class schemeAnswer {
 public:
  virtual ~schemeAnswer() = default;
  // Sets this response on the request and completes the deferral.
  virtual void respond(int64_t status, std::string_view reason, const std::string& headerText,
                       std::string body) = 0;
  // Completes the deferral without a response.
  virtual void complete() = 0;
  // Lets go of the deferral and the argument object.
  virtual void release() = 0;
};

// Appends one request header under its canonical name ("accept-LANGUAGE" is filed under
// "Accept-Language"); repeated names keep every value.
void addRequestHeader(platform::Header& header, std::string_view name, std::string value);
// "Name: value\r\n" for every value of every header.
std::string headerText(const platform::Header& header);
// Whether a response with these headers is a file download.
bool isDownload(const platform::Header& header);

// The responder of one request.
class schemeResponse : public platform::SchemeResponder {
 public:
  schemeResponse(std::shared_ptr<page> w, std::unique_ptr<schemeAnswer> answer,
                 base::CancelFunc cancel, std::string url, bool document);

  void Respond(int64_t status, const platform::Header& header) override;
  void Write(std::string_view bytes) override;
  // Sends the response, once.
  void Finish() override;

 private:
  void release();

  std::shared_ptr<page> w_;
  std::unique_ptr<schemeAnswer> answer_;
  base::CancelFunc cancel_;
  std::string url_;
  bool document_;
  int64_t status_ = 0;
  platform::Header header_;
  std::string body_;
  bool done_ = false;
};

// The request handed to the window's handler: a fresh cancellable context (cancelled when the
// response is finished), the method, the app-form URL, the headers and the whole body (none
// when the request has none), with its responder.
platform::SchemeRequest newSchemeRequest(std::shared_ptr<page> w, std::unique_ptr<schemeAnswer> answer,
                                         std::string method, std::string appURL,
                                         platform::Header header, std::optional<std::string> body,
                                         bool document);

}  // namespace kivo::webview2
