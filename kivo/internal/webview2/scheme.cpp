/*
 * Turns one browser request into a platform request and carries the framework's answer back.
 * newSchemeRequest ties the request to a responder that gathers status, headers and body in
 * memory; nothing reaches the browser until Finish, which picks between a normal response, a
 * framework download and a bare completion. It then cancels the request's context and releases the
 * browser's objects.
 */
#include "kivo/internal/webview2/scheme.h"

#include "base/http.h"
#include "base/strings.h"

namespace kivo::webview2 {

namespace {

// The request body, held whole; its close does nothing.
class bytesBody : public platform::BodyReader {
 public:
  explicit bytesBody(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(char* buffer, size_t n) override {
    // `at_` stays within the size, so the subtraction can't wrap. 11 bytes read through a 4-byte
    // buffer come as 4, 4, 3 and then 0, which marks the end.
    size_t k = std::min(n, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, k, buffer);
    at_ += k;
    return k;
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// A missing header and one without values both read as empty text.
std::string firstValue(const platform::Header& header, const std::string& name) {
  auto it = header.find(name);
  if (it == header.end() || it->second.empty()) return "";
  return it->second.front();
}

}  // namespace

void addRequestHeader(platform::Header& header, std::string_view name, std::string value) {
  header[base::http::CanonicalHeaderKey(name)].push_back(std::move(value));
}

std::string headerText(const platform::Header& header) {
  std::string text;
  for (const auto& [name, values] : header) {
    for (const auto& v : values) text += name + ": " + v + "\r\n";
  }
  return text;
}

bool isDownload(const platform::Header& header) {
  std::string disposition =
      base::strings::ToLowerASCII(base::strings::TrimSpace(firstValue(header, "Content-Disposition")));
  // Matched as a prefix after trimming and lowercasing, so "  Attachment; filename=a.zip" counts.
  if (disposition.starts_with("attachment")) return true;
  return firstValue(header, "Content-Type").starts_with("application/octet-stream");
}

schemeResponse::schemeResponse(std::shared_ptr<page> w, std::unique_ptr<schemeAnswer> answer,
                               base::CancelFunc cancel, std::string url, bool document)
    : w_(std::move(w)), answer_(std::move(answer)), cancel_(std::move(cancel)), url_(std::move(url)),
      document_(document) {}

void schemeResponse::Respond(int64_t status, const platform::Header& header) {
  // A later call replaces the earlier status and headers entirely: 404 followed by 201 sends 201.
  status_ = status;
  header_ = header;
}

void schemeResponse::Write(std::string_view bytes) { body_.append(bytes); }

void schemeResponse::Finish() {
  if (done_) return;
  // Set before the handler is called, so a Finish from within that call does nothing.
  done_ = true;
  // Must come before the download test, which relies on a real status below 300.
  if (status_ == 0) status_ = 200;
  if (document_ && status_ < 300 && isDownload(header_) && !w_->closed) {
    // The framework fetches and saves the file itself; the page stays where it is.
    answer_->respond(204, base::http::StatusText(204), "", "");
    body_.clear();
    if (w_->handler) w_->handler->SchemeDownload(url_);
  } else if (w_->closed) {
    answer_->complete();
  } else {
    answer_->respond(status_, base::http::StatusText(static_cast<int>(status_)), headerText(header_),
                     std::move(body_));
  }
  release();
}

void schemeResponse::release() {
  if (cancel_) cancel_();
  answer_->release();
}

platform::SchemeRequest newSchemeRequest(std::shared_ptr<page> w, std::unique_ptr<schemeAnswer> answer,
                                         std::string method, std::string appURL,
                                         platform::Header header, std::optional<std::string> body,
                                         bool document) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  platform::SchemeRequest req;
  req.Context = ctx;
  req.Method = std::move(method);
  // Copied here because the responder takes the string itself further down.
  req.URL = appURL;
  req.Header = std::move(header);
  // No body leaves a null reader; an empty body still gets one, which reports its end at once.
  if (body) req.Body = std::make_shared<bytesBody>(std::move(*body));
  req.Responder = std::make_shared<schemeResponse>(std::move(w), std::move(answer), cancel,
                                                   std::move(appURL), document);
  return req;
}

}  // namespace kivo::webview2
