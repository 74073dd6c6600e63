/*
 * Stores measured row heights in sparse blocks and derives row positions from them. Changes to the
 * blocks mark the prefix sums dirty, and estimate refreshes them through index before top reads
 * them. rowAt inverts top, first by block and then row by row.
 */
#include "kivo/ui/list_heights.h"

#include <algorithm>
#include <bit>

namespace kivo::ui {

std::pair<size_t, bool> listHeights::find(int64_t b) const {
  auto it = std::lower_bound(ids.begin(), ids.end(), b);
  return {static_cast<size_t>(it - ids.begin()), it != ids.end() && *it == b};
}

void listHeights::index() {
  // The size test covers first use, when dirty is still false but psum has no elements.
  if (!dirty && psum.size() == blocks.size() + 1) return;
  psum.resize(blocks.size() + 1);
  pcount.resize(blocks.size() + 1);
  psum[0] = 0;
  pcount[0] = 0;
  for (size_t i = 0; i < blocks.size(); i++) {
    psum[i + 1] = psum[i] + blocks[i]->sum;
    pcount[i + 1] = pcount[i] + std::popcount(blocks[i]->known);
  }
  dirty = false;
}

double listHeights::estimate() {
  index();
  int64_t count = pcount.back();
  if (count == 0) return def;
  return psum.back() / static_cast<double>(count);
}

double listHeights::height(int64_t i) {
  if (i >= 0 && i < n) {
    auto [p, ok] = find(i / 64);
    if (ok && (blocks[p]->known >> (i % 64) & 1) != 0) return blocks[p]->h[static_cast<size_t>(i % 64)];
  }
  return estimate();
}

double listHeights::top(int64_t i, double gap) {
  double e = estimate();
  i = std::clamp<int64_t>(i, 0, n);
  int64_t b = i / 64;
  auto [p, ok] = find(b);
  // psum[p] covers the stored blocks before b; every unmeasured row above the block counts e. With
  // rows 0 to 9 and 70 measured, block 1 starts at psum[1] plus 54 estimates.
  double t = psum[p] + static_cast<double>(64 * b - pcount[p]) * e;
  if (ok) {
    const heightBlock& blk = *blocks[p];
    for (int64_t r = 64 * b; r < i; r++) {
      size_t k = static_cast<size_t>(r - 64 * b);
      t += (blk.known >> k & 1) != 0 ? blk.h[k] : e;
    }
  } else {
    t += static_cast<double>(i - 64 * b) * e;
  }
  return t + static_cast<double>(i) * gap;
}

int64_t listHeights::rowAt(double y, double gap) {
  if (n <= 0) return 0;
  int64_t lo = 0, hi = (n - 1) / 64;
  while (lo < hi) {
    // Rounding up lets lo = mid make progress: with lo 0 and hi 1, rounding down would pick 0
    // forever.
    int64_t mid = (lo + hi + 1) / 2;
    if (y >= top(64 * mid, gap))
      lo = mid;
    else
      hi = mid - 1;
  }
  int64_t r = 64 * lo;
  double t = top(r, gap);
  int64_t end = std::min(64 * lo + 64, n) - 1;
  while (r < end) {
    t += height(r) + gap;
    if (y < t) return r;
    r++;
  }
  return r;
}

void listHeights::set(int64_t i, double h) {
  if (i < 0 || i >= n) return;
  int64_t b = i / 64;
  auto [p, ok] = find(b);
  if (!ok) {
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(p), b);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(p), std::make_unique<heightBlock>());
  }
  heightBlock& blk = *blocks[p];
  size_t k = static_cast<size_t>(i % 64);
  // Compared as the stored float: a double such as 0.1 would differ from it on every call.
  auto hf = static_cast<float>(h);
  if ((blk.known >> k & 1) != 0 && blk.h[k] == hf) return;
  blk.known |= uint64_t{1} << k;
  blk.h[k] = hf;
  blk.sum = 0;
  for (size_t j = 0; j < 64; j++)
    if ((blk.known >> j & 1) != 0) blk.sum += blk.h[j];
  dirty = true;
}

void listHeights::resize(int64_t count) {
  count = std::max<int64_t>(count, 0);
  int64_t nb = (count + 63) / 64;
  auto [p, ok] = find(nb);
  (void)ok;
  ids.resize(p);
  blocks.resize(p);
  if (count % 64 != 0 && !ids.empty() && ids.back() == nb - 1) {
    heightBlock& blk = *blocks.back();
    // For 70 rows the mask keeps bits 0 to 5. The guard skips multiples of 64, whose mask would be
    // 0 and wipe a full block.
    blk.known &= (uint64_t{1} << (count % 64)) - 1;
    blk.sum = 0;
    for (size_t j = 0; j < 64; j++)
      if ((blk.known >> j & 1) != 0) blk.sum += blk.h[j];
  }
  n = count;
  dirty = true;
}

// Emptying the vectors first lets set refill them without overwriting heights still to be moved. n
// stays as it is, and set drops rows that land outside [0, n).
void listHeights::shift(int64_t d) {
  std::vector<int64_t> oldIDs;
  std::vector<std::unique_ptr<heightBlock>> old;
  oldIDs.swap(ids);
  old.swap(blocks);
  for (size_t p = 0; p < old.size(); p++)
    for (int64_t k = 0; k < 64; k++)
      if ((old[p]->known >> k & 1) != 0) set(64 * oldIDs[p] + k + d, old[p]->h[static_cast<size_t>(k)]);
  dirty = true;
}

void listHeights::clear() {
  ids.clear();
  blocks.clear();
  dirty = true;
}

}  // namespace kivo::ui
