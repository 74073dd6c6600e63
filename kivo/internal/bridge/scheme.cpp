// Serving app-scheme requests with in-process handlers.
#include "kivo/internal/bridge/scheme.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/path.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "kivo/internal/bridge/tasks.h"

namespace kivo::bridge {

namespace {

// An unset variable reads as empty, because a std::string must not be built from a null pointer.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Source {
  std::mutex mu;
  std::function<Environment()> fn;
};

// A function-local static is built on first use, so code that runs during static initialisation
// can already set the source.
Source& source() {
  static Source s;
  return s;
}

}  // namespace

void SetEnvironmentSource(std::function<Environment()> fn) {
  std::lock_guard<std::mutex> lock(source().mu);
  source().fn = std::move(fn);
}

// A source that has been set replaces the environment variables entirely. It runs with the mutex
// held, so it must not call Current or SetEnvironmentSource itself. Without a source, the two
// development variables are not even read in production.
Environment Environment::Current() {
  {
    std::lock_guard<std::mutex> lock(source().mu);
    if (source().fn) return source().fn();
  }
  Environment env;
  env.production = Getenv("KIVO_ENV") == "production";
  if (!env.production) {
    env.devURL = Getenv("KIVO_DEV_URL");
    env.frontendDist = Getenv("KIVO_FRONTEND_DIST");
  }
  return env;
}

// ---- The module ----

void ProtocolModule::Handle(std::string_view scheme, Handler handler) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Names are stored in lower case and the lookups lower theirs too, so "App" and "app" are one
  // scheme.
  std::string name = base::strings::ToLowerASCII(scheme);
  if (handler) {
    handlers_[name] = std::move(handler);
  } else {
    // An empty handler unregisters the scheme; for "kivo" this brings back the built-in frontend
    // handler.
    handlers_.erase(name);
  }
}

void ProtocolModule::SetFrontend(std::shared_ptr<FileSystem> files) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  frontend_ = std::move(files);
}

// Says no for "kivo" unless a handler was registered for it, although schemes lists that name
// regardless.
bool ProtocolModule::IsHandled(std::string_view scheme) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return handlers_.count(base::strings::ToLowerASCII(scheme)) > 0;
}

std::vector<std::string> ProtocolModule::schemes() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  if (!handlers_.count("kivo")) out.push_back("kivo");
  return out;
}

// Returns a copy, so the handler runs after the lock is released and may itself call Handle. A
// registered "kivo" handler takes precedence over the frontend.
Handler ProtocolModule::handlerFor(std::string_view scheme) const {
  std::string name = base::strings::ToLowerASCII(scheme);
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (auto it = handlers_.find(name); it != handlers_.end()) return it->second;
  }
  return name == "kivo" ? frontendHandler() : Handler();
}

namespace {

void NoFrontend(ResponseWriter& w, const Request&) {
  HeaderSet(w.header(), "Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(404);
  (void)w.Write(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>No frontend</title></head>\n"
      "<body><h1>No frontend</h1>\n"
      "<p>This application has no frontend to show. During development, run it with the "
      "framework's development command, which loads the development URL named in the "
      "framework's configuration file; for a release, build it with the framework's build "
      "command, which embeds the frontend's dist folder.</p>\n</body></html>\n");
}

}  // namespace

Handler ProtocolModule::frontendHandler() const {
  std::shared_ptr<FileSystem> files;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    files = frontend_;
  }
  if (!files) {
    Environment env = Environment::Current();
    // Files given to SetFrontend win over the development folder. production is tested again
    // because an environment source may fill in frontendDist regardless.
    if (!env.production && !env.frontendDist.empty()) files = DirFS(env.frontendDist);
  }
  if (!files) return NoFrontend;
  Handler server = FileServer(files);
  return [files, server](ResponseWriter& w, const Request& r) {
    // The added slash roots the path before cleaning, so substr(1) has exactly one slash to drop.
    // The root itself becomes empty and is then named ".".
    std::string name = base::path::Clean("/" + r.URL.Path).substr(1);
    if (name.empty()) name = ".";
    std::string last = base::path::Base(name);
    // A dot in the last segment marks a file: a missing /app.js goes to the file server, while
    // /settings/profile falls through to index.html.
    if (files->Stat(name).Ok() || last.find('.') != std::string::npos) {
      server(w, r);
      return;
    }
    // A client-side route of a single-page application: the application's own page.
    auto index = files->ReadFile("index.html");
    if (!index) {
      NotFound(w, r);
      return;
    }
    HeaderSet(w.header(), "Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    (void)w.Write(*index);
  };
}

void ProtocolModule::serve(const SchemeWindow& window, std::shared_ptr<SchemeRequest> request,
                           MainThread main) const {
  std::string_view url = request->URL;
  // The scheme gets its own string, since request is moved into the task below.
  std::string scheme(url.substr(0, url.find(':')));
  Handler handler = handlerFor(scheme);
  // main.go has to be copied out here, before main is moved into the task.
  auto start = main.go ? main.go : [](std::function<void()> fn) { go(std::move(fn)); };
  // The task owns its window, handler and main, because serveScheme and its writer hold references
  // to them. this is a plain pointer, so the module must outlive the task.
  start([this, window, handler = std::move(handler), request = std::move(request), main = std::move(main)] {
    serveScheme(window, *this, handler, request, main);
  });
}

ProtocolModule& protocols() {
  static ProtocolModule module;
  return module;
}

// ---- Origins and URLs ----

std::string appOrigin(const ProtocolModule& module, std::string_view origin) {
  auto u = base::url::Parse(origin);
  if (!u || u->Scheme != "http" || !u->Port().empty()) return std::string(origin);
  std::string host = base::strings::ToLowerASCII(u->Hostname());
  static constexpr std::string_view kSuffix = ".localhost";
  if (host.size() <= kSuffix.size() || host.compare(host.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return std::string(origin);
  }
  std::string label = host.substr(0, host.size() - kSuffix.size());
  if (label.find('.') != std::string::npos) return std::string(origin);
  if (label != "kivo" && !module.IsHandled(label)) return std::string(origin);
  return label + "://localhost";
}

std::string devURL(const Environment& env) { return env.production ? "" : env.devURL; }

base::Result<std::string> resolveURL(std::string_view url, const Environment& env) {
  BASE_ASSIGN(base::url::URL ref, base::url::Parse(url));
  if (!ref.Scheme.empty()) return std::string(url);
  std::string base = devURL(env);
  if (base.empty()) base = "kivo://localhost/";
  BASE_ASSIGN(base::url::URL b, base::url::Parse(base));
  return b.ResolveReference(ref).String();
}

// Only scheme and host of the development URL count, since an origin has no path.
bool isDevOrigin(std::string_view origin, const Environment& env) {
  std::string dev = devURL(env);
  if (dev.empty()) return false;
  auto u = base::url::Parse(dev);
  if (!u) return false;
  return base::strings::EqualFoldASCII(origin, u->Scheme + "://" + u->Host);
}

// Returns true only for a preflight, which the caller then answers without running the handler.
// For other requests the headers set here stay on the response that the handler goes on to fill.
bool allowCORS(const SchemeWindow& window, const ProtocolModule& module, Header& response,
               const Request& request) {
  std::string origin = HeaderGet(request.header, "Origin");
  if (origin.empty() || origin == "null") return false;
  // The check gets the mapped app origin, but the header below must repeat the origin as the
  // browser sent it, or the browser would not accept the match.
  if (!window.isTrusted || !window.isTrusted(appOrigin(module, origin))) return false;
  HeaderSet(response, "Access-Control-Allow-Origin", origin);
  HeaderSet(response, "Access-Control-Expose-Headers", "*");
  // The response depends on the origin, so caches must keep one per origin. It is added rather
  // than set, so an existing Vary value is kept.
  HeaderAdd(response, "Vary", "Origin");
  std::string method = HeaderGet(request.header, "Access-Control-Request-Method");
  if (request.Method == "OPTIONS" && request.header.count("Access-Control-Request-Method")) {
    HeaderSet(response, "Access-Control-Allow-Methods", method);
    std::string headers = HeaderGet(request.header, "Access-Control-Request-Headers");
    if (!headers.empty()) HeaderSet(response, "Access-Control-Allow-Headers", headers);
    HeaderSet(response, "Access-Control-Max-Age", "600");
    return true;
  }
  return false;
}

// ---- Serving ----

namespace {

// The response writer a handler gets: it buffers up to 256 KiB and hands each full buffer to
// the main thread, where the platform's responder takes it.
class schemeWriter : public ResponseWriter, public Flusher {
 public:
  schemeWriter(std::shared_ptr<SchemeRequest> req, const MainThread& main)
      : req_(std::move(req)), main_(main), queued_(std::make_shared<base::Semaphore>(kSchemeChunksInFlight)) {
    // Null unless the responder also takes body bytes directly; this choice decides how Flush
    // delivers them.
    body_ = dynamic_cast<SchemeBodyWriter*>(req_->Responder.get());
  }

  Header& header() override { return header_; }
  void resetHeader() { header_.clear(); }
  bool wroteHeader() const { return wroteHeader_; }

  // The first status wins, so the implicit 200 in Write and Flush has no effect once a handler has
  // chosen one.
  void WriteHeader(int status) override {
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = status;
  }

  base::Result<size_t> Write(std::string_view bytes) override {
    if (err_) return *err_;
    if (auto e = req_->Context.Err()) return *e;
    WriteHeader(200);
    size_t done = 0;
    while (done < bytes.size()) {
      size_t room = kSchemeChunk - buf_.size();
      size_t n = std::min(room, bytes.size() - done);
      buf_.append(bytes.substr(done, n));
      done += n;
      if (buf_.size() == kSchemeChunk) {
        chunked_ = true;
        Flush();
        if (err_) return *err_;
        // Flush drops a chunk silently when the request is abandoned while it waits for a free
        // slot, so the context is checked again here to stop the handler.
        if (auto e = req_->Context.Err()) return *e;
      }
    }
    return done;
  }

  void Flush() override {
    WriteHeader(200);
    if (!sentHeader_) {
      sentHeader_ = true;
      // The type is guessed from the bytes buffered so far, so this must come before the buffer is
      // handed over. Header changes after this point are not sent.
      if (!header_.count("Content-Type") && status_ != 204 && status_ != 304) {
        HeaderSet(header_, "Content-Type", DetectContentType(buf_));
      }
      Header copy = header_;
      auto responder = req_->Responder;
      int64_t status = status_;
      if (body_) {
        // The lambda borrows local variables, so run must finish it before returning. This also
        // puts the header ahead of the WriteBody call below.
        main_.run([&] { responder->Respond(status, copy); });
      } else {
        main_.post([responder, status, copy] { responder->Respond(status, copy); });
      }
    }
    if (buf_.empty()) return;
    if (body_) {
      if (!err_) {
        if (auto st = body_->WriteBody(buf_); !st) err_ = st.Err();
      }
      buf_.clear();
      return;
    }
    std::string chunk;
    chunk.swap(buf_);
    // Swapping gave the buffer's storage away. Only a body that has already filled one chunk gets
    // a full-size buffer again, so small responses do not reserve one.
    if (chunked_) buf_.reserve(kSchemeChunk);
    if (auto st = queued_->Acquire(req_->Context); !st) return;  // abandoned: the chunk is lost
    auto responder = req_->Responder;
    auto queued = queued_;
    auto shared = std::make_shared<std::string>(std::move(chunk));
    if (!main_.post([responder, queued, shared] {
          responder->Write(*shared);
          // The slot is freed only after the responder has taken the chunk, which makes a fast
          // handler wait for a slow main thread instead of piling up memory.
          queued->Release();
        })) {
      queued_->Release();  // the loop has stopped: the chunk is lost
    }
  }

  // Flushes even when nothing was written, so an empty response still sends its status. Finish is
  // posted after the chunks and relies on the main thread running posts in order.
  void finish() {
    if (finished_) return;
    finished_ = true;
    Flush();
    auto responder = req_->Responder;
    main_.post([responder] { responder->Finish(); });
  }

 private:
  std::shared_ptr<SchemeRequest> req_;
  const MainThread& main_;
  Header header_;
  int status_ = 0;
  bool wroteHeader_ = false;
  std::string buf_;
  bool chunked_ = false;
  bool sentHeader_ = false;
  bool finished_ = false;
  SchemeBodyWriter* body_ = nullptr;
  std::optional<base::Error> err_;
  std::shared_ptr<base::Semaphore> queued_;
};

}  // namespace

void serveScheme(const SchemeWindow& window, const ProtocolModule& module, Handler handler,
                 std::shared_ptr<SchemeRequest> request, const MainThread& main) {
  schemeWriter w(request, main);
  try {
    // The inner lambda lets each early return still reach finish below, so the responder is
    // completed on those paths too.
    [&] {
      if (!handler) {
        w.WriteHeader(404);
        return;
      }
      auto built = NewRequest(request->Context, request->Method, request->URL, request->Body);
      if (!built) {
        w.WriteHeader(400);
        return;
      }
      Request& r = *built;
      r.header = request->Header;
      // Rebuilds path and query as sent: /a with query x=1 gives "/a?x=1", and ForceQuery keeps
      // the bare question mark of "/a?".
      r.RequestURI = r.URL.EscapedPath() + (r.URL.RawQuery.empty() && !r.URL.ForceQuery ? "" : "?" + r.URL.RawQuery);
      r.RemoteAddr = fmt::format("kivo:{}", window.id);
      std::string length = HeaderGet(r.header, "Content-Length");
      if (!length.empty()) {
        auto n = base::strconv::ParseInt(length, 10, 64);
        if (n) r.ContentLength = *n;
      }
      if (allowCORS(window, module, w.header(), r)) {
        w.WriteHeader(204);
        return;
      }
      handler(w, r);
    }();
  } catch (const std::exception& e) {
    base::Logf("kivo: panic serving {}: {}\n", request->URL, e.what());
    // Once a status has been chosen it stays, and the response ends with what was written. Before
    // that, the handler's headers are cleared so that they do not describe the empty 500 response.
    if (!w.wroteHeader()) {
      w.resetHeader();
      w.WriteHeader(500);
    }
  } catch (...) {
    base::Logf("kivo: panic serving {}: unknown exception\n", request->URL);
    if (!w.wroteHeader()) {
      w.resetHeader();
      w.WriteHeader(500);
    }
  }
  w.finish();
}

}  // namespace kivo::bridge
