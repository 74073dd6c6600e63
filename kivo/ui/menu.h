// Popup menus shown by the platform: the menu of a menu button, the context menu of an
// element and the standard edit menu of text fields. A view describes a menu with a builder
// that adds items to a Menu. The builder runs twice, in two frames: once to collect the items
// into a platform menu to pop up, and once more after the user picked an entry, when the
// picked item reports Chosen() so that the builder acts on it inline. Edit entries of text
// fields skip the second run: their command goes straight to the field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/scene/geom.h"

namespace kivo::platform {
struct Menu;
struct MenuItem;
}  // namespace kivo::platform

namespace kivo::ui {

struct engine;
struct state;

// One run of a menu builder.
struct menuRun {
  bool collect = false;  // collect pass (true) or choice pass (false)
  int seq = 0;           // item IDs are 1, 2, 3 … in order of addition
  std::vector<std::string> labels;
  std::vector<std::string> commands;  // edit command per item; empty for ordinary items
  int choice = 0;
  std::string label;
  bool chosen = false;
};

class MenuItem {
 public:
  // Disables the item: the platform shows it greyed and it never reports Chosen.
  MenuItem& Disabled(bool d);
  // True in the pass after the user picked this item (not for a disabled one).
  bool Chosen();

  int id = 0;
  std::string label;
  std::shared_ptr<platform::MenuItem> item;  // collect pass only
  menuRun* run = nullptr;
  bool disabled = false;
};

class Menu {
 public:
  MenuItem Item(const std::string& label);
  void Separator();
  // The standard edit entries of the text field the menu is about (nothing without one).
  void EditItems();

  int add();

  menuRun* run = nullptr;
  platform::Menu* menu = nullptr;  // none in the choice pass
  engine* rt = nullptr;
  state* text = nullptr;  // the text field the menu is about
};

// A menu waiting to pop up, or open on screen.
struct shownMenu {
  uint64_t id = 0;
  bool button = false;
  std::shared_ptr<platform::Menu> menu;
  std::vector<std::string> labels;    // by ID − 1
  std::vector<std::string> commands;  // by ID − 1; empty when no item has one
  float x = 0, y = 0;
  uint64_t text = 0;
};

// The engine's menu request, pending menu and delivered choice.
struct menuState {
  uint64_t asked = 0;
  float x = 0, y = 0;
  uint64_t text = 0, chosenText = 0;
  bool button = false, chosenButton = false;
  uint64_t release = 0, releaseText = 0;
  std::shared_ptr<shownMenu> pending;
  uint64_t chosen = 0;
  int choice = 0;
  std::string label;
};

// One entry of the standard edit list.
struct editItem {
  std::string label;
  std::string name;  // command name; empty for a separator
  bool on = false;
};

// What menus ask of selectable static text; the text selection fills these in, and unset
// steps answer as if no selection were involved.
struct textMenuHooks {
  // The selectable element under a window point (0: none).
  std::function<uint64_t(float x, float y)> selectionAt;
  // A secondary press the text selection handles itself.
  std::function<bool(state* owner, float x, float y)> selectionMenu;
  // An edit command the text selection handles.
  std::function<bool(state* st, const std::string& name)> selectionCommand;
  // -1 when the field's scope is not the window's selection scope, else whether the window's
  // text selection is non-empty.
  std::function<int(state* st)> scopeSelection;
  // The caret's box in the field's own coordinates.
  std::function<scene::Rect(state* st)> caretRect;
};

}  // namespace kivo::ui
