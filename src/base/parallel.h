// Work shared by the calling thread and one more.
#pragma once

#include <cstddef>
#include <thread>

namespace tmbr {

// Below this many items a second thread costs more than it saves.
inline constexpr size_t kItemsWorthASecondThread = 65;

// Runs `work` on the calling thread and, from kItemsWorthASecondThread items
// on, on a second thread too; `work` takes items until none remain.
template <typename Work>
void runOnTwoThreads(size_t items, Work&& work) {
  if (items >= kItemsWorthASecondThread) {
    std::thread helper([&work] { work(); });
    work();
    helper.join();
  } else {
    work();
  }
}

}  // namespace tmbr
