#pragma once
// A faster text reader for the tagged unions of the comment model.
//
// The generic union reader collects every member of the object as a JSON value
// before it looks at the tag, because the tag may stand anywhere. Producers
// write the tag first, though (and nested tags right after it), so this codec
// first tries to read such an object straight into the record. It marks
// the tokenizer's place at the start of the object and, at anything unusual (a tag
// that is not first, a repeated key, any error), goes back to that mark and
// lets the generic reader decide. The result, the error text and its position
// are therefore the generic reader's in every case.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "plx/common/codec.hpp"

namespace plx::common {

namespace tag_first_detail {

// The tag keys of the unions whose object is being read; meeting one of them
// again is a repeated tag, which the generic reader reports.
struct TagKeys {
    std::array<std::string_view, 4> keys{};
    std::size_t size = 0;

    bool contains(std::string_view k) const {
        for (std::size_t i = 0; i < size; ++i) {
            if (keys[i] == k) return true;
        }
        return false;
    }
    TagKeys with(std::string_view k) const {
        TagKeys more = *this;
        more.keys[more.size++] = k;
        return more;
    }
};

// Members that name no field are built and dropped rather than skipped, so
// that nesting inside them meets the depth limit as the generic reader's
// collected members do.
inline bool pass_over(json::JsonReader& r) {
    nlohmann::json discarded;
    return r.read_value(discarded).has_value();
}

// The remaining members of the object, as the fields of `out`.
template <Record T>
bool read_fields(json::JsonReader& r, T& out, const TagKeys& tags) {
    constexpr const auto& fields = RecordTraits<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    std::array<bool, count> seen{};
    for (;;) {
        auto key = r.next_key();
        if (!key) return false;
        if (!*key) break;
        const std::string_view k = **key;
        if (tags.contains(k)) return false;
        int outcome = 0;  // 0: no field of that name, 1: read, -1: failed or repeated
        codec_detail::for_each_index_until<count>([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            const auto& f = std::get<I>(fields);
            using F = std::remove_cvref_t<decltype(f)>;
            if (!codec_detail::same_key(f.key, k)) return false;
            outcome = !seen[I] && F::codec::read(r, out.*f.member) ? 1 : -1;
            seen[I] = true;
            return true;
        });
        if (outcome < 0 || (outcome == 0 && !pass_over(r))) return false;
    }
    bool complete = true;
    codec_detail::for_each_index_until<count>([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        const auto& f = std::get<I>(fields);
        using F = std::remove_cvref_t<decltype(f)>;
        if (seen[I]) return false;
        if constexpr (is_optional_v<typename F::member_type>) {
            (out.*f.member).reset();
        } else if (f.read_rule == ReadRule::Defaulted) {
            codec_detail::apply_default(f, out);
        } else {
            complete = false;
            return true;
        }
        return false;
    });
    return complete;
}

// After the key of U's tag: the tag's value, then the variant's members.
template <TaggedUnion U>
bool read_after_tag(json::JsonReader& r, U& out, const TagKeys& outer) {
    using Variant = typename Codec<U>::Variant;
    constexpr const auto& variants = UnionTraits<U>::variants;
    const TagKeys tags = outer.with(UnionTraits<U>::tag);

    auto kind = r.peek();
    if (!kind || *kind != json::TokenKind::String) return false;
    auto text = r.read_string();
    if (!text) return false;
    std::size_t index = variants.size();
    codec_detail::for_each_index_until<variants.size()>([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (!codec_detail::same_key(variants[I].tag, *text)) return false;
        index = I;
        return true;
    });
    bool ok = false;
    codec_detail::for_each_index_until<variants.size()>([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (I != index) return false;
        using Alt = std::variant_alternative_t<I, Variant>;
        auto& alt = out.template emplace<I>();
        if constexpr (variants[I].shape == VariantShape::Unit) {
            (void)alt;
            ok = true;
            for (;;) {
                auto key = r.next_key();
                if (!key || (*key && tags.contains(**key))) {
                    ok = false;
                    break;
                }
                if (!*key) break;
                if (!pass_over(r)) {
                    ok = false;
                    break;
                }
            }
        } else if constexpr (TaggedUnion<Alt>) {
            // A nested union shares the object; its tag must come next.
            auto key = r.next_key();
            ok = key && *key && **key == UnionTraits<Alt>::tag && read_after_tag(r, alt, tags);
        } else {
            ok = read_fields(r, alt, tags);
        }
        return true;
    });
    return ok;
}

}  // namespace tag_first_detail

template <TaggedUnion U>
struct TagFirstUnionCodec {
    static CodecStatus read(json::JsonReader& r, U& out) {
        auto kind = r.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == json::TokenKind::BeginObject) {
            const json::JsonReader::Mark start = r.mark();
            if (read_tag_first(r, out)) return {};
            r.rewind(start);
        }
        return Codec<U>::read(r, out);
    }
    static CodecStatus read(const nlohmann::json& v, U& out) { return Codec<U>::read(v, out); }
    static CodecStatus write(const U& v, nlohmann::json& out) { return Codec<U>::write(v, out); }
    static CodecStatus write(const U& v, json::JsonWriter& w) { return Codec<U>::write(v, w); }
    static bool writes_as(const U& v, const nlohmann::json& j) { return Codec<U>::writes_as(v, j); }

 private:
    static bool read_tag_first(json::JsonReader& r, U& out) {
        if (!r.begin_object()) return false;
        auto key = r.next_key();
        return key && *key && **key == UnionTraits<U>::tag &&
               tag_first_detail::read_after_tag(r, out, tag_first_detail::TagKeys{});
    }
};

}  // namespace plx::common
