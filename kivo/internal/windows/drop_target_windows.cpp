#include "kivo/internal/windows/drop_target_windows.h"

#include <shlguid.h>

#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {

DropTarget::DropTarget(DropHost* host, IDropTargetHelper* helper) : host_(host), helper_(helper) {}
DropTarget::~DropTarget() = default;

HRESULT DropTarget::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG DropTarget::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG DropTarget::Release() {
  const LONG n = --refs_;
  if (n > 0) return static_cast<ULONG>(n);
  leave();
  if (helper_) helper_->Release();
  helper_ = nullptr;
  delete this;
  return 0;
}

platform::SurfaceEvent DropTarget::event(platform::SurfaceEventKind kind, POINTL point) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  POINT p{point.x, point.y};
  const HWND hwnd = host_->DropWindow();
  ScreenToClient(hwnd, &p);
  const double dpi = ole::topLevelDPI(hwnd);
  e.X = p.x * 96.0 / dpi;
  e.Y = p.y * 96.0 / dpi;
  return e;
}

void DropTarget::enter(IDataObject* object, DWORD keys, DWORD allowed) {
  leave();
  object->AddRef();
  data_ = object;
  OleOffer offer = oleOffer(object, allowed, keys);
  drag_ = std::make_unique<platform::DataDragEvent>(std::move(offer.Drag));
  formats_ = std::move(offer.IDs);
}

void DropTarget::leave() {
  if (data_) data_->Release();
  data_ = nullptr;
  drag_.reset();
  formats_.clear();
}

void DropTarget::over(DWORD keys, POINTL point, DWORD* effect) {
  legacyLink_ = false;
  const DWORD allowed = *effect;
  *effect = DROPEFFECT_NONE;
  if (!drag_) return;
  drag_->Offer.Operations = static_cast<transfer::Operation>(allowed & 3);
  drag_->Offer.Suggested = suggestedOperation(keys);
  platform::SurfaceEvent e = event(platform::DataDragOver, point);
  e.Drag = drag_.get();
  if (host_->SendDropEvent(e)) {
    *effect = drag_->Operation;
    return;
  }
  if (drag_->HasFiles && (allowed & DROPEFFECT_LINK) &&
      !(allowed & (DROPEFFECT_COPY | DROPEFFECT_MOVE))) {
    if (host_->SendDropEvent(event(platform::FileDragOver, point))) {
      legacyLink_ = true;
      *effect = DROPEFFECT_LINK;
    }
  }
}

void DropTarget::drop(IDataObject* object, POINTL point, DWORD* effect) {
  if (legacyLink_) {
    *effect = DROPEFFECT_NONE;
    std::vector<std::string> paths = droppedPaths(object);
    if (paths.empty()) return;
    platform::SurfaceEvent e = event(platform::FileDrop, point);
    e.Files = std::move(paths);
    if (host_->SendDropEvent(e)) *effect = DROPEFFECT_LINK;
    return;
  }
  if (!drag_ || *effect == DROPEFFECT_NONE) return;
  *effect = DROPEFFECT_NONE;
  std::vector<std::string> paths;
  bool readPaths = false;
  if (drag_->Data.Formats().empty()) {
    std::vector<transfer::Representation> reps;
    for (const transfer::Format& name : drag_->Formats) {
      auto it = formats_.find(name);
      if (it == formats_.end()) return;  // abandoned: the source never offered it
      const uint16_t id = it->second;
      if (id == cfHDrop) {
        if (!readPaths) {
          paths = droppedPaths(object);
          readPaths = true;
        }
        if (paths.empty()) return;
        base::Result<std::string> bytes = readDroppedFiles(paths, name);
        if (bytes.Ok()) reps.push_back(transfer::Bytes(name, *bytes));
        continue;
      }
      base::Result<std::string> raw = oleDataBytes(object, id);
      if (!raw.Ok()) return;
      base::Result<std::string> bytes = readFormat(id, oleRegisteredFormatName(id), std::move(*raw));
      if (!bytes.Ok()) return;
      reps.push_back(transfer::Bytes(name, *bytes));
    }
    drag_->Data = transfer::New(transfer::NewItem(std::move(reps)));
  }
  platform::SurfaceEvent e = event(platform::DataDrop, point);
  e.Drag = drag_.get();
  if (readPaths) e.Files = std::move(paths);
  if (host_->SendDropEvent(e)) *effect = drag_->Operation;
}

DropPage* DropTarget::pageAt(POINTL point, POINT* pagePoint) {
  if (!data_) return nullptr;
  return host_->PageAt(point, pagePoint);
}

bool DropTarget::leavePage() {
  DropPage* page = page_;
  page_ = nullptr;
  if (!page) return false;
  if (!page->Closed()) page->DragLeave();
  return true;
}

bool DropTarget::overPage(DWORD keys, POINTL point, DWORD* effect) {
  POINT pagePoint{};
  DropPage* target = pageAt(point, &pagePoint);
  if (target != page_) {
    if (!leavePage()) {
      platform::DataDragEvent empty;
      platform::SurfaceEvent e;
      e.Kind = platform::DataDragLeave;
      e.Drag = &empty;
      host_->SendDropEvent(e);
    }
    if (!target) return false;
    page_ = target;
    target->DragEnter(data_, keys, pagePoint, effect);
    return true;
  }
  if (target) {
    target->DragOver(keys, pagePoint, effect);
    return true;
  }
  return false;
}

HRESULT DropTarget::DragEnter(IDataObject* object, DWORD keys, POINTL point, DWORD* effect) {
  if (!object || !effect) return E_INVALIDARG;
  enter(object, keys, *effect);
  if (!overPage(keys, point, effect)) over(keys, point, effect);
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->DragEnter(host_->DropWindow(), object, &p, *effect);
  }
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (!overPage(keys, point, effect)) over(keys, point, effect);
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->DragOver(&p, *effect);
  }
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  if (helper_) helper_->DragLeave();
  if (!leavePage()) {
    platform::DataDragEvent empty;
    platform::SurfaceEvent e;
    e.Kind = platform::DataDragLeave;
    e.Drag = &empty;
    host_->SendDropEvent(e);
  }
  leave();
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* object, DWORD keys, POINTL point, DWORD* effect) {
  if (!object || !effect) return E_INVALIDARG;
  if (object != data_) enter(object, keys, *effect);
  POINT pagePoint{};
  if (DropPage* page = pageAt(point, &pagePoint)) {
    if (page != page_) overPage(keys, point, effect);
    page->Drop(object, keys, pagePoint, effect);
    page_ = nullptr;
  } else {
    leavePage();
    over(keys, point, effect);
    drop(object, point, effect);
  }
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->Drop(object, &p, *effect);
  }
  leave();
  return S_OK;
}

DropTarget* acceptFileDrops(DropHost* host) {
  initDropTarget();
  IDropTargetHelper* helper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDropTargetHelper, reinterpret_cast<void**>(&helper)))) {
    helper = nullptr;
  }
  auto* target = new DropTarget(host, helper);
  RegisterDragDrop(host->DropWindow(), target);
  return target;
}

void revokeFileDrops(DropTarget*& target, HWND hwnd) {
  if (!target) return;
  RevokeDragDrop(hwnd);
  target->Release();
  target = nullptr;
}

std::vector<std::string> droppedPaths(IDataObject* object) {
  FORMATETC request{};
  request.cfFormat = cfHDrop;
  request.dwAspect = DVASPECT_CONTENT;
  request.lindex = -1;
  request.tymed = TYMED_HGLOBAL;
  STGMEDIUM medium{};
  if (object->GetData(&request, &medium) != S_OK) return {};
  std::vector<std::string> paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    paths = droppedHDropPaths(static_cast<HDROP>(medium.hGlobal));
  }
  ReleaseStgMedium(&medium);
  return paths;
}

}  // namespace kivo::windows
