#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The wire text of a role ("streamer", "moderator", ...).
std::string_view user_role_name(UserRole role);

struct ProviderBadge {
    std::string id;
    std::string name;
    std::optional<std::string> image_url;

    friend bool operator==(const ProviderBadge&, const ProviderBadge&) = default;
};

struct ProviderSender {
    std::string id;
    RichText display_name;
    bool show_id_with_display_name = false;
    std::vector<ProviderBadge> badges;
    std::optional<UserRole> role;
    std::optional<std::string> avatar_url;

    friend bool operator==(const ProviderSender&, const ProviderSender&) = default;
};

}  // namespace plx::common
