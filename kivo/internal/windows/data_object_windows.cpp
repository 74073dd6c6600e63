/*
 * Offers transfer data to other programs through OLE and reads what they offer in return. A
 * DataObject maps format ids to providers that render when GetData asks, and also keeps media
 * stored in it by SetData; FormatEnum lists both kinds. StartDataDrag ties such an object to a
 * DropSource, runs the modal DoDragDrop and turns its answer into a result. In the other
 * direction, oleOffer collects a foreign object's formats and oleDataBytes fetches one of them.
 * Objects are reference counted and start with one reference held by their creator.
 */
#include "kivo/internal/windows/data_object_windows.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {

const base::Error ErrDragLock = base::Error::Sentinel("kivo: cannot lock drag data");
const base::Error ErrDragTooLarge =
    base::Error::Sentinel("kivo: drag representation exceeds 64 MiB");
const base::Error ErrDragSeek = base::Error::Sentinel("kivo: cannot seek drag stream");
const base::Error ErrDragRead = base::Error::Sentinel("kivo: cannot read drag stream");

namespace {

constexpr size_t kChunk = 65536;
// 64 << 20 is 67108864 bytes. The limit keeps a foreign stream without an end from filling memory.
constexpr size_t kMaxForeignBytes = size_t{64} << 20;
// Bounds the loop in oleOffer, so an enumerator that keeps answering S_OK cannot hold the main
// thread forever.
constexpr int kMaxEnumerated = 1024;

// The data objects alive now; Close of the clipboard visits them.
std::unordered_set<DataObject*>& dataObjects() {
  // Holds plain pointers without references: newTransferData inserts an object and its last
  // Release takes it out, so an entry does not keep its object alive.
  static std::unordered_set<DataObject*> set;
  return set;
}

// Accepts requests for the full content, not an icon or a single page, in at least one of the two
// media GetData can produce. A null request is refused as well.
bool validRequest(const FORMATETC* f) {
  return f && f->dwAspect == DVASPECT_CONTENT && f->lindex == -1 &&
         (f->tymed & (TYMED_HGLOBAL | TYMED_ISTREAM)) != 0;
}

FORMATETC record(uint16_t id, DWORD tymed) {
  FORMATETC f{};
  f.cfFormat = id;
  f.ptd = nullptr;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = tymed;
  return f;
}

// Shared by the three COM classes. A successful query hands out a new reference that the caller
// must release; a failed one sets the output to null, as COM requires.
template <class Self>
HRESULT queryOwn(Self* self, REFIID riid, const IID& own, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

void initDropTarget() {
  // The static's initializer makes the call happen once, on whichever thread gets here first.
  static const bool started = [] {
    OleInitialize(nullptr);
    return true;
  }();
  (void)started;
}

// ---- DataObject ----

HRESULT DataObject::QueryInterface(REFIID riid, void** out) {
  return queryOwn(this, riid, IID_IDataObject, out);
}

ULONG DataObject::AddRef() { return static_cast<ULONG>(++refs); }

// The last release takes the object out of the live set before anything is freed, so
// liveDataObjects cannot return it half destroyed. The callback is moved to a local and run after
// the delete, when it can no longer reach the object through that set.
ULONG DataObject::Release() {
  const LONG n = --refs;
  if (n > 0) return static_cast<ULONG>(n);
  dataObjects().erase(this);
  for (auto& [id, medium] : extra) ReleaseStgMedium(&medium);
  extra.clear();
  providers.clear();
  std::function<void()> done = std::move(onRelease);
  onRelease = nullptr;
  delete this;
  if (done) done();
  return 0;
}

// Media stored with SetData win over a provider of the same id. The output is cleared first, so a
// failing call leaves an empty medium that the caller need not release.
HRESULT DataObject::GetData(FORMATETC* request, STGMEDIUM* medium) {
  if (!medium) return E_POINTER;
  *medium = STGMEDIUM{};
  if (!validRequest(request)) return kFormatEtcInvalid;
  const uint16_t id = request->cfFormat;
  if (auto it = extra.find(id); it != extra.end()) {
    if (!(request->tymed & TYMED_HGLOBAL)) return kFormatEtcInvalid;
    // The caller will free what it receives, so it gets a duplicate and the stored handle stays
    // valid for the next request.
    HANDLE copy = OleDuplicateData(it->second.hGlobal, id, 0);
    if (!copy) return E_FAIL;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    return S_OK;
  }
  auto it = providers.find(id);
  if (it == providers.end()) return kFormatEtcInvalid;
  // The provider may replace this object's providers (a flush), so it runs on a copy.
  const Provider provider = it->second;
  base::Result<std::string> bytes = provider();
  if (!bytes.Ok()) {
    // The HRESULT cannot carry the error's text, so it is kept here for dragResult to report after
    // the drag.
    err = bytes.Err();
    return E_FAIL;
  }
  // A request that allows both media gets the stream.
  if (request->tymed & TYMED_ISTREAM) {
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()),
                                        static_cast<UINT>(bytes->size()));
    if (!stream) return E_FAIL;
    LARGE_INTEGER zero{};
    // Leaves the position at the end of the data, so a reader has to seek to the start first, as
    // readDragStream does.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, nullptr))) {
      stream->Release();
      return E_FAIL;
    }
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    return S_OK;
  }
  HGLOBAL memory = dataGlobal(*bytes);
  if (!memory) return E_FAIL;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory;
  return S_OK;
}

HRESULT DataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

// Answers from the tables without running a provider, so S_OK does not promise that rendering will
// succeed.
HRESULT DataObject::QueryGetData(FORMATETC* request) {
  if (!validRequest(request)) return kFormatEtcInvalid;
  const uint16_t id = request->cfFormat;
  if (providers.count(id)) return S_OK;
  if (auto it = extra.find(id);
      it != extra.end() && (request->tymed & TYMED_HGLOBAL) && it->second.hGlobal) {
    return S_OK;
  }
  return kFormatEtcInvalid;
}

HRESULT DataObject::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return E_POINTER;
  *out = *in;
  out->ptd = nullptr;
  return kDataSameFormatEtc;
}

// With `release` set, ownership of the medium passes to this object on success; otherwise the
// caller keeps its own and a duplicate is stored. The duplicate is made before the old entry is
// released, so a failed copy leaves the earlier medium in place.
HRESULT DataObject::SetData(FORMATETC* request, STGMEDIUM* medium, BOOL release) {
  if (!validRequest(request) || !medium || medium->tymed != TYMED_HGLOBAL) {
    return kFormatEtcInvalid;
  }
  const uint16_t id = request->cfFormat;
  STGMEDIUM stored = *medium;
  if (!release) {
    HANDLE copy = OleDuplicateData(medium->hGlobal, id, 0);
    if (!copy) return E_FAIL;
    stored.hGlobal = copy;
    // The duplicate belongs to this object alone. With the caller's release object still set,
    // ReleaseStgMedium would call that instead of freeing the memory.
    stored.pUnkForRelease = nullptr;
  }
  if (auto it = extra.find(id); it != extra.end()) {
    ReleaseStgMedium(&it->second);
    it->second = stored;
  } else {
    extra.emplace(id, stored);
  }
  if (std::find(formats.begin(), formats.end(), id) == formats.end()) formats.push_back(id);
  return S_OK;
}

HRESULT DataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> records;
  records.reserve(formats.size());
  for (uint16_t id : formats) {
    // The conditional binds more loosely than the bitwise or: a format with a provider is listed
    // with both media, one that was merely stored with global memory alone.
    records.push_back(record(id, providers.count(id) ? TYMED_HGLOBAL | TYMED_ISTREAM : TYMED_HGLOBAL));
  }
  *out = new FormatEnum(std::move(records));
  return S_OK;
}

HRESULT DataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return kAdviseNotSupported; }
HRESULT DataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT DataObject::EnumDAdvise(IEnumSTATDATA**) { return E_NOTIMPL; }

// The new object carries one reference for the caller, whose Release balances it.
DataObject* newTransferData(const transfer::Data& data, std::string_view session, bool clipboard) {
  auto* object = new DataObject();
  object->clipboard = clipboard;
  setTransferProviders(object, data, session);
  dataObjects().insert(object);
  return object;
}

void setTransferProviders(DataObject* object, const transfer::Data& data, std::string_view session) {
  object->providers.clear();
  object->formats.clear();
  // Skips id 0. A repeated id keeps its first place in the order but takes the later provider: ids
  // 13, 0, 13 leave one entry for 13 that renders with the third call's provider.
  auto add = [&](uint16_t id, DataObject::Provider provider) {
    if (id == 0) return;
    if (std::find(object->formats.begin(), object->formats.end(), id) == object->formats.end()) {
      object->formats.push_back(id);
    }
    object->providers.insert_or_assign(id, std::move(provider));
  };
  for (const transfer::Format& format : data.Formats()) {
    for (const OfferedFormat& offered : offeredFormats(format, object->clipboard)) {
      const uint16_t id =
          offered.Predefined ? offered.Predefined : registerClipboardFormat(offered.Registered);
      // Captures by value, because the provider runs when a consumer asks, long after the loop
      // variables are gone.
      add(id, [data, format, how = offered.How] { return renderFormat(data, format, how); });
    }
  }
  if (!session.empty()) {
    add(registerClipboardFormat(transfer::kDragSession),
        [token = std::string(session)]() -> base::Result<std::string> { return token; });
  }
}

// Returns a copy of the set, so a caller can release objects while looping without invalidating
// its iteration. The pointers carry no references.
std::vector<DataObject*> liveDataObjects() {
  return std::vector<DataObject*>(dataObjects().begin(), dataObjects().end());
}

// ---- FormatEnum ----

FormatEnum::FormatEnum(std::vector<FORMATETC> records, size_t position)
    : records_(std::move(records)), n_(position) {}
FormatEnum::~FormatEnum() = default;

HRESULT FormatEnum::QueryInterface(REFIID riid, void** out) {
  return queryOwn(this, riid, IID_IEnumFORMATETC, out);
}

ULONG FormatEnum::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG FormatEnum::Release() {
  // The count is copied to a local because the member is gone after the delete.
  const LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Copies at most what is left and reports S_FALSE when that is less than asked. With 3 records and
// position 1, a count of 5 copies 2, moves to 3 and returns S_FALSE. The position never passes the
// end, so the subtraction cannot wrap.
HRESULT FormatEnum::Next(ULONG count, FORMATETC* records, ULONG* fetched) {
  const size_t take = std::min<size_t>(count, records_.size() - n_);
  if (take > 0 && !records) return E_POINTER;
  for (size_t i = 0; i < take; i++) records[i] = records_[n_ + i];
  n_ += take;
  if (fetched) *fetched = static_cast<ULONG>(take);
  return take < count ? S_FALSE : S_OK;
}

HRESULT FormatEnum::Skip(ULONG count) {
  const size_t take = std::min<size_t>(count, records_.size() - n_);
  n_ += take;
  return take < count ? S_FALSE : S_OK;
}

HRESULT FormatEnum::Reset() {
  n_ = 0;
  return S_OK;
}

// The clone starts at the current position, not at the beginning, and then moves independently.
HRESULT FormatEnum::Clone(IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = new FormatEnum(records_, n_);
  return S_OK;
}

// ---- DropSource ----

DropSource::DropSource() = default;
DropSource::~DropSource() = default;

HRESULT DropSource::QueryInterface(REFIID riid, void** out) {
  return queryOwn(this, riid, IID_IDropSource, out);
}

ULONG DropSource::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG DropSource::Release() {
  const LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Cancellation is tested before the button, so a drag cancelled just as the button is released
// does not end in a drop.
HRESULT DropSource::QueryContinueDrag(BOOL escape, DWORD keys) {
  if (escape || canceled) return kDragDropCancel;
  if (!(keys & MK_LBUTTON)) return kDragDropDrop;
  return S_OK;
}

HRESULT DropSource::GiveFeedback(DWORD) { return kDragDropUseDefaultCursors; }

// ---- Reading foreign data objects ----

base::Result<std::string> readDragStream(IStream* stream) {
  LARGE_INTEGER zero{};
  // The stream may arrive positioned at its end, as the ones DataObject hands out do; reading
  // without the seek would give nothing.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return ErrDragSeek;
  std::string out;
  std::string buf(kChunk, '\0');
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(buf.data(), kChunk, &got);
    // A count above the buffer size can come from a faulty stream and would make the append read
    // past the buffer.
    if (FAILED(hr) || got > kChunk) return ErrDragRead;
    // Tested before appending, so the result never exceeds the limit; exactly 64 MiB still passes.
    if (out.size() + got > kMaxForeignBytes) return ErrDragTooLarge;
    out.append(buf.data(), got);
    // A short read with S_OK is not taken as the end; the loop goes on until a read returns no
    // bytes or S_FALSE.
    if (got == 0 || hr == S_FALSE) return out;
  }
}

base::Result<std::string> oleDataBytes(IDataObject* object, uint16_t id) {
  FORMATETC request = record(id, TYMED_ISTREAM);
  STGMEDIUM medium{};
  // Global memory is tried when the object refuses a stream. Once it has delivered a medium, a
  // read error is returned as it is, without a second attempt.
  if (SUCCEEDED(object->GetData(&request, &medium))) {
    base::Result<std::string> out = transfer::ErrRepresentationUnavailable;
    if (medium.tymed == TYMED_ISTREAM && medium.pstm) out = readDragStream(medium.pstm);
    ReleaseStgMedium(&medium);
    return out;
  }
  request.tymed = TYMED_HGLOBAL;
  medium = STGMEDIUM{};
  if (FAILED(object->GetData(&request, &medium))) return transfer::ErrRepresentationUnavailable;
  base::Result<std::string> out = transfer::ErrRepresentationUnavailable;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    out = globalBytes(medium.hGlobal, ErrDragTooLarge, ErrDragLock);
  }
  ReleaseStgMedium(&medium);
  return out;
}

transfer::Operation suggestedOperation(DWORD keys) {
  // Ctrl is tested first, so Ctrl and Shift together suggest a copy.
  if (keys & MK_CONTROL) return transfer::Copy;
  if (keys & MK_SHIFT) return transfer::Move;
  return 0;
}

OleOffer oleOffer(IDataObject* object, DWORD allowed, DWORD keys) {
  OleOffer offer;
  // Keeps the copy (1) and move (2) bits of the drop effects and drops the others: 7, which
  // includes link, becomes 3.
  offer.Drag.Offer.Operations = static_cast<transfer::Operation>(allowed & 3);
  offer.Drag.Offer.Suggested = suggestedOperation(keys);
  DragFormats table;
  // Shared by the enumeration and the probes below. Data is fetched just for a format where
  // addDragFormat returns true, and what is read then serves as the session token.
  auto use = [&](uint16_t id) {
    const std::string name = oleFormat(id);
    if (!addDragFormat(table, id, name)) return;
    base::Result<std::string> token = oleDataBytes(object, id);
    if (token.Ok()) offer.Drag.Session = dragSessionToken(*token);
  };

  IEnumFORMATETC* raw = nullptr;
  if (object->EnumFormatEtc(DATADIR_GET, &raw) == S_OK && raw) {
    ole::Ref<IEnumFORMATETC> formats(raw);
    for (int i = 0; i < kMaxEnumerated; i++) {
      FORMATETC f{};
      ULONG fetched = 0;
      if (formats->Next(1, &f, &fetched) != S_OK) break;
      // The enumerator allocates the target device for its caller, so it is freed here even when
      // the format is then ignored.
      if (f.ptd) CoTaskMemFree(f.ptd);
      if (fetched == 1 && validRequest(&f)) use(f.cfFormat);
    }
  }
  // Asks directly for the formats of interest, since an object may answer for one that it did not
  // enumerate. An id of 0 is passed over.
  const uint16_t probes[] = {cfUnicodeText,
                             cfHDrop,
                             htmlFormatID(),
                             pngFormatID(),
                             registerClipboardFormat(kURLFormatName),
                             registerClipboardFormat(transfer::kDragSession)};
  for (uint16_t id : probes) {
    FORMATETC f = record(id, TYMED_HGLOBAL);
    if (id != 0 && object->QueryGetData(&f) == S_OK) use(id);
  }
  offer.Drag.Offer.Formats = table.Formats;
  offer.Drag.Formats = table.Formats;
  offer.Drag.HasFiles = table.HasFiles;
  offer.IDs = std::move(table.IDs);
  return offer;
}

// ---- The drag a surface starts ----

transfer::Result dragResult(const DataObject* object, HRESULT hr, DWORD effect) {
  transfer::Result result;
  // A provider's error takes precedence over the drag's outcome, because it tells why the target
  // got no data.
  if (object->err) {
    result.Err = *object->err;
    return result;
  }
  result.Operation = hr == kDragDropDrop ? static_cast<transfer::Operation>(effect & 3) : 0;
  // The drop and cancel codes are success codes, so FAILED does not match them. S_OK, which names
  // neither outcome, counts as cancelled.
  result.Canceled = hr == kDragDropCancel || hr == S_OK;
  if (FAILED(hr)) result.Err = ole::hresultError("DoDragDrop", hr);
  return result;
}

namespace {

// Gives the drag the framework's preview, scaled to the window's DPI.
void dragImage(HWND hwnd, DataObject* object, const platform::DragRequest& request) {
  ole::Ref<IDragSourceHelper> helper;
  // The picture is optional: on this and the following early returns the drag goes on without it.
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDragSourceHelper, helper.outVoid()))) {
    return;
  }
  // The preview must hold 4 bytes per pixel: 10 by 10 needs 400. A shorter one would be read past
  // its end below.
  if (request.Width <= 0 || request.Height <= 0 ||
      request.Preview.size() < static_cast<size_t>(request.Width * request.Height * 4)) {
    return;
  }
  const double scale = ole::topLevelDPI(hwnd) / 96.0;
  // At 144 DPI the scale is 1.5, so 33 pixels become 49 after truncation. The lower bound of 1
  // keeps the bitmap from having an empty side.
  const int width = std::max(1, static_cast<int>(static_cast<double>(request.Width) * scale));
  const int height = std::max(1, static_cast<int>(static_cast<double>(request.Height) * scale));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return;
  auto* dst = static_cast<uint8_t*>(bits);
  const auto* src = reinterpret_cast<const uint8_t*>(request.Preview.data());
  for (int y = 0; y < height; y++) {
    // Picks the nearest source row without blending: at scale 1.5, row 4 reads source row 2. The
    // minimum keeps the index inside the preview when the division lands past the last row.
    const int64_t sy = std::min<int64_t>(request.Height - 1, static_cast<int64_t>(y / scale));
    for (int x = 0; x < width; x++) {
      const int64_t sx = std::min<int64_t>(request.Width - 1, static_cast<int64_t>(x / scale));
      std::memcpy(dst + (static_cast<size_t>(y) * width + x) * 4,
                  src + (sy * request.Width + sx) * 4, 4);
    }
  }
  SHDRAGIMAGE image{};
  image.sizeDragImage = {width, height};
  // The hot spot is scaled like the picture, so the pointer stays over the same point of it.
  image.ptOffset = {static_cast<LONG>(static_cast<double>(request.HotX) * scale),
                    static_cast<LONG>(static_cast<double>(request.HotY) * scale)};
  image.hbmpDragImage = bitmap;
  image.crColorKey = 0xFFFFFFFF;
  helper->InitializeFromBitmap(&image, object);
  DeleteObject(bitmap);
}

}  // namespace

void StartDataDrag(SurfaceDrag& state, HWND hwnd, platform::DragRequest request) {
  initDropTarget();
  DataObject* object = newTransferData(request.Data, request.Session, false);
  auto* source = new DropSource();
  // Set before DoDragDrop, which runs its own message loop until the drag ends; CancelDataDrag can
  // be called from within that loop and finds the source here.
  state.source = source;
  if (!request.Preview.empty()) dragImage(hwnd, object, request);
  ReleaseCapture();
  DWORD effect = 0;
  const HRESULT hr = DoDragDrop(object, source, request.Operations, &effect);
  // Must come before the releases below, since it reads the error kept in the object.
  const transfer::Result result = dragResult(object, hr, effect);
  if (request.Done) request.Done(result);
  state.source = nullptr;
  source->Release();
  // Gives up the creator's reference. A target that still holds one keeps the object alive beyond
  // this call.
  object->Release();
}

void CancelDataDrag(SurfaceDrag& state, HWND hwnd) {
  if (!state.source) return;
  // The flag is read when OLE next calls QueryContinueDrag. The posted mouse move wakes the drag's
  // loop, so that happens even while the pointer rests.
  state.source->canceled = true;
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, 0);
}

}  // namespace kivo::windows
