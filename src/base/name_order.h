// Sorting by name in byte order (as std::string compares: unsigned bytes),
// told mostly by the first eight bytes of each name held as one number: a
// folder of tens of thousands of names like "12345.tmbrf" sorts in a fraction
// of the time that comparing strings takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tmbr {

// The first eight bytes of `name` as a big-endian number, zeros past its
// end: a shorter name that is a prefix of a longer one gets the smaller or
// an equal key, never a larger one.
inline uint64_t namePrefixKey(std::string_view name) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < name.size()) key |= static_cast<unsigned char>(name[i]);
  }
  return key;
}

// Sorts `items` by `nameOf(item)` in byte order. Equal names keep no order.
template <typename T, typename NameOf>
void sortByName(std::vector<T>& items, NameOf&& nameOf) {
  // A small folder sorts sooner as it is than through a list of keys.
  if (items.size() < 256) {
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
      return std::string_view(nameOf(a)) < std::string_view(nameOf(b));
    });
    return;
  }
  std::vector<std::pair<uint64_t, uint32_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    keys.emplace_back(namePrefixKey(nameOf(items[i])), static_cast<uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(nameOf(items[a.second])) < std::string_view(nameOf(items[b.second]));
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

}  // namespace tmbr
