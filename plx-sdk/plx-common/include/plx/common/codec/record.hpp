#pragma once
// Records: structs with a table of fields, read from an object (keys in any order,
// unknown keys passed over) or from an array of their fields in declared order, and
// written as an object.
//
// Reading rules:
//  - text/bytes: one pass; each field's codec reads straight from the tokenizer; unknown
//    members are skipped unbuilt; a field key met twice fails at once ("duplicate field");
//    an array with elements left after the last field fails with "trailing characters"
//    at the first extra element.
//  - value: members in the value's (sorted) order; the first bad value ends the read;
//    leftover array elements fail with "invalid length <full count>".
//  - collected members: as a value, but a field key met twice fails.
//  - after the members, the first required field missing (declared order) fails with
//    "missing field"; optional fields are absent; defaulted fields take their default.
//    Defaults apply only when the key (or the trailing array element) is missing: null
//    for a non-optional defaulted field is an invalid type.
//  - arrays too short: "invalid length <position>, expected struct X with N elements".
//  - a record with a flattened field keeps its unknown members in that field and has no
//    array shape.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "plx/common/codec/codec.hpp"
#include "plx/common/codec/members.hpp"

namespace plx::common {

enum class ReadRule : std::uint8_t { Required, Optional, Defaulted };
enum class WriteRule : std::uint8_t { Always, OmitWhenAbsent, NullWhenAbsent, OmitWhenEmpty };

struct NoDefault {};

template <class Owner, class M, class C, class D>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M Owner::*member;
  ReadRule read_rule;
  WriteRule write_rule;
  D make_default;

  constexpr Field omit_when_empty() const { return with(WriteRule::OmitWhenEmpty); }
  constexpr Field omit_when_absent() const { return with(WriteRule::OmitWhenAbsent); }
  constexpr Field null_when_absent() const { return with(WriteRule::NullWhenAbsent); }

 private:
  constexpr Field with(WriteRule rule) const {
    Field f = *this;
    f.write_rule = rule;
    return f;
  }
};

// The members of a JSON object held in this field are members of the record's own object.
template <class Owner>
struct FlattenField {
  nlohmann::json Owner::*member;
};

namespace codec_detail {
template <class C, class M>
using codec_for = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
}

// Required and always written. For a std::optional member: a missing key or null reads as
// absent, and absent is written as null.
template <class C = void, class O, class M>
constexpr auto field(std::string_view key, M O::*member) {
  if constexpr (is_optional_v<M>) {
    return Field<O, M, codec_detail::codec_for<C, M>, NoDefault>{key, member, ReadRule::Optional,
                                                                  WriteRule::NullWhenAbsent, {}};
  } else {
    return Field<O, M, codec_detail::codec_for<C, M>, NoDefault>{key, member, ReadRule::Required, WriteRule::Always,
                                                                  {}};
  }
}

// A std::optional member: a missing key or null reads as absent; absent is left out.
template <class C = void, class O, class M>
constexpr auto optional_field(std::string_view key, M O::*member) {
  static_assert(is_optional_v<M>, "optional_field needs a std::optional member");
  return Field<O, M, codec_detail::codec_for<C, M>, NoDefault>{key, member, ReadRule::Optional,
                                                                WriteRule::OmitWhenAbsent, {}};
}

// Takes `make_default()` (or a value-initialised member) when the key is missing.
template <class C = void, class O, class M, class D = NoDefault>
constexpr auto defaulted_field(std::string_view key, M O::*member, D make_default = {}) {
  return Field<O, M, codec_detail::codec_for<C, M>, D>{key, member, ReadRule::Defaulted, WriteRule::Always,
                                                        make_default};
}

template <class O>
constexpr auto flattened(nlohmann::json O::*member) {
  return FlattenField<O>{member};
}

// Specialise RecordTraits<T> with `name` and `fields`, or give T the static members
// `json_name` and `json_fields`.
template <class T>
struct RecordTraits;

template <class T>
  requires requires {
    T::json_name;
    T::json_fields;
  }
struct RecordTraits<T> {
  static constexpr std::string_view name = T::json_name;
  static constexpr const auto& fields = T::json_fields;
};

template <class T>
concept Record = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};

// Names the union and variant whose fields an array is read for, for length errors.
struct SequenceContext {
  std::string_view union_name;
  std::string_view variant_name;
};

namespace codec_detail {

// Calls fn(integral_constant<I>) for I = 0..N-1 until it returns true; tells whether it did.
template <std::size_t N, class Fn>
bool for_each_index_until(Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (fn(std::integral_constant<std::size_t, I>{}) || ...);
  }(std::make_index_sequence<N>{});
}

// Key equality for matching against the field table. Spelt with the builtin so that, for
// a field key the compiler knows, the bytes are compared in place instead of through a
// call to memcmp (a plain string_view == keeps the call: it asks for an ordering).
[[gnu::always_inline]] inline bool same_key(std::string_view field_key, std::string_view k) noexcept {
  return field_key.size() == k.size() && __builtin_memcmp(field_key.data(), k.data(), k.size()) == 0;
}

// "1 element", "3 elements".
inline std::string elements(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

template <class F>
inline constexpr bool is_flatten_v = false;
template <class O>
inline constexpr bool is_flatten_v<FlattenField<O>> = true;

template <class M>
bool is_empty_value(const M& m) {
  if constexpr (is_optional_v<M>) {
    if (!m) return true;
    return is_empty_value(*m);
  } else if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;
  }
}

template <class F, class M>
bool left_out(const F& f, const M& m) {
  switch (f.write_rule) {
    case WriteRule::Always:
    case WriteRule::NullWhenAbsent: return false;
    case WriteRule::OmitWhenAbsent:
      if constexpr (is_optional_v<M>) return !m.has_value();
      return false;
    case WriteRule::OmitWhenEmpty: return is_empty_value(m);
  }
  return false;
}

template <class T, class F>
void apply_default(const F& f, T& out) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>) {
    out.*f.member = typename F::member_type{};
  } else {
    out.*f.member = f.make_default();
  }
}

}  // namespace codec_detail

template <Record T>
struct Codec<T> {
  static constexpr std::string_view name = RecordTraits<T>::name;
  static constexpr const auto& fields = RecordTraits<T>::fields;
  using Fields = std::remove_cvref_t<decltype(fields)>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;

  static constexpr bool has_flatten = []<std::size_t... I>(std::index_sequence<I...>) {
    return (codec_detail::is_flatten_v<std::tuple_element_t<I, Fields>> || ...);
  }(std::make_index_sequence<count>{});

  static std::string expected() { return fmt::format("struct {}", name); }
  static std::string expected_length(const SequenceContext* ctx) {
    if (ctx != nullptr) {
      return fmt::format("struct variant {}::{} with {}", ctx->union_name, ctx->variant_name,
                         codec_detail::elements(count));
    }
    return fmt::format("struct {} with {}", name, codec_detail::elements(count));
  }

  // ---- text ----
  static CodecStatus read(json::JsonReader& r, T& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::TokenKind::BeginObject) return read_object(r, out);
    if constexpr (!has_flatten) {
      if (*kind == json::TokenKind::BeginArray) return read_array(r, out);
    }
    return std::unexpected(r.invalid_type_here(expected()));
  }

  // ---- value ----
  static CodecStatus read(const nlohmann::json& v, T& out) {
    if (v.is_object()) return read_members(*v.get_ptr<const nlohmann::json::object_t*>(), out);
    if constexpr (!has_flatten) {
      if (v.is_array()) return read_sequence(*v.get_ptr<const nlohmann::json::array_t*>(), out);
    }
    return std::unexpected(codec_detail::type_error(v, expected()));
  }

  // ---- collected members (or a value's object, whose keys cannot repeat) ----
  template <class Range>
  static CodecStatus read_members(const Range& members, T& out) {
    std::array<bool, count> seen{};
    for (const auto& m : members) {
      const std::string_view k = codec_detail::member_key(m);
      const nlohmann::json& v = codec_detail::member_value(m);
      CodecStatus status;
      const bool matched = read_named_field(k, v, out, seen, status);
      if (!matched) {
        if constexpr (has_flatten) {
          nlohmann::json& extra = flatten_slot(out);
          if (extra.contains(k)) return std::unexpected(CodecError::duplicate_field(k));
          extra[std::string(k)] = v;
        }
      }
      if (!status) return status;
    }
    return finish_members(out, seen);
  }

  // ---- the fields of an array, in declared order ----
  static CodecStatus read_elements(std::span<const nlohmann::json> elements, T& out,
                                   const SequenceContext* ctx = nullptr) {
    static_assert(!has_flatten, "a record with a flattened field has no array shape");
    CodecStatus status;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      if (I < elements.size()) {
        status = std::remove_cvref_t<decltype(f)>::codec::read(elements[I], out.*f.member);
      } else if (f.read_rule == ReadRule::Defaulted) {
        codec_detail::apply_default(f, out);
      } else {
        status = std::unexpected(CodecError::invalid_length(I, expected_length(ctx)));
      }
      return !status;
    });
    if (!status) return status;
    if (elements.size() > count) {
      // A plain array names no count; the fields of a variant read from collected members do.
      if (ctx == nullptr) {
        return std::unexpected(CodecError::invalid_length(elements.size(), "fewer elements in array"));
      }
      return std::unexpected(CodecError::invalid_length(elements.size(), fmt::format("{} in sequence", codec_detail::elements(count))));
    }
    return {};
  }
  static CodecStatus read_sequence(std::span<const nlohmann::json> elements, T& out) {
    return read_elements(elements, out, nullptr);
  }

  // ---- writing ----
  static CodecStatus write(const T& v, nlohmann::json& out) {
    out = nlohmann::json::object();
    return write_members(v, out);
  }
  static CodecStatus write_members(const T& v, nlohmann::json& object) {
    CodecStatus status;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (codec_detail::is_flatten_v<F>) {
        status = for_flattened(v.*f.member, [&](const std::string& k, const nlohmann::json& member) {
          object[k] = member;
        });
      } else {
        if (!codec_detail::left_out(f, v.*f.member)) status = F::codec::write(v.*f.member, object[std::string(f.key)]);
      }
      return !status;
    });
    return status;
  }
  // ---- written form ----
  static bool writes_as(const T& v, const nlohmann::json& j) {
    if (!j.is_object()) return false;
    std::size_t used = 0;
    return members_write_as(v, *j.get_ptr<const nlohmann::json::object_t*>(), used) && used == j.size();
  }
  // Whether write_members would put exactly these members into `object`; counts the
  // members it accounts for in `used`, so that the caller can tell whether any are left.
  static bool members_write_as(const T& v, const nlohmann::json::object_t& object, std::size_t& used) {
    if constexpr (has_flatten) {
      return false;  // the kept members are not told apart here: the caller writes anew
    } else {
      return !for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        const auto& f = std::get<I>(fields);
        using F = std::remove_cvref_t<decltype(f)>;
        if (codec_detail::left_out(f, v.*f.member)) return false;
        auto it = object.find(f.key);
        if (it == object.end() || !codec_detail::writes_as<typename F::codec>(v.*f.member, it->second)) return true;
        ++used;
        return false;
      });
    }
  }

  static CodecStatus write(const T& v, json::JsonWriter& w) {
    w.begin_object();
    PLX_CODEC_TRY(write_members(v, w));
    w.end_object();
    return {};
  }
  static CodecStatus write_members(const T& v, json::JsonWriter& w) {
    CodecStatus status;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (codec_detail::is_flatten_v<F>) {
        status = for_flattened(v.*f.member, [&](const std::string& k, const nlohmann::json& member) {
          w.key(k);
          w.value(member);
        });
      } else {
        if (!codec_detail::left_out(f, v.*f.member)) {
          w.key(f.key);
          status = F::codec::write(v.*f.member, w);
        }
      }
      return !status;
    });
    return status;
  }

 private:
  // Calls fn(integral_constant<I>) for each field until it returns true; tells whether it did.
  template <class Fn>
  static bool for_fields(Fn&& fn) {
    return codec_detail::for_each_index_until<count>(std::forward<Fn>(fn));
  }

  // Reads the member `k` from `in` (the tokenizer or a value) into the field with that key,
  // if there is one; a field met a second time fails. Tells whether a field had the key.
  template <class Input>
  static bool read_named_field(std::string_view k, Input& in, T& out, std::array<bool, count>& seen,
                               CodecStatus& status) {
    return for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!codec_detail::is_flatten_v<F>) {
        if (codec_detail::same_key(f.key, k)) {
          if (seen[I]) {
            status = std::unexpected(CodecError::duplicate_field(k));
          } else {
            seen[I] = true;
            status = F::codec::read(in, out.*f.member);
          }
          return true;
        }
      }
      return false;
    });
  }

  static bool is_field_key(std::string_view k) {
    return for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      if constexpr (codec_detail::is_flatten_v<std::remove_cvref_t<decltype(f)>>) {
        return false;
      } else {
        return codec_detail::same_key(f.key, k);
      }
    });
  }

  static nlohmann::json& flatten_slot(T& out) {
    nlohmann::json* slot = nullptr;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      if constexpr (codec_detail::is_flatten_v<std::remove_cvref_t<decltype(f)>>) {
        slot = &(out.*f.member);
        return true;
      }
      return false;
    });
    if (!slot->is_object()) *slot = nlohmann::json::object();
    return *slot;
  }

  // Emits the members of a flattened value; a member that would shadow a field is dropped.
  template <class Emit>
  static CodecStatus for_flattened(const nlohmann::json& value, Emit&& emit) {
    if (value.is_null()) return {};
    if (!value.is_object()) return std::unexpected(CodecError::flatten(describe_unexpected(value)));
    for (const auto& [k, member] : value.items()) {
      if (!is_field_key(k)) emit(k, member);
    }
    return {};
  }

  static CodecStatus finish_members(T& out, const std::array<bool, count>& seen) {
    CodecStatus status;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (codec_detail::is_flatten_v<F>) {
        // The kept members form one object, empty when there were none.
        if (!(out.*f.member).is_object()) out.*f.member = nlohmann::json::object();
      } else {
        if (seen[I]) return false;
        switch (f.read_rule) {
          case ReadRule::Required:
            if constexpr (!is_optional_v<typename F::member_type>) {
              status = std::unexpected(CodecError::missing_field(f.key));
              return true;
            }
            [[fallthrough]];
          case ReadRule::Optional:
            if constexpr (is_optional_v<typename F::member_type>) (out.*f.member).reset();
            break;
          case ReadRule::Defaulted: codec_detail::apply_default(f, out); break;
        }
      }
      return false;
    });
    return status;
  }

  static CodecStatus read_object(json::JsonReader& r, T& out) {
    PLX_CODEC_TRY(r.begin_object());
    std::array<bool, count> seen{};
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::string_view k = **key;
      CodecStatus status;
      const bool matched = read_named_field(k, r, out, seen, status);
      if (!matched) {
        if constexpr (has_flatten) {
          std::string extra_key(k);
          nlohmann::json& extra = flatten_slot(out);
          if (extra.contains(extra_key)) return std::unexpected(CodecError::duplicate_field(extra_key));
          status = r.read_value(extra[extra_key]);
        } else {
          status = r.skip_value();
        }
      }
      if (!status) return status;
    }
    return finish_members(out, seen);
  }

  static CodecStatus read_array(json::JsonReader& r, T& out) {
    PLX_CODEC_TRY(r.begin_array());
    CodecStatus status;
    bool ended = false;
    for_fields([&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& f = std::get<I>(fields);
      if (!ended) {
        auto more = r.next_element();
        if (!more) {
          status = std::unexpected(std::move(more.error()));
          return true;
        }
        ended = !*more;
        if (!ended) {
          status = std::remove_cvref_t<decltype(f)>::codec::read(r, out.*f.member);
          return !status;
        }
      }
      if (f.read_rule == ReadRule::Defaulted) {
        codec_detail::apply_default(f, out);
        return false;
      }
      status = std::unexpected(CodecError::invalid_length(I, expected_length(nullptr)));
      return true;
    });
    if (!status || ended) return status;
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(r.syntax_error_here("trailing characters"));
    return {};
  }
};

}  // namespace plx::common
