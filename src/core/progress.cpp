/*
 * Keeps one status line up to date from counts that several threads may add to. A stage sets the
 * label and totals, advance adds to the counters and draws once the next draw time has come, and
 * clear blanks what is showing. The mutex guards the label, totals and width; the counters and
 * draw time are atomic, so an advance before that time takes no lock.
 */
#include "core/progress.h"

#include <cstdio>

namespace tmbr {

namespace {

// Shown only once the work has taken this long, and redrawn at most this often.
constexpr std::chrono::milliseconds kFirstShow{1000};
constexpr std::chrono::milliseconds kRedraw{100};
// Kept shorter than the narrowest usual terminal, so it never wraps.
constexpr size_t kMaxWidth = 79;

std::string count(uint64_t n) {
  std::string digits = std::to_string(n);
  // Goes from the right, so an insertion never shifts a later position: 1234567 becomes 1234,567,
  // then 1,234,567.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

Progress::Progress(Sink sink, bool enabled, std::function<Clock::time_point()> now)
    : sink_(std::move(sink)), enabled_(enabled), now_(std::move(now)) {
  if (!enabled_) return;
  started_ = now_();
  nextDrawTicks_ = (started_ + kFirstShow).time_since_epoch().count();
}

std::string Progress::text(std::string_view what, uint64_t files, uint64_t totalFiles,
                           uint64_t bytes, uint64_t totalBytes) {
  std::string line(what);
  line += ": " + count(files);
  if (totalFiles != 0) line += " of " + count(totalFiles);
  // The singular needs an unknown total: "1 file", but "1 of 1 files".
  line += files == 1 && totalFiles == 0 ? " file" : " files";
  if (totalBytes != 0) {
    line += ", " + megabytes(bytes) + " of " + megabytes(totalBytes);
  } else if (bytes != 0) {
    line += ", " + megabytes(bytes);
  }
  if (line.size() > kMaxWidth) line.resize(kMaxWidth);
  return line;
}

void Progress::stage(std::string what, uint64_t totalFiles, uint64_t totalBytes) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  what_ = std::move(what);
  totalFiles_ = totalFiles;
  totalBytes_ = totalBytes;
  files_ = 0;
  bytes_ = 0;
}

void Progress::advance(uint64_t files, uint64_t bytes) {
  if (!enabled_) return;
  files_.fetch_add(files, std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  const Clock::time_point now = now_();
  if (now.time_since_epoch().count() < nextDrawTicks_.load(std::memory_order_relaxed)) return;
  // A thread that finds the line busy skips drawing instead of waiting; its counts are already
  // added and show at the next draw.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) draw(now);
}

void Progress::draw(Clock::time_point now) {
  // Tested again under the lock, since finish may have run after advance looked at the flag.
  if (!enabled_ || what_.empty()) return;
  nextDrawTicks_ = (now + kRedraw).time_since_epoch().count();
  const std::string line = text(what_, files_.load(), totalFiles_, bytes_.load(), totalBytes_);
  // Carriage return, the text, and blanks over what a longer line left.
  std::string out = "\r" + line;
  // A 24-character line after one of 30 gets 6 blanks.
  if (shownWidth_ > line.size()) out.append(shownWidth_ - line.size(), ' ');
  shownWidth_ = line.size();
  sink_(out);
}

void Progress::clear() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (shownWidth_ == 0) return;
  sink_("\r" + std::string(shownWidth_, ' ') + "\r");
  shownWidth_ = 0;
}

void Progress::finish() {
  // Comes before the lock, which clear takes itself and std::mutex cannot take twice, and before
  // the flag drops, after which clear does nothing.
  clear();
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = false;
}

}  // namespace tmbr
