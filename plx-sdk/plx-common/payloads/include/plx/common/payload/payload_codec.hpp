#pragma once
// Payload records are read from the payload value of an envelope, as an object or as an
// array of their fields in declared order. Plugins and the page get these texts for the
// array shape of every payload:
//   too few elements:  "invalid length N, expected struct X with 1 element" (or "M elements")
//   too many:          "invalid length N, expected fewer elements in array"
// The record framework words both the way collected members need them ("1 elements",
// "M elements in sequence"), so payloads read their arrays here; objects, text and
// writing stay the framework's. `read_payload` and the payloads nested in other payloads
// go through PayloadCodec.

#include <fmt/format.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "plx/common/codec.hpp"

namespace plx::common {

template <class T>
struct PayloadCodec : Codec<T> {
  using Codec<T>::read;

  static CodecStatus read(const nlohmann::json& v, T& out) {
    if constexpr (Record<T>) {
      if constexpr (!Codec<T>::has_flatten) {
        if (v.is_array()) return read_array(*v.get_ptr<const nlohmann::json::array_t*>(), out);
      }
    }
    return Codec<T>::read(v, out);
  }

 private:
  static constexpr std::size_t count = Codec<T>::count;

  static CodecStatus read_array(std::span<const nlohmann::json> elements, T& out) {
    CodecStatus status;
    // Stops at the first field that fails.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((status = read_element<I>(elements, out)) && ...);
    }
    (std::make_index_sequence<count>{});
    if (!status) return status;
    if (elements.size() > count) {
      return std::unexpected(
          CodecError::invalid_length(elements.size(), "fewer elements in array"));
    }
    return {};
  }

  template <std::size_t I>
  static CodecStatus read_element(std::span<const nlohmann::json> elements, T& out) {
    const auto& f = std::get<I>(Codec<T>::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if (I < elements.size()) return F::codec::read(elements[I], out.*f.member);
    if (f.read_rule != ReadRule::Defaulted) {
      return std::unexpected(
          CodecError::invalid_length(I, fmt::format("struct {} with {} element{}", Codec<T>::name,
                                                    count, count == 1 ? "" : "s")));
    }
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>) {
      out.*f.member = typename F::member_type{};
    } else {
      out.*f.member = f.make_default();
    }
    return {};
  }
};

template <class T>
using OptionalPayloadCodec = OptionalCodec<T, PayloadCodec<T>>;

// Reads a payload record from an envelope's payload value.
template <class T>
CodecResult<T> read_payload(const nlohmann::json& payload) {
  T out{};
  PLX_CODEC_TRY(PayloadCodec<T>::read(payload, out));
  return out;
}

}  // namespace plx::common
