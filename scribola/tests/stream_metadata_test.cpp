// The stream-metadata record's reading and writing rules.

#include <gtest/gtest.h>

#include "plx/common/json/value.hpp"
#include "plx/common/payload/stream_metadata.hpp"

namespace plx::scribola {
namespace {

using common::StreamMetadataPayload;

// Each case feeds a JSON text to the reader and compares what the writer gives back, or expects a
// refusal where no written form is set. An accepted text is also read through its parsed value
// form, and both routes must give equal records. The cases cover id spelling, unknown and null
// fields, number ranges, wrong types and a repeated key.
TEST(StreamMetadata, ReadAndWrittenBack) {
  const std::string id = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";
  struct Case {
    std::string text;
    std::optional<std::string> written;  // none: refused
  };
  // An id in capitals or without hyphens is written back lowercase and hyphenated. Unknown keys
  // and a null title vanish. start_time may be negative, while viewer_count takes 0 up to
  // 18446744073709551615 but neither -1 nor 12.0.
  const Case cases[] = {
      {R"({"connection_id":")" + id + R"("})", R"({"connection_id":")" + id + R"("})"},
      {R"({"connection_id":"0B0C7A34-5B52-4F43-9F39-6E0D3A4C2A11"})", R"({"connection_id":")" + id + R"("})"},
      {R"({"connection_id":"0b0c7a345b524f439f396e0d3a4c2a11"})", R"({"connection_id":")" + id + R"("})"},
      {R"({"connection_id":")" + id + R"(","title":null,"emotes":[1]})", R"({"connection_id":")" + id + R"("})"},
      {R"({"connection_id":")" + id + R"(","start_time":-5,"clear":true,"title":"t"})",
       R"({"clear":true,"connection_id":")" + id + R"(","start_time":-5,"title":"t"})"},
      {R"({"connection_id":")" + id + R"(","viewer_count":18446744073709551615,"others":"o","broadcaster_name":"b","total_viewer_count":0})",
       R"({"broadcaster_name":"b","connection_id":")" + id + R"(","others":"o","total_viewer_count":0,"viewer_count":18446744073709551615})"},
      {R"({"connection_id":")" + id + R"(","viewer_count":12.0})", std::nullopt},
      {R"({"connection_id":")" + id + R"(","viewer_count":-1})", std::nullopt},
      {R"({"connection_id":")" + id + R"(","start_time":1.7e9})", std::nullopt},
      {R"({"connection_id":")" + id + R"(","title":1})", std::nullopt},
      {R"({"connection_id":")" + id + R"(","title":"a","title":"b"})", std::nullopt},
      {R"({"title":"t"})", std::nullopt},
      {R"({"connection_id":"nope"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = common::from_json_text<StreamMetadataPayload>(c.text);
    // Stops on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(read.has_value(), c.written.has_value()) << c.text;
    if (!read) continue;
    auto value = common::to_json_value(*read);
    ASSERT_TRUE(value.has_value());
    // Compared as text, so key order counts: clear is written before connection_id although the
    // input has it later.
    EXPECT_EQ(value->dump(), *c.written) << c.text;
    // The same from the value form of a received payload.
    auto again = common::read_payload<StreamMetadataPayload>(*common::json_value_from_text(c.text));
    ASSERT_TRUE(again.has_value()) << c.text;
    EXPECT_EQ(*again, *read);
  }
}

}  // namespace
}  // namespace plx::scribola
