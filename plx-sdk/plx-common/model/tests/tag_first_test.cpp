// The tag-first reader must give exactly what the generic union reader gives:
// the same record, or the same error at the same place.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "plx/common/model/model.hpp"

namespace plx::common {
namespace {

// Runs both readers over the same text, each with its own reader state and a fresh record, and
// compares what they leave behind. Neither result is taken as right by itself: a text that both
// reject in the same way passes.
template <class U>
void expect_same_as_generic(const std::string& text) {
    json::JsonReader fast(text);
    json::JsonReader generic(text);
    U from_fast{};
    U from_generic{};
    auto fast_status = TagFirstUnionCodec<U>::read(fast, from_fast);
    auto generic_status = Codec<U>::read(generic, from_generic);
    // Must stop on disagreement, because the branch below tests only `fast_status` and then uses
    // the error of both. It leaves just this call, so the remaining variations still run.
    ASSERT_EQ(fast_status.has_value(), generic_status.has_value()) << text;
    if (fast_status) {
        EXPECT_EQ(from_fast, from_generic) << text;
    } else {
        EXPECT_EQ(fast_status.error().text, generic_status.error().text) << text;
    }
    // Checked after success and failure alike: a reader that stops at another byte would mislead
    // whatever reads on from there.
    EXPECT_EQ(fast.offset(), generic.offset()) << text;
}

// Every prefix of each text, and each text with one byte changed to a
// character that breaks it in a different way.
template <class U>
void expect_same_on_variations(const std::string& text) {
    // The bound is inclusive, so the empty text and the whole unchanged text are both tried. For
    // the 10 characters of `{"kind":7}` that is 11 prefixes, and the loop below adds 40 changed
    // texts.
    for (std::size_t n = 0; n <= text.size(); ++n) expect_same_as_generic<U>(text.substr(0, n));
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A quote, brace or comma mostly upsets the structure, while a 1 inside a string leaves
        // valid JSON with another name or tag, such as `k1nd`.
        for (char c : {'"', '}', ',', '1'}) {
            std::string changed = text;
            changed[i] = c;
            expect_same_as_generic<U>(changed);
        }
    }
}

TEST(TagFirstReader, AgreesWithTheGenericReader) {
    using Kind = ProviderMessageKind;
    for (const char* text : {
             R"({"kind":"chat","x":[{}]})",
             R"({"kind":"history_chat"})",
             R"({"kind":"monetary","amount":{"currency":"JPY","value_minor":5},"tier":null,"recurring":true})",
             R"({"kind":"monetary","amount":["JPY",5],"recurring":false,"amount":["JPY",6]})",
             R"({"kind":"moderation","action":"timeout","target_user_id":"u","duration_sec":6})",
             R"({"kind":"moderation","action":"ban","target_user_id":"u","kind":"moderation"})",
             R"({"kind":"moderation","action":"ban","target_user_id":"u","action":"ban"})",
             R"({"kind":"moderation","target_user_id":"u","action":"ban"})",
             R"({"kind":"moderation","action":"delete"})",
             R"({"kind":"system","system_kind":"message_delete_all","user_id":"u"})",
             R"({"kind":"system","system_kind":"notice","kind":"system"})",
             R"({"kind":"system","system_kind":"notice","system_kind":"notice"})",
             R"({"kind":"sys\u0074em","system_kind":"placeholder"})",
             R"({"amount":["JPY",5],"kind":"monetary","recurring":true})",
             R"({"kind":7})",
             R"(["moderation","ban","u"])",
         }) {
        expect_same_on_variations<Kind>(text);
    }
    // Here the parts inside the list are tagged unions too, so a repeated tag is also tried one
    // level down.
    for (const char* text : {
             R"({"content_type":"text","text":[{"type":"text","text":"a"},{"type":"image","url":"u","width":2}]})",
             R"({"content_type":"text","text":[{"type":"text","text":"a","type":"text"}]})",
             R"({"content_type":"empty","text":5})",
         }) {
        expect_same_on_variations<ProviderContent>(text);
    }
}
}  // namespace
}  // namespace plx::common
