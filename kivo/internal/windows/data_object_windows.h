// The OLE side of data transfer: the process-wide OLE start-up, the data object that offers a
// transfer payload in the Windows formats and renders each only when a consumer asks for it
// (the clipboard and outgoing drags share it), its format enumerator, the drag source, the
// readers of foreign data objects, and the drag a surface starts.
//
// Every object here is used on the main thread only, inside the single-threaded OLE
// apartment; OLE calls their methods from that thread's message loops.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <ole2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/format_tables.h"
#include "kivo/transfer/transfer.h"

namespace kivo::windows {

// OLE start-up: OleInitialize on the calling thread (which becomes the OLE thread), once per
// process; later calls do nothing.
void initDropTarget();

// Published OLE result codes this layer answers with or tests for.
inline constexpr HRESULT kDragDropDrop = 0x00040100;
inline constexpr HRESULT kDragDropCancel = 0x00040101;
inline constexpr HRESULT kDragDropUseDefaultCursors = 0x00040102;
inline constexpr HRESULT kDataSameFormatEtc = 0x00040130;
inline constexpr HRESULT kAdviseNotSupported = static_cast<HRESULT>(0x80040003);
inline constexpr HRESULT kFormatEtcInvalid = static_cast<HRESULT>(0x80040064);

// "kivo: cannot lock drag data", "kivo: drag representation exceeds 64 MiB",
// "kivo: cannot seek drag stream", "kivo: cannot read drag stream".
extern const base::Error ErrDragLock;
extern const base::Error ErrDragTooLarge;
extern const base::Error ErrDragSeek;
extern const base::Error ErrDragRead;

// A data object made by this program: offers formats through providers that render on demand,
// and keeps media that consumers store in it with SetData.
class DataObject final : public IDataObject {
 public:
  using Provider = std::function<base::Result<std::string>()>;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDataObject
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* request, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* request) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* request, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override;

  LONG refs = 1;
  std::map<uint16_t, Provider> providers;
  std::vector<uint16_t> formats;  // in the order offered, without duplicates
  std::map<uint16_t, STGMEDIUM> extra;
  std::optional<base::Error> err;  // of the last provider that failed
  bool clipboard = false;
  std::function<void()> onRelease;  // runs once when the count reaches 0

 private:
  friend DataObject* newTransferData(const transfer::Data&, std::string_view, bool);
  DataObject() = default;
  ~DataObject() = default;
};

// A data object for `data` with the creator's reference: the formats of the writing table, the
// length companions and CF_DIB for the clipboard, and the session token of a drag when given.
DataObject* newTransferData(const transfer::Data& data, std::string_view session, bool clipboard);
// Replaces the object's providers and formats by those of `data`.
void setTransferProviders(DataObject* object, const transfer::Data& data, std::string_view session);
// The data objects alive now, in no order.
std::vector<DataObject*> liveDataObjects();

// The enumerator of a data object's formats: a snapshot of FORMATETC records.
class FormatEnum final : public IEnumFORMATETC {
 public:
  explicit FormatEnum(std::vector<FORMATETC> records, size_t position = 0);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* records, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override;

 private:
  ~FormatEnum();
  LONG refs_ = 1;
  std::vector<FORMATETC> records_;
  size_t n_ = 0;
};

// The source side of a drag this program runs.
class DropSource final : public IDropSource {
 public:
  DropSource();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

  bool canceled = false;

 private:
  ~DropSource();
  LONG refs_ = 1;
};

// ---- Reading foreign data objects ----

// One format of a foreign data object: asked as a stream first, then as global memory.
base::Result<std::string> oleDataBytes(IDataObject* object, uint16_t id);
// The whole stream from its start, in 64 KiB reads, at most 64 MiB.
base::Result<std::string> readDragStream(IStream* stream);

// What a foreign drag offers: the operations, the formats and the Windows format of each,
// the session token of a framework drag.
struct OleOffer {
  platform::DataDragEvent Drag;
  std::map<std::string, uint16_t, std::less<>> IDs;
};
OleOffer oleOffer(IDataObject* object, DWORD allowed, DWORD keys);
// The operation the keyboard suggests: copy with Ctrl, move with Shift, else none.
transfer::Operation suggestedOperation(DWORD keys);

// ---- The drag a surface starts ----

// What a surface keeps while its drag runs.
struct SurfaceDrag {
  DropSource* source = nullptr;
};

// Runs a system drag of the request's data from the surface window `hwnd`; returns after the
// drop or cancellation, having called request.Done.
void StartDataDrag(SurfaceDrag& state, HWND hwnd, platform::DragRequest request);
// Ends the surface's running drag as cancelled; nothing without one.
void CancelDataDrag(SurfaceDrag& state, HWND hwnd);

// The drag's result from its data object's state and DoDragDrop's answer.
transfer::Result dragResult(const DataObject* object, HRESULT hr, DWORD effect);

}  // namespace kivo::windows
