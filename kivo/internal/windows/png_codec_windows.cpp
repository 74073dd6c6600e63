// PNG through the Windows Imaging Component: the system's own codec, so the Windows program
// needs no PNG library of its own. Pixels are exchanged with WIC as 32-bit BGRA (the format
// every WIC version converts to and encodes from) and swapped to the RGBA of base::Image here.
#include "kivo/internal/windows/png_codec.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace kivo::windows {
namespace {

// Releases a COM pointer at the end of its scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  // For calls that create an object and store it through a T**. Use it only on an empty Ref, since
  // a pointer already held would be overwritten without a Release.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// COM must be started on the calling thread for WIC; a thread that already runs COM (in any
// apartment) keeps its own setting.
struct ComScope {
  HRESULT hr;
  ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  // Only a successful start is balanced, including the S_FALSE returned when the thread already
  // runs COM in this mode. If the thread is in another apartment the start fails, and nothing may
  // be undone.
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// The cast to unsigned prints the usual form of the code, so E_FAIL reads 0x80004005.
base::Error failure(const char* what, HRESULT hr) {
  return base::Error(fmt::format("png: {} failed (HRESULT {:#010x})", what,
                                 static_cast<uint32_t>(hr)));
}

HRESULT factory(IWICImagingFactory** out) {
  return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IWICImagingFactory, reinterpret_cast<void**>(out));
}

// The size in the header, so that a picture too large is refused before WIC allocates
// anything for it.
bool headerSize(std::string_view data, uint64_t* w, uint64_t* h) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The signature takes 8 bytes and the chunk length 4, then come the type at 12, the width at 16
  // and the height at 20, hence 24 bytes. The length is tested first because substr throws when
  // its start is past the end.
  if (data.size() < 24 || data.substr(0, 8) != kSignature || data.substr(12, 4) != "IHDR") {
    return false;
  }
  auto be32 = [&](size_t at) {
    uint64_t v = 0;
    // Most significant byte first: 00 00 02 80 gives 640. The uint8_t cast stops bytes of 0x80 and
    // above from being sign-extended.
    for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
    return v;
  };
  *w = be32(16);
  *h = be32(20);
  return true;
}

}  // namespace

base::Result<PNGSize> decodePNGSize(std::string_view data) {
  uint64_t w = 0, h = 0;
  if (!headerSize(data, &w, &h)) return base::Error("png: not a PNG file");
  return PNGSize{static_cast<int64_t>(w), static_cast<int64_t>(h)};
}

base::Result<base::Image> decodePNG(std::string_view data, uint64_t maxPixels) {
  // Both sides are below 2^32, so the product fits 64 bits. A header that can't be read passes
  // this test and is left for the decoder to reject.
  if (uint64_t w = 0, h = 0; headerSize(data, &w, &h) && w * h > maxPixels) {
    return base::Error("png: image too large");
  }
  // Declared before every Ref, so it is destroyed last and the COM objects are released while COM
  // is still running.
  ComScope com;
  Ref<IWICImagingFactory> wic;
  HRESULT hr = factory(wic.out());
  if (FAILED(hr)) return failure("CoCreateInstance", hr);
  Ref<IStream> stream;
  stream.p = SHCreateMemStream(reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<UINT>(data.size()));
  if (!stream.p) return base::Error("png: out of memory");
  Ref<IWICBitmapDecoder> decoder;
  hr = wic->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
  if (FAILED(hr)) return failure("CreateDecoder", hr);
  hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
  if (FAILED(hr)) return failure("decode", hr);
  Ref<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.out());
  if (FAILED(hr)) return failure("decode", hr);
  UINT w = 0, h = 0;
  hr = frame->GetSize(&w, &h);
  if (FAILED(hr)) return failure("decode", hr);
  // Repeats the limit on the size the decoder reports. The width bound keeps the row length w * 4
  // within 32 bits, and the height has to fit the int given to FromRGBA.
  if (uint64_t{w} * h > maxPixels || w > 0x7fffffff / 4 || h > 0x7fffffff) {
    return base::Error("png: image too large");
  }
  Ref<IWICBitmapSource> bgra;
  hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, bgra.out());
  if (FAILED(hr)) return failure("convert", hr);
  std::vector<uint8_t> pix(size_t{w} * h * 4);
  // CopyPixels takes the buffer size as a UINT; 32768 x 32768 pixels, exactly 2^32 bytes, is
  // already too many.
  if (pix.size() > 0xffffffffu) return base::Error("png: image too large");
  hr = bgra->CopyPixels(nullptr, w * 4, static_cast<UINT>(pix.size()), pix.data());
  if (FAILED(hr)) return failure("decode", hr);
  for (size_t i = 0; i < pix.size(); i += 4) std::swap(pix[i], pix[i + 2]);
  return base::Image::FromRGBA(static_cast<int>(w), static_cast<int>(h), std::move(pix));
}

base::Result<std::string> encodePNG(const base::Image& image) {
  // The last row needs no stride padding: width 10, height 3 and stride 48 require 2 * 48 + 40 =
  // 136 bytes.
  if (image.Width <= 0 || image.Height <= 0 || image.Width > 0x7fffffff / 4 || !image.Pix ||
      image.Stride < size_t(image.Width) * 4 ||
      image.Pix->size() < image.Stride * size_t(image.Height - 1) + size_t(image.Width) * 4) {
    return base::Error("png: invalid image size");
  }
  const UINT w = static_cast<UINT>(image.Width), h = static_cast<UINT>(image.Height);
  std::vector<uint8_t> bgra;
  bgra.reserve(size_t{w} * h * 4);
  // Takes only the w * 4 pixel bytes of each row, which drops the padding and leaves the caller's
  // image untouched by the swap below.
  for (int y = 0; y < image.Height; y++) bgra.insert(bgra.end(), image.Row(y), image.Row(y) + w * 4);
  if (bgra.size() > 0xffffffffu) return base::Error("png: invalid image size");
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

  ComScope com;
  Ref<IWICImagingFactory> wic;
  HRESULT hr = factory(wic.out());
  if (FAILED(hr)) return failure("CoCreateInstance", hr);
  Ref<IStream> stream;
  // TRUE makes the stream free its memory on the last release.
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(hr)) return failure("CreateStreamOnHGlobal", hr);
  Ref<IWICBitmapEncoder> encoder;
  hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (FAILED(hr)) return failure("CreateEncoder", hr);
  hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache);
  if (FAILED(hr)) return failure("encode", hr);
  Ref<IWICBitmapFrameEncode> frame;
  hr = encoder->CreateNewFrame(frame.out(), nullptr);
  if (FAILED(hr)) return failure("encode", hr);
  hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(w, h);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // SetPixelFormat may replace the requested format with the nearest one the encoder supports, and
  // the BGRA bytes would then be misread.
  if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = frame->WritePixels(h, w * 4, static_cast<UINT>(bgra.size()), bgra.data());
  // The frame must be committed before the encoder. After a failure the remaining steps are
  // skipped, so hr keeps the first error.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return failure("encode", hr);

  STATSTG stat{};
  // STATFLAG_NONAME avoids a name string that would have to be freed.
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return failure("encode", hr);
  std::string out(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER zero{};
  // Encoding leaves the position past the start, so rewind before reading.
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (SUCCEEDED(hr) && !out.empty()) hr = stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
  // A short read can still return a success code, so the count is compared too and E_FAIL stands
  // in for the missing error.
  if (FAILED(hr) || got != out.size()) return failure("encode", FAILED(hr) ? hr : E_FAIL);
  return out;
}

}  // namespace kivo::windows
