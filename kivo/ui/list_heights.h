// The row heights of a virtualised list: measured heights kept sparsely in blocks of 64 rows,
// every unmeasured row counted at the average of the measured ones, and prefix sums over the
// blocks so that a row's position costs one binary search and at most 63 additions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivo::ui {

struct heightBlock {
  std::array<float, 64> h{};
  uint64_t known = 0;
  double sum = 0;
};

struct listHeights {
  int64_t n = 0;
  std::vector<int64_t> ids;                          // block numbers, ascending
  std::vector<std::unique_ptr<heightBlock>> blocks;  // parallel to ids
  double def = 32;                                   // the height of every row while none is measured
  std::vector<double> psum;
  std::vector<int64_t> pcount;
  bool dirty = false;

  void index();
  double estimate();
  double height(int64_t i);
  // The top of row i (clamped to [0, n]) with gap between rows.
  double top(int64_t i, double gap);
  // The row whose extent with the gap below it holds y; clamped to the first and last rows.
  int64_t rowAt(double y, double gap);
  void set(int64_t i, double h);
  void resize(int64_t n);
  void shift(int64_t d);
  void clear();

 private:
  // The position of block b in ids, and whether it exists.
  std::pair<size_t, bool> find(int64_t b) const;
};

}  // namespace kivo::ui
