#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "plx/common/model/money.hpp"

namespace plx::common {

// A moderator's action on the site. Nothing in the system carries it out;
// it is shown and recorded.
struct ModerationAction {
    struct Delete {
        std::string target_message_id;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct Timeout {
        std::string target_user_id;
        std::uint64_t duration_sec = 0;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct Ban {
        std::string target_user_id;
        friend bool operator==(const Ban&, const Ban&) = default;
    };

    std::variant<Delete, Timeout, Ban> value;

    friend bool operator==(const ModerationAction&, const ModerationAction&) = default;
};

// An event of the streaming site rather than a viewer's comment.
struct SystemKind {
    struct Notice {
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    struct Subscription {
        friend bool operator==(const Subscription&, const Subscription&) = default;
    };
    struct Membership {
        friend bool operator==(const Membership&, const Membership&) = default;
    };
    struct MessageUpdate {
        std::string target_message_id;
        friend bool operator==(const MessageUpdate&, const MessageUpdate&) = default;
    };
    struct MessageDelete {
        std::string target_message_id;
        friend bool operator==(const MessageDelete&, const MessageDelete&) = default;
    };
    struct ChannelEvent {
        friend bool operator==(const ChannelEvent&, const ChannelEvent&) = default;
    };
    struct Placeholder {
        friend bool operator==(const Placeholder&, const Placeholder&) = default;
    };
    struct MessageDeleteAll {
        std::string user_id;
        friend bool operator==(const MessageDeleteAll&, const MessageDeleteAll&) = default;
    };
    struct GiftAnnouncement {
        friend bool operator==(const GiftAnnouncement&, const GiftAnnouncement&) = default;
    };

    std::variant<Notice, Subscription, Membership, MessageUpdate, MessageDelete, ChannelEvent,
                 Placeholder, MessageDeleteAll, GiftAnnouncement>
        value;

    friend bool operator==(const SystemKind&, const SystemKind&) = default;
};

// What sort of entry a provider message is. The data of Monetary, Moderation
// and System shares the kind object with the "kind" tag on the wire.
struct ProviderMessageKind {
    struct Chat {
        friend bool operator==(const Chat&, const Chat&) = default;
    };
    struct HistoryChat {
        friend bool operator==(const HistoryChat&, const HistoryChat&) = default;
    };
    struct Monetary {
        MonetaryInfo info;
        friend bool operator==(const Monetary&, const Monetary&) = default;
    };
    struct Moderation {
        ModerationAction action;
        friend bool operator==(const Moderation&, const Moderation&) = default;
    };
    struct System {
        SystemKind kind;
        friend bool operator==(const System&, const System&) = default;
    };

    std::variant<Chat, HistoryChat, Monetary, Moderation, System> value;

    friend bool operator==(const ProviderMessageKind&, const ProviderMessageKind&) = default;
};

}  // namespace plx::common
