/*
 * Describes the object under a provider message's "kind" key as nested variants, with the
 * compile-time tables by which the codec reads and writes them. The tag's text picks an entry of
 * json_variants and the entry's position picks the alternative, so each table must keep the order
 * of its variant's type list. Reading
 * {"kind":"moderation","action":"timeout","target_user_id":"u1","duration_sec":600} takes index 3
 * of the outer table, index 1 of the action table, then the two fields. All levels share one flat
 * object, so no field here may bear the name of an enclosing tag.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "plx/common/codec.hpp"
#include "plx/common/model/money.hpp"
#include "plx/common/model/unit_variant.hpp"

namespace plx::common {

// ---- Moderation actions: tagged by "action" inside the kind object ---------

struct DeleteAction {
    // Names a message, whereas a timeout or a ban names a sender.
    std::string target_message_id;

    friend bool operator==(const DeleteAction&, const DeleteAction&) = default;

    static constexpr std::string_view json_name = "Delete";
    static constexpr auto json_fields = std::tuple{
        field("target_message_id", &DeleteAction::target_message_id),
    };
};

struct TimeoutAction {
    std::string target_user_id;
    // Unsigned, so a negative length cannot be held. A ban is an alternative of its own, not a
    // special duration: a value of 0 is still a timeout.
    std::uint64_t duration_sec = 0;

    friend bool operator==(const TimeoutAction&, const TimeoutAction&) = default;

    static constexpr std::string_view json_name = "Timeout";
    static constexpr auto json_fields = std::tuple{
        field("target_user_id", &TimeoutAction::target_user_id),
        field("duration_sec", &TimeoutAction::duration_sec),
    };
};

struct BanAction {
    std::string target_user_id;

    friend bool operator==(const BanAction&, const BanAction&) = default;

    static constexpr std::string_view json_name = "Ban";
    static constexpr auto json_fields = std::tuple{
        field("target_user_id", &BanAction::target_user_id),
    };
};

// A moderator's action on the site. Nothing in the system carries it out; it
// is shown and recorded.
struct ModerationAction : std::variant<DeleteAction, TimeoutAction, BanAction> {
    using variant::variant;
    using Delete = DeleteAction;
    using Timeout = TimeoutAction;
    using Ban = BanAction;

    // Equal only when both hold the same alternative with the same data: a timeout of "u1" never
    // equals a ban of "u1".
    friend bool operator==(const ModerationAction&, const ModerationAction&) = default;

    static constexpr std::string_view json_name = "ModerationAction";
    // The fast path expects this key directly after "kind". Anywhere else in the object, the
    // generic reader takes over, which is slower but decides the result either way.
    static constexpr std::string_view json_tag = "action";
    static constexpr std::array json_variants = {
        struct_variant("delete", "Delete"),
        struct_variant("timeout", "Timeout"),
        struct_variant("ban", "Ban"),
    };
};

// ---- System kinds: tagged by "system_kind" inside the kind object ----------

struct NoticeEvent : UnitVariant {};
// Kinds without data still get a type each, so the alternative held is all that tells them apart.
struct SubscriptionEvent : UnitVariant {};
struct MembershipEvent : UnitVariant {};

// Points at an earlier provider message by its "id".
struct MessageUpdateEvent {
    // Plain text as far as this record goes: nothing here checks that such a message exists.
    std::string target_message_id;

    friend bool operator==(const MessageUpdateEvent&, const MessageUpdateEvent&) = default;

    static constexpr std::string_view json_name = "MessageUpdate";
    static constexpr auto json_fields = std::tuple{
        field("target_message_id", &MessageUpdateEvent::target_message_id),
    };
};

// Holds the same data as DeleteAction but arrives under "kind":"system" instead of "moderation",
// so code that looks for withdrawn messages has to consider both.
struct MessageDeleteEvent {
    std::string target_message_id;

    friend bool operator==(const MessageDeleteEvent&, const MessageDeleteEvent&) = default;

    static constexpr std::string_view json_name = "MessageDelete";
    static constexpr auto json_fields = std::tuple{
        field("target_message_id", &MessageDeleteEvent::target_message_id),
    };
};

struct ChannelEventEvent : UnitVariant {};
struct PlaceholderEvent : UnitVariant {};

// Every message of one sender (the sender's "id") is withdrawn.
struct MessageDeleteAllEvent {
    // The key is "user_id" here, not "target_user_id" as in the moderation actions.
    std::string user_id;

    friend bool operator==(const MessageDeleteAllEvent&, const MessageDeleteAllEvent&) = default;

    static constexpr std::string_view json_name = "MessageDeleteAll";
    static constexpr auto json_fields = std::tuple{
        field("user_id", &MessageDeleteAllEvent::user_id),
    };
};

struct GiftAnnouncementEvent : UnitVariant {};

// An event of the streaming site rather than a viewer's comment.
struct SystemKind
    : std::variant<NoticeEvent, SubscriptionEvent, MembershipEvent, MessageUpdateEvent,
                   MessageDeleteEvent, ChannelEventEvent, PlaceholderEvent, MessageDeleteAllEvent,
                   GiftAnnouncementEvent> {
    using variant::variant;
    using Notice = NoticeEvent;
    using Subscription = SubscriptionEvent;
    using Membership = MembershipEvent;
    using MessageUpdate = MessageUpdateEvent;
    using MessageDelete = MessageDeleteEvent;
    using ChannelEvent = ChannelEventEvent;
    using Placeholder = PlaceholderEvent;
    using MessageDeleteAll = MessageDeleteAllEvent;
    using GiftAnnouncement = GiftAnnouncementEvent;

    friend bool operator==(const SystemKind&, const SystemKind&) = default;

    static constexpr std::string_view json_name = "SystemKind";
    static constexpr std::string_view json_tag = "system_kind";
    // "message_delete" is entry 4, so the reader emplaces alternative 4, MessageDeleteEvent. A new
    // kind must go at the same position in this table and in the type list above. For unit entries
    // the fast path passes over any further members; for struct entries it reads them as fields.
    static constexpr std::array json_variants = {
        unit_variant("notice", "Notice"),
        unit_variant("subscription", "Subscription"),
        unit_variant("membership", "Membership"),
        struct_variant("message_update", "MessageUpdate"),
        struct_variant("message_delete", "MessageDelete"),
        unit_variant("channel_event", "ChannelEvent"),
        unit_variant("placeholder", "Placeholder"),
        struct_variant("message_delete_all", "MessageDeleteAll"),
        unit_variant("gift_announcement", "GiftAnnouncement"),
    };
};

// ---- Message kinds: tagged by "kind" ---------------------------------------

struct ChatKind : UnitVariant {};
struct HistoryChatKind : UnitVariant {};

// What sort of entry a provider message is. The data of Monetary, Moderation
// and System has no object of its own: it shares the kind object with the
// "kind" tag, the nested unions' tags ("action", "system_kind") included.
struct ProviderMessageKind
    : std::variant<ChatKind, HistoryChatKind, MonetaryInfo, ModerationAction, SystemKind> {
    using variant::variant;
    using Chat = ChatKind;
    using HistoryChat = HistoryChatKind;
    using Monetary = MonetaryInfo;
    using Moderation = ModerationAction;
    using System = SystemKind;

    friend bool operator==(const ProviderMessageKind&, const ProviderMessageKind&) = default;

    static constexpr std::string_view json_name = "ProviderMessageKind";
    // The fast path remembers the tags of the enclosing unions in four slots, of which "kind" and
    // one nested tag use two.
    static constexpr std::string_view json_tag = "kind";
    // The newtype entries wrap types that are records or unions themselves: MonetaryInfo's fields
    // are read straight from the shared object, while the other two look for their own tag first.
    // A default-constructed kind holds the first alternative, ChatKind.
    static constexpr std::array json_variants = {
        unit_variant("chat", "Chat"),
        unit_variant("history_chat", "HistoryChat"),
        newtype_variant("monetary", "Monetary"),
        newtype_variant("moderation", "Moderation"),
        newtype_variant("system", "System"),
    };
};

}  // namespace plx::common
