// Lists sorted so that equal items stand next to each other.
#pragma once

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

}  // namespace tmbr
