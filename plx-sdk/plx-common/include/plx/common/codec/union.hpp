#pragma once
// Tagged unions: a type derived from (or equal to) std::variant<A...> whose object holds a
// tag member naming the variant beside the variant's own members.
//
//  - object shape: all members are collected first (the tag may stand anywhere); a second
//    tag member fails with "duplicate field", none with "missing field"; the tag must be a
//    string naming a variant ("unknown variant" otherwise, listing the tags in declared
//    order); the variant is read from the other members by the record rules.
//  - array shape: the first element is the tag, the rest are the variant's data.
//  - variant shapes: unit (no data; other members passed over, extra array elements
//    refused), struct (a record whose fields sit beside the tag; array length errors name
//    the union and variant), newtype (a record or another union read with its own rules
//    from the remaining members or elements; a nested union shares the object).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "plx/common/codec/codec.hpp"
#include "plx/common/codec/members.hpp"
#include "plx/common/codec/record.hpp"

namespace plx::common {

enum class VariantShape : std::uint8_t { Unit, Struct, Newtype };

struct VariantSpec {
  std::string_view tag;   // the tag text on the wire
  std::string_view name;  // the variant's name in length errors
  VariantShape shape;
};

constexpr VariantSpec unit_variant(std::string_view tag, std::string_view name = {}) {
  return {tag, name, VariantShape::Unit};
}
constexpr VariantSpec struct_variant(std::string_view tag, std::string_view name) {
  return {tag, name, VariantShape::Struct};
}
constexpr VariantSpec newtype_variant(std::string_view tag, std::string_view name = {}) {
  return {tag, name, VariantShape::Newtype};
}

// Specialise UnionTraits<T> with `name`, `tag` and `variants` (a std::array of VariantSpec,
// one per alternative, in order), or give T `json_name`, `json_tag` and `json_variants`.
template <class T>
struct UnionTraits;

template <class T>
  requires requires {
    T::json_name;
    T::json_tag;
    T::json_variants;
  }
struct UnionTraits<T> {
  static constexpr std::string_view name = T::json_name;
  static constexpr std::string_view tag = T::json_tag;
  static constexpr const auto& variants = T::json_variants;
};

template <class T>
concept TaggedUnion = requires {
  UnionTraits<T>::name;
  UnionTraits<T>::tag;
  UnionTraits<T>::variants;
};

namespace codec_detail {
template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) noexcept {
  return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) noexcept {
  return v;
}
template <class T>
using variant_base_t = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;
}  // namespace codec_detail

template <TaggedUnion T>
struct Codec<T> {
  using Variant = codec_detail::variant_base_t<T>;
  static constexpr std::string_view name = UnionTraits<T>::name;
  static constexpr std::string_view tag_key = UnionTraits<T>::tag;
  static constexpr const auto& variants = UnionTraits<T>::variants;
  static constexpr std::size_t count = std::variant_size_v<Variant>;
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(variants)>> == count,
                "one VariantSpec per alternative");
  static constexpr std::array<std::string_view, count> tags = [] {
    std::array<std::string_view, count> t{};
    for (std::size_t i = 0; i < count; ++i) t[i] = variants[i].tag;
    return t;
  }();

  static std::string expected() { return fmt::format("internally tagged enum {}", name); }

  static CodecStatus read(json::JsonReader& r, T& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::TokenKind::BeginObject) {
      Members members;
      PLX_CODEC_TRY(r.begin_object());
      for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        auto& member = members.emplace_back(std::string(**key), nullptr);
        PLX_CODEC_TRY(r.read_value(member.second));
      }
      return read_members(codec_detail::member_refs(members), out);
    }
    if (*kind == json::TokenKind::BeginArray) {
      nlohmann::json elements;
      PLX_CODEC_TRY(r.read_value(elements));
      return read_sequence(*elements.get_ptr<const nlohmann::json::array_t*>(), out);
    }
    return std::unexpected(r.invalid_type_here(expected()));
  }

  static CodecStatus read(const nlohmann::json& v, T& out) {
    if (v.is_object()) return read_members(*v.get_ptr<const nlohmann::json::object_t*>(), out);
    if (v.is_array()) return read_sequence(*v.get_ptr<const nlohmann::json::array_t*>(), out);
    return std::unexpected(codec_detail::type_error(v, expected()));
  }

  template <class Range>
  static CodecStatus read_members(const Range& members, T& out) {
    std::optional<std::size_t> index;
    codec_detail::MemberRefList rest;
    for (const auto& m : members) {
      const std::string_view k = codec_detail::member_key(m);
      const nlohmann::json& v = codec_detail::member_value(m);
      if (k != tag_key) {
        rest.push_back({k, &v});
        continue;
      }
      if (index) return std::unexpected(CodecError::duplicate_field(tag_key));
      auto i = read_tag(v);
      if (!i) return std::unexpected(std::move(i.error()));
      index = *i;
    }
    if (!index) return std::unexpected(CodecError::missing_field(tag_key));
    CodecStatus status;
    dispatch(*index, [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      constexpr VariantSpec spec = variants[I];
      auto& alt = out.template emplace<I>();
      if constexpr (spec.shape != VariantShape::Unit) {
        status = Codec<std::variant_alternative_t<I, Variant>>::read_members(rest, alt);
      } else {
        (void)alt;
      }
    });
    return status;
  }

  static CodecStatus read_sequence(std::span<const nlohmann::json> elements, T& out) {
    if (elements.empty()) return std::unexpected(CodecError::missing_field(tag_key));
    auto index = read_tag(elements.front());
    if (!index) return std::unexpected(std::move(index.error()));
    const auto rest = elements.subspan(1);
    CodecStatus status;
    dispatch(*index, [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      constexpr VariantSpec spec = variants[I];
      using Alt = std::variant_alternative_t<I, Variant>;
      auto& alt = out.template emplace<I>();
      if constexpr (spec.shape == VariantShape::Unit) {
        (void)alt;
        if (!rest.empty()) status = std::unexpected(CodecError::invalid_length(rest.size(), "0 elements in sequence"));
      } else if constexpr (spec.shape == VariantShape::Struct) {
        const SequenceContext ctx{name, spec.name};
        status = Codec<Alt>::read_elements(rest, alt, &ctx);
      } else {
        status = Codec<Alt>::read_sequence(rest, alt);
      }
    });
    return status;
  }

  static CodecStatus write(const T& v, nlohmann::json& out) {
    out = nlohmann::json::object();
    return write_members(v, out);
  }
  static CodecStatus write_members(const T& v, nlohmann::json& object) {
    const auto& variant = codec_detail::as_variant(v);
    object[std::string(tag_key)] = std::string(tags[variant.index()]);
    CodecStatus status;
    dispatch(variant.index(), [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if constexpr (variants[I].shape != VariantShape::Unit) {
        status = Codec<std::variant_alternative_t<I, Variant>>::write_members(std::get<I>(variant), object);
      }
    });
    return status;
  }
  static bool writes_as(const T& v, const nlohmann::json& j) {
    if (!j.is_object()) return false;
    std::size_t used = 0;
    return members_write_as(v, *j.get_ptr<const nlohmann::json::object_t*>(), used) && used == j.size();
  }
  // As the record's: whether write_members would put exactly these members into `object`.
  static bool members_write_as(const T& v, const nlohmann::json::object_t& object, std::size_t& used) {
    const auto& variant = codec_detail::as_variant(v);
    auto tag = object.find(tag_key);
    if (tag == object.end() || !tag->second.is_string() ||
        *tag->second.template get_ptr<const std::string*>() != tags[variant.index()])
      return false;
    ++used;
    bool same = true;
    dispatch(variant.index(), [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if constexpr (variants[I].shape != VariantShape::Unit) {
        same = Codec<std::variant_alternative_t<I, Variant>>::members_write_as(std::get<I>(variant), object, used);
      }
    });
    return same;
  }

  static CodecStatus write(const T& v, json::JsonWriter& w) {
    w.begin_object();
    PLX_CODEC_TRY(write_members(v, w));
    w.end_object();
    return {};
  }
  static CodecStatus write_members(const T& v, json::JsonWriter& w) {
    const auto& variant = codec_detail::as_variant(v);
    w.key(tag_key);
    w.string(tags[variant.index()]);
    CodecStatus status;
    dispatch(variant.index(), [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if constexpr (variants[I].shape != VariantShape::Unit) {
        status = Codec<std::variant_alternative_t<I, Variant>>::write_members(std::get<I>(variant), w);
      }
    });
    return status;
  }

  static CodecResult<std::size_t> read_tag(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(codec_detail::type_error(v, "variant identifier"));
    const auto& text = *v.get_ptr<const std::string*>();
    for (std::size_t i = 0; i < count; ++i) {
      if (tags[i] == text) return i;
    }
    return std::unexpected(CodecError::unknown_variant(text, tags));
  }

 private:
  // Calls fn(integral_constant<index>).
  template <class Fn>
  static void dispatch(std::size_t index, Fn&& fn) {
    codec_detail::for_each_index_until<count>([&]<std::size_t I>(std::integral_constant<std::size_t, I> i) {
      if (index != I) return false;
      fn(i);
      return true;
    });
  }
};

}  // namespace plx::common
