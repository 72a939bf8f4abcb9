/*
 * Pins the exact debug text of message kinds and the quoting of strings inside them. Two
 * parameterized suites each compare one call with a literal: KindTextForm runs whole
 * ProviderMessageKind values through debug_text, and Quoting feeds single strings to
 * append_quoted. The first covers the nesting of variants, records and optionals, the second the
 * choice between copying a character and escaping it. Because the comparison is exact, a renamed
 * or reordered field breaks these cases.
 */
#include "plx/common/model/debug_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace plx::common {
namespace {

using Kind = ProviderMessageKind;
using Action = ModerationAction;
using Sys = SystemKind;

// Wraps the amount, tier and recurring flag into a Kind in one step. Passing std::nullopt as tier
// prints None, while an empty string prints `Some("")`; the cases use both.
Kind monetary(std::string currency, std::int64_t minor, std::optional<std::string> tier,
              bool recurring) {
    return Kind{MonetaryInfo{Money{std::move(currency), minor}, std::move(tier), recurring}};
}

// A kind and the full text expected for it; label names the test and must be unique within the
// suite.
struct KindCase {
    const char* label;
    Kind kind;
    std::string text;
};

// Shows the expected text in failure output, as GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.text; }

class KindTextForm : public testing::TestWithParam<KindCase> {};

TEST_P(KindTextForm, IsExact) {
    EXPECT_EQ(debug_text(GetParam().kind), GetParam().text);
}

// Unit variants print just their name, struct variants their fields, and the others wrap an inner
// value, so a timeout reads `Moderation(Timeout { ... })` without repeating ModerationAction.
// INT64_MIN and UINT64_MAX check that integers keep their sign and full width. The expected texts
// are raw strings: in escaped_id the input holds a real line break, while the output holds a
// backslash and an n. A new variant needs a row here to have its text checked.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, KindTextForm,
    testing::Values(
        KindCase{"chat", Kind{Kind::Chat{}}, "Chat"},
        KindCase{"history", Kind{Kind::HistoryChat{}}, "HistoryChat"},
        KindCase{"monetary_plain", monetary("JPY", 500, std::nullopt, false),
                 R"(Monetary(MonetaryInfo { amount: Money { currency: "JPY", value_minor: 500 }, tier: None, recurring: false }))"},
        KindCase{"monetary_tier", monetary("USD", -1, "gold", true),
                 R"(Monetary(MonetaryInfo { amount: Money { currency: "USD", value_minor: -1 }, tier: Some("gold"), recurring: true }))"},
        KindCase{"monetary_extremes", monetary("", INT64_MIN, "", false),
                 R"(Monetary(MonetaryInfo { amount: Money { currency: "", value_minor: -9223372036854775808 }, tier: Some(""), recurring: false }))"},
        KindCase{"delete", Kind{Action{Action::Delete{"m1"}}},
                 R"(Moderation(Delete { target_message_id: "m1" }))"},
        KindCase{"timeout", Kind{Action{Action::Timeout{"u1", 600}}},
                 R"(Moderation(Timeout { target_user_id: "u1", duration_sec: 600 }))"},
        KindCase{"timeout_max", Kind{Action{Action::Timeout{"u1", UINT64_MAX}}},
                 R"(Moderation(Timeout { target_user_id: "u1", duration_sec: 18446744073709551615 }))"},
        KindCase{"ban", Kind{Action{Action::Ban{"u1"}}},
                 R"(Moderation(Ban { target_user_id: "u1" }))"},
        KindCase{"notice", Kind{Sys{Sys::Notice{}}}, "System(Notice)"},
        KindCase{"subscription", Kind{Sys{Sys::Subscription{}}},
                 "System(Subscription)"},
        KindCase{"membership", Kind{Sys{Sys::Membership{}}}, "System(Membership)"},
        KindCase{"update", Kind{Sys{Sys::MessageUpdate{"m1"}}},
                 R"(System(MessageUpdate { target_message_id: "m1" }))"},
        KindCase{"message_delete", Kind{Sys{Sys::MessageDelete{"m1"}}},
                 R"(System(MessageDelete { target_message_id: "m1" }))"},
        KindCase{"channel_event", Kind{Sys{Sys::ChannelEvent{}}},
                 "System(ChannelEvent)"},
        KindCase{"placeholder", Kind{Sys{Sys::Placeholder{}}},
                 "System(Placeholder)"},
        KindCase{"delete_all", Kind{Sys{Sys::MessageDeleteAll{"u1"}}},
                 R"(System(MessageDeleteAll { user_id: "u1" }))"},
        KindCase{"gift", Kind{Sys{Sys::GiftAnnouncement{}}},
                 "System(GiftAnnouncement)"},
        // Escaping reaches every quoted field: tiers and ids alike.
        KindCase{"escaped_tier", monetary("JPY", 1, "a\"b\\c", false),
                 R"(Monetary(MonetaryInfo { amount: Money { currency: "JPY", value_minor: 1 }, tier: Some("a\"b\\c"), recurring: false }))"},
        KindCase{"escaped_id", Kind{Sys{Sys::MessageDeleteAll{"u\n1"}}},
                 R"(System(MessageDeleteAll { user_id: "u\n1" }))"}),
    [](const auto& info) { return std::string{info.param.label}; });

// An input string and its expected form, outer quotes included.
struct QuoteCase {
    const char* label;
    std::string input;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.quoted; }

class Quoting : public testing::TestWithParam<QuoteCase> {};

// append_quoted appends and does not clear, so out starts empty to hold just this result.
TEST_P(Quoting, EscapesOnlyWhatIsHidden) {
    std::string out;
    append_quoted(out, GetParam().input);
    EXPECT_EQ(out, GetParam().quoted);
}

// named_controls passes a length of 4 because a plain literal would end at its NUL. The ZWJ
// literal is split before "b", since a hex escape would swallow that letter as another digit. C2
// A0 decodes to U+00A0, a separator other than the plain space, and is escaped. A broken sequence
// consumes one byte at a time, so the count of U+FFFD equals the count of bad bytes: ED A0 80
// decodes to the surrogate 0xD800 and gives three.
INSTANTIATE_TEST_SUITE_P(
    Characters, Quoting,
    testing::Values(
        QuoteCase{"plain", "abc", R"("abc")"},
        QuoteCase{"empty", "", R"("")"},
        QuoteCase{"quote_backslash", "\"\\", R"("\"\\")"},
        QuoteCase{"single_quote_stays", "it's", R"("it's")"},
        QuoteCase{"named_controls", std::string("\n\r\t\0", 4), R"("\n\r\t\0")"},
        QuoteCase{"other_controls", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        QuoteCase{"c1_control", "\xc2\x85", R"("\u{85}")"},
        QuoteCase{"format_char_zwj", "a\xe2\x80\x8d" "b", R"("a\u{200d}b")"},
        QuoteCase{"bom", "\xef\xbb\xbf", R"("\u{feff}")"},
        QuoteCase{"no_break_space", "\xc2\xa0", R"("\u{a0}")"},
        QuoteCase{"line_separator", "\xe2\x80\xa8", R"("\u{2028}")"},
        QuoteCase{"private_use", "\xee\x80\x80", R"("\u{e000}")"},
        QuoteCase{"unassigned", "\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},
        QuoteCase{"combining_acute", "e\xcc\x81", R"("e\u{301}")"},
        QuoteCase{"variation_selector", "\xe2\x9d\xa4\xef\xb8\x8f", "\"\xe2\x9d\xa4\\u{fe0f}\""},
        QuoteCase{"japanese", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf",
                  "\"\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\""},
        QuoteCase{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"slash_and_space", "a / b", R"("a / b")"},
        // Not UTF-8 at all: shown, never dropped silently or read past the end.
        QuoteCase{"stray_continuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
        QuoteCase{"truncated_sequence", "a\xe3\x81", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"overlong", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"encoded_surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}),
    [](const auto& info) { return std::string{info.param.label}; });

}  // namespace
}  // namespace plx::common
