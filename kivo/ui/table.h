// The column fit of tables: every cell of a column gets the width of the column's widest cell,
// and the width is recorded in the table's layout.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivo::ui {

struct node;

// Column order and widths of a table, by column key.
struct TableLayout {
  std::vector<std::string> Order;
  std::shared_ptr<const std::map<std::string, float>> Widths;
};

// A column resize or fit in progress.
struct tableDrag {
  std::string id;
  float dx = 0;
  bool moving = false;
  std::string fit;  // a pending request to fit a column
};

struct tableFit {
  std::string id;
  std::vector<node*> cells;
  TableLayout* layout = nullptr;
  tableDrag* drag = nullptr;
  bool done = false;

  // Fits the column once per build pass.
  void apply();
};

}  // namespace kivo::ui
