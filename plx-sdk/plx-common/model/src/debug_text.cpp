/*
 * Builds a one-line text form of model values by walking their compile-time field and variant
 * tables. A debug_text overload calls to_debug_text, which fills one string through append_debug;
 * that function and append_fields call each other until strings, bools, integers or empty
 * optionals are reached. Strings go through append_quoted, which decodes UTF-8 one code point at a
 * time and either copies it or writes an escape. No state outlives a call, as the helpers append
 * to the string they are given.
 */
#include "plx/common/model/debug_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace plx::common {
namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Decodes one UTF-8 sequence starting at text[i]; advances i. Overlong forms,
// surrogates and truncated sequences give U+FFFD and consume one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Needs i < text.size(). Without the cast, a byte such as 0xE3 is negative where char is
    // signed and would pass as ASCII below.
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
    // Tested before the trail bytes are read, so the loop stays inside text. With 0xE3 0x81 at the
    // end, 0xE3 fails here and 0x81 then fails as a lead byte, which gives two U+FFFD.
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
        // Each trail byte adds six bits: 0xE3 0x81 0x93 goes from 0x3 to 0xC1 to 0x3053.
        cp = (cp << 6) | (byte & 0x3F);
    }
    // 0xC0 0xAF decodes to 0x2F, below its min of 0x80, so the overlong slash is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return replacement_char;
    }
    i += length;
    return cp;
}

// Does not check for surrogates or values above 0x10FFFF; next_code_point has already excluded
// them. U+00E9 becomes 0xC3 0xA9.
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
    // The C group also holds unassigned code points, so the answer for new characters depends on
    // the Unicode data of the ICU in use.
    constexpr std::uint32_t hidden = U_GC_C_MASK | U_GC_Z_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & hidden) == 0;
}

// Such marks are printable by category but would merge with the character before them, even the
// opening quote, so append_quoted escapes them.
bool is_extending(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

// Declared ahead because append_fields calls it for types like bool, for which argument-dependent
// lookup would find nothing.
template <class T>
void append_debug(std::string& out, const T& value);

template <class T>
void append_fields(std::string& out, std::string_view name, const T& record) {
    out += name;
    out += " {";
    bool first = true;
    // The comma fold runs left to right, so fields appear in table order: Money {"JPY", 500} gives
    // `Money { currency: "JPY", value_minor: 500 }`.
    std::apply(
        [&](const auto&... field) {
            ((out += first ? " " : ", ", first = false, out += field.key, out += ": ",
              append_debug(out, record.*field.member)),
             ...);
        },
        RecordTraits<T>::fields);
    out += " }";
}

// Records as `Name { field: value, ... }`, unions by their variant's shape:
// `Name`, `Name { field: value }` or `Name(inner)`.
template <class T>
void append_debug(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        append_quoted(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += fmt::format("{}", value);
    } else if constexpr (is_optional_v<T>) {
        if (value) {
            out += "Some(";
            append_debug(out, *value);
            out += ')';
        } else {
            out += "None";
        }
    } else if constexpr (TaggedUnion<T>) {
        using Variant = typename Codec<T>::Variant;
        const auto& variant = static_cast<const Variant&>(value);
        codec_detail::for_each_index_until<std::variant_size_v<Variant>>(
            [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
                if (variant.index() != I) return false;
                constexpr VariantSpec spec = UnionTraits<T>::variants[I];
                if constexpr (spec.shape == VariantShape::Unit) {
                    out += spec.name;
                } else if constexpr (spec.shape == VariantShape::Struct) {
                    append_fields(out, spec.name, std::get<I>(variant));
                } else {
                    out += spec.name;
                    out += '(';
                    append_debug(out, std::get<I>(variant));
                    out += ')';
                }
                return true;
            });
    } else {
        static_assert(Record<T>, "no text form for this type");
        append_fields(out, RecordTraits<T>::name, value);
    }
}

template <class T>
std::string to_debug_text(const T& value) {
    std::string out;
    append_debug(out, value);
    return out;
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
        // U+FFFD counts as printable, so bytes that failed to decode show up as that character,
        // not as an escape.
        if (!is_printable(cp) || is_extending(cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

// The templates are local to this file, so a type that other files print needs its own overload
// here.
std::string debug_text(const Money& money) { return to_debug_text(money); }
std::string debug_text(const MonetaryInfo& info) { return to_debug_text(info); }
std::string debug_text(const ModerationAction& action) { return to_debug_text(action); }
std::string debug_text(const SystemKind& kind) { return to_debug_text(kind); }
std::string debug_text(const ProviderMessageKind& kind) { return to_debug_text(kind); }

}  // namespace plx::common
