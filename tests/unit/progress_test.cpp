/*
 * Drives Progress with a hand-set clock and checks the exact text it draws. The fixture gives it
 * one lambda that appends to err_ and another that returns now_, so time passes only when a test
 * moves now_. Tests name a stage, add files with advance and compare all of err_, carriage returns
 * and padding included. One test attaches the same object to a Console, whose own output goes to
 * out_.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace tmbr {
namespace {

using std::chrono::milliseconds;

class ProgressTest : public ::testing::Test {
 protected:
  Progress::Clock::time_point now_{};
  std::string err_, out_;
  Progress progress_{[this](std::string_view t) { err_.append(t); }, true, [this] { return now_; }};
};

TEST_F(ProgressTest, ShowsOnlyAfterASecondAndRedrawsInPlace) {
  progress_.stage("Saving", 3, 0);
  progress_.advance(1);
  now_ += milliseconds(999);
  progress_.advance(1);
  EXPECT_EQ(err_, "");  // quick work says nothing
  now_ += milliseconds(1);
  progress_.advance(0);
  EXPECT_EQ(err_, "\rSaving: 2 of 3 files");
  progress_.advance(1);  // within the redraw pause
  EXPECT_EQ(err_, "\rSaving: 2 of 3 files");
  now_ += milliseconds(100);
  progress_.stage("Writing", 0, 0);
  progress_.advance(1);
  // A shorter line covers what the longer one left.
  const std::string longer = "Saving: 2 of 3 files", shorter = "Writing: 1 file";
  // The old line has 20 characters and the new one 15, so 5 spaces follow it. The third saved file
  // fell within the redraw pause and is never drawn.
  EXPECT_EQ(err_,
            "\r" + longer + "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
}

TEST_F(ProgressTest, ConsoleOutputErasesTheLineFirst) {
  Console console([this](std::string_view t) { out_ += "[" + std::string(t) + "]"; }, false);
  console.attachProgress(&progress_);
  // The second has passed before the stage begins, so the first advance draws at once: naming a
  // stage does not restart the wait.
  now_ += milliseconds(1000);
  console.progress().stage("Looking", 0, 0);
  console.progress().advance(12);
  console.plainLine("done");
  EXPECT_EQ(err_, "\rLooking: 12 files\r" + std::string(17, ' ') + "\r");
  EXPECT_EQ(out_, "[done\n]");
  err_.clear();
  console.plainLine("again");  // nothing shows: nothing to erase
  EXPECT_EQ(err_, "");
  console.progress().finish();
  now_ += milliseconds(5000);
  console.progress().advance(1);
  EXPECT_EQ(err_, "");  // finished: never shows again
}

TEST(ProgressText, CountsAndSizes) {
  EXPECT_EQ(Progress::text("Saving", 1234, 120000, 0, 0), "Saving: 1,234 of 120,000 files");
  // Sizes are decimal megabytes, so 2,500,000 bytes read 2.5 MB, and a total of zero drops the
  // "of" part.
  EXPECT_EQ(Progress::text("Exporting app", 7, 0, 2500000, 0), "Exporting app: 7 files, 2.5 MB");
  EXPECT_EQ(Progress::text("Writing", 1, 2, 1000000, 45600000),
            "Writing: 1 of 2 files, 1.0 MB of 45.6 MB");
  EXPECT_LE(Progress::text(std::string(200, 'x'), 1, 0, 0, 0).size(), 79u);
}

TEST(ProgressDisabled, WritesNothing) {
  std::string err;
  Progress p([&err](std::string_view t) { err.append(t); }, false);
  p.stage("Saving", 1, 0);
  p.advance(1);
  p.clear();
  p.finish();
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace tmbr
