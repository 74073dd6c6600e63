// The Direct3D 11 renderer of one window (Windows only): draws a frame's scene as instanced
// quads through the window's Builder, with glyph atlases, images, nested canvases and the
// blurred backdrops that effects read, and presents it through a flip-model swap chain on the
// window or, for a composed window, a composition swap chain shown by DirectComposition; or,
// made without a window, keeps each frame in memory for its owner to show.
// It never repairs itself: any failure is returned from Render, and the window host releases
// the renderer and draws with the CPU rasteriser. Used on the window's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::d3d11 {

class Renderer {
 public:
  struct impl;
  explicit Renderer(std::unique_ptr<impl> p);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws and presents one frame. A scene without a positive size draws nothing.
  base::Status Render(const scene::Scene& s);
  // Draws and presents one frame like Render and returns its picture as the back buffer held
  // it before presenting: premultiplied B, G, R, A rows of the scene's width, top first. For
  // the tests that hold the compositor's pictures against the CPU rasteriser's.
  base::Result<std::vector<uint8_t>> Capture(const scene::Scene& s);
  // The picture of the last frame of a renderer without a window, in Capture's layout; empty
  // for a renderer that presents on its window.
  std::span<const uint8_t> Pixels() const;
  // Releases every object; the renderer is not used afterwards.
  void Release();
  // Whether the device is the WARP software rasteriser.
  bool Software() const;
  // The statistics line of the window's last frame.
  std::string FrameInfo() const;

 private:
  std::unique_ptr<impl> p_;
};

// A renderer for the window hwnd, presenting through DirectComposition when composed. The
// swap chain is made by the first Render, at the scene's size.
base::Result<std::unique_ptr<Renderer>> newRenderer(uintptr_t hwnd, bool composed);

// A renderer without a window: each Render draws the frame into a texture of its size and
// reads it back, for Pixels.
base::Result<std::unique_ptr<Renderer>> newOffscreenRenderer();

}  // namespace kivo::d3d11
