// An open-addressed table of indices into a list the caller keeps, found by
// a 64-bit hash of their keys: 4 bytes a slot, at least two slots an entry.
// The caller tells whether an index holds the key it looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tmbr {

class HashSlots {
 public:
  // Room for `count` entries without growing; only for an empty table.
  void reserve(size_t count) {
    if (entries_ == 0 && 2 * count > slots_.size()) grow(count);
  }
  void clear() {
    std::vector<uint32_t>().swap(slots_);
    entries_ = 0;
  }

  // Adds `index` under `hash`. `hashOf(i)` gives the hash of any index added
  // before, for when the table grows.
  template <typename HashOf>
  void add(uint64_t hash, size_t index, HashOf&& hashOf) {
    if (2 * (entries_ + 1) > slots_.size()) {
      std::vector<uint32_t> old;
      old.swap(slots_);
      grow(entries_ + 1);
      for (uint32_t slot : old) {
        if (slot != 0) place(hashOf(slot - 1), slot - 1);
      }
    }
    place(hash, index);
    ++entries_;
  }

  // An index added under `hash` for which `holds(index)` is true (callers
  // keep their keys unique: which of several would be found is not fixed).
  template <typename Holds>
  std::optional<size_t> find(uint64_t hash, Holds&& holds) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
      if (holds(static_cast<size_t>(slots_[s] - 1))) return slots_[s] - 1;
    }
    return std::nullopt;
  }

 private:
  void grow(size_t count) {
    size_t n = 16;
    while (n < 2 * count) n *= 2;
    slots_.assign(n, 0);
  }
  void place(uint64_t hash, size_t index) {
    const size_t mask = slots_.size() - 1;
    size_t s = hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(index + 1);
  }

  std::vector<uint32_t> slots_;
  size_t entries_ = 0;
};

}  // namespace tmbr
