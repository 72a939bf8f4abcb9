// writes_as must say exactly whether writing a record gives a value of the same text as
// the one it is held against: a value it accepts wrongly would be handed on in place of
// the record's own form.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "plx/common/model/model.hpp"

namespace plx::common {
namespace {

using nlohmann::json;

// The slow but plain answer that `writes_as` is held to: write the record in full, print both
// values and compare the texts.
bool same_text_as_written(const PlxEnvelope& v, const json& j) {
    return json_value_to_text(*to_json_value(v)) == json_value_to_text(j);
}

// Every node of `j`, as a pointer.
void collect_pointers(const json& j, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
    // Adds the node before its children, so the root and the containers are targets as well as the
    // leaves. `{"a":[1,2]}` gives the root, `/a`, `/a/0` and `/a/1`.
    out.push_back(at);
    if (j.is_object()) {
        for (const auto& [k, member] : j.items()) collect_pointers(member, at / k, out);
    } else if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i) collect_pointers(j[i], at / i, out);
    }
}

// One small edit to a single node. The name appears in failure traces, and the test also looks for
// "signed integer" by name, so renaming that entry needs a matching change there.
struct Change {
    const char* name;
    std::function<void(json&)> apply;  // on the node; does nothing where it does not fit
};

// Built once and shared by reference. The order of entries is free, since each edit is applied to
// a fresh copy. An added element repeats the first one where it can, so the longer array still
// holds well-formed records.
const std::vector<Change>& changes() {
    static const std::vector<Change> all = {
        {"null", [](json& n) { n = nullptr; }},
        {"extra member", [](json& n) { if (n.is_object()) n["zz"] = 1; }},
        {"first member gone", [](json& n) { if (n.is_object() && !n.empty()) n.erase(n.begin()); }},
        {"last element gone", [](json& n) { if (n.is_array() && !n.empty()) n.erase(n.end() - 1); }},
        {"element added", [](json& n) { if (n.is_array()) n.push_back(n.empty() ? json(1) : n.front()); }},
        {"string changed", [](json& n) { if (n.is_string()) n = n.get<std::string>() + "x"; }},
        {"string emptied", [](json& n) { if (n.is_string()) n = ""; }},
        {"bool flipped", [](json& n) { if (n.is_boolean()) n = !n.get<bool>(); }},
        // Same text: an integer of the other kind.
        {"signed integer", [](json& n) { if (n.is_number_unsigned()) n = n.get<std::int64_t>(); }},
        {"as floating point", [](json& n) { if (n.is_number_integer()) n = n.get<double>(); }},
        {"integer changed", [](json& n) { if (n.is_number_integer()) n = n.get<std::int64_t>() + 1; }},
        {"string as number", [](json& n) { if (n.is_string()) n = 0; }},
    };
    return all;
}

// Reads one envelope, then leaves that record alone and edits the JSON value instead, one node and
// one change at a time. After each edit `writes_as` must give the same answer as the full text
// comparison.
TEST(WrittenForm, AgreesWithTheTextOfTheWrittenValue) {
    using test::message_object;
    const std::string kinds[] = {
        R"({"kind":"chat"})",
        R"({"amount":{"currency":"JPY","value_minor":500},"kind":"monetary","recurring":true,"tier":"gold"})",
        R"({"action":"timeout","duration_sec":600,"kind":"moderation","target_user_id":"u2"})",
        R"({"kind":"system","system_kind":"message_delete","target_message_id":"m1"})",
        R"({"kind":"system","system_kind":"membership"})",
    };
    std::string messages;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        if (i != 0) messages += ",";
        messages += message_object("m" + std::to_string(i), kinds[i]);
    }
    // A sender with every optional field, and metadata that is a held value.
    const std::string text = test::envelope_object(messages + "," +
                                                   R"({"channel":"ch","content":{"content_type":"empty"},"id":"x",)"
                                                   R"("kind":{"kind":"history_chat"},"metadata":{"a":[1,-2,0.5,null]},)"
                                                   R"("platform_message_id":"p","reply_to":"m1","sender":)" +
                                                   test::sender_object + R"(,"service":"yt","timestamp":-5})");
    const auto value = json_value_from_text(text);
    ASSERT_TRUE(value) << value.error().text;
    const auto envelope = from_json_value<PlxEnvelope>(*value);
    ASSERT_TRUE(envelope) << envelope.error().text;
    // Guards the fixture: members out of alphabetical order or stray spaces in the text above
    // would fail here instead of confusing the results below.
    ASSERT_EQ(json_value_to_text(*value), text) << "the fixture must be in written form";
    // The unedited value must be accepted. This needs its own check because the loop skips edits
    // that leave the value equal.
    EXPECT_TRUE(codec_detail::writes_as<Codec<PlxEnvelope>>(*envelope, *value));

    std::vector<json::json_pointer> pointers;
    collect_pointers(*value, json::json_pointer(), pointers);
    for (const auto& at : pointers) {
        for (const auto& change : changes()) {
            json changed = *value;
            // Each pointer was collected from `*value`, so it names an existing node in the copy
            // and the lookup does not insert a new one.
            change.apply(changed[at]);
            // Skips edits that did not fit the node. nlohmann compares numbers by value across
            // kinds, so an unsigned 500 made signed still counts as equal; the name test keeps
            // that edit in.
            if (changed == *value && change.name != std::string("signed integer")) continue;
            SCOPED_TRACE(at.to_string() + ": " + change.name);
            EXPECT_EQ(codec_detail::writes_as<Codec<PlxEnvelope>>(*envelope, changed),
                      same_text_as_written(*envelope, changed));
        }
    }
}

// Tests the comparison of two values directly, with pairs that an envelope cannot easily produce.
TEST(WrittenForm, ValuesOfTheSameText) {
    using codec_detail::same_written_text;
    struct Case {
        json a, b;
        bool same;
    };
    // Equality here means equal text, not equal value: 5 and 5.0 differ, as do 0.0 and -0.0, while
    // NaN matches null because JSON has no text for it. Signedness makes no difference, even for a
    // number nested inside an array.
    const Case cases[] = {
        {json(5u), json(5), true},
        {json(-5), json(-5), true},
        {json(5u), json(5.0), false},
        {json(0.0), json(-0.0), false},
        {json(std::numeric_limits<double>::quiet_NaN()), json(nullptr), true},
        {json::binary({1, 2}), json(nullptr), true},
        {json::object(), json::array(), false},
        {json{{"a", 1}}, json{{"b", 1}}, false},
        {json{{"a", {1, "x"}}}, json{{"a", {1u, "x"}}}, true},
        {json::array({1, 2}), json::array({1}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.dump() + " / " + c.b.dump());
        EXPECT_EQ(same_written_text(c.a, c.b), c.same);
        // The answer must not depend on argument order. A comparison that walked only the first
        // value's elements would accept `[1]` against `[1,2]` and fail here.
        EXPECT_EQ(same_written_text(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace plx::common
