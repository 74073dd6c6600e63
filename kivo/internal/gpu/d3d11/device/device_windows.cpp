/*
 * Makes the Direct3D device through a procedure bound at run time instead of an import. New
 * resolves createDevice, which on first use loads its library from SystemDir and stores either the
 * address or an error text; a failure there ends New before a driver type is tried. UnderWine asks
 * the same Proc machinery whether an export exists.
 */
#include "kivo/internal/gpu/d3d11/device/device.h"

#include <windows.h>

#include <d3d11.h>

#include <fmt/format.h>

#include "base/os/syscall_windows.h"

namespace kivo::d3d11::device {
namespace {

const char* const kFallbackDir = "C:\\Windows\\System32";

// Registered now, bound when the first device is made.
const Proc createDevice("d3d11.dll", "D3D11CreateDevice");

using createDeviceFn = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT,
                                        UINT, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

}  // namespace

std::string systemDirFrom(unsigned n, const wchar_t* buf) {
  // When the buffer is too small, GetSystemDirectoryW returns the size it needs, so n above 260
  // means buf holds no path.
  if (n == 0 || n > 260) return kFallbackDir;
  return base::os::Narrow(std::wstring_view(buf, n));
}

std::string SystemDir() {
  wchar_t buf[260];
  return systemDirFrom(GetSystemDirectoryW(buf, 260), buf);
}

base::Result<void*> Proc::Find() const {
  // Threads racing on the first call wait until one has finished binding, so addr_ and err_ are
  // never read half written.
  std::call_once(once_, [this] {
    const std::string path = SystemDir() + "\\" + dll_;
    // The module is never freed, which keeps the address in addr_ valid.
    HMODULE module = LoadLibraryExW(base::os::Widen(path).c_str(), nullptr, 0);
    if (module == nullptr) {
      err_ = fmt::format("Failed to load {}: {}", path, base::os::ErrorText(GetLastError()));
      return;
    }
    FARPROC p = GetProcAddress(module, name_);
    if (p == nullptr) {
      err_ = fmt::format("Failed to find {} procedure in {}: {}", name_, dll_, base::os::ErrorText(GetLastError()));
      return;
    }
    addr_ = reinterpret_cast<void*>(p);
  });
  if (addr_ == nullptr) return base::Error(err_);
  return addr_;
}

bool UnderWine() {
  static const Proc wineVersion("ntdll.dll", "wine_get_version");
  return wineVersion.Find().Ok();
}

base::Result<Made> New() {
  BASE_ASSIGN(auto create, createDevice.As<createDeviceFn>());
  static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  HRESULT hr = S_OK;
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    Made m;
    D3D_FEATURE_LEVEL reached{};
    // Every listed level runs the renderer's shader model 4.0 programs, so the level reached
    // is not looked at.
    hr = create(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3, D3D11_SDK_VERSION, &m.Device,
                &reached, &m.Context);
    if (SUCCEEDED(hr)) {
      m.Software = type == D3D_DRIVER_TYPE_WARP;
      return m;
    }
  }
  // hr holds the last attempt's code, so the message reports the WARP failure, not the hardware
  // one.
  return base::Error("d3d11: cannot create a device: " + Hex(hr));
}

}  // namespace kivo::d3d11::device
