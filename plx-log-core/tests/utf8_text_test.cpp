#include <gtest/gtest.h>

#include "plx/log_core/utf8_text.hpp"

namespace {

using plx::log_core::make_valid_utf8;
using plx::log_core::valid_utf8;

TEST(ValidUtf8, EachIllFormedSequenceBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"valid text stays", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"lone continuation", "a\x80z", "a\uFFFDz"},
      {"truncated by the end", "a\xf0\x9f\x98", "a\uFFFD"},
      {"truncated before ASCII", "\xe2\x82z", "\uFFFDz"},
      {"overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.expected) << c.name;
}

TEST(ValidUtf8, ValuesAreMendedInStringsAndKeysAtEveryDepth) {
  nlohmann::json value = {{"k\xff", {"\xfe", 1, {{"inner", "x\x80"}}}}, {"fine", "ok"}};
  make_valid_utf8(value);
  EXPECT_EQ(value, (nlohmann::json{{"k\uFFFD", {"\uFFFD", 1, {{"inner", "x\uFFFD"}}}}, {"fine", "ok"}}));
}

}  // namespace
