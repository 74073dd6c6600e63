// The model picker of the composer's toolbar: a button showing the model in use and its
// context size, and the menu above it with the models, the context sizes, the per-chat web
// search switch and the way to the models page. Its rows are shared with other menus of the
// product.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/model_card.h"
#include "internal/domain/model.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

struct ModelPickerProps {
  bool* Open = nullptr;  // whether the menu is open; the controller's flag
  domain::Model Model;   // the model in use
  std::vector<ModelItem> Models;
  int64_t Context = 0;  // the context size in use, in tokens
  bool Busy = false;    // no choice possible now: the menu stays closed
  bool Loading = false;
  // The model in use has no complete file yet: the button says so, and the menu lists it
  // first with a way to the Models page, where it can be downloaded.
  bool NotDownloaded = false;
  std::function<void(const std::string&)> OnSelect;  // a model's ID
  std::function<void(int64_t)> OnContext;            // a context size in tokens
  std::function<void()> OnManage;
  // The row of the model in use that is still to download: the Models page at its Download
  // button; unset: OnManage.
  std::function<void()> OnDownloadInModels;
  bool SearchAvailable = false;
  bool SearchOn = false;
  std::function<void(bool)> OnSearch;
};

// The context submenu's state, kept on the picker button.
struct contextSubmenuState {
  bool Open = false;
  bool Focus = false;          // focus the current size's row on the next build
  bool SuppressHover = false;  // hovering the row must not reopen until the pointer left it
  std::chrono::steady_clock::time_point CloseAt{};  // zero when unset
  kivo::ui::Handle Trigger;    // the "Context window" row
};

// Builds the button and, while *Open, its menu.
kivo::ui::Element ModelPicker(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                              const ModelPickerProps& props);
// Builds the "Context window" row and its submenu inside the menu; returns the row.
kivo::ui::Element contextSubmenu(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, contextSubmenuState& state,
                    const ModelPickerProps& props);
// A menu row under key; the caller adds its content and OnClick.
kivo::ui::Element pickerRow(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& key,
                            const std::string& label, bool selected);
// SurfacePressed for a selected, hovered or keyboard-focused row, else the menu's own colour.
kivo::ui::Color pickerBackground(const kivo::ui::Theme& theme, const kivo::ui::Element& row, bool selected);

}  // namespace murlo::components
