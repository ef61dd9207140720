// Lists sorted so that equal items stand next to each other, and the
// sorting of lists that are mostly in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tmbr {

// Of items next to each other that `same` takes for one, keeps only the
// last of each run, in order: what a map keeps of keys inserted in turn.
template <typename T, typename Same>
void keepLastOfRuns(std::vector<T>& items, Same same) {
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size() && same(items[i + 1], items[i])) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
}

// Sorts `items` by `less`, keeping equal items in their order, as
// std::stable_sort does, for lists that are mostly in order already: a
// walk's files in the byte order of their paths, or a tree's keys in walk
// order, where only the names that sort before or after the separator are
// out of place (91 of 50,000 files in a generated project). The items in
// order, taken from the front or from the back, whichever leaves fewer out,
// stay as they are; the others are sorted on their own and merged back in.
// Any list comes out sorted; the less it is in order, the slower.
template <typename T, typename Less>
void sortMostlySorted(std::vector<T>& items, Less less) {
  const size_t n = items.size();
  if (std::is_sorted(items.begin(), items.end(), less)) return;
  // From the front: an item before the last one kept is put aside. From the
  // back: an item after the last one kept is.
  std::vector<bool> asideFront(n), asideBack(n);
  size_t front = 0;
  for (size_t i = 1, last = 0; i < n; ++i) {
    if (less(items[i], items[last])) {
      asideFront[i] = true;
      ++front;
    } else {
      last = i;
    }
  }
  size_t back = 0;
  for (size_t i = n - 1, last = n - 1; i-- > 0;) {
    if (less(items[last], items[i])) {
      asideBack[i] = true;
      ++back;
    } else {
      last = i;
    }
  }
  const std::vector<bool>& aside = front <= back ? asideFront : asideBack;
  std::vector<size_t> kept, others;
  kept.reserve(n - std::min(front, back));
  others.reserve(std::min(front, back));
  for (size_t i = 0; i < n; ++i) (aside[i] ? others : kept).push_back(i);
  std::stable_sort(others.begin(), others.end(),
                   [&](size_t a, size_t b) { return less(items[a], items[b]); });
  // Of equal items, the one that came first goes first.
  std::vector<T> out;
  out.reserve(n);
  size_t k = 0;
  size_t o = 0;
  while (k < kept.size() || o < others.size()) {
    bool takeOther = k == kept.size();
    if (!takeOther && o < others.size()) {
      const T& a = items[others[o]];
      const T& b = items[kept[k]];
      takeOther = less(a, b) || (!less(b, a) && others[o] < kept[k]);
    }
    out.push_back(std::move(items[takeOther ? others[o++] : kept[k++]]));
  }
  items = std::move(out);
}

}  // namespace tmbr
