/*
 * Runs one table of byte strings through a function that returns a repaired copy, one that only
 * judges, and one that repairs in place. The judging function has no column of its own: its
 * expected answer is whether the repaired text equals the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "plx/common/utf8.hpp"

namespace {

using plx::common::is_valid_utf8;
using plx::common::make_valid_utf8;
using plx::common::valid_utf8;

// Each case is checked by all three: text that needs no repair is valid.
TEST(Utf8, EachIllFormedSequenceBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;
  };
  // A cut-off sequence gives one replacement for its whole valid beginning, so e2 82 before z
  // becomes a single one. In c0 af neither byte can begin a character, so there are two.
  const Case cases[] = {
      {"valid text stays", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"edges of the ranges", "\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
      {"lone continuation", "a\x80z", "a\uFFFDz"},
      {"byte that never occurs", "\xff", "\uFFFD"},
      {"truncated by the end", "a\xf0\x9f\x98", "a\uFFFD"},
      {"truncated before ASCII", "\xe2\x82z", "\uFFFDz"},
      {"overlong two bytes", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.repaired) << c.name;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired) << c.name;
    std::string text = c.bytes;
    make_valid_utf8(text);
    EXPECT_EQ(text, c.repaired) << c.name;
  }
}

}  // namespace
