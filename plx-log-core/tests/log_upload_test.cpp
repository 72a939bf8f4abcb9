/*
 * Checks the parts of an upload that need no server: redact_for_upload rewriting a record's
 * context in place, and the helpers that turn a response into a status line, UTF-8 text and a cut
 * of limited length.
 */
#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "plx/log_core/log_upload.hpp"

namespace plx::log_core {
namespace {

using nlohmann::json;

TEST(UploadRedaction, SecretsAreReplacedAnywhereInTheContext) {
  auto e = testing::sample_entry("a");
  // Keys match whatever their case (Cookie, Password) and at any depth, through objects and
  // arrays. The value's type does not matter: the number 1 also becomes the marker string.
  // frontend_fields is a string that itself holds JSON, so it is parsed, redacted and written back
  // as a string.
  e.context = json{{"file_content", "x"},     {"raw_content", 1},
                   {"Cookie", "c=1"},         {"bot_token", "t"},
                   {"nested", {{"Password", "p"}, {"keep", "k"}}},
                   {"list", json::array({json{{"client_secret", "s"}}})},
                   {"authorization", "Bearer x"},
                   {"frontend_fields", R"({"accessToken":"t","n":1})"},
                   {"plain", "v"}};
  redact_for_upload(e);
  const json r = "<redacted>";
  EXPECT_EQ(*e.context, (json{{"file_content", r},
                              {"raw_content", r},
                              {"Cookie", r},
                              {"bot_token", r},
                              {"nested", {{"Password", r}, {"keep", "k"}}},
                              {"list", json::array({json{{"client_secret", r}}})},
                              {"authorization", r},
                              {"frontend_fields", R"({"accessToken":"<redacted>","n":1})"},
                              {"plain", "v"}}));
}

TEST(UploadResponses, StatusTextsBodiesAndCuts) {
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(555), "555 <unknown status code>");
  EXPECT_EQ(decode_response_body("text/plain; charset=\"Shift_JIS\"", "\x82\xa0"), "\xe3\x81\x82");
  // The byte 0xff can't occur in UTF-8, so it comes out as U+FFFD, bytes ef bf bd.
  EXPECT_EQ(decode_response_body("text/plain", "ok\xff"), "ok\xef\xbf\xbd");
  EXPECT_EQ(decode_response_body("text/plain; charset=no-such", "ok"), "ok");
  // The limit counts bytes: 3 would split the three-byte character that starts at offset 2, so it
  // is dropped whole and 2 bytes remain.
  EXPECT_EQ(cut_utf8("ab\xe3\x81\x82", 3), "ab");
  EXPECT_EQ(cut_utf8("abc", 3), "abc");
}

}  // namespace
}  // namespace plx::log_core
