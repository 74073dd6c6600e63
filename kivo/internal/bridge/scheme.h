// The application's own URL schemes. Pages of a window are served by the application itself:
// the platform routes every request of a page to an app-scheme URL here, and it is answered by
// an HTTP handler running inside the process. The scheme "kivo" is always served; unless the
// application registers a handler for it, it serves the application's frontend files, so that
// kivo://localhost/ is the application's own user interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "kivo/internal/bridge/http.h"

namespace kivo::bridge {

// The platform's answer channel for one request; called on the main thread only, in the
// order Respond, Write..., Finish.
using SchemeResponder = platform::SchemeResponder;

// Responders that take the body directly, from any thread, after a waited-for Respond.
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;
  virtual base::Status WriteBody(std::string_view bytes) = 0;
};

// A page's request to an app scheme (URL in app form: scheme "://" host, path and query);
// Context ends when the request is abandoned or answered.
using SchemeRequest = platform::SchemeRequest;

// The main thread, as the serving tasks reach it.
struct MainThread {
  // Posts fn to the main-thread queue; false when the loop has stopped.
  std::function<bool(std::function<void()>)> post;
  // Runs fn on the main thread and waits for it (returns at once when the loop has stopped).
  std::function<void(std::function<void()>)> run;
  // Starts a task the program tracks; the bridge's own tasks when empty.
  std::function<void(std::function<void()>)> go;
};

// Build-time and environment settings the schemes depend on.
struct Environment {
  bool production = false;   // a production build, or KIVO_ENV=production
  std::string devURL;        // KIVO_DEV_URL, outside production builds only
  std::string frontendDist;  // KIVO_FRONTEND_DIST, outside production builds only

  // From the source the framework set, else from the process environment alone.
  static Environment Current();
};

// Where Current takes the settings from: the framework knows the build's production mark.
void SetEnvironmentSource(std::function<Environment()> source);

// The window a request came from.
struct SchemeWindow {
  int64_t id = 0;
  std::function<bool(std::string_view url)> isTrusted;
};

class ProtocolModule {
 public:
  // Serves `scheme` (any case) with `handler`; an empty handler removes it.
  void Handle(std::string_view scheme, Handler handler);
  // The application's embedded frontend files, served under "kivo" unless it has a handler.
  void SetFrontend(std::shared_ptr<FileSystem> files);

  bool IsHandled(std::string_view scheme) const;
  // Every registered scheme, then "kivo" when it is not registered.
  std::vector<std::string> schemes() const;
  // The handler of a scheme: the registered one, the frontend for "kivo", or none.
  Handler handlerFor(std::string_view scheme) const;
  Handler frontendHandler() const;

  // Starts serving one request on a task of its own (main thread; returns at once).
  void serve(const SchemeWindow& window, std::shared_ptr<SchemeRequest> request, MainThread main) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::shared_ptr<FileSystem> frontend_;
};

// The process's module.
ProtocolModule& protocols();

// Serves one request with `handler` (none: 404), on the calling task.
void serveScheme(const SchemeWindow& window, const ProtocolModule& module, Handler handler,
                 std::shared_ptr<SchemeRequest> request, const MainThread& main);

// Adds the cross-origin headers for a trusted origin; true when a preflight was answered.
bool allowCORS(const SchemeWindow& window, const ProtocolModule& module, Header& response,
               const Request& request);
// http://NAME.localhost, with NAME "kivo" or a registered scheme, as NAME://localhost.
std::string appOrigin(const ProtocolModule& module, std::string_view origin);

std::string devURL(const Environment& env);
// A URL with a scheme unchanged; a relative one resolved against the development URL, else
// against kivo://localhost/.
base::Result<std::string> resolveURL(std::string_view url, const Environment& env);
bool isDevOrigin(std::string_view origin, const Environment& env);

// The size of the buffer a scheme response hands on in one piece, and how many such pieces
// may wait for the main thread.
inline constexpr size_t kSchemeChunk = 262144;
inline constexpr size_t kSchemeChunksInFlight = 4;

}  // namespace kivo::bridge
