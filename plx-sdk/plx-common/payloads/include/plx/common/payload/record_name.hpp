#pragma once
// Several payloads share one shape and differ only in the record name their errors show
// ("struct ConnectedPayload", "struct DisconnectPayload", ...). Each shape is a class
// template over that name, so every payload stays a type of its own.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace plx::common {

template <std::size_t N>
struct RecordName {
  char text[N]{};
  constexpr RecordName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace plx::common
