// Work shared by the calling thread and one more.
#pragma once

#include <cstddef>
#include <thread>

namespace tmbr {

// Runs `work` on the calling thread and, when there are more than a few
// dozen items, on a second thread too; `work` takes items until none remain.
template <typename Work>
void runOnTwoThreads(size_t items, Work&& work) {
  if (items > 64) {
    std::thread helper([&work] { work(); });
    work();
    helper.join();
  } else {
    work();
  }
}

}  // namespace tmbr
