/*
 * Table-driven checks of how version text becomes numbers and how two versions are ordered. The
 * first table fixes which dot-separated pieces survive parsing, and the second builds on that,
 * since a dropped piece shifts the later numbers forward before they are compared. Orders are
 * compared as words, and each pair is tried in both directions.
 */
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "plx/updater/version_compare.hpp"

namespace plx::updater {
namespace {

// Gives a failed EXPECT_EQ a readable word to print in place of an ordering object.
std::string order_name(std::strong_ordering o) {
  if (o == std::strong_ordering::less) return "less";
  if (o == std::strong_ordering::greater) return "greater";
  return "equal";
}

// Comparing 0 with an ordering swaps less and greater and leaves equal as it is.
std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

// A bad piece is dropped whole and parsing goes on: "1.2.3-beta.4" loses "3-beta" and gives {1, 2,
// 4}. One leading plus is accepted, two are not. The largest 64-bit value is kept and the next one
// dropped, while leading zeros do not count towards overflow.
TEST(ParseVersionParts, KeepsOnlyUnsignedDecimalPieces) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> parts;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"01.002.3", {1, 2, 3}},
      {"+1.2.3", {1, 2, 3}},
      {"1.+2.3", {1, 2, 3}},
      {"++1.2", {2}},
      {"+.1", {1}},
      {"v1.2.3", {2, 3}},
      {" 1.2.3", {2, 3}},
      {"1.2.3 ", {1, 2}},
      {"1.2.3-beta", {1, 2}},
      {"1.2.3-beta.4", {1, 2, 4}},
      {"1.2.3+build.5", {1, 2, 5}},
      {"1.x.3", {1, 3}},
      {"1..3", {1, 3}},
      {".1.2.", {1, 2}},
      {"1.-2.3", {1, 3}},
      {"1.-.3", {1, 3}},
      {"1.0x10.3", {1, 3}},
      {"1.18446744073709551615.5", {1, 18446744073709551615ULL, 5}},
      {"1.18446744073709551616.5", {1, 5}},
      {"1.000000000000000000000000007.5", {1, 7, 5}},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}},
      {"7", {7}},
      {"", {}},
      {".", {}},
      {"...", {}},
      {"abc", {}},
      {"１.2", {2}},  // a full-width digit is no ASCII digit
  };
  for (const auto& c : cases) {
    // The quotes make empty text and outer spaces visible in a failure.
    EXPECT_EQ(parse_version_parts(c.text), c.parts) << '"' << c.text << '"';
  }
}

// Missing numbers count as zero and a fourth is ignored. So "1.2.3-beta" compares as 1.2.0, below
// 1.2.3, but "1.2.3-beta.4" as 1.2.4, above it.
TEST(CompareVersions, FirstThreeNumbersDecide) {
  struct Case {
    std::string a;
    std::string b;
    std::strong_ordering order;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  const Case cases[] = {
      {"1.2", "1.2.0", equal},
      {"1.2", "1.2.0.0", equal},
      {"1.2.0", "1.2.0.0", equal},
      {"1.2.3.4", "1.2.3.9", equal},
      {"1.10.0", "1.9.9", greater},
      {"0.8.19", "0.8.2", greater},
      {"01.002.3", "1.2.3", equal},
      {"+1.2.3", "1.2.3", equal},
      {"v1.2.3", "1.2.3", greater},
      {"v1.2.3", "2.3", equal},
      {"v1.2.3", "2.4", less},
      {"1.2.3-beta", "1.2.3", less},
      {"1.2.3-beta", "1.2", equal},
      {"1.2.3-beta.4", "1.2.3", greater},
      {"1.2.3+build.5", "1.2.5", equal},
      {"1.x.3", "1.3.0", equal},
      {"1..3", "1.3.0", equal},
      {"", "0.0.0", equal},
      {"abc", "0.0.0", equal},
      {".", "0.0.0", equal},
      {"...", "0.0.0", equal},
      {"", "0.0.1", less},
      {"1.-2.3", "1.3.0", equal},
      {"1.+2.3", "1.2.3", equal},
      {"1.18446744073709551615.5", "1.18446744073709551615.5", equal},
      {"1.18446744073709551615.5", "1.18446744073709551614.9", greater},
      {"1.18446744073709551616.5", "1.5", equal},
      {" 1.2.3", "2.3.0", equal},
      {"V1.2.3", "v1.2.3", equal},  // no case folding, but both first pieces drop
      {"2", "10", less},
      {"0.0.18446744073709551615", "0.1", less},
  };
  for (const auto& c : cases) {
    // Names the pair in a failure of either check below.
    SCOPED_TRACE('"' + c.a + "\" against \"" + c.b + '"');
    EXPECT_EQ(order_name(compare_versions(c.a, c.b)), order_name(c.order));
    // Swapped arguments must give the mirrored order.
    EXPECT_EQ(order_name(compare_versions(c.b, c.a)), order_name(reversed(c.order)));
  }
}

}  // namespace
}  // namespace plx::updater
