// Stand-ins for the clipboard, drag and drop and the shell dialogs until their code lands in
// this package: the services report that they are not supported and nothing is registered.
// The file goes away with the change that brings the real definitions.
#include "kivo/internal/windows/hooks_windows.h"

namespace kivo::windows {

namespace {

class noClipboard final : public platform::Clipboard {
 public:
  void Close() override {}
  base::Status Flush() override { return {}; }
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>&) override {
    return platform::UnsupportedError();
  }
  std::string ReadText() override { return {}; }
  base::Status WriteData(const transfer::Data&, std::function<void()>) override {
    return platform::UnsupportedError();
  }
  void WriteText(std::string_view) override {}
};

class noDialogs final : public platform::Dialogs {
 public:
  void ShowOpenDialog(platform::Window*, const platform::OpenDialogOptions*,
                      platform::OpenDialogDone done) override {
    if (done) done({}, platform::UnsupportedError());
  }
};

}  // namespace

platform::Clipboard* clipboardService(Backend&) {
  static noClipboard c;
  return &c;
}

platform::Dialogs* dialogsService(Backend&) {
  static noDialogs d;
  return &d;
}

base::Status clearRecentDocuments(Backend&) { return platform::UnsupportedError(); }
void acceptFileDrops(surface&) {}
void revokeDropTarget(surface&) {}

void startDataDrag(surface&, platform::DragRequest request) {
  if (request.Done) request.Done(transfer::Result{0, false, platform::UnsupportedError()});
}

void cancelDataDrag(surface&) {}

}  // namespace kivo::windows
