#pragma once

// Structured logging: events with a level, a target, a message and fields.
//
//     PLX_LOG(plx::log::Level::info, "plx::core", "loaded {} plugins", count,
//             plx::log::field("dir", dir));
//     PLX_WARN("plx::updater", "registry unreachable", plx::log::field("status", 503));
//     PLX_ERROR("plx::main", plx::log::verbatim(text_from_elsewhere));
//
// The target is a `plx::…` path naming the module that logs; it is what the
// filter looks at (see `Filter`). The message is a {fmt} format string, checked
// when compiling, followed by its arguments; after them come the fields
// (`field`, `display`, `debug`) and at most one of `parent(span)` or
// `no_parent`. A text that is not a format string (one that comes from
// elsewhere) is given as `verbatim(text)` and taken as it is.
//
// Nothing after the target is evaluated unless the event passes the filter,
// so a dropped event neither formats nor allocates.
//
// The consumer receives the formatted message as the first field, named
// "message", of the rendered kind (see `Event::fields`).
//
// Never log a secret. Cookie values, tokens, passwords, and whole plugin
// message texts or payloads must not be logged at info or above: log a
// message by its type, source, destination, request id and length instead.
//
// Logging never throws into the caller: a message whose formatting fails is
// delivered as its unformatted text.

#include <array>
#include <concepts>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "plx/logging/consumer.hpp"
#include "plx/logging/field.hpp"
#include "plx/logging/level.hpp"
#include "plx/logging/span.hpp"

namespace plx::log {

/// A message text taken as it is, not as a format string.
struct Verbatim {
  explicit Verbatim(std::string_view t) noexcept : text(t) {}
  std::string_view text;
};

inline Verbatim verbatim(std::string_view text) noexcept { return Verbatim(text); }

namespace detail {

template <typename T>
concept EventOption = std::same_as<std::remove_cvref_t<T>, Field> ||
                      std::same_as<std::remove_cvref_t<T>, ExplicitParent> ||
                      std::same_as<std::remove_cvref_t<T>, NoParent>;

template <typename T>
concept ParentOption =
    std::same_as<std::remove_cvref_t<T>, ExplicitParent> || std::same_as<std::remove_cvref_t<T>, NoParent>;

// Number of arguments before the first field or parent option: those are the
// message's format arguments.
template <typename... Args>
consteval std::size_t format_arg_count() {
  constexpr bool is_option[] = {EventOption<Args>..., true};
  std::size_t n = 0;
  while (!is_option[n]) ++n;
  return n;
}

template <typename... Ts>
struct TypeList {};

template <typename Taken, std::size_t N, typename... Rest>
struct FormatStringOf;
template <typename... Taken, typename... Rest>
struct FormatStringOf<TypeList<Taken...>, 0, Rest...> {
  using type = fmt::format_string<Taken...>;
};
template <typename... Taken, std::size_t N, typename First, typename... Rest>
  requires(N > 0)
struct FormatStringOf<TypeList<Taken...>, N, First, Rest...>
    : FormatStringOf<TypeList<Taken..., First>, N - 1, Rest...> {};

/// A message format checked at compile time against the leading arguments.
template <typename... Args>
struct MessageFormat {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  consteval MessageFormat(const S& s) : text(s) {
    [[maybe_unused]] typename FormatStringOf<TypeList<>, format_arg_count<Args...>(), Args...>::type checked(s);
  }
  std::string_view text;
};

inline void add_option(Event&, Field*& next, Field&& f) noexcept { *next++ = std::move(f); }
inline void add_option(Event&, Field*& next, const Field& f) { *next++ = f; }
inline void add_option(Event& event, Field*&, const ExplicitParent& p) {
  event.parent_kind = ParentKind::explicit_;
  event.explicit_parent = p.span;
}
inline void add_option(Event& event, Field*&, NoParent) noexcept { event.parent_kind = ParentKind::none; }

template <typename... Opts>
void emit_message(Level level, std::string_view target, const std::source_location& location,
                  std::string&& message, Opts&&... opts) noexcept {
  static_assert((EventOption<Opts> && ...),
                "format arguments must come before the fields and the parent option");
  static_assert(((ParentOption<Opts> ? 1 : 0) + ... + 0) <= 1, "an event takes at most one parent option");
  try {
    constexpr std::size_t field_count = 1 + ((ParentOption<Opts> ? 0 : 1) + ... + 0);
    std::array<Field, field_count> fields;
    fields[0] = Field{"message", Rendered{std::move(message)}};
    Event event{.level = level, .target = target, .module_path = target, .location = location, .fields = fields};
    [[maybe_unused]] Field* next = fields.data() + 1;
    (add_option(event, next, std::forward<Opts>(opts)), ...);
    dispatch(event);
  } catch (...) {
    // Out of memory while building the event: it is lost, the caller goes on.
  }
}

template <typename... Args>
void emit(Level level, std::string_view target, const std::source_location& location,
          MessageFormat<std::type_identity_t<Args>...> format, Args&&... args) noexcept {
  constexpr std::size_t n = format_arg_count<Args...>();
  auto all = std::forward_as_tuple(std::forward<Args>(args)...);
  std::string message;
  try {
    message = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return fmt::vformat(format.text, fmt::make_format_args(std::get<I>(all)...));
    }(std::make_index_sequence<n>{});
  } catch (...) {
    try {
      message = std::string(format.text);
    } catch (...) {
    }
  }
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    emit_message(level, target, location, std::move(message), std::get<n + J>(std::move(all))...);
  }(std::make_index_sequence<sizeof...(Args) - n>{});
}

template <typename... Opts>
void emit(Level level, std::string_view target, const std::source_location& location, Verbatim text,
          Opts&&... opts) noexcept {
  std::string message;
  try {
    message = std::string(text.text);
  } catch (...) {
  }
  emit_message(level, target, location, std::move(message), std::forward<Opts>(opts)...);
}

}  // namespace detail
}  // namespace plx::log

/// Logs one event: PLX_LOG(level, target, message, format args…, fields…).
#define PLX_LOG(level, target, ...)                                                                \
  do {                                                                                             \
    const ::plx::log::Level plx_log_level_ = (level);                                              \
    const ::std::string_view plx_log_target_ = (target);                                           \
    if (::plx::log::enabled(plx_log_level_, plx_log_target_)) {                                    \
      ::plx::log::detail::emit(plx_log_level_, plx_log_target_, ::std::source_location::current(), \
                               __VA_ARGS__);                                                       \
    }                                                                                              \
  } while (false)

#define PLX_TRACE(target, ...) PLX_LOG(::plx::log::Level::trace, target, __VA_ARGS__)
#define PLX_DEBUG(target, ...) PLX_LOG(::plx::log::Level::debug, target, __VA_ARGS__)
#define PLX_INFO(target, ...) PLX_LOG(::plx::log::Level::info, target, __VA_ARGS__)
#define PLX_WARN(target, ...) PLX_LOG(::plx::log::Level::warn, target, __VA_ARGS__)
#define PLX_ERROR(target, ...) PLX_LOG(::plx::log::Level::error, target, __VA_ARGS__)
