// Bodies decoded to text: whatever the charset and whatever its decoder lets
// through, the text that comes out is well-formed UTF-8.

#include "plx/platform/http/body_text.hpp"

#include <gtest/gtest.h>

#include <plx/common/utf8.hpp>
#include <string>
#include <string_view>

namespace plx::platform::http {
namespace {

using namespace std::string_view_literals;

// Runs a table of content types and raw bytes through decode_response_body and checks each result
// twice: that it is valid UTF-8, and that it equals the expected text exactly. Where input is
// rejected, the expected text is built with repeat from fffd, the UTF-8 bytes of U+FFFD.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct BodyCase {
  const char* what;
  std::string_view content_type;
  // The sv literals carry their length, so the zero bytes in the UCS-4 cases are kept.
  std::string_view bytes;
  std::string expected;
};

TEST(ResponseBodyText, DecodesByCharsetAndAlwaysGivesValidUtf8) {
  // Each byte of a rejected sequence becomes one U+FFFD: 0x00110000 would encode as F4 90 80 80,
  // hence four, and 0x7FFFFFFF as a six-byte form, hence six.
  const BodyCase cases[] = {
      {"a named charset", "text/plain; charset=\"Shift_JIS\"", "\x82\xa0"sv, "\xe3\x81\x82"},
      {"no charset is UTF-8", "text/plain", "ok\xff"sv, std::string("ok") + std::string(fffd)},
      {"an unknown charset is UTF-8", "text/plain; charset=no-such", "ok"sv, "ok"},
      {"a four-byte charset in range", "text/plain; charset=UCS-4BE", "\0\0\0A\0\x01\0\0"sv,
       "A\xf0\x90\x80\x80"},
      // The system decoder turns these into sequences past U+10FFFF.
      {"a four-byte code past U+10FFFF", "text/plain; charset=UCS-4BE",
       "\0\0\0a\0\x11\0\0\0\0\0b"sv, "a" + repeat(fffd, 4) + "b"},
      {"the largest four-byte code", "text/plain; charset=UCS-4LE", "\xff\xff\xff\x7f"sv,
       repeat(fffd, 6)},
      {"UTF-8 past U+10FFFF", "text/plain", "a\xf4\x90\x80\x80z"sv, "a" + repeat(fffd, 4) + "z"},
      {"a five-byte UTF-8 form", "text/plain; charset=utf-8", "\xf8\x88\x80\x80\x80"sv,
       repeat(fffd, 5)},
  };
  for (const auto& c : cases) {
    const std::string text = decode_response_body(c.content_type, c.bytes);
    EXPECT_TRUE(plx::common::is_valid_utf8(text)) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace plx::platform::http
