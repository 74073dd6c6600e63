/*
 * Keeps one process-wide record of the payload last written and links it to the OLE object that
 * offers it. WriteData hands OLE the object and hooks its release, which clears the record and
 * runs the caller's callback. ReadData and Flush first ask OLE whether that object is still
 * current: if so they work on the payload in memory, otherwise ReadData opens the clipboard and
 * converts what it finds, and Flush does nothing. Payload providers may run foreign code, so
 * ownership is checked again after they have run.
 */
#include "kivo/internal/windows/clipboard_windows.h"

#include <memory>
#include <set>

#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/format_tables.h"
#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {

const base::Error ErrClipboardReserved =
    base::Error::Sentinel("kivo: clipboard cannot contain native ownership metadata");
const base::Error ErrClipboardRegister =
    base::Error::Sentinel("kivo: cannot register clipboard format");
const base::Error ErrClipboardBusy = base::Error::Sentinel("kivo: the clipboard is busy");
const base::Error ErrClipboardTooLarge =
    base::Error::Sentinel("kivo: clipboard representation exceeds 64 MiB");
const base::Error ErrClipboardLock = base::Error::Sentinel("kivo: cannot lock clipboard data");
const base::Error ErrClipboardChanged =
    base::Error::Sentinel("kivo: clipboard contents changed while reading");

namespace {

// The data this process last placed on the clipboard.
struct Source {
  // Not a counted reference: WriteData gives its own reference up, and the object's release hook
  // is what retires this record.
  DataObject* object = nullptr;
  transfer::Data data;
  std::function<void()> released;
};

// At most one per process: the source counts only while OLE says its object is on the
// clipboard.
std::shared_ptr<Source>& current() {
  static std::shared_ptr<Source> source;
  return source;
}

std::shared_ptr<Source> currentWinClipboard() {
  std::shared_ptr<Source>& src = current();
  // OleIsCurrentClipboard answers S_FALSE for "no", which is a success code, so the test must be
  // for S_OK exactly.
  if (src && OleIsCurrentClipboard(src->object) == S_OK) return src;
  // Forgotten without running its callback: that runs when OLE lets go of the object.
  src.reset();
  return nullptr;
}

void release(const std::shared_ptr<Source>& src) {
  // An older object may be released after a newer write was recorded; the comparison keeps the
  // newer record in place.
  if (current() == src) current().reset();
  src->data = transfer::Data();
  // The callback is moved out before it runs, so a second release, or one made from inside the
  // callback, finds nothing left to call.
  std::function<void()> released = std::move(src->released);
  src->released = nullptr;
  if (released) released();
}

// Closes the clipboard when the read ends, on every path.
struct Opened {
  ~Opened() { CloseClipboard(); }
};

// The clipboard must be open. The handle stays the clipboard's property, so it is not freed here.
base::Result<std::string> clipboardBytes(uint16_t id) {
  HANDLE handle = GetClipboardData(id);
  if (!handle) return transfer::ErrRepresentationUnavailable;
  return globalBytes(static_cast<HGLOBAL>(handle), ErrClipboardTooLarge, ErrClipboardLock);
}

ClipboardFormats clipboardFormats() {
  ClipboardFormats table;
  const uint16_t png = pngFormatID();
  auto add = [&](uint16_t id) {
    ClipboardFormat f;
    f.ID = id;
    f.Registered = oleRegisteredFormatName(id);
    // Both bitmap formats are offered under the PNG name; readFormat later gets the id, which
    // tells it what the bytes are.
    f.Name = id == cfDIB || id == cfDIBV5 ? std::string(transfer::kPNG)
                                          : transferFormatName(id, f.Registered);
    f.PNG = id == png;
    addClipboardFormat(table, f);
  };
  for (UINT id = EnumClipboardFormats(0); id != 0; id = EnumClipboardFormats(id)) {
    add(static_cast<uint16_t>(id));
  }
  // The loop may already have met these two ids, so addClipboardFormat can be given the same id
  // twice.
  if (IsClipboardFormatAvailable(cfUnicodeText)) add(cfUnicodeText);
  if (IsClipboardFormatAvailable(cfDIB)) add(cfDIB);
  return table;
}

}  // namespace

WinClipboard::WinClipboard(std::function<HWND()> owner) : owner_(std::move(owner)) {}

bool WinClipboard::open() {
  const HWND window = owner_ ? owner_() : nullptr;
  // Ten tries with a 10 ms pause after each: a clipboard held elsewhere blocks the caller for
  // about 100 ms before this gives up.
  for (int attempt = 0; attempt < 10; attempt++) {
    if (OpenClipboard(window)) return true;
    Sleep(10);
  }
  return false;
}

base::Status WinClipboard::WriteData(const transfer::Data& data, std::function<void()> released) {
  initDropTarget();
  const std::vector<transfer::Format> formats = data.Formats();
  // With no object to wait for, the callback runs at once, but only if clearing succeeded.
  if (formats.empty()) {
    const HRESULT hr = OleSetClipboard(nullptr);
    if (FAILED(hr)) return ole::hresultError("OleSetClipboard", hr);
    if (released) released();
    return {};
  }
  // Refusals come before OLE is touched, so the clipboard keeps its contents and `released` is not
  // called.
  for (const transfer::Format& format : formats) {
    if (isReservedClipboardFormat(format)) return ErrClipboardReserved;
  }
  for (const transfer::Format& format : formats) {
    if (registerClipboardFormat(format) == 0 ||
        registerClipboardFormat(lengthCompanionName(format)) == 0) {
      return ErrClipboardRegister;
    }
  }
  DataObject* object = newTransferData(data, "", true);
  const HRESULT hr = OleSetClipboard(object);
  if (FAILED(hr)) {
    object->Release();
    return ole::hresultError("OleSetClipboard", hr);
  }
  auto src = std::make_shared<Source>();
  src->object = object;
  src->data = data;
  src->released = std::move(released);
  // Recorded only after OleSetClipboard returns, because that call may release the previous
  // object, whose hook clears this slot.
  current() = src;
  // Set after success, so the Release on the failure path above runs no callback. The hook shares
  // ownership of the record and keeps it alive as long as it is needed.
  object->onRelease = [src] { release(src); };
  object->Release();
  return {};
}

void WinClipboard::WriteText(std::string_view text) {
  (void)WriteData(transfer::TextData(text), nullptr);
}

base::Result<transfer::Data> WinClipboard::ReadData(const std::vector<transfer::Format>& formats) {
  if (std::shared_ptr<Source> src = currentWinClipboard()) {
    // A copy, because Materialize may run lazy providers; if one replaces the clipboard, release()
    // empties src->data during the call.
    const transfer::Data data = src->data;
    base::Result<transfer::Data> out = data.Materialize(formats.empty() ? data.Formats() : formats);
    if (currentWinClipboard() != src) return ErrClipboardChanged;
    return out;
  }
  if (!open()) return ErrClipboardBusy;
  Opened opened;
  const ClipboardFormats table = clipboardFormats();
  const std::vector<transfer::Format>& wanted = formats.empty() ? table.Formats : formats;
  // Asking for everything on an empty clipboard gives an empty payload; asking for named formats
  // that are all absent ends in an error below.
  if (wanted.empty()) return transfer::Data();
  std::vector<transfer::Representation> reps;
  std::set<std::string, std::less<>> done;
  for (const transfer::Format& name : wanted) {
    auto it = table.IDs.find(name);
    // A repeated name is read once: "text/plain", "text/plain", "text/rtf" with only text present
    // gives one representation.
    if (it == table.IDs.end() || !done.insert(name).second) continue;
    const ClipboardFormat& f = it->second;
    std::string bytes;
    if (f.ID == cfHDrop) {
      HANDLE drop = GetClipboardData(cfHDrop);
      if (!drop) return transfer::ErrRepresentationUnavailable;
      BASE_ASSIGN(bytes, readDroppedFiles(droppedHDropPaths(static_cast<HDROP>(drop)), name));
    } else {
      BASE_ASSIGN(std::string raw, clipboardBytes(f.ID));
      BASE_ASSIGN(bytes, readFormat(f.ID, f.Registered, std::move(raw)));
      // Global memory can be larger than what was stored, so a companion format carries the true
      // length: 112 bytes with a companion of 100 are cut to 100. A companion that cannot be read
      // is ignored.
      if (f.Registered == name) {
        const uint16_t companion = registerClipboardFormat(lengthCompanionName(name));
        if (companion != 0 && IsClipboardFormatAvailable(companion)) {
          base::Result<std::string> length = clipboardBytes(companion);
          if (length.Ok()) applyLengthCompanion(bytes, *length);
        }
      }
    }
    reps.push_back(transfer::Bytes(name, bytes));
  }
  if (reps.empty()) return transfer::ErrRepresentationUnavailable;
  return transfer::New(transfer::NewItem(std::move(reps)));
}

std::string WinClipboard::ReadText() {
  if (!open()) return "";
  Opened opened;
  HANDLE handle = GetClipboardData(cfUnicodeText);
  if (!handle) return "";
  const void* p = GlobalLock(handle);
  if (!p) return "";
  // The view points into the locked block, so the text must be decoded before GlobalUnlock.
  std::string text = oleText(std::string_view(static_cast<const char*>(p), GlobalSize(handle)));
  GlobalUnlock(handle);
  return text;
}

base::Status WinClipboard::Flush() {
  std::shared_ptr<Source> src = currentWinClipboard();
  if (!src) return {};
  DataObject* object = src->object;
  // Running the providers may make OLE drop the object; this extra reference keeps it usable until
  // every return path has passed through Hold.
  object->AddRef();
  struct Hold {
    DataObject* object;
    ~Hold() { object->Release(); }
  } hold{object};
  BASE_ASSIGN(transfer::Data materialized, src->data.Materialize(src->data.Formats()));
  if (currentWinClipboard() != src) return ErrClipboardChanged;
  // A provider that fails ends the flush here, while the object still has its old providers and
  // stays on the clipboard.
  for (const auto& [id, provider] : object->providers) {
    base::Result<std::string> bytes = provider();
    if (!bytes.Ok()) return bytes.Err();
  }
  // From here on the object renders from finished bytes, so flushing does not run the lazy
  // providers again.
  setTransferProviders(object, materialized, "");
  src->data = materialized;
  const HRESULT hr = OleFlushClipboard();
  if (FAILED(hr)) return ole::hresultError("OleFlushClipboard", hr);
  // The hook goes first, so that Hold's later Release cannot run it; release() then runs the
  // callback once, now.
  object->onRelease = nullptr;
  release(src);
  return {};
}

void WinClipboard::Close() {
  if (currentWinClipboard()) (void)WriteData(transfer::Data(), nullptr);
  // Other holders can keep objects alive after the clipboard is cleared. Those lose their
  // providers, and their hooks run now instead of at the final release.
  for (DataObject* object : liveDataObjects()) {
    if (!object->clipboard) continue;
    object->providers.clear();
    std::function<void()> onRelease = std::move(object->onRelease);
    object->onRelease = nullptr;
    if (onRelease) onRelease();
  }
}

}  // namespace kivo::windows
