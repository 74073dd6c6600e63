// The composition device: DirectComposition over a Direct3D 11 device, with a task that
// waits for the Direct3D device's removal and tells the application window.
#include <d3d11_4.h>
#include <dcomp.h>
#include <dxgi.h>

#include <thread>

#include "kivo/internal/gpu/d3d11/device/device.h"
#include "kivo/internal/windows/backend_windows.h"

namespace kivo::windows {

namespace {

// Nulls the caller's pointer as well, so releasing it again does nothing.
template <class T>
void releaseCOM(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

base::Error comError(std::string_view op, HRESULT hr) { return hresultError(op, hr); }

// One window's target, visual and surface. It holds its own references to the device and context,
// which stay valid until the destructor has released the other objects.
class dcompTarget final : public CompositionTarget {
 public:
  dcompTarget(IDCompositionDevice* dev, ID3D11DeviceContext* ctx) : dev_(dev), ctx_(ctx) {
    dev_->AddRef();
    ctx_->AddRef();
  }
  ~dcompTarget() override {
    releaseCOM(surface_);
    releaseCOM(visual);
    releaseCOM(target);
    releaseCOM(ctx_);
    releaseCOM(dev_);
  }

  base::Status Resize(int32_t w, int32_t h) override {
    // surface_ stays null if CreateSurface fails, so Upload may only follow a successful Resize;
    // Compositor::draw keeps that order.
    releaseCOM(surface_);
    HRESULT hr = dev_->CreateSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                     DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_ALPHA_MODE_PREMULTIPLIED,
                                     &surface_);
    if (FAILED(hr)) return comError("IDCompositionDevice::CreateSurface", hr);
    hr = visual->SetContent(surface_);
    if (FAILED(hr)) return comError("IDCompositionVisual::SetContent", hr);
    return {};
  }

  base::Status Upload(const uint32_t* pixels, int32_t w, int32_t h) override {
    ID3D11Texture2D* texture = nullptr;
    POINT offset{};
    // The null rectangle asks for the whole surface. After a successful BeginDraw, EndDraw has to
    // come before the commit.
    HRESULT hr = surface_->BeginDraw(nullptr, __uuidof(ID3D11Texture2D),
                                     reinterpret_cast<void**>(&texture), &offset);
    if (FAILED(hr)) return comError("IDCompositionSurface::BeginDraw", hr);
    // The texture may be larger than the surface, which then starts at offset. With offset (16, 8)
    // and 4 × 3 pixels the box spans x 16 to 20 and y 8 to 11, right and bottom excluded.
    D3D11_BOX box{static_cast<UINT>(offset.x), static_cast<UINT>(offset.y), 0,
                  static_cast<UINT>(offset.x + w), static_cast<UINT>(offset.y + h), 1};
    // Rows are tightly packed at four bytes a pixel, so the pitch is w × 4; the depth pitch has no
    // meaning for a 2D texture.
    ctx_->UpdateSubresource(texture, 0, &box, pixels, static_cast<UINT>(w) * 4, 0);
    texture->Release();
    hr = surface_->EndDraw();
    if (FAILED(hr)) return comError("IDCompositionSurface::EndDraw", hr);
    return {};
  }

  // Public because Bind creates these two after construction; the destructor releases them, null
  // or not.
  IDCompositionTarget* target = nullptr;
  IDCompositionVisual* visual = nullptr;

 private:
  IDCompositionDevice* dev_;
  ID3D11DeviceContext* ctx_;
  IDCompositionSurface* surface_ = nullptr;
};

// Owns the Direct3D device and context, the DirectComposition device and the removal watcher.
// newCompositionDevice fills it step by step, so free() has to cope with a device that is only
// partly set up.
class dcompDevice final : public CompositionDevice {
 public:
  ~dcompDevice() override { free(); }

  bool Software() const override { return software; }

  bool Lost() override {
    BOOL valid = FALSE;
    HRESULT hr = dcomp->CheckDeviceState(&valid);
    return FAILED(hr) || !valid;
  }

  base::Result<std::unique_ptr<CompositionTarget>> Bind(uintptr_t hwnd) override {
    // Owns the half-built target, so an early return below releases whatever was already created.
    auto t = std::make_unique<dcompTarget>(dcomp, ctx);
    // TRUE places the visual in front of the window's child windows.
    HRESULT hr = dcomp->CreateTargetForHwnd(reinterpret_cast<HWND>(hwnd), TRUE, &t->target);
    if (FAILED(hr)) return comError("IDCompositionDevice::CreateTargetForHwnd", hr);
    hr = dcomp->CreateVisual(&t->visual);
    if (FAILED(hr)) return comError("IDCompositionDevice::CreateVisual", hr);
    hr = t->target->SetRoot(t->visual);
    if (FAILED(hr)) return comError("IDCompositionTarget::SetRoot", hr);
    return std::unique_ptr<CompositionTarget>(std::move(t));
  }

  base::Status Commit() override {
    HRESULT hr = dcomp->Commit();
    if (FAILED(hr)) return comError("IDCompositionDevice::Commit", hr);
    return {};
  }

  uintptr_t RemovedEvent() const override { return native(removed); }

  // Starts the task that waits for the Direct3D device's removal; without ID3D11Device4
  // there is none.
  void watch(HWND appHwnd) {
    ID3D11Device4* d4 = nullptr;
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D11Device4), reinterpret_cast<void**>(&d4)))) return;
    // An auto-reset event, initially unsignalled; either the device's removal or free() signals
    // it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
      d4->Release();
      return;
    }
    DWORD c = 0;
    if (FAILED(d4->RegisterDeviceRemovedEvent(event, &c))) {
      CloseHandle(event);
      d4->Release();
      return;
    }
    // Set only after registration succeeded, so a non-null event tells free() that there is a
    // cookie to unregister.
    removed = event;
    cookie = c;
    // The event and window are captured by value, so the thread never touches this object while it
    // is being torn down.
    watcher = std::thread([event, appHwnd] {
      WaitForSingleObject(event, INFINITE);
      // The application window's handler closes the handle.
      PostMessageW(appHwnd, msgDeviceRemoved, reinterpret_cast<WPARAM>(event), 0);
    });
    d4->Release();
  }

  void free() {
    if (removed != nullptr) {
      ID3D11Device4* d4 = nullptr;
      if (SUCCEEDED(d3d->QueryInterface(__uuidof(ID3D11Device4), reinterpret_cast<void**>(&d4)))) {
        // Unregistered before the event is signalled by hand, while the handle is still open: once
        // the watcher has posted, the window's handler may close it.
        d4->UnregisterDeviceRemoved(cookie);
        d4->Release();
      }
      SetEvent(removed);  // the watcher posts its message, whose handler only closes the handle
      removed = nullptr;
    }
    // Must follow SetEvent, since the watcher waits without a time limit. Destroying a thread that
    // is still joinable would terminate the process.
    if (watcher.joinable()) watcher.join();
    releaseCOM(dcomp);
    releaseCOM(ctx);
    releaseCOM(d3d);
  }

  ID3D11Device* d3d = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  IDCompositionDevice* dcomp = nullptr;
  bool software = false;
  HANDLE removed = nullptr;
  // Meaningful only while removed is non-null.
  DWORD cookie = 0;
  std::thread watcher;
};

// The compositor's Direct3D 11 device (hardware first, WARP second), which composition
// surfaces are drawn with.
base::Status makeD3DDevice(dcompDevice& k) {
  BASE_ASSIGN(d3d11::device::Made made, d3d11::device::New());
  // free() releases both pointers, so k owns them from here on.
  k.d3d = made.Device;
  k.ctx = made.Context;
  k.software = made.Software;
  return {};
}

}  // namespace

base::Result<std::shared_ptr<CompositionDevice>> newCompositionDevice(HWND appHwnd) {
  auto k = std::make_shared<dcompDevice>();
  // From here on a failed return drops k, whose destructor releases what it has gathered so far.
  BASE_TRY(makeD3DDevice(*k));
  using Fn = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
  // Looked up on the first call only; the result is kept for later calls, a failed lookup
  // included.
  static const auto create = bindProc<Fn>(L"dcomp.dll", "DCompositionCreateDevice");
  if (!create) return base::Error("kivo: cannot find DCompositionCreateDevice in dcomp.dll");
  IDXGIDevice* dxgi = nullptr;
  if (FAILED(k->d3d->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi)))) {
    return comError("querying the DXGI device", E_NOINTERFACE);
  }
  HRESULT hr = create(dxgi, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(&k->dcomp));
  dxgi->Release();
  if (FAILED(hr)) return comError("DCompositionCreateDevice", hr);
  // Started last, so the failure returns above have no thread to stop.
  k->watch(appHwnd);
  return std::shared_ptr<CompositionDevice>(k);
}

}  // namespace kivo::windows
