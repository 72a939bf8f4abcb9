/*
 * Checks that make_valid_utf8 mends a JSON value in place, each bad byte becoming U+FFFD in keys
 * and strings alike.
 */
#include <gtest/gtest.h>

#include "plx/log_core/utf8_text.hpp"

namespace {

using plx::log_core::make_valid_utf8;

TEST(ValidUtf8, ValuesAreMendedInStringsAndKeysAtEveryDepth) {
  nlohmann::json value = {{"k\xff", {"\xfe", 1, {{"inner", "x\x80"}}}}, {"fine", "ok"}};
  make_valid_utf8(value);
  EXPECT_EQ(value, (nlohmann::json{{"k\uFFFD", {"\uFFFD", 1, {{"inner", "x\uFFFD"}}}}, {"fine", "ok"}}));
}

}  // namespace
