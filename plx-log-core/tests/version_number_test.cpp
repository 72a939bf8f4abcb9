/*
 * Checks version_to_number against a table in which the parts combine as major * 1000000 + minor *
 * 1000 + patch.
 */
#include <gtest/gtest.h>

#include "plx/log_core/version_number.hpp"

namespace {

TEST(VersionNumber, TextsGiveTheirNumbers) {
  // "+1.-2.3" gives 1000000 - 2000 + 3 = 998003. Missing parts count as 0, as does "beta" in third
  // place, but a non-numeric first or second part gives nullopt.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0.8.19", 8019},
      {"1.2.3", 1002003},
      {" \t1.2.3\n", 1002003},
      {"\xE3\x80\x80" "1.2.3\xC2\xA0", 1002003},  // ideographic and no-break spaces
      {"1.2.3-beta.4", 1002003},
      {"1.2.3.4", 1002003},
      {"1.2", 1002000},
      {"2", 2000000},
      {"1.2.beta", 1002000},
      {"+1.-2.3", 998003},
      {"-1.0.0", -1000000},
      {"v1.2.3", std::nullopt},
      {"1.x.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.", std::nullopt},
      {"1.2 .3", std::nullopt},
      {"beta", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      // Wraps around rather than failing.
      {"9223372036854775807", static_cast<std::int64_t>(9223372036854775807ull * 1000000ull)},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(plx::log_core::version_to_number(text), number) << text;
}

}  // namespace
