/*
 * Describes the author of a provider message as records for the codec: an id, a rich-text name,
 * badges and an optional role. ProviderSender holds the other types here and is itself the
 * "sender" field of ProviderMessage, so a sender that cannot be read fails the message and its
 * batch.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/model/rich_text.hpp"

namespace plx::common {

// The author's role in the stream. A closed set: a text that names none of
// these is an error, never a catch-all.
enum class UserRole : std::uint8_t {
    Streamer,
    Moderator,
    Vip,
    Subscriber,
    Member,
    Viewer,
    Staff,
};

template <>
struct EnumTraits<UserRole> {
    static constexpr std::string_view name = "UserRole";
    // Matched to the enumerators by position, "streamer" for 0 up to "staff" for 6, so a new role
    // needs its text at the same place and a larger array size.
    static constexpr std::array<std::string_view, 7> texts = {
        "streamer", "moderator", "vip", "subscriber", "member", "viewer", "staff",
    };
};

struct ProviderBadge {
    std::string id;
    std::string name;  // the picture's tooltip, or the badge itself without one
    std::optional<std::string> image_url;

    friend bool operator==(const ProviderBadge&, const ProviderBadge&) = default;

    static constexpr std::string_view json_name = "ProviderBadge";
    static constexpr auto json_fields = std::tuple{
        field("id", &ProviderBadge::id),
        field("name", &ProviderBadge::name),
        optional_field("image_url", &ProviderBadge::image_url),
    };
};

struct ProviderSender {
    std::string id;
    RichText display_name;
    bool show_id_with_display_name = false;
    std::vector<ProviderBadge> badges;
    std::optional<UserRole> role;
    std::optional<std::string> avatar_url;

    friend bool operator==(const ProviderSender&, const ProviderSender&) = default;

    static constexpr std::string_view json_name = "ProviderSender";
    // A missing flag takes its default and a missing role or picture stays empty, but "badges"
    // must be present, as [] when there are none.
    static constexpr auto json_fields = std::tuple{
        field("id", &ProviderSender::id),
        field<RichTextCodec>("display_name", &ProviderSender::display_name),
        defaulted_field("show_id_with_display_name", &ProviderSender::show_id_with_display_name),
        field("badges", &ProviderSender::badges),
        optional_field("role", &ProviderSender::role),
        optional_field("avatar_url", &ProviderSender::avatar_url),
    };
};

}  // namespace plx::common
