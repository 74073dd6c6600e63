// The Direct3D 11 device of the GPU compositor (Windows only): one hardware device with its
// immediate context, or the WARP software rasteriser when no hardware device can be had, and
// the system folder from which every graphics library of the compositor is loaded. Each
// consumer (a window's renderer, the composition presenter) makes its own device; nothing
// here keeps one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/error.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace kivo::d3d11::device {

// The Windows system folder, or "C:\Windows\System32" when the system cannot say.
std::string SystemDir();

// The folder a GetSystemDirectoryW call reported: its first n UTF-16 units of buf, or the
// fixed folder when n is 0 (failure) or above the 260 units of the buffer.
std::string systemDirFrom(unsigned n, const wchar_t* buf);

// A procedure of a system library, bound on first use: the library is loaded by its full path
// in the system folder, never by a bare name that the loader would search for.
class Proc {
 public:
  Proc(const char* dll, const char* name) : dll_(dll), name_(name) {}
  // The procedure's address, or the loader's failure. Later calls answer the same without
  // loading again.
  base::Result<void*> Find() const;
  template <class Fn>
  base::Result<Fn> As() const {
    BASE_ASSIGN(void* p, Find());
    return reinterpret_cast<Fn>(p);
  }

 private:
  const char* dll_;
  const char* name_;
  mutable std::once_flag once_;
  mutable void* addr_ = nullptr;
  mutable std::string err_;
};

// The HRESULT as the back end's messages print it: 0x and eight lower-case hexadecimal digits
// for every failure (a failure has its top bit set).
std::string Hex(int32_t hr);

// Whether the program runs under Wine, whose ntdll.dll alone exports wine_get_version.
bool UnderWine();

struct Made {
  ID3D11Device* Device = nullptr;
  ID3D11DeviceContext* Context = nullptr;
  bool Software = false;  // the device is the WARP software rasteriser
};

// Creates the device: hardware first, then WARP. On success the caller owns one reference to
// the device and one to the context and releases the context first.
base::Result<Made> New();

}  // namespace kivo::d3d11::device
