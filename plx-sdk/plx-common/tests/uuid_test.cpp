// UUID text forms.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "plx/common/codec.hpp"

namespace pc = plx::common;

namespace {

// The one written form, which the accepted spellings below must all come back to.
constexpr std::string_view kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidForms, EveryAcceptedFormWritesTheOneForm) {
  for (std::string_view text : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "{67E55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    SCOPED_TRACE(text);
    auto u = pc::Uuid::parse(text);
    ASSERT_TRUE(u) << u.error().text;
    EXPECT_EQ(u->to_string(), kLower);
  }
}

TEST(UuidForms, RefusedTextsNameTheReason) {
  struct Case {
    std::string_view text, error;
  };
  // Positions count from 1 over the text as given: the g is the last of 36 characters, hence
  // position 36. Braces are accepted only around the hyphenated form, so 32 digits in braces fail
  // by their length of 34. Once hyphens split the text, the error names the group count or the
  // first group of wrong length.
  const Case cases[] = {
      {"", "UUID parsing failed: invalid length 0, expected 32 digits or the 36-character hyphenated form"},
      {"67e5504410b1426f9247bb680e5fe0c", "UUID parsing failed: invalid length 31, expected 32 digits or the "
                                          "36-character hyphenated form"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "UUID parsing failed: invalid character \"g\" at position 36"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "UUID parsing failed: invalid length 34, expected 32 digits or the "
                                             "36-character hyphenated form"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "UUID parsing failed: invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid length of group 1: expected 8, found 7"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c", "UUID parsing failed: invalid length of group 5: expected 12, "
                                                       "found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid character \"{\" at position 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = pc::Uuid::parse(c.text);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, pc::CodecErrorKind::Uuid);
    EXPECT_EQ(u.error().text, c.error);
  }
}

TEST(UuidForms, FieldCodecRefusesOtherValues) {
  EXPECT_EQ(pc::from_json_text<pc::Uuid>("5").error().text,
            "invalid type: integer `5`, expected a formatted UUID string at line 1 column 1");
  // The codec takes the same alternative forms as parse, here the braced one.
  EXPECT_EQ(pc::from_json_text<pc::Uuid>("\"{" + std::string(kLower) + "}\"").value().to_string(), kLower);
}

TEST(UuidRandom, VersionFourStandardVariantAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto u = pc::Uuid::new_v4();
    EXPECT_EQ(u.version(), 4U);
    // The standard variant has the top two bits of byte 8 set to 10. In kLower that byte is 0x92,
    // and 0x92 & 0xC0 is 0x80.
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    seen.insert(u.to_string());
  }
  // A version 4 UUID has 122 random bits, so a repeat among 64 would point to a broken generator
  // and not to chance.
  EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
