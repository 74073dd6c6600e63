/*
 * Draws scenes with Direct3D 11 and shows them or keeps their pixels. A frame runs through draw
 * and then present: draw fits the target to the frame's size, uploads what changed in the glyph
 * atlases, redraws changed canvases into textures of their own, and draws the main scene last
 * because it samples those textures. drawScene has a Builder turn a scene into instances and
 * batches and pauses between batches to copy and blur what is already drawn. Canvases and the main
 * scene share one context, instance buffer and set of backdrop textures, so they are drawn
 * strictly one after another.
 */
#include "kivo/internal/gpu/d3d11/renderer.h"

#include <windows.h>

#include <d3d11.h>
#include <dcomp.h>
#include <dxgi1_3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/d3d11/device/device.h"
#include "kivo/internal/gpu/d3d11/plan.h"
#include "kivo/internal/gpu/d3d11/shaders.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::d3d11 {
namespace {

using device::Hex;

// Callers test Ok before calling one of these. A missing timer, flush or invalidate function is
// passed over, but a missing DCompositionCreateDevice makes the setup of a composed window fail.
const device::Proc dwmFlush("dwmapi.dll", "DwmFlush");
const device::Proc setTimer("user32.dll", "SetTimer");
const device::Proc killTimer("user32.dll", "KillTimer");
const device::Proc invalidateRect("user32.dll", "InvalidateRect");
const device::Proc dcompCreateDevice("dcomp.dll", "DCompositionCreateDevice");

using dwmFlushFn = HRESULT(WINAPI*)();
using setTimerFn = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
using killTimerFn = BOOL(WINAPI*)(HWND, UINT_PTR);
using invalidateRectFn = BOOL(WINAPI*)(HWND, const RECT*, BOOL);
using dcompCreateDeviceFn = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);

// Windows whose settle timer is pending; touched on the main thread only.
std::unordered_set<HWND>& settling() {
  // Allocated once and not deleted, so that a renderer released during static destruction can
  // still use the set.
  static auto* s = new std::unordered_set<HWND>;
  return *s;
}

// Runs when a window has kept its size for the settle time. Timers repeat, so this one is killed
// first. A window no longer in the set had its renderer released while the message was under way
// and is left alone. For the others the invalidation brings a repaint, in which planResize can go
// back to buffers of the exact size.
void CALLBACK settled(HWND w, UINT, UINT_PTR id, DWORD) {
  if (auto kill = killTimer.As<killTimerFn>(); kill.Ok()) (*kill)(w, id);
  if (settling().erase(w) == 0) return;
  if (auto inv = invalidateRect.As<invalidateRectFn>(); inv.Ok()) (*inv)(w, nullptr, FALSE);
}

// Clears the caller's pointer as well, so releasing twice does nothing the second time; releaseAll
// relies on this.
template <class T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

base::Error failed(std::string_view what, HRESULT hr) { return base::Error(fmt::format("d3d11: {}: {}", what, Hex(hr))); }

// A texture of one level, one slice and one sample, usage DEFAULT, no CPU access.
D3D11_TEXTURE2D_DESC textureDesc(int64_t width, int64_t height, DXGI_FORMAT format, UINT bind) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(width);
  d.Height = UINT(height);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = bind;
  return d;
}

// A texture with its views and a note of what was last uploaded to it. Copying it copies the bare
// pointers without adding references, and there is no destructor, so exactly one copy may be kept
// and its owner must call free.
struct texture {
  ID3D11Texture2D* tex = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  int64_t w = 0, h = 0;
  // Which state of the source the texels hold: atlases compare both numbers, images and canvases
  // only ver.
  uint64_t gen = 0, ver = 0;
  // Stamped by imageView for images; canvases are dropped by their weak reference instead.
  uint64_t lastFrame = 0;

  void free() {
    release(rtv);
    release(srv);
    release(tex);
  }
};

// The texture a nested scene is drawn into. Its own Builder keeps the main Builder's batches and
// statistics untouched, and the weak reference lets present notice that the canvas is gone without
// keeping it alive.
struct canvasTexture : texture {
  gpu::Builder b;
  std::weak_ptr<scene::Image> canvas;
};

// A null ps together with err marks an effect that failed; the entry stays so that it is not
// compiled again every frame.
struct effectShader {
  ID3D11PixelShader* ps = nullptr;
  std::optional<base::Error> err;
};

// The width and height of the texture behind a view; the programs take them as constants.
std::pair<UINT, UINT> viewSize(ID3D11ShaderResourceView* v) {
  ID3D11Resource* res = nullptr;
  // GetResource and QueryInterface each add a reference, which is why both results are released
  // below.
  v->GetResource(&res);
  ID3D11Texture2D* tex = nullptr;
  D3D11_TEXTURE2D_DESC d{};
  if (res != nullptr && SUCCEEDED(res->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&tex)))) {
    tex->GetDesc(&d);
    tex->Release();
  }
  if (res != nullptr) res->Release();
  // If the resource is no 2D texture the description stays zero, and the size becomes 1 x 1 rather
  // than 0 x 0.
  return {std::max(d.Width, 1u), std::max(d.Height, 1u)};
}

// Batches carry views as plain numbers, with 0 for none. The number holds no reference, so the
// texture has to live until the batch is drawn; the sweep in present therefore comes after
// drawing.
uint64_t handle(ID3D11ShaderResourceView* v) { return reinterpret_cast<uint64_t>(v); }
ID3D11ShaderResourceView* view(uint64_t h) { return reinterpret_cast<ID3D11ShaderResourceView*>(h); }

// Every canvas the scene reaches, by address, so that the canvas table can hold weak
// references to them.
void canvasRefs(const scene::Scene& s, std::unordered_map<const scene::Image*, std::shared_ptr<scene::Image>>& out) {
  auto visit = [&](const std::shared_ptr<scene::Image>& im) {
    if (!im || !im->Scene || out.count(im.get()) != 0) return;
    // Entered before descending, so a canvas reached by several paths is walked once and a cycle
    // comes to an end.
    out.emplace(im.get(), im);
    canvasRefs(*im->Scene, out);
  };
  for (const auto& c : s.Canvases) visit(c);
  for (const auto& op : s.Ops)
    if (op.Kind == scene::Kind::Image) visit(op.Image);
}

}  // namespace

// Holds one reference for each COM object it made and has no destructor to give them back.
// releaseAll must run before it is destroyed, which Renderer's destructor and the error path of
// finish see to.
struct Renderer::impl {
  HWND hwnd = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  IDXGIFactory2* factory = nullptr;
  IDXGISwapChain1* swapChain = nullptr;
  // View of the back buffer, or of frameTex when offscreen; replaced whenever the buffers are.
  ID3D11RenderTargetView* rtv = nullptr;
  bool warp = false;
  bool composed = false;
  IDCompositionDevice* dcomp = nullptr;
  IDCompositionTarget* target = nullptr;
  IDCompositionVisual* visual = nullptr;
  // Null where the system lacks the interface; planResize then asks for exact sizes only.
  IDXGISwapChain2* swapChain2 = nullptr;
  // A renderer without a window draws into frameTex, in place of a swap chain, and reads each
  // frame back through readback into pixels (rows of w x 4 bytes).
  bool offscreen = false;
  ID3D11Texture2D* frameTex = nullptr;
  ID3D11Texture2D* readback = nullptr;
  std::vector<uint8_t> pixels;
  // The input of planResize: w and h are the frame's size, bw and bh the allocated size, which is
  // larger during a live resize.
  swapState sw;  // w, h, bw, bh, resizing, resizedAt
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11BlendState* blend = nullptr;
  ID3D11RasterizerState* raster = nullptr;
  ID3D11SamplerState* samp = nullptr;
  ID3D11BlendState* holeBlend = nullptr;
  ID3D11Buffer* cbuf = nullptr;
  ID3D11Buffer* instBuf = nullptr;
  int64_t instCap = 0;
  texture mask, color;
  // Keyed by the image's ID, so an entry outlives the Image object until the sweep finds it idle.
  std::unordered_map<uint64_t, texture> images;
  uint64_t frame = 0;
  std::unique_ptr<std::unordered_map<uint64_t, canvasTexture>> canvases;
  // Target of the scene being drawn, borrowed from rtv or a canvas; it holds no reference and is
  // not released through this pointer.
  ID3D11RenderTargetView* drawing = nullptr;
  ID3D11VertexShader* passVS = nullptr;
  ID3D11PixelShader* downPS = nullptr;
  ID3D11PixelShader* blurPS = nullptr;
  ID3D11Buffer* passCB = nullptr;
  // Receives a copy of the drawn pixels under a backdrop, because a texture cannot be sampled
  // while it is the render target.
  texture grab;
  // The blur passes go back and forth between these two, and the result ends up in the first.
  texture backdrop[2];
  std::unique_ptr<std::unordered_map<const scene::Effect*, effectShader>> effects;
  gpu::Builder b;
  std::unordered_map<const scene::Image*, std::shared_ptr<scene::Image>> refs;  // this frame's canvases

  // ---- making ----

  base::Status init() {
    // Makes everything that does not depend on the frame's size; the swap chain waits for the
    // first call of buffers. After a failure the members made so far stay in place, and finish
    // releases them.
    IDXGIDevice* dxgi = nullptr;
    if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi))))
      return base::Error("d3d11: no DXGI device");
    IDXGIDevice1* dxgi1 = nullptr;
    if (SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void**>(&dxgi1)))) {
      // Lets one frame at most wait in the queue, which keeps the picture close behind the input.
      dxgi1->SetMaximumFrameLatency(1);
      dxgi1->Release();
    }
    IDXGIAdapter* adapter = nullptr;
    // The swap chain has to come from the factory that the device's own adapter belongs to, hence
    // the way from device to adapter to factory.
    HRESULT hr = dxgi->GetAdapter(&adapter);
    dxgi->Release();
    if (FAILED(hr)) return base::Error("d3d11: no adapter");
    hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory));
    adapter->Release();
    if (FAILED(hr)) return base::Error("d3d11: DXGI 1.2 is required");

    BASE_ASSIGN(Programs code, ShaderCode(Stored(), Compile));
    auto vertex = [&](const Bytecode& c, ID3D11VertexShader** out, const char* name) -> base::Status {
      // Empty bytecode counts as a failure, so init stops here instead of leaving a program unset.
      if (c.empty() || FAILED(device->CreateVertexShader(c.data(), c.size(), nullptr, out)))
        return base::Error(fmt::format("d3d11: cannot create the {} shader", name));
      return {};
    };
    auto pixel = [&](const Bytecode& c, ID3D11PixelShader** out, const char* name) -> base::Status {
      if (c.empty() || FAILED(device->CreatePixelShader(c.data(), c.size(), nullptr, out)))
        return base::Error(fmt::format("d3d11: cannot create the {} shader", name));
      return {};
    };
    BASE_TRY(vertex(code.vs, &vs, "vertex"));
    BASE_TRY(pixel(code.ps, &ps, "pixel"));
    BASE_TRY(vertex(code.passVS, &passVS, "pass vertex"));
    BASE_TRY(pixel(code.down, &downPS, "down"));
    BASE_TRY(pixel(code.blur, &blurPS, "blur"));

    // Every element advances once per instance and none per vertex, so the vertex shader has to
    // find a quad's four corners without vertex data.
    D3D11_INPUT_ELEMENT_DESC el[kInputLayout.size()];
    for (size_t i = 0; i < kInputLayout.size(); i++) {
      el[i] = {kInputLayout[i].semantic, kInputLayout[i].index, DXGI_FORMAT_R32G32B32A32_FLOAT, 0,
               kInputLayout[i].offset, D3D11_INPUT_PER_INSTANCE_DATA, 1};
    }
    if (FAILED(device->CreateInputLayout(el, kInputLayout.size(), code.vs.data(), code.vs.size(), &layout)))
      return base::Error("d3d11: cannot create the input layout");

    D3D11_BLEND_DESC bd{};
    auto& rt = bd.RenderTarget[0];
    rt.BlendEnable = TRUE;
    rt.SrcBlend = D3D11_BLEND_ONE;
    // The pixel shader's second output says how much of the target to cover, separately for each
    // channel. A premultiplied 0.3 with coverage 0.5 over 0.8 gives 0.3 + 0.8 x 0.5 = 0.7.
    rt.DestBlend = D3D11_BLEND_INV_SRC1_COLOR;
    rt.BlendOp = D3D11_BLEND_OP_ADD;
    rt.SrcBlendAlpha = D3D11_BLEND_ONE;
    rt.DestBlendAlpha = D3D11_BLEND_INV_SRC1_ALPHA;
    rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    if (FAILED(device->CreateBlendState(&bd, &blend))) return base::Error("d3d11: cannot create the blend state");
    // Holes drop the shader's colour and keep the rest of the equation: coverage 1 erases the
    // target to transparent, and 0.25 leaves three quarters of it.
    rt.SrcBlend = D3D11_BLEND_ZERO;
    rt.SrcBlendAlpha = D3D11_BLEND_ZERO;
    if (FAILED(device->CreateBlendState(&bd, &holeBlend)))
      return base::Error("d3d11: cannot create the blend state of holes");

    D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = D3D11_FILL_SOLID;
    // A quad mirrored by its transform winds the other way and must still be drawn.
    rd.CullMode = D3D11_CULL_NONE;
    rd.FrontCounterClockwise = FALSE;
    rd.DepthClipEnable = TRUE;
    // With this on, a draw needs a scissor rectangle, so drawScene and pass both set one before
    // drawing.
    rd.ScissorEnable = TRUE;
    if (FAILED(device->CreateRasterizerState(&rd, &raster))) return base::Error("d3d11: cannot create the rasterizer state");
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    // Samples at an image's edge repeat the edge texel instead of wrapping round to the opposite
    // side.
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sd.MaxLOD = 3.402823466e38f;
    if (FAILED(device->CreateSamplerState(&sd, &samp))) return base::Error("d3d11: cannot create the sampler");

    D3D11_BUFFER_DESC cb{};
    // Constant buffers are sized in multiples of 16 bytes, so globals and gpu::Pass must keep such
    // a size.
    cb.ByteWidth = sizeof(globals);
    cb.Usage = D3D11_USAGE_DEFAULT;
    cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(device->CreateBuffer(&cb, nullptr, &cbuf))) return base::Error("d3d11: cannot create the constant buffer");
    cb.ByteWidth = sizeof(gpu::Pass);
    if (FAILED(device->CreateBuffer(&cb, nullptr, &passCB)))
      return base::Error("d3d11: cannot create the constant buffer of passes");
    return {};
  }

  // ---- a frame ----

  base::Status render(const scene::Scene& s) {
    if (s.Width <= 0 || s.Height <= 0) return {};
    // Compared before draw, because resize overwrites sw.w and sw.h. The first frame has no swap
    // chain yet and does not count as resized.
    const bool resized = swapChain != nullptr && (s.Width != sw.w || s.Height != sw.h);
    BASE_TRY(draw(s));
    BASE_TRY(present(!resized));
    if (resized) {
      // A resized frame was presented without waiting for a vertical blank; waiting for the
      // compositor here instead keeps the picture in step with the window's new size.
      if (auto flush = dwmFlush.As<dwmFlushFn>(); flush.Ok()) (*flush)();
    }
    return {};
  }

  // Reads a window's frame between draw and present, since a discarding swap chain does not keep
  // the buffer's contents after presenting. Offscreen, render has already read the frame into
  // pixels, and a copy of that is returned.
  base::Result<std::vector<uint8_t>> capture(const scene::Scene& s) {
    if (s.Width <= 0 || s.Height <= 0) return std::vector<uint8_t>{};
    if (offscreen) {
      BASE_TRY(render(s));
      return pixels;
    }
    BASE_TRY(draw(s));
    ID3D11Resource* res = nullptr;
    rtv->GetResource(&res);
    ID3D11Texture2D* back = nullptr;
    HRESULT hr = res->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
    release(res);
    if (FAILED(hr)) return failed("the back buffer is no texture", hr);
    D3D11_TEXTURE2D_DESC d{};
    back->GetDesc(&d);
    // CopyResource needs the same size and format on both sides, so the back buffer's description
    // is kept, slack included, and only the usage changes. readRows then takes the scene's part
    // alone.
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    hr = device->CreateTexture2D(&d, nullptr, &staging);
    if (FAILED(hr)) {
      release(back);
      return failed("cannot create the texture to read the frame into", hr);
    }
    ctx->CopyResource(staging, back);
    release(back);
    std::vector<uint8_t> out;
    base::Status read = readRows(staging, s.Width, s.Height, out);
    release(staging);
    // Checked only now so that the staging texture is released after a failed read as well.
    BASE_TRY(read);
    BASE_TRY(present(true));
    return out;
  }

  // Atlases come first because every scene samples them, then canvases, then the main scene. The
  // counter moves at the start so that images used in this frame are stamped with its number.
  base::Status draw(const scene::Scene& s) {
    frame++;
    BASE_TRY(resize(s.Width, s.Height));
    BASE_TRY(syncAtlas(mask, s.MaskAtlas.get(), DXGI_FORMAT_R8_UNORM));
    BASE_TRY(syncAtlas(color, s.ColorAtlas.get(), DXGI_FORMAT_R8G8B8A8_UNORM));
    refs.clear();
    // EachCanvas hands out plain references, while drawCanvas needs a shared pointer to make its
    // weak one; this table supplies it.
    canvasRefs(s, refs);
    std::optional<base::Error> failure;
    s.EachCanvas([&](scene::Image& im) {
      // The walk cannot be stopped from in here, so after the first failure the remaining canvases
      // are passed over.
      if (failure) return;
      if (auto st = drawCanvas(im); !st.Ok()) failure = st.Err();
    });
    // Holding on to these would keep every canvas alive, and present could not see any expire.
    refs.clear();
    if (failure) return *failure;
    return drawScene(s, b, rtv);
  }

  base::Status resize(int64_t width, int64_t height) {
    // Offscreen, the frame texture counts as the chain. As swapChain2 is null there, each plan is
    // an exact size and no timer is armed for the missing window.
    sw.swapChain = swapChain != nullptr || frameTex != nullptr;
    sw.swapChain2 = swapChain2 != nullptr;
    const resizeStep st = planResize(sw, width, height, Clock::now());
    if (st.armSettle) armSettle();
    switch (st.kind) {
      case resizeStep::None:
        return {};
      case resizeStep::SourceSize:
        BASE_TRY(setSourceSize(st.w, st.h));
        // Recorded after the call succeeded, so a failure leaves the old size in place.
        sw.w = st.w, sw.h = st.h;
        return {};
      case resizeStep::Buffers:
        return buffers(st.w, st.h, st.bw, st.bh, st.count);
    }
    return {};
  }

  base::Status buffers(int64_t width, int64_t height, int64_t bw, int64_t bh, int count) {
    // Dropped before either path, since a view would keep the old buffer or frame texture alive.
    release(rtv);
    if (offscreen) return frameTexture(width, height);
    if (swapChain != nullptr) {
      // The buffers can only be resized once nothing refers to them, a bound view included.
      ctx->OMSetRenderTargets(0, nullptr, nullptr);
      drawing = nullptr;
      // Direct3D puts off destroying released objects; flushing lets the old view go before
      // ResizeBuffers checks for references.
      ctx->Flush();
      HRESULT hr = swapChain->ResizeBuffers(count, UINT(bw), UINT(bh), DXGI_FORMAT_UNKNOWN, 0);
      if (FAILED(hr)) return failed("cannot resize the swap chain", hr);
    } else {
      DXGI_SWAP_CHAIN_DESC1 d{};
      d.Width = UINT(bw);
      d.Height = UINT(bh);
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.SampleDesc.Count = 1;
      d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
      d.BufferCount = UINT(count);
      // Until a frame of the new size arrives, the old picture is stretched over the window.
      d.Scaling = DXGI_SCALING_STRETCH;
      // The flip model needs at least two buffers and a single sample per pixel; the planned
      // counts are 2 and 3.
      d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
      d.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
      if (composed) {
        BASE_TRY(composeSwapChain(d));
      } else {
        HRESULT hr = factory->CreateSwapChainForHwnd(device, hwnd, &d, nullptr, nullptr, &swapChain);
        if (FAILED(hr)) return failed("cannot create the swap chain", hr);
        // Keeps DXGI from switching to full screen by itself on Alt+Enter.
        factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
      }
      if (FAILED(swapChain->QueryInterface(__uuidof(IDXGISwapChain2), reinterpret_cast<void**>(&swapChain2))))
        swapChain2 = nullptr;
    }
    // New buffers may carry slack: of a width of 1564 made for a frame of 1200, just the first
    // 1200 columns are to be shown.
    BASE_TRY(setSourceSize(width, height));
    sw.bw = bw, sw.bh = bh;
    ID3D11Texture2D* buf = nullptr;
    // In a flip-model chain of Direct3D 11, buffer 0 stands for the current back buffer, so one
    // view serves every frame until the next resize.
    HRESULT hr = swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buf));
    if (FAILED(hr)) return failed("no back buffer", hr);
    hr = device->CreateRenderTargetView(buf, nullptr, &rtv);
    buf->Release();
    if (FAILED(hr)) return failed("cannot create the render target view", hr);
    sw.w = width, sw.h = height;
    return {};
  }

  // The texture that an offscreen renderer's frames are drawn into, and the one they are read
  // back through, both of exactly the frame's size: with no swap chain there is no reallocation
  // on screen for slack to spare during a live resize.
  base::Status frameTexture(int64_t width, int64_t height) {
    // Unbinds the old view so that the context does not keep the old texture alive.
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    drawing = nullptr;
    release(readback);
    release(frameTex);
    D3D11_TEXTURE2D_DESC d = textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    HRESULT hr = device->CreateTexture2D(&d, nullptr, &frameTex);
    if (FAILED(hr)) return failed("cannot create the frame texture", hr);
    hr = device->CreateRenderTargetView(frameTex, nullptr, &rtv);
    if (FAILED(hr)) return failed("cannot create the render target view", hr);
    // The same description serves the second texture, since CopyResource wants equal size and
    // format; a staging texture may have no bind flags.
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    hr = device->CreateTexture2D(&d, nullptr, &readback);
    if (FAILED(hr)) return failed("cannot create the texture to read the frame into", hr);
    sw.bw = width, sw.bh = height;
    sw.w = width, sw.h = height;
    return {};
  }

  // Reads the frame just drawn into pixels.
  base::Status readFrame() {
    ctx->CopyResource(readback, frameTex);
    return readRows(readback, sw.w, sw.h, pixels);
  }

  // The top-left width x height pixels of a staging texture, as rows of width x 4 bytes.
  base::Status readRows(ID3D11Texture2D* staging, int64_t width, int64_t height, std::vector<uint8_t>& out) {
    D3D11_MAPPED_SUBRESOURCE m{};
    // Waits until the GPU has finished the copy queued just before.
    HRESULT hr = ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m);
    if (FAILED(hr)) return failed("cannot read the frame", hr);
    const size_t row = size_t(width) * 4;
    out.resize(row * size_t(height));
    // The driver may pad its rows, so the source advances by RowPitch and the output by row. A
    // width of 810 gives rows of 3240 bytes, whatever the pitch.
    for (int64_t y = 0; y < height; y++)
      std::memcpy(out.data() + size_t(y) * row, static_cast<const uint8_t*>(m.pData) + size_t(y) * m.RowPitch, row);
    ctx->Unmap(staging, 0);
    return {};
  }

  base::Status setSourceSize(int64_t width, int64_t height) {
    // A composed window needs no source size: the visual shows the buffer unscaled from the
    // window's corner, and the window's edge cuts off the slack.
    if (swapChain2 == nullptr || composed) return {};
    HRESULT hr = swapChain2->SetSourceSize(UINT(width), UINT(height));
    if (FAILED(hr)) return failed("cannot set the swap chain's source size", hr);
    return {};
  }

  base::Status composeSwapChain(DXGI_SWAP_CHAIN_DESC1& d) {
    // Ties device, swap chain, visual and window together in that order; nothing appears before
    // the final Commit. Objects made before a failure stay in their members for releaseAll.
    auto create = dcompCreateDevice.As<dcompCreateDeviceFn>();
    if (!create.Ok()) return base::Wrap("d3d11: no DirectComposition", create.Err());
    IDXGIDevice* dxgi = nullptr;
    if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi))))
      return base::Error("d3d11: no DXGI device");
    HRESULT hr = (*create)(dxgi, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(&dcomp));
    dxgi->Release();
    if (FAILED(hr)) return failed("cannot create the DirectComposition device", hr);
    d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    // Transparent pixels let what is behind the window show through, which fits the premultiplied
    // colours that the shaders and clearColor produce.
    d.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    hr = factory->CreateSwapChainForComposition(device, &d, nullptr, &swapChain);
    if (FAILED(hr)) return failed("cannot create the swap chain for composition", hr);
    // TRUE places the visual above the window's child windows.
    hr = dcomp->CreateTargetForHwnd(hwnd, TRUE, &target);
    if (FAILED(hr)) return failed("cannot compose the window", hr);
    hr = dcomp->CreateVisual(&visual);
    if (FAILED(hr)) return failed("cannot create the visual", hr);
    hr = visual->SetContent(swapChain);
    if (FAILED(hr)) return failed("cannot show the swap chain in the visual", hr);
    hr = target->SetRoot(visual);
    if (FAILED(hr)) return failed("cannot show the visual on the window", hr);
    hr = dcomp->Commit();
    if (FAILED(hr)) return failed("cannot commit the composition", hr);
    return {};
  }

  void armSettle() {
    // Setting a timer with the same window and id replaces the pending one, so each size change
    // starts the wait again. planResize accepts the exact size from half that time on, so a timer
    // that fires slightly early still has its effect.
    settling().insert(hwnd);
    if (auto set = setTimer.As<setTimerFn>(); set.Ok())
      (*set)(hwnd, kSettleTimer, UINT(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle).count()), settled);
  }

  // Brings t up to the atlas's state. With the same generation and size only changed parts are
  // uploaded; otherwise the texture is made anew from all pixels. Without an atlas the texture
  // stays as it is.
  base::Status syncAtlas(texture& t, const scene::Atlas* atlas, DXGI_FORMAT format) {
    if (atlas == nullptr) return {};
    const int64_t bpp = atlas->BPP, pitch = atlas->W * bpp;
    if (t.tex != nullptr && t.gen == atlas->Generation() && t.w == atlas->W && t.h == atlas->H) {
      std::vector<scene::IRect> rects;
      // True asks for the whole atlas; otherwise rects lists what changed since t.ver.
      if (atlas->Changes(t.gen, t.ver, &rects)) ctx->UpdateSubresource(t.tex, 0, nullptr, atlas->Pix.data(), UINT(pitch), 0);
      for (const auto& r : rects) {
        if (r.Empty()) continue;
        const D3D11_BOX box{UINT(r.Min.X), UINT(r.Min.Y), 0, UINT(r.Max.X), UINT(r.Max.Y), 1};
        // The data pointer has to point at the rectangle's first pixel while the pitch stays that
        // of a full row. At 4 bytes a pixel and a width of 1024, the corner 10, 2 lies at (2 x
        // 1024 + 10) x 4 = 8232.
        ctx->UpdateSubresource(t.tex, 0, &box, atlas->Pix.data() + (r.Min.Y * atlas->W + r.Min.X) * bpp, UINT(pitch), 0);
      }
      t.ver = atlas->Version();
      return {};
    }
    BASE_TRY(newTexture(t, atlas->W, atlas->H, format, atlas->Pix, bpp));
    t.gen = atlas->Generation();
    t.ver = atlas->Version();
    return {};
  }

  base::Status newTexture(texture& t, int64_t width, int64_t height, DXGI_FORMAT format, const std::vector<uint8_t>& pix,
                          int64_t bpp) {
    release(t.srv);
    release(t.tex);
    const D3D11_TEXTURE2D_DESC d = textureDesc(width, height, format, D3D11_BIND_SHADER_RESOURCE);
    D3D11_SUBRESOURCE_DATA init{pix.data(), UINT(width * bpp), 0};
    // With fewer bytes than the size calls for, the texture is made without initial data, as
    // Direct3D would read past the vector's end.
    const bool full = width > 0 && height > 0 && int64_t(pix.size()) >= width * height * bpp;
    HRESULT hr = device->CreateTexture2D(&d, full ? &init : nullptr, &t.tex);
    if (FAILED(hr)) return base::Error(fmt::format("d3d11: cannot create a {}x{} texture: {}", width, height, Hex(hr)));
    hr = device->CreateShaderResourceView(t.tex, nullptr, &t.srv);
    if (FAILED(hr)) return failed("cannot create a texture view", hr);
    t.w = width, t.h = height;
    return {};
  }

  uint64_t imageView(const std::shared_ptr<scene::Image>& im) {
    // The Builder calls this for the images of a scene. The result is 0 when there is no image,
    // its canvas has not been drawn, or no texture could be made.
    if (!im) return 0;
    if (im->Scene) {
      // Canvases are looked up here and not drawn, because draw has brought them up to date
      // beforehand.
      if (!canvases) return 0;
      auto it = canvases->find(im->ID());
      return it == canvases->end() ? 0 : handle(it->second.srv);
    }
    texture* t;
    auto it = images.find(im->ID());
    if (it != images.end()) {
      t = &it->second;
      // A new size needs a new texture, and a null view is left by an attempt that failed earlier;
      // a new version alone is uploaded in place.
      if (t->w != im->W || t->h != im->H || t->srv == nullptr) {
        if (!newTexture(*t, im->W, im->H, DXGI_FORMAT_R8G8B8A8_UNORM, im->Pix, 4).Ok()) return 0;
        t->ver = im->Version();
      } else if (t->ver != im->Version()) {
        if (int64_t(im->Pix.size()) >= im->W * im->H * 4)
          ctx->UpdateSubresource(t->tex, 0, nullptr, im->Pix.data(), UINT(im->W * 4), 0);
        t->ver = im->Version();
      }
    } else {
      texture fresh;
      if (!newTexture(fresh, im->W, im->H, DXGI_FORMAT_R8G8B8A8_UNORM, im->Pix, 4).Ok()) {
        // Freed by hand, having no destructor. The image is not entered in the table, so its next
        // use tries again.
        fresh.free();
        return 0;
      }
      fresh.ver = im->Version();
      // The entry takes over the bare pointers of fresh, which must not be freed after this.
      t = &images.emplace(im->ID(), fresh).first->second;
    }
    t->lastFrame = frame;
    return handle(t->srv);
  }

  base::Status drawCanvas(scene::Image& im) {
    // Redraws a canvas when its size or version differs from what its texture holds, and otherwise
    // leaves the texture for imageView to hand out.
    if (!canvases) canvases = std::make_unique<std::unordered_map<uint64_t, canvasTexture>>();
    auto [it, fresh] = canvases->try_emplace(im.ID());
    canvasTexture& c = it->second;
    if (fresh) {
      auto ref = refs.find(&im);
      if (ref != refs.end()) c.canvas = ref->second;
    }
    if (c.tex != nullptr && c.w == im.W && c.h == im.H && c.ver == im.Version()) return {};
    // A change of version alone draws into the existing texture again.
    if (c.tex == nullptr || c.w != im.W || c.h != im.H) BASE_TRY(newTarget(c, im.W, im.H, true));
    im.Scene->Width = im.W;
    im.Scene->Height = im.H;
    BASE_TRY(drawScene(*im.Scene, c.b, c.rtv));
    // Set last, so that a canvas whose drawing failed does not pass for current.
    c.ver = im.Version();
    return {};
  }

  // texture::free knows nothing of the Builder, so a canvas has to be given back through here.
  static void freeCanvas(canvasTexture& c) {
    c.free();
    c.b.Release();
  }

  base::Status drawScene(const scene::Scene& s, gpu::Builder& builder, ID3D11RenderTargetView* into) {
    // Set before anything else, because bindState and readBackdrop take their target from it.
    drawing = into;
    builder.Build(s, [this](const std::shared_ptr<scene::Image>& im) { return imageView(im); });
    // Build has just listed the backdrops, and the textures must have their size before the first
    // batch reads one.
    BASE_TRY(fitBackdrop(builder));
    const int64_t n = int64_t(builder.Instances.size());
    if (n > 0) {
      // The buffer serves every scene and only grows; 700 instances in an empty renderer make room
      // for 1050.
      if (instCap < n) {
        release(instBuf);
        const int64_t cap = instanceCapacity(instCap, n);
        D3D11_BUFFER_DESC d{};
        d.ByteWidth = UINT(cap * sizeof(gpu::Instance));
        d.Usage = D3D11_USAGE_DYNAMIC;
        d.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        HRESULT hr = device->CreateBuffer(&d, nullptr, &instBuf);
        if (FAILED(hr)) {
          // The old buffer is already gone, so the capacity must not promise one.
          instCap = 0;
          return failed("cannot create the instance buffer", hr);
        }
        instCap = cap;
      }
      D3D11_MAPPED_SUBRESOURCE m{};
      // Discarding yields fresh memory, so draws of an earlier scene that the GPU has not finished
      // keep their own instances.
      HRESULT hr = ctx->Map(instBuf, 0, D3D11_MAP_WRITE_DISCARD, 0, &m);
      if (FAILED(hr)) return failed("cannot map the instance buffer", hr);
      std::memcpy(m.pData, builder.Instances.data(), size_t(n) * sizeof(gpu::Instance));
      ctx->Unmap(instBuf, 0);
    }
    globals g{{float(s.Width), float(s.Height)},
              {0, 0},
              {float(mask.w), float(mask.h), float(color.w), float(color.h)},
              {1, 1, 0, 0}};
    ctx->UpdateSubresource(cbuf, 0, nullptr, &g, 0, 0);
    ctx->OMSetRenderTargets(1, &drawing, nullptr);
    const auto clear = clearColor(s.Clear);
    // Clearing ignores viewport and scissor, so it covers the slack of a larger buffer too, and it
    // happens even for a scene without instances.
    ctx->ClearRenderTargetView(drawing, clear.data());
    ctx->RSSetState(raster);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    bindState(s, nullptr);

    // These mirror what bindState has bound and save repeated calls. Any code that binds something
    // else in between has to reset them.
    ID3D11PixelShader* boundPS = ps;
    ID3D11BlendState* boundBlend = blend;
    uint64_t boundImage = 0;
    for (const gpu::Batch& bt : builder.Batches) {
      if (bt.Count == 0) continue;
      ID3D11PixelShader* program = ps;
      if (bt.Effect != nullptr) {
        program = effectShader(*bt.Effect);
        // An effect without a working shader loses its own batches, and the rest of the scene is
        // still drawn.
        if (program == nullptr) continue;
      }
      // Counted from 1, with 0 for a batch that reads no backdrop.
      if (bt.Backdrop > 0 && size_t(bt.Backdrop) <= builder.Backdrops.size()) {
        const scene::Backdrop& bd = builder.Backdrops[size_t(bt.Backdrop - 1)];
        // Captures what the earlier batches have drawn, so the order of batches matters. The
        // passes replace target, shaders and views; bindState puts them back, and clearing
        // boundImage makes the image be bound again.
        readBackdrop(bd.Area, bd.Down, bd.Radius, bd.Sigma);
        bindState(s, backdrop[0].srv);
        boundPS = ps, boundBlend = blend, boundImage = 0;
      }
      if (program != boundPS) ctx->PSSetShader(boundPS = program, nullptr, 0);
      ID3D11BlendState* state = bt.Hole ? holeBlend : blend;
      if (state != boundBlend) ctx->OMSetBlendState(boundBlend = state, nullptr, 0xffffffff);
      if (bt.Image != 0 && bt.Image != boundImage) {
        ID3D11ShaderResourceView* v = view(boundImage = bt.Image);
        ctx->PSSetShaderResources(2, 1, &v);
        const auto [w, h] = viewSize(v);
        // The rest of g holds for the whole scene, so it is kept and sent again with the new size.
        g.imageSize[0] = float(w), g.imageSize[1] = float(h);
        ctx->UpdateSubresource(cbuf, 0, nullptr, &g, 0, 0);
      }
      ID3D11ShaderResourceView* clip = view(bt.ClipMask);
      // Bound for every batch, null included, so that the mask of the batch before does not
      // linger.
      ctx->PSSetShaderResources(5, 1, &clip);
      const D3D11_RECT sc{bt.Scissor.Left, bt.Scissor.Top, bt.Scissor.Right, bt.Scissor.Bottom};
      ctx->RSSetScissorRects(1, &sc);
      // Four corners as a strip make the two triangles of a quad; Start is the batch's first
      // instance in the shared buffer.
      ctx->DrawInstanced(4, UINT(bt.Count), 0, UINT(bt.Start));
    }
    return {};
  }

  void bindState(const scene::Scene& s, ID3D11ShaderResourceView* backdropView) {
    // Sets again whatever the backdrop passes change, apart from the scissor, which each batch
    // sets itself. Rasterizer state and topology are left out because the passes do not touch
    // them.
    ctx->OMSetRenderTargets(1, &drawing, nullptr);
    // The scene's size, not the buffer's: with slack, the frame fills the top-left part.
    const D3D11_VIEWPORT vp{0, 0, float(s.Width), float(s.Height), 0, 1};
    ctx->RSSetViewports(1, &vp);
    ctx->OMSetBlendState(blend, nullptr, 0xffffffff);
    ctx->IASetInputLayout(layout);
    const UINT stride = sizeof(gpu::Instance), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &instBuf, &stride, &offset);
    ctx->VSSetShader(vs, nullptr, 0);
    ctx->VSSetConstantBuffers(0, 1, &cbuf);
    ctx->PSSetShader(ps, nullptr, 0);
    ctx->PSSetConstantBuffers(0, 1, &cbuf);
    ctx->PSSetSamplers(0, 1, &samp);
    // Slot 2 is for the batch's image, which drawScene binds when it comes to it.
    ID3D11ShaderResourceView* views[4] = {mask.srv, color.srv, nullptr, backdropView};
    ctx->PSSetShaderResources(0, 4, views);
  }

  ID3D11PixelShader* effectShader(const scene::Effect& e) {
    if (!effects) effects = std::make_unique<std::unordered_map<const scene::Effect*, d3d11::effectShader>>();
    auto [it, fresh] = effects->try_emplace(&e);
    d3d11::effectShader& ent = it->second;
    // Also the way out for an effect that failed before, whose shader is null.
    if (!fresh) return ent.ps;
    Bytecode code;
    // Stored bytecode is used only if its checksum matches the present source; otherwise the
    // source is compiled, so a changed effect does not run with old code.
    if (!e.HLSL.Compiled.empty() && gpu::SourceSum(EffectSource(e.HLSL.Source)) == e.HLSL.Sum) {
      code = e.HLSL.Compiled;
    } else if (auto c = CompileEffect(e.HLSL.Source); c.Ok()) {
      code = std::move(*c);
    } else {
      ent.err = base::Wrap("d3d11: the effect " + e.Name, c.Err());
    }
    if (!ent.err) {
      HRESULT hr = device->CreatePixelShader(code.data(), code.size(), nullptr, &ent.ps);
      if (FAILED(hr)) {
        ent.ps = nullptr;
        ent.err = base::Error(fmt::format("d3d11: cannot create the pixel shader of the effect {}: {}", e.Name, Hex(hr)));
      }
    }
    // Reached once per effect, because later calls return the stored entry; the failure does not
    // end the frame.
    if (ent.err) std::fprintf(stderr, "%s\n", ent.err->Text().c_str());
    return ent.ps;
  }

  base::Status fitBackdrop(const gpu::Builder& builder) {
    const backdropFit f = fitBackdrops({grab.w, grab.h, backdrop[0].w, backdrop[0].h}, builder.Backdrops);
    // This texture is only copied into and sampled, so it needs no render target view, unlike the
    // two blur textures.
    if (f.grab) BASE_TRY(newTarget(grab, f.size.grabW, f.size.grabH, false));
    if (f.backdrop) {
      for (texture& t : backdrop) BASE_TRY(newTarget(t, f.size.bdW, f.size.bdH, true));
    }
    return {};
  }

  base::Status newTarget(texture& t, int64_t width, int64_t height, bool renderTarget) {
    t.free();
    // For a canvasTexture this resets the texture part alone and keeps its Builder and weak
    // reference.
    static_cast<texture&>(t) = texture{};
    // The same format as the swap chain's buffers and the frame texture, which the copy in
    // readBackdrop depends on.
    const D3D11_TEXTURE2D_DESC d = textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM,
                                               D3D11_BIND_SHADER_RESOURCE | (renderTarget ? D3D11_BIND_RENDER_TARGET : 0));
    HRESULT hr = device->CreateTexture2D(&d, nullptr, &t.tex);
    if (FAILED(hr))
      return base::Error(fmt::format("d3d11: cannot create a {}x{} backdrop texture: {}", width, height, Hex(hr)));
    hr = device->CreateShaderResourceView(t.tex, nullptr, &t.srv);
    if (FAILED(hr)) return failed("cannot create a backdrop texture view", hr);
    if (renderTarget) {
      hr = device->CreateRenderTargetView(t.tex, nullptr, &t.rtv);
      if (FAILED(hr)) return failed("cannot create a backdrop render target", hr);
    }
    t.w = width, t.h = height;
    return {};
  }

  void readBackdrop(const scene::IRect& area, int64_t down, int64_t radius, float sigma) {
    ID3D11ShaderResourceView* none[5] = {};
    // The blur textures may still be bound from an earlier backdrop, and they are about to become
    // render targets.
    ctx->PSSetShaderResources(0, 5, none);
    ID3D11Resource* res = nullptr;
    drawing->GetResource(&res);
    // Both corners must lie inside the target, since a negative coordinate would turn into a huge
    // unsigned one.
    const D3D11_BOX box{UINT(area.Min.X), UINT(area.Min.Y), 0, UINT(area.Max.X), UINT(area.Max.Y), 1};
    ctx->CopySubresourceRegion(grab.tex, 0, 0, 0, 0, res, 0, &box);
    release(res);
    ctx->OMSetBlendState(nullptr, nullptr, 0xffffffff);
    // The passes read no instance data, so their vertex shader needs no input layout.
    ctx->IASetInputLayout(nullptr);
    ctx->VSSetShader(passVS, nullptr, 0);
    ctx->PSSetConstantBuffers(1, 1, &passCB);
    // An area of 100 x 50 at 4 pixels a texel first shrinks into 25 x 13 texels of texture 0, is
    // blurred across into texture 1 and then down into texture 0. With a radius of 0 the first
    // pass is the only one.
    for (const backdropPass& p : backdropPasses(area, down, radius, sigma)) {
      ID3D11ShaderResourceView* src = p.source < 0 ? grab.srv : backdrop[p.source].srv;
      pass(p.program == backdropPass::Down ? downPS : blurPS, src, backdrop[p.target], p.tw, p.th, p.constants);
    }
  }

  void pass(ID3D11PixelShader* program, ID3D11ShaderResourceView* src, texture& to, int64_t sw_, int64_t sh,
            const gpu::Pass& constants) {
    ctx->UpdateSubresource(passCB, 0, nullptr, &constants, 0, 0);
    ctx->OMSetRenderTargets(1, &to.rtv, nullptr);
    const D3D11_VIEWPORT vp{0, 0, float(to.w), float(to.h), 0, 1};
    ctx->RSSetViewports(1, &vp);
    // The viewport spans the whole texture and the scissor keeps the pass to the part in use, such
    // as 25 x 13 texels of 31 x 16, so slack does not change the scale.
    const D3D11_RECT sc{0, 0, LONG(sw_), LONG(sh)};
    ctx->RSSetScissorRects(1, &sc);
    ctx->PSSetShader(program, nullptr, 0);
    ctx->PSSetShaderResources(4, 1, &src);
    ctx->DrawInstanced(4, 1, 0, 0);
    ID3D11ShaderResourceView* none = nullptr;
    // The next pass may draw into this source, which must not stay bound for reading.
    ctx->PSSetShaderResources(4, 1, &none);
  }

  base::Status present(bool vsync) {
    if (offscreen) {
      // Takes the place of presenting, so Pixels has the new frame once Render returns.
      BASE_TRY(readFrame());
    } else if (HRESULT hr = swapChain->Present(vsync ? 1 : 0, 0); FAILED(hr)) {
      return failed("present failed", hr);
    }
    // Sweeping after the frame is out means that no batch still to be drawn refers to a dropped
    // texture. Images go when idle, canvases when their owner has let go of them.
    if (sweepFrame(frame)) {
      for (auto it = images.begin(); it != images.end();) {
        if (idleImage(it->second.lastFrame, frame)) {
          it->second.free();
          it = images.erase(it);
        } else {
          ++it;
        }
      }
      if (canvases) {
        for (auto it = canvases->begin(); it != canvases->end();) {
          if (it->second.canvas.expired()) {
            freeCanvas(it->second);
            it = canvases->erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    return {};
  }

  // Gives back all objects in a state that allows a second call, as happens when Release is
  // followed by the destructor.
  void releaseAll() {
    b.Release();
    // Without this the timer could still invalidate a window whose renderer is gone.
    if (hwnd != nullptr && settling().erase(hwnd) != 0) {
      if (auto kill = killTimer.As<killTimerFn>(); kill.Ok()) (*kill)(hwnd, kSettleTimer);
    }
    if (ctx != nullptr) {
      // Unbinds everything, so the context's own references do not keep the objects below alive.
      ctx->ClearState();
      ctx->Flush();
    }
    for (auto& [id, t] : images) t.free();
    images.clear();
    if (canvases) {
      for (auto& [id, c] : *canvases) freeCanvas(c);
      canvases.reset();
    }
    mask.free();
    color.free();
    if (effects) {
      for (auto& [e, s] : *effects) release(s.ps);
      effects.reset();
    }
    grab.free();
    backdrop[0].free();
    backdrop[1].free();
    release(visual);
    release(target);
    release(dcomp);
    release(rtv);
    release(swapChain2);
    release(swapChain);
    release(readback);
    release(frameTex);
    pixels = {};
    release(instBuf);
    instCap = 0;
    release(cbuf);
    release(passCB);
    release(samp);
    release(raster);
    release(holeBlend);
    release(blend);
    release(layout);
    release(blurPS);
    release(downPS);
    release(passVS);
    release(ps);
    release(vs);
    release(factory);
    // Context and device go last, after the objects that were made from them.
    release(ctx);
    release(device);
    drawing = nullptr;
  }
};

Renderer::Renderer(std::unique_ptr<impl> p) : p_(std::move(p)) {}

Renderer::~Renderer() { Release(); }

base::Status Renderer::Render(const scene::Scene& s) { return p_->render(s); }

base::Result<std::vector<uint8_t>> Renderer::Capture(const scene::Scene& s) { return p_->capture(s); }

void Renderer::Release() {
  if (p_) p_->releaseAll();
}

// The span looks into the renderer's own vector, so it holds until the next Render, Capture or
// Release.
std::span<const uint8_t> Renderer::Pixels() const { return p_->pixels; }

bool Renderer::Software() const { return p_->warp; }

// Covers the main scene only, since canvases count in their own Builders.
std::string Renderer::FrameInfo() const { return p_->b.Summary(); }

namespace {

// Takes over the references that device::New returns. If init fails, the half-made renderer is
// released here by hand, since destroying impl would not do it.
base::Result<std::unique_ptr<Renderer>> finish(std::unique_ptr<Renderer::impl> p) {
  BASE_ASSIGN(device::Made made, device::New());
  p->device = made.Device;
  p->ctx = made.Context;
  p->warp = made.Software;
  if (auto st = p->init(); !st.Ok()) {
    p->releaseAll();
    return st.Err();
  }
  return std::make_unique<Renderer>(std::move(p));
}

}  // namespace

base::Result<std::unique_ptr<Renderer>> newRenderer(uintptr_t hwnd, bool composed) {
  if (hwnd == 0) return base::Error("d3d11: no window");
  auto p = std::make_unique<Renderer::impl>();
  p->hwnd = reinterpret_cast<HWND>(hwnd);
  p->composed = composed;
  return finish(std::move(p));
}

base::Result<std::unique_ptr<Renderer>> newOffscreenRenderer() {
  auto p = std::make_unique<Renderer::impl>();
  // The window handle stays null, which is why resize must not arm a timer for this kind of
  // renderer.
  p->offscreen = true;
  return finish(std::move(p));
}

}  // namespace kivo::d3d11
