#include "base/runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tmbr {
namespace {

// Items with a key to sort by and a tag that tells equal keys apart, so that
// an order that is not stable shows.
using Item = std::pair<int, int>;
bool byKey(const Item& a, const Item& b) {
  return a.first < b.first;
}

void expectSameAsStableSort(std::vector<Item> items) {
  std::vector<Item> expected = items;
  std::stable_sort(expected.begin(), expected.end(), byKey);
  sortMostlySorted(items, byKey);
  EXPECT_EQ(items, expected);
}

TEST(SortMostlySorted, AsStableSort) {
  const std::vector<std::vector<int>> keys = {
      {},
      {1},
      {2, 1},
      {1, 2, 3},
      {3, 2, 1},
      {1, 1, 1},
      // one item out of place, late or early
      {1, 2, 3, 4, 0},
      {9, 1, 2, 3, 4},
      // the shape of a walk's paths in byte order: a few names that sort
      // before the folder's files come after them, with equal keys
      {1, 5, 6, 7, 2, 3, 8, 9, 4, 10},
      {1, 3, 3, 2, 3, 1, 3},
  };
  for (const std::vector<int>& k : keys) {
    std::vector<Item> items;
    for (size_t i = 0; i < k.size(); ++i) items.emplace_back(k[i], static_cast<int>(i));
    expectSameAsStableSort(items);
  }
}

TEST(SortMostlySorted, AsStableSortRandomly) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 500; ++round) {
    const int n = std::uniform_int_distribution<int>(0, 200)(rng);
    const int range = std::uniform_int_distribution<int>(1, 400)(rng);
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) items.emplace_back(i * range / std::max(n, 1), i);
    // Some items moved out of place, from none to all of them.
    const int moved = std::uniform_int_distribution<int>(0, n)(rng);
    for (int m = 0; m < moved; ++m) {
      items[static_cast<size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng))].first =
          std::uniform_int_distribution<int>(0, range)(rng);
    }
    expectSameAsStableSort(items);
    if (HasFailure()) break;  // one list is enough to see what went wrong
  }
}

}  // namespace
}  // namespace tmbr
