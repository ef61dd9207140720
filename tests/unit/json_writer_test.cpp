#include "core/store/json_writer.h"

#include <gtest/gtest.h>

namespace tmbr::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"a/b", R"("a/b")"},  // the slash is not escaped
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      // every byte outside valid UTF-8 becomes \ufffd on its own
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                                // cut short
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80x", R"("\ufffdx")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, ObjectsAreCompactWithMembersInByteOrder) {
  EXPECT_EQ(writeObject({}), "{}");
  EXPECT_EQ(writeObjectArray({}), "[]");
  // capitals before small letters, "." (0x2E) before "/" and "\" (0x5C),
  // bytes above 0x7F after everything ASCII
  StringObject tree = {{"a.txt", "2.tmbrf"},   {"B.txt", "1.tmbrf"},   {"src\\a.c", "3.tmbrf"},
                       {"src.txt", "4.tmbrf"}, {"src/b.c", "5.tmbrf"}, {"\xc3\xa9", "6.tmbrf"},
                       {"_", "7.tmbrf"}};
  const std::string text = writeObject(tree);
  EXPECT_EQ(
      text,
      "{\"B.txt\":\"1.tmbrf\",\"_\":\"7.tmbrf\",\"a.txt\":\"2.tmbrf\",\"src.txt\":\"4.tmbrf\","
      "\"src/b.c\":\"5.tmbrf\",\"src\\\\a.c\":\"3.tmbrf\",\"\xc3\xa9\":\"6.tmbrf\"}");
  EXPECT_EQ(writeObjectArray({{{"name", "SAVE_1"}, {"msg", "m"}}, {}}),
            R"([{"msg":"m","name":"SAVE_1"},{}])");
}

TEST(JsonWriter, ReplaceInvalidUtf8) {
  EXPECT_EQ(replaceInvalidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(replaceInvalidUtf8("a\xff\xfe"
                               "b"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace tmbr::json
