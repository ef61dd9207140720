// A line on standard error that says what a long command is doing and how
// far it got, rewritten in place. It appears only when standard error is a
// terminal and the command has worked for about a second, and it is erased
// before the command writes anything else, so every text the program prints
// stays as it is; where standard error is no terminal nothing is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tmbr {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;

  // A progress line that never shows.
  Progress() = default;
  // Shows through `sink` (standard error) when `enabled`; `now` is the clock
  // (tests set it).
  Progress(Sink sink, bool enabled, std::function<Clock::time_point()> now = Clock::now);

  // A new stage of the work: what is being done, with the totals when known
  // (0: unknown). Counts start again from nothing.
  void stage(std::string what, uint64_t totalFiles = 0, uint64_t totalBytes = 0);
  // Work done in the current stage; callable from any thread.
  void advance(uint64_t files, uint64_t bytes = 0);
  // Erases the line when it shows. The next advance may show it again.
  void clear();
  // Erases the line and shows it no more (before a pager or an editor takes
  // the terminal, and at the end).
  void finish();

  // The text of the line for the given counts, as shown.
  static std::string text(std::string_view what, uint64_t files, uint64_t totalFiles,
                          uint64_t bytes, uint64_t totalBytes);

 private:
  void draw(Clock::time_point now);

  Sink sink_;
  std::atomic<bool> enabled_{false};
  std::function<Clock::time_point()> now_;
  Clock::time_point started_{};
  std::mutex mutex_;  // one writer of the line at a time
  std::string what_;
  uint64_t totalFiles_ = 0, totalBytes_ = 0;
  std::atomic<uint64_t> files_{0}, bytes_{0};
  std::atomic<int64_t> nextDrawTicks_{0};  // Clock ticks before which nothing is drawn
  size_t shownWidth_ = 0;                  // characters on the terminal now
};

}  // namespace tmbr
