#include "base/hash_slots.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tmbr {
namespace {

// Every key added is found again, also after the table grew and where many
// keys share one hash; a key never added is not.
TEST(HashSlots, FindsWhatWasAddedThroughGrowthAndSharedHashes) {
  for (const bool sharedHash : {false, true}) {
    std::vector<std::string> keys;
    HashSlots table;
    auto hashOf = [&](size_t i) {
      return sharedHash ? uint64_t{7} : std::hash<std::string>{}(keys[i]);
    };
    auto find = [&](const std::string& key) {
      const uint64_t hash = sharedHash ? uint64_t{7} : std::hash<std::string>{}(key);
      return table.find(hash, [&](size_t i) { return keys[i] == key; });
    };
    for (int i = 0; i < 300; ++i) {
      keys.push_back("key" + std::to_string(i));
      table.add(hashOf(keys.size() - 1), keys.size() - 1, hashOf);
    }
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(find("key" + std::to_string(i)), std::optional<size_t>(i)) << i;
    }
    EXPECT_EQ(find("key300"), std::nullopt);
    table.clear();
    EXPECT_EQ(find("key1"), std::nullopt);
  }
}

}  // namespace
}  // namespace tmbr
