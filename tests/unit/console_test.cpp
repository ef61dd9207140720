/*
 * Checks what reaches the terminal: the lines a Console writes, the choice of colour, tables
 * aligned by tabs, and text handed to a pager. The Console and AlignedTable tests compare whole
 * strings, so each escape sequence and padding space counts. Three of the pager tests use
 * FakeChildPlatform, which records the process spec and the pieces of its input and starts no
 * child; the last one runs real shell commands and needs a POSIX host.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include "forwarding_platform.h"

namespace tmbr {
namespace {

// Values are joined by one space and share a single red span. A text that ends in a newline keeps
// it inside the span and still gets the line's own newline after the reset. An empty text gets no
// sequences at all.
TEST(Console, RedLineJoinsValuesAndWrapsOneSpan) {
  std::string out;
  Console on([&out](std::string_view t) { out.append(t); }, true);
  on.redLine({"the file:", "a.txt", "wasn't in the last save point."});
  EXPECT_EQ(out, "\x1b[31mthe file: a.txt wasn't in the last save point.\x1b[0m\n");
  out.clear();
  on.redLine("Error occured.\nError: x\n");
  EXPECT_EQ(out, "\x1b[31mError occured.\nError: x\n\x1b[0m\n");
  out.clear();
  on.redLine("");
  EXPECT_EQ(out, "\n");
}

TEST(Console, RedLineWithoutColour) {
  std::string out;
  Console off([&out](std::string_view t) { out.append(t); }, false);
  off.redLine({"a", "b"});
  EXPECT_EQ(out, "a b\n");
  out.clear();
  off.redLine("x\x1b[1;31my\x1b[0m");  // a text carrying its own sequences loses them
  EXPECT_EQ(out, "xy\n");
}

// The join adds its space even after a value that ends in one, hence two spaces before "/x".
// Without values the result is a bare newline.
TEST(Console, PlainLine) {
  std::string out;
  Console c([&out](std::string_view t) { out.append(t); }, true);
  c.plainLine({"Read to: ", "/x"});
  c.plainLine();
  EXPECT_EQ(out, "Read to:  /x\n\n");
}

// vt is checked apart from colour, since a terminal may show colour without the virtual terminal
// mode being switched on, as the iTerm.app row does.
struct ColourCase {
  const char* what;
  ColourEnvironment env;
  bool colour;
  bool vt;
};

TEST(Console, ColourDecision) {
  // Starts from a default environment, so a row names only the settings that matter to it.
  auto with = [](auto f) {
    ColourEnvironment e;
    f(e);
    return e;
  };
  const ColourCase cases[] = {
      {"nothing", {}, false, false},
      {"COLORTERM", with([](auto& e) { e.COLORTERM = "truecolor"; }), true, false},
      {"FORCE_COLOR", with([](auto& e) { e.FORCE_COLOR = "1"; }), true, false},
      {"NO_COLOR wins", with([](auto& e) {
         e.NO_COLOR = "1";
         e.FORCE_COLOR = "1";
       }),
       false, false},
      {"Apple_Terminal", with([](auto& e) { e.TERM_PROGRAM = "Apple_Terminal"; }), true, false},
      {"iTerm.app", with([](auto& e) { e.TERM_PROGRAM = "iTerm.app"; }), true, false},
      {"other program", with([](auto& e) { e.TERM_PROGRAM = "vscode"; }), false, false},
      {"JediTerm", with([](auto& e) { e.TERMINAL_EMULATOR = "JetBrains-JediTerm"; }), true, true},
      {"JediTerm in screen", with([](auto& e) {
         e.TERMINAL_EMULATOR = "JetBrains-JediTerm";
         e.TERM = "screen";
       }),
       false, false},
      {"ConEmu", with([](auto& e) { e.ConEmuANSI = "ON"; }), true, false},
      {"new Windows", with([](auto& e) {
         // Being Windows is not enough: the "old Windows" row sets this field alone and gets no
         // colour.
         e.hostIsWindows = true;
         e.hostSupportsColour = true;
       }),
       true, true},
      {"old Windows", with([](auto& e) { e.hostIsWindows = true; }), false, false},
      {"old Windows with ANSICON", with([](auto& e) {
         e.hostIsWindows = true;
         e.ANSICONSet = true;
       }),
       true, false},
      {"ANSICON off Windows", with([](auto& e) { e.ANSICONSet = true; }), false, false},
  };
  for (const ColourCase& c : cases) {
    ColourDecision d = decideColour(c.env);
    EXPECT_EQ(d.colour, c.colour) << c.what;
    EXPECT_EQ(d.switchOnVirtualTerminal, c.vt) << c.what;
  }
}

// A cell ends at a tab and is padded to the widest in its column plus one. " MountPoint" keeps its
// leading space, which gives the two spaces after "No". The second flush shows one header only, so
// the first had emptied the table.
TEST(AlignedTable, DriveListWidths) {
  AlignedTable t;
  t.add("No\t MountPoint\t \n");
  EXPECT_EQ(t.flush(), "No  MountPoint  \n");
  t.add("No\t MountPoint\t \n");
  t.add("1\t /media/ann/STICK\t \n");
  EXPECT_EQ(t.flush(),
            "No  MountPoint        \n"
            "1   /media/ann/STICK  \n");
}

// "a" stands alone in its block and is padded to 2. "d" shares its block with a cell of two
// characters and is padded to 3; counted in bytes that cell would be 4 wide and the padding 5.
TEST(AlignedTable, ColumnsFollowBlocksOfConsecutiveLines) {
  AlignedTable t;
  t.add("a\tbb\n");
  t.add("ccc\n");  // no cell: ends the first column's block
  t.add("d\te\n");
  t.add("\xc3\xa9\xc3\xa9\tx\n");  // widths count characters, not bytes
  EXPECT_EQ(t.flush(), "a bb\nccc\nd  e\n\xc3\xa9\xc3\xa9 x\n");
}

// Records the child process asked for, and the pieces of its standard
// input, and answers with a set outcome.
class FakeChildPlatform : public testing::ForwardingPlatform {
 public:
  Result<int> outcome = 0;
  std::vector<ProcessSpec> runs;
  // One entry for each run, so inputs[i] belongs to runs[i]. The pieces stay apart to show how the
  // text was cut.
  std::vector<std::vector<std::string>> inputs;
  Result<int> runProcess(const ProcessSpec& s) override {
    runs.push_back(s);
    // Added before the writer is checked, so that a run without one still keeps both lists in
    // step.
    inputs.emplace_back();
    if (s.stdinWriter) {
      s.stdinWriter([this](std::string_view piece) { inputs.back().emplace_back(piece); });
    }
    return outcome;
  }
};

// A non-zero exit code and a child that could not be started give the same kind of message,
// differing only after "Error: ".
TEST(Pager, FailureTextAndSuccess) {
  FakeChildPlatform os;
  os.outcome = 3;
  Status s = printWithPager(os, "text");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "Error occured.\nError: exit status 3\n");
  os.outcome = Status::Failure("exec: no more");
  EXPECT_EQ(printWithPager(os, "text").message(), "Error occured.\nError: exec: no more\n");
  os.outcome = 0;
  EXPECT_TRUE(printWithPager(os, "").ok());
  ASSERT_EQ(os.runs.size(), 3u);
  EXPECT_EQ(os.inputs[0], std::vector<std::string>{"text"});
  ASSERT_TRUE(os.runs[2].stdinWriter);  // a pipe, even for the empty text
  EXPECT_EQ(os.inputs[2], std::vector<std::string>{""});
  EXPECT_TRUE(os.runs[2].discardStderr);
}

TEST(Pager, AWrittenTextReachesThePagerPieceByPiece) {
  FakeChildPlatform os;
  ASSERT_TRUE(printWithPager(os, [](const std::function<void(std::string_view)>& write) {
                write("a");
                write("bc");
              }).ok());
  EXPECT_EQ(os.inputs[0], (std::vector<std::string>{"a", "bc"}));
}

// The program is started directly, and PAGER is set only to show that it has no effect.
TEST(Pager, WindowsRunsMoreWhateverPagerSays) {
  FakeChildPlatform os;
  os.style = PathStyle::kWindows;
  os.env["PAGER"] = "less";
  ASSERT_TRUE(printWithPager(os, "x").ok());
  ASSERT_EQ(os.runs.size(), 1u);
  EXPECT_EQ(os.runs[0].program, "more");
  EXPECT_FALSE(os.runs[0].throughShell);
}

// "exit 3" and the redirection mean something only to a shell, so these values also show that
// PAGER is run through one.
TEST(Pager, PosixShellPagerReadsEverything) {
  testing::ForwardingPlatform os;
  if (os.pathStyle() != PathStyle::kPosix) GTEST_SKIP() << "$PAGER is a POSIX convention";
  os.env["PAGER"] = "exit 3";
  EXPECT_EQ(printWithPager(os, "text").message(), "Error occured.\nError: exit status 3\n");
  os.env["PAGER"] = "cat >/dev/null";
  EXPECT_TRUE(printWithPager(os, std::string(1 << 20, 'x')).ok());
  // 8 MiB in pieces, far more than a pipe holds: written while it reads.
  EXPECT_TRUE(printWithPager(os, [](const std::function<void(std::string_view)>& write) {
                const std::string piece(64 << 10, 'y');
                for (int i = 0; i < 128; ++i) write(piece);
              }).ok());
  // A pager that reads nothing and ends: the rest is dropped, no failure.
  os.env["PAGER"] = "exit 0";
  // 4 MiB is more than a pipe usually holds, so the writer meets the closed end. Were that passed
  // on as an error, leaving a pager early would look like a failure.
  EXPECT_TRUE(printWithPager(os, [](const std::function<void(std::string_view)>& write) {
                const std::string piece(64 << 10, 'z');
                for (int i = 0; i < 64; ++i) write(piece);
              }).ok());
}

}  // namespace
}  // namespace tmbr
