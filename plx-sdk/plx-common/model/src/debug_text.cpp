#include "plx/common/model/debug_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <cstdint>
#include <type_traits>

namespace plx::common {
namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Decodes one UTF-8 sequence starting at text[i]; advances i. Overlong forms,
// surrogates and truncated sequences give U+FFFD and consume one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return replacement_char;
    }
    if (i + length > text.size()) {
        ++i;
        return replacement_char;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xC0) != 0x80) {
            ++i;
            return replacement_char;
        }
        cp = (cp << 6) | (byte & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return replacement_char;
    }
    i += length;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Printable: every assigned character except controls, format characters,
// surrogates, private use, and separators other than the plain space.
bool is_printable(char32_t cp) {
    if (cp == U' ') {
        return true;
    }
    constexpr std::uint32_t hidden = U_GC_C_MASK | U_GC_Z_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & hidden) == 0;
}

bool is_extending(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    append_quoted(out, value);
}

template <class Visitor, class Variant>
void visit_into(std::string& out, const Variant& variant, Visitor&& visitor) {
    std::visit([&](const auto& v) { visitor(out, v); }, variant);
}

void append_money(std::string& out, const Money& money) {
    out += "Money { ";
    append_field(out, "currency", money.currency);
    out += fmt::format(", value_minor: {} }}", money.value_minor);
}

void append_monetary(std::string& out, const MonetaryInfo& info) {
    out += "MonetaryInfo { amount: ";
    append_money(out, info.amount);
    out += ", tier: ";
    if (info.tier) {
        out += "Some(";
        append_quoted(out, *info.tier);
        out += ')';
    } else {
        out += "None";
    }
    out += info.recurring ? ", recurring: true }" : ", recurring: false }";
}

void append_moderation(std::string& out, const ModerationAction& action) {
    visit_into(out, action.value, []<class V>(std::string& o, const V& v) {
        using A = ModerationAction;
        if constexpr (std::is_same_v<V, A::Delete>) {
            o += "Delete { ";
            append_field(o, "target_message_id", v.target_message_id);
        } else if constexpr (std::is_same_v<V, A::Timeout>) {
            o += "Timeout { ";
            append_field(o, "target_user_id", v.target_user_id);
            o += fmt::format(", duration_sec: {}", v.duration_sec);
        } else {
            o += "Ban { ";
            append_field(o, "target_user_id", v.target_user_id);
        }
        o += " }";
    });
}

void append_system(std::string& out, const SystemKind& kind) {
    visit_into(out, kind.value, []<class V>(std::string& o, const V& v) {
        using S = SystemKind;
        if constexpr (std::is_same_v<V, S::Notice>) {
            o += "Notice";
        } else if constexpr (std::is_same_v<V, S::Subscription>) {
            o += "Subscription";
        } else if constexpr (std::is_same_v<V, S::Membership>) {
            o += "Membership";
        } else if constexpr (std::is_same_v<V, S::MessageUpdate>) {
            o += "MessageUpdate { ";
            append_field(o, "target_message_id", v.target_message_id);
            o += " }";
        } else if constexpr (std::is_same_v<V, S::MessageDelete>) {
            o += "MessageDelete { ";
            append_field(o, "target_message_id", v.target_message_id);
            o += " }";
        } else if constexpr (std::is_same_v<V, S::ChannelEvent>) {
            o += "ChannelEvent";
        } else if constexpr (std::is_same_v<V, S::Placeholder>) {
            o += "Placeholder";
        } else if constexpr (std::is_same_v<V, S::MessageDeleteAll>) {
            o += "MessageDeleteAll { ";
            append_field(o, "user_id", v.user_id);
            o += " }";
        } else {
            static_assert(std::is_same_v<V, S::GiftAnnouncement>);
            o += "GiftAnnouncement";
        }
    });
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (!is_printable(cp) || is_extending(cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

std::string debug_text(const Money& money) {
    std::string out;
    append_money(out, money);
    return out;
}

std::string debug_text(const MonetaryInfo& info) {
    std::string out;
    append_monetary(out, info);
    return out;
}

std::string debug_text(const ModerationAction& action) {
    std::string out;
    append_moderation(out, action);
    return out;
}

std::string debug_text(const SystemKind& kind) {
    std::string out;
    append_system(out, kind);
    return out;
}

std::string debug_text(const ProviderMessageKind& kind) {
    std::string out;
    visit_into(out, kind.value, []<class V>(std::string& o, const V& v) {
        using K = ProviderMessageKind;
        if constexpr (std::is_same_v<V, K::Chat>) {
            o += "Chat";
        } else if constexpr (std::is_same_v<V, K::HistoryChat>) {
            o += "HistoryChat";
        } else if constexpr (std::is_same_v<V, K::Monetary>) {
            o += "Monetary(";
            append_monetary(o, v.info);
            o += ')';
        } else if constexpr (std::is_same_v<V, K::Moderation>) {
            o += "Moderation(";
            append_moderation(o, v.action);
            o += ')';
        } else {
            o += "System(";
            append_system(o, v.kind);
            o += ')';
        }
    });
    return out;
}

}  // namespace plx::common
