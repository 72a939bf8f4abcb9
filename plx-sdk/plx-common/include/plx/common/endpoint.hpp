#pragma once
// Plugin and browser identifiers, and the two ends of a message.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plx/common/codec/codec.hpp"

namespace plx::common {

// The id a logical plugin declares in its plugin-hello: one text, compared byte for byte,
// a plain JSON string on the wire.
struct PluginId {
  std::string value;

  PluginId() = default;
  explicit PluginId(std::string v) : value(std::move(v)) {}
  const std::string& str() const noexcept { return value; }
  friend auto operator<=>(const PluginId&, const PluginId&) = default;
};

// The id of a cookie-source browser, built like PluginId.
struct BrowserId {
  std::string value;

  BrowserId() = default;
  explicit BrowserId(std::string v) : value(std::move(v)) {}
  const std::string& str() const noexcept { return value; }
  friend auto operator<=>(const BrowserId&, const BrowserId&) = default;
};

// Who sent a message: the core, or a plugin. Text "core" is the core; every other text,
// the empty one and "broadcast" included, is a plugin id. Exact, case-sensitive.
class Source {
 public:
  enum class Kind : std::uint8_t { Core, Plugin };

  Source() = default;  // the core
  static Source core() { return {}; }
  static Source plugin(PluginId id) { return Source(std::move(id)); }
  static Source from_text(std::string_view text);

  Kind kind() const noexcept { return plugin_ ? Kind::Plugin : Kind::Core; }
  bool is_core() const noexcept { return !plugin_; }
  // The plugin's id, or null for the core.
  const PluginId* plugin_id() const noexcept { return plugin_ ? &*plugin_ : nullptr; }
  std::string_view text() const noexcept { return plugin_ ? std::string_view(plugin_->value) : "core"; }
  friend bool operator==(const Source&, const Source&) = default;

 private:
  explicit Source(PluginId id) : plugin_(std::move(id)) {}
  std::optional<PluginId> plugin_;
};

// Who is to receive a message: the core, one plugin, or every plugin. Text "core" and
// "broadcast" are the core and all plugins; every other text is a plugin id.
class Destination {
 public:
  enum class Kind : std::uint8_t { Core, Plugin, Broadcast };

  Destination() = default;  // the core
  static Destination core() { return {}; }
  static Destination broadcast() { return Destination(Kind::Broadcast, {}); }
  static Destination plugin(PluginId id) { return Destination(Kind::Plugin, std::move(id)); }
  static Destination from_text(std::string_view text);

  Kind kind() const noexcept { return kind_; }
  bool is_core() const noexcept { return kind_ == Kind::Core; }
  bool is_broadcast() const noexcept { return kind_ == Kind::Broadcast; }
  const PluginId* plugin_id() const noexcept { return kind_ == Kind::Plugin ? &id_ : nullptr; }
  std::string_view text() const noexcept;
  friend bool operator==(const Destination&, const Destination&) = default;

 private:
  Destination(Kind kind, PluginId id) : kind_(kind), id_(std::move(id)) {}
  Kind kind_ = Kind::Core;
  PluginId id_;
};

namespace codec_detail {
template <class Id>
struct IdText {
  static Id from_text_value(std::string s) { return Id(std::move(s)); }
  static std::string_view text_value(const Id& id) { return id.value; }
};
struct SourceText {
  static Source from_text_value(std::string_view s) { return Source::from_text(s); }
  static std::string_view text_value(const Source& s) { return s.text(); }
};
struct DestinationText {
  static Destination from_text_value(std::string_view s) { return Destination::from_text(s); }
  static std::string_view text_value(const Destination& d) { return d.text(); }
};
}  // namespace codec_detail

// A codec for types that travel as one JSON string.
template <class T, class Text>
struct TextValueCodec {
  static constexpr std::string_view expected = "a string";
  static CodecStatus read(json::JsonReader& r, T& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::TokenKind::String) return std::unexpected(r.invalid_type_here(expected));
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = Text::from_text_value(std::string(*s));
    return {};
  }
  static CodecStatus read(const nlohmann::json& v, T& out) {
    if (!v.is_string()) return std::unexpected(codec_detail::type_error(v, expected));
    out = Text::from_text_value(*v.get_ptr<const std::string*>());
    return {};
  }
  static CodecStatus write(const T& v, nlohmann::json& out) {
    out = std::string(Text::text_value(v));
    return {};
  }
  static CodecStatus write(const T& v, json::JsonWriter& w) {
    w.string(Text::text_value(v));
    return {};
  }
};

template <>
struct Codec<PluginId> : TextValueCodec<PluginId, codec_detail::IdText<PluginId>> {};
template <>
struct Codec<BrowserId> : TextValueCodec<BrowserId, codec_detail::IdText<BrowserId>> {};
template <>
struct Codec<Source> : TextValueCodec<Source, codec_detail::SourceText> {};
template <>
struct Codec<Destination> : TextValueCodec<Destination, codec_detail::DestinationText> {};

}  // namespace plx::common

template <>
struct std::hash<plx::common::PluginId> {
  std::size_t operator()(const plx::common::PluginId& id) const noexcept { return std::hash<std::string>{}(id.value); }
};
template <>
struct std::hash<plx::common::BrowserId> {
  std::size_t operator()(const plx::common::BrowserId& id) const noexcept { return std::hash<std::string>{}(id.value); }
};
