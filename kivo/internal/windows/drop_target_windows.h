// The OLE drop target of a surface window: drags from any program (this one included) that
// pass over the surface become data-drag surface events for the framework, and file drags of
// sources that only allow linking become file-drag events. Where an embedded page lies under
// the pointer the drag goes to that page instead. The shell's drop helper draws the drag image
// over the surface.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <ole2.h>
#include <shobjidl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/platform/surface.h"

namespace kivo::windows {

// An embedded page that can take a drag (the composition controller of a web view); points
// are in pixels relative to the page.
class DropPage {
 public:
  virtual ~DropPage() = default;
  // The page's window was closed: it is not told that the drag left.
  virtual bool Closed() = 0;
  virtual void DragEnter(IDataObject* data, DWORD keys, POINT point, DWORD* effect) = 0;
  virtual void DragOver(DWORD keys, POINT point, DWORD* effect) = 0;
  virtual void DragLeave() = 0;
  virtual void Drop(IDataObject* data, DWORD keys, POINT point, DWORD* effect) = 0;
};

// What a drop target needs of its surface.
class DropHost {
 public:
  virtual ~DropHost() = default;
  virtual HWND DropWindow() = 0;
  // Delivers a surface event to the window's handler; true when it was handled.
  virtual bool SendDropEvent(const platform::SurfaceEvent& event) = 0;
  // The page under a screen point and the point relative to it, or none.
  virtual DropPage* PageAt(POINTL screen, POINT* pagePoint) {
    (void)screen;
    (void)pagePoint;
    return nullptr;
  }
};

class DropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* object, DWORD keys, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* object, DWORD keys, POINTL point,
                                 DWORD* effect) override;

  // A target with the surface's reference; `helper` may be null.
  DropTarget(DropHost* host, IDropTargetHelper* helper);

 private:
  ~DropTarget();
  void enter(IDataObject* object, DWORD keys, DWORD allowed);
  void leave();
  void over(DWORD keys, POINTL point, DWORD* effect);
  void drop(IDataObject* object, POINTL point, DWORD* effect);
  bool overPage(DWORD keys, POINTL point, DWORD* effect);
  DropPage* pageAt(POINTL point, POINT* pagePoint);
  bool leavePage();
  platform::SurfaceEvent event(platform::SurfaceEventKind kind, POINTL point);

  LONG refs_ = 1;
  DropHost* host_;
  IDataObject* data_ = nullptr;
  IDropTargetHelper* helper_ = nullptr;
  std::unique_ptr<platform::DataDragEvent> drag_;
  std::map<std::string, uint16_t, std::less<>> formats_;
  bool legacyLink_ = false;
  DropPage* page_ = nullptr;
};

// Registers a drop target for the host's window (starting OLE when needed) and returns it with
// the surface's reference.
DropTarget* acceptFileDrops(DropHost* host);
// Unregisters the window's drop target and drops the surface's reference.
void revokeFileDrops(DropTarget*& target, HWND hwnd);

// The paths of the object's CF_HDROP, none when it has none.
std::vector<std::string> droppedPaths(IDataObject* object);

}  // namespace kivo::windows
