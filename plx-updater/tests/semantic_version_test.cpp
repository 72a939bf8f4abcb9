/*
 * Checks the version parser, the order of parsed versions and the update decision built on both.
 * Text goes through parse_semantic_version, which gives either a SemanticVersion or an error text
 * with the place of the fault; the order tests compare such parsed values, and offer_is_newer
 * takes two texts and returns a flag or the parser's error. The tables hold exact error texts, so
 * a change of wording in the parser has to be repeated here. Build parts count in the order, which
 * is stricter than plain precedence.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "plx/updater/semantic_version.hpp"

namespace plx::updater {
namespace {

TEST(ParseSemanticVersion, ReadsEveryPart) {
  struct Case {
    std::string text;
    SemanticVersion version;
  };
  // The expected values list major, minor, patch, pre-release identifiers and build identifiers.
  // Identifiers stay text, so 23 nines are kept whole, "01a" passes because it isn't purely
  // numeric, and "001" passes because the build part allows leading zeros.
  const Case cases[] = {
      {"0.8.19", {0, 8, 19, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1, {}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-01a", {1, 0, 0, {"01a"}, {}}},
      {"1.0.0+001.exp-sha.5114f85", {1, 0, 0, {}, {"001", "exp-sha", "5114f85"}}},
      {"1.0.0-rc.1+build.1", {1, 0, 0, {"rc", "1"}, {"build", "1"}}},
      {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
  };
  for (const auto& c : cases) {
    auto v = parse_semantic_version(c.text);
    // ASSERT ends the test before the value is read from a failed parse; the streamed error is
    // evaluated only on failure.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text;
    EXPECT_EQ(*v, c.version) << c.text;
  }
}

TEST(ParseSemanticVersion, RefusesAnythingOutsideTheStrictSyntax) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Offsets count bytes from zero. In "1.2.3-a..b" the second dot stands at 8, where an identifier
  // should have begun. A line break or a byte outside ASCII is shown in hex, so the two-byte
  // letter after "1.2.3-" is reported by its first byte, 0xCE.
  const Case cases[] = {
      {"", "end of text, expected the major number"},
      {"1.2", "end of text after the minor number, expected \".\""},
      {"1", "end of text after the major number, expected \".\""},
      {"1.2.", "end of text, expected the patch number"},
      {"v1.2.3", "unexpected character `v` at offset 0, expected the major number"},
      {" 1.2.3", "unexpected character ` ` at offset 0, expected the major number"},
      {"1.2.3 ", "unexpected character ` ` at offset 5, expected the end"},
      {"1.2.3\n", "unexpected character byte 0x0A at offset 5, expected the end"},
      {"1.2.3.4", "unexpected character `.` at offset 5, expected the end"},
      {"1,2.3", "unexpected character `,` at offset 1 after the major number, expected \".\""},
      {"1..3", "unexpected character `.` at offset 2, expected the minor number"},
      {"01.2.3", "leading zero in the major number at offset 0"},
      {"1.00.3", "leading zero in the minor number at offset 2"},
      {"1.2.03", "leading zero in the patch number at offset 4"},
      {"+1.2.3", "unexpected character `+` at offset 0, expected the major number"},
      {"18446744073709551616.0.0", "the major number at offset 0 is larger than 18446744073709551615"},
      {"1.2.3-", "empty pre-release identifier at offset 6"},
      {"1.2.3-a..b", "empty pre-release identifier at offset 8"},
      {"1.2.3-a.", "empty pre-release identifier at offset 8"},
      {"1.2.3-+b", "empty pre-release identifier at offset 6"},
      {"1.2.3-01", "leading zero in the numeric pre-release identifier at offset 6"},
      {"1.2.3-a.00", "leading zero in the numeric pre-release identifier at offset 8"},
      {"1.2.3-a_b", "unexpected character `_` at offset 7 in the pre-release part"},
      {"1.2.3-\xCE\xB2", "unexpected character byte 0xCE at offset 6 in the pre-release part"},
      {"1.2.3+", "empty build identifier at offset 6"},
      {"1.2.3+a+b", "unexpected character `+` at offset 7 in the build part"},
      {"1.2.3+a b", "unexpected character ` ` at offset 7 in the build part"},
      {"1.2.3-rc.1+", "empty build identifier at offset 11"},
  };
  for (const auto& c : cases) {
    auto v = parse_semantic_version(c.text);
    ASSERT_FALSE(v.has_value()) << '"' << c.text << "\" parsed";
    EXPECT_EQ(v.error().text, c.error) << '"' << c.text << '"';
  }
}

// Each version orders after every one before it; equal texts are equal.
TEST(SemanticVersionOrder, FollowsPrecedenceThenBuild) {
  // The position in this list is the expected rank, so a new entry must go exactly where it
  // orders, and no two entries may be equal.
  const std::vector<std::string> ascending = {
      "0.8.2",
      "0.8.19",
      "0.9.0",
      "1.0.0-0",
      "1.0.0-1",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-18446744073709551616",  // numeric identifiers are not limited to 64 bits
      "1.0.0-99999999999999999999999",
      "1.0.0--",  // a word: after every number, and "-" before any letter in ASCII
      "1.0.0-alpha",
      "1.0.0-alpha+build",  // the build breaks the tie of equal precedence only
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+zzz",
      "1.0.0",  // a release after all its pre-releases, whatever their build parts
      "1.0.0+0",
      "1.0.0+01",  // leading zeros decide only between equal values
      "1.0.0+1",
      "1.0.0+1.a",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+b",
      "1.0.1-alpha",
      "1.0.1",
      "1.10.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  std::vector<SemanticVersion> parsed;
  for (const auto& text : ascending) {
    auto v = parse_semantic_version(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().text;
    parsed.push_back(*v);
  }
  // Compares each pair in both directions and each version with itself, so an order that holds
  // between neighbours but isn't transitive or symmetric would show.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    for (std::size_t j = 0; j < parsed.size(); ++j) {
      const auto want = i <=> j;
      EXPECT_TRUE((parsed[i] <=> parsed[j]) == want) << ascending[i] << " against " << ascending[j];
      // Equality is checked apart from the order because the two operators can disagree: 1.0.0+01
      // and 1.0.0+1 have equal numeric values and still must not be equal.
      EXPECT_EQ(parsed[i] == parsed[j], i == j) << ascending[i] << " == " << ascending[j];
    }
  }
}

// The host update check: the running build against the registry's offer.
TEST(OfferIsNewer, OnlyAVersionOrderingAfterTheRunningOneIsAnUpdate) {
  struct Case {
    std::string running;
    std::string offered;
    bool newer;
  };
  // Numbers are compared by value: 0.10.0 is newer than 0.8.19, and beta.10 newer than beta.2,
  // though text order would say the opposite. A pre-release of the running version is older than
  // it, but one of the next patch is newer.
  const Case cases[] = {
      {"0.8.19", "0.8.19", false},
      {"0.8.19", "0.8.18", false},
      {"0.8.19", "0.8.20", true},
      {"0.8.19", "0.10.0", true},
      {"0.8.19", "0.8.19+1", true},
      {"0.8.19+2", "0.8.19+1", false},
      {"0.8.19", "0.8.20-beta.1", true},
      {"0.8.19", "0.8.19-beta.1", false},
      {"0.8.19-beta.1", "0.8.19", true},
      {"0.8.19-beta.2", "0.8.19-beta.10", true},
  };
  for (const auto& c : cases) {
    auto newer = offer_is_newer(c.running, c.offered);
    ASSERT_TRUE(newer.has_value()) << c.running << " / " << c.offered << ": " << newer.error().text;
    EXPECT_EQ(*newer, c.newer) << c.running << " / " << c.offered;
  }
}

TEST(OfferIsNewer, AnOfferOutsideTheSyntaxFailsAndTheRunningVersionIsParsedFirst) {
  struct Case {
    std::string running;
    std::string offered;
    std::string error;
  };
  // In the last case both texts are faulty, and the error is the one for "0.8", which shows that
  // the running version is parsed first. The error text itself doesn't say which of the two it
  // concerns.
  const Case cases[] = {
      {"0.8.19", "0.9", "end of text after the minor number, expected \".\""},
      {"0.8.19", "v0.9.0", "unexpected character `v` at offset 0, expected the major number"},
      {"0.8", "v0.9.0", "end of text after the minor number, expected \".\""},
  };
  for (const auto& c : cases) {
    auto newer = offer_is_newer(c.running, c.offered);
    ASSERT_FALSE(newer.has_value()) << c.running << " / " << c.offered;
    EXPECT_EQ(newer.error().text, c.error) << c.running << " / " << c.offered;
  }
}

}  // namespace
}  // namespace plx::updater
