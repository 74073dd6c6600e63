// The layout step of a toolbar: trailing items that do not fit the available width are
// collapsed into the toolbar's overflow list, which an overflow button (the toolbar's last
// in-flow child) offers instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::ui {

struct node;
struct engine;

// One entry of a toolbar's overflow list.
struct toolbarItem {
  uint64_t id = 0;
  std::string label;
  bool toggle = false, checked = false, menu = false, disabled = false;
  bool startsGroup = false;  // a separator goes before it
};

// Folds the items of toolbar n that do not fit `available` pixels into its overflow list.
void layoutToolbar(node* n, float available);
// Appends the entries of an element: itself when clickable or a menu button, else its
// descendants.
void appendToolbarItems(std::vector<toolbarItem>& list, node* n);

void installToolbarLayout(engine& e);

}  // namespace kivo::ui
