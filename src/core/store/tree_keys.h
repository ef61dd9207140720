// Tree keys and the places they name. A store can come from elsewhere (an
// exported archive, another host), so its keys are not trusted: each is
// checked against the rules of paths, and of names on a host that has rules
// for names (Windows), before anything is written at its place.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_slots.h"
#include "base/path_rules.h"
#include "base/status.h"
#include "base/text_blocks.h"

namespace tmbr {

class Platform;

// A refusal of a tree key, as unpacking shows it after "os: ".
Status refuseTreeKey(std::string_view key, const std::string& why);

// Where `key` lands below the clean folder `root`, by the rules alone:
// refused when it is empty or absolute, when it climbs out of the folder, or
// when one of its names is one the host cannot hold (on Windows a reserved
// device name, a trailing dot or space, a forbidden character).
Result<std::string> treeKeyTarget(Platform& os, const std::string& root, std::string_view key);

// The first name of `key` when the key is plain: none of its names is
// empty, "." or "..", and on Windows each is one the host can hold (so no
// volume either). A plain key lands where its names spell, below the folder
// it is joined to. Empty for any other key.
std::string_view plainFirstName(PathStyle style, std::string_view key);

// Whether `key` is plain and spelled with the host's own separator only:
// its place below a root is then the root, a separator and the key itself,
// so the key is its own relative path.
bool isHostPlainKey(Platform& os, std::string_view key);

// The keys of one tree that the host takes for one file: where names ignore
// letter case (Windows), "A.txt" after "a.txt". The first key met keeps the
// place; every later one is refused.
class SameFileKeys {
 public:
  explicit SameFileKeys(Platform& os) : os_(os) {}
  // Room for `count` claims without growing; before the first claim.
  void reserve(size_t count) {
    claimed_.reserve(count);
    byPlace_.reserve(count);
  }
  // `target` is the key's place from treeKeyTarget. The key is kept as it
  // is given: it must outlive this object (the tree's own text).
  Status claim(std::string_view key, const std::string& target);
  // The same for a place already in the host's form (nameKey).
  Status claimPlace(std::string_view key, std::string_view place);
  // The same with the place's contentDigest, for a caller that has it.
  Status claimPlace(std::string_view key, std::string_view place, uint64_t hash);

 private:
  Platform& os_;
  // The host's form of each place claimed, in blocks, with its key; found
  // through a table of the places' hashes.
  TextBlocks places_;
  std::vector<std::pair<std::string_view, std::string_view>> claimed_;  // place, key
  HashSlots byPlace_;
};

}  // namespace tmbr
