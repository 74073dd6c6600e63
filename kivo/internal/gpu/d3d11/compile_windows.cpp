/*
 * Turns HLSL source into bytecode with D3DCompile, reached through a looked-up function pointer,
 * so a failed lookup comes back as an error Result. CompileEffect wraps an effect's source and
 * hands it to Compile with a fixed entry point and target.
 */
#include <windows.h>

#include <d3dcompiler.h>

#include <cstring>

#include "kivo/internal/gpu/d3d11/device/device.h"
#include "kivo/internal/gpu/d3d11/shaders.h"

namespace kivo::d3d11 {
namespace {

const device::Proc d3dCompile("d3dcompiler_47.dll", "D3DCompile");

using compileFn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR, UINT,
                                   UINT, ID3DBlob**, ID3DBlob**);

// b must not be null. Compile releases the blob straight afterwards, so the result has to hold its
// own bytes.
Bytecode blobBytes(ID3DBlob* b) {
  const auto* p = static_cast<const uint8_t*>(b->GetBufferPointer());
  return Bytecode(p, p + b->GetBufferSize());
}

}  // namespace

base::Result<Bytecode> Compile(std::string_view source, const char* entry, const char* target) {
  auto fn = d3dCompile.As<compileFn>();
  if (!fn.Ok()) return base::Wrap("d3d11: no shader compiler", fn.Err());
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // The source goes in with its length and needs no terminator, but entry and target must be
  // null-terminated. With no include handler, an #include in the source fails to compile.
  HRESULT hr = (*fn)(source.data(), source.size(), "shader.hlsl", nullptr, nullptr, entry, target,
                     D3DCOMPILE_IEEE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  base::Result<Bytecode> out = Bytecode{};
  if (FAILED(hr) || code == nullptr) {
    std::string msg = "unknown error";
    if (errors != nullptr && errors->GetBufferSize() > 0) {
      msg.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
      while (!msg.empty() && (msg.back() == '\0' || msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    }
    out = base::Error("d3d11: cannot compile the " + std::string(entry) + " shader: " + msg);
  } else {
    out = blobBytes(code);
  }
  // The compiler can return messages even on success, so both blobs are released on either path,
  // after out is filled.
  if (code != nullptr) code->Release();
  if (errors != nullptr) errors->Release();
  return out;
}

base::Result<Bytecode> CompileEffect(std::string_view effectSource) {
  return Compile(EffectSource(effectSource), "effectps", "ps_4_0");
}

}  // namespace kivo::d3d11
