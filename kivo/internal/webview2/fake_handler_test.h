// A window handler for tests that records the calls the web-view layer makes, one line each,
// and answers with the values the test sets.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "kivo/internal/platform/platform.h"

namespace kivo::webview2 {

// Page events leave a line in log, in the order they arrive. Focus, size and window state events
// leave none, so a test that compares the whole log is not disturbed by them.
class recordingHandler : public platform::WindowHandler {
 public:
  std::vector<std::string> log;
  bool allowNavigation = true;
  bool allowPermission = true;
  // Empty unless the test sets it, and page::downloadStarting takes an empty path as a refusal and
  // cancels the download.
  std::string downloadPath;
  std::vector<platform::Navigation> navigations;
  std::vector<platform::SchemeRequest> schemeRequests;

  void Blurred() override {}
  void Closed() override {}
  void ClosedByPage() override { log.push_back("ClosedByPage"); }
  void DownloadFinished(const std::string& url, const std::string& path,
                        const std::optional<base::Error>& err) override {
    // The last field is the error text, or "ok" when there is no error.
    log.push_back(fmt::format("DownloadFinished {} {} {}", url, path, err ? err->Text() : "ok"));
  }
  std::string DownloadStarted(const std::string& url, const std::string& name) override {
    log.push_back(fmt::format("DownloadStarted {} {}", url, name));
    return downloadPath;
  }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string& url, int64_t code, const std::string& description) override {
    log.push_back(fmt::format("LoadFailed {} {} {}", url, code, description));
  }
  void LoadFinished() override { log.push_back("LoadFinished"); }
  void Maximized() override {}
  void MenuItemClicked(int64_t) override {}
  void Message(const std::string& text) override { log.push_back("Message " + text); }
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string& url) override { log.push_back("NavigationCommitted " + url); }
  void NavigationStarted(const std::string& url) override { log.push_back("NavigationStarted " + url); }
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override {
    log.push_back(fmt::format("PermissionRequested {} {}", base::strings::Join(permissions, ","), origin));
    return allowPermission;
  }
  void RenderProcessGone(const std::string& reason) override { log.push_back("RenderProcessGone " + reason); }
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string& url) override { log.push_back("SchemeDownload " + url); }
  void SchemeRequest(platform::SchemeRequest* request) override {
    log.push_back(fmt::format("SchemeRequest {} {}", request->Method, request->URL));
    // Stores a copy, so the test can look at the request after the caller's object is gone.
    schemeRequests.push_back(*request);
  }
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string& title) override { log.push_back("TitleChanged " + title); }
  void Unmaximized() override {}
  bool WillNavigate(const platform::Navigation& navigation) override {
    // Recorded here and not in log, so that a test can check flags such as Unasked and Reload.
    // When the answer is false, page::navigationStarting stops before NavigationStarted, and this
    // entry is the only trace of the attempt.
    navigations.push_back(navigation);
    return allowNavigation;
  }
};

}  // namespace kivo::webview2
