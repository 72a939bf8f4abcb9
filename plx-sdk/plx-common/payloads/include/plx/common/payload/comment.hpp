#pragma once
// Payloads that carry comment batches, posted comments, NG users and nicknames between the
// site plugins, the core, the page and the comment-processor plugins.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plx/common/codec.hpp"
#include "plx/common/model/envelope.hpp"
#include "plx/common/payload/payload_codec.hpp"

namespace plx::common {

// The site id the processor copy names for a connection that has no site.
inline constexpr std::string_view kUnknownSiteId = "__unknown__";

// comment-received as a site plugin sends it to the core. The core finds the connection by
// "connection_id", not by the batch's own. Reading a processor copy as this record skips
// the copy's three further keys.
struct CommentReceivedPayload {
  Uuid connection_id{};
  PlxEnvelope envelope{};

  friend bool operator==(const CommentReceivedPayload&, const CommentReceivedPayload&) = default;

  static constexpr std::string_view json_name = "CommentReceivedPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &CommentReceivedPayload::connection_id),
      field("envelope", &CommentReceivedPayload::envelope),
  };
};

// The core's copy of comment-received for the page and the comment processors: the
// received payload's two fields and, beside them in the same object, the connection's site,
// the batch's NG senders (each once, in order of first appearance) and their nicknames.
// Read from an object only: the three keys of its own first, then the received payload's
// fields from the other members. Empty lists and an absent site are left out.
struct ProcessorCommentReceivedPayload {
  Uuid connection_id{};
  PlxEnvelope envelope{};
  std::vector<std::string> plx_ng_user_ids{};
  std::optional<std::string> site_id{};
  std::map<std::string, std::string> nicknames{};

  friend bool operator==(const ProcessorCommentReceivedPayload&,
                         const ProcessorCommentReceivedPayload&) = default;
};

// send-comment. "extra" holds the comment form's other values; null and a missing key both
// read as absent, which is written by leaving the key out. An array needs the first two
// elements.
struct SendCommentPayload {
  Uuid connection_id{};
  std::string text{};
  std::optional<nlohmann::json> extra{};

  friend bool operator==(const SendCommentPayload&, const SendCommentPayload&) = default;

  static constexpr std::string_view json_name = "SendCommentPayload";
  static constexpr auto json_fields = std::tuple{
      field("connection_id", &SendCommentPayload::connection_id),
      field("text", &SendCommentPayload::text),
      defaulted_field("extra", &SendCommentPayload::extra).omit_when_absent(),
  };
};

// set-site-ng-users: user ids that a site itself blocks.
struct SetSiteNgUsersPayload {
  std::vector<std::string> user_ids{};

  friend bool operator==(const SetSiteNgUsersPayload&, const SetSiteNgUsersPayload&) = default;

  static constexpr std::string_view json_name = "SetSiteNgUsersPayload";
  static constexpr auto json_fields =
      std::tuple{field("user_ids", &SetSiteNgUsersPayload::user_ids)};
};

// set-user-nickname. An array needs the first two elements.
struct SetUserNicknamePayload {
  std::string user_id{};
  std::string nickname{};
  std::optional<Uuid> connection_id{};  // a connection whose site the user belongs to

  friend bool operator==(const SetUserNicknamePayload&, const SetUserNicknamePayload&) = default;

  static constexpr std::string_view json_name = "SetUserNicknamePayload";
  static constexpr auto json_fields = std::tuple{
      field("user_id", &SetUserNicknamePayload::user_id),
      field("nickname", &SetUserNicknamePayload::nickname),
      defaulted_field("connection_id", &SetUserNicknamePayload::connection_id).omit_when_absent(),
  };
};

// Whether the user settings mark (site id, user id) as an NG user.
using NgUserLookup = std::function<bool(std::string_view site_id, std::string_view user_id)>;
// The nickname the user settings hold for (site id, user id), if any.
using NicknameLookup =
    std::function<std::optional<std::string>(std::string_view site_id, std::string_view user_id)>;

// Builds the copy the core hands to the page and to every comment processor.
// `connection_site_id` is the connection's site; without one the copy names the unknown
// site, and the lookups are asked with it. Each sender is looked up once, in the order of
// its first message; messages whose sender id is empty are passed over.
ProcessorCommentReceivedPayload processor_copy(CommentReceivedPayload received,
                                               const std::optional<std::string>& connection_site_id,
                                               const NgUserLookup& is_ng_user,
                                               const NicknameLookup& nickname_of);

// The copy as a value: to_json_value(copy), taking `received` (the value the copy's
// received payload was read from) in place of writing the connection and the batch again
// when it holds exactly what that writing would give, text for text.
CodecResult<nlohmann::json> processor_copy_value(const ProcessorCommentReceivedPayload& copy,
                                                 nlohmann::json received);

namespace payload_detail {

// The keys the processor copy adds; every other member is kept for the received payload.
struct ProcessorCopyExtras {
  std::vector<std::string> plx_ng_user_ids{};
  std::optional<std::string> site_id{};
  std::map<std::string, std::string> nicknames{};
  nlohmann::json rest = nlohmann::json::object();

  static constexpr std::string_view json_name = "ProcessorCommentReceivedPayload";
  static constexpr auto json_fields = std::tuple{
      defaulted_field("plx_ng_user_ids", &ProcessorCopyExtras::plx_ng_user_ids),
      optional_field("site_id", &ProcessorCopyExtras::site_id),
      defaulted_field("nicknames", &ProcessorCopyExtras::nicknames),
      flattened(&ProcessorCopyExtras::rest),
  };
};

CodecStatus assemble_processor_copy(ProcessorCopyExtras extras,
                                    ProcessorCommentReceivedPayload& out);

}  // namespace payload_detail

template <>
struct Codec<ProcessorCommentReceivedPayload> {
  using Extras = payload_detail::ProcessorCopyExtras;

  static CodecStatus read(const nlohmann::json& v, ProcessorCommentReceivedPayload& out) {
    Extras extras;
    PLX_CODEC_TRY(Codec<Extras>::read(v, extras));
    return payload_detail::assemble_processor_copy(std::move(extras), out);
  }
  static CodecStatus read(json::JsonReader& r, ProcessorCommentReceivedPayload& out) {
    Extras extras;
    PLX_CODEC_TRY(Codec<Extras>::read(r, extras));
    return payload_detail::assemble_processor_copy(std::move(extras), out);
  }
  template <class Range>
  static CodecStatus read_members(const Range& members, ProcessorCommentReceivedPayload& out) {
    Extras extras;
    PLX_CODEC_TRY(Codec<Extras>::read_members(members, extras));
    return payload_detail::assemble_processor_copy(std::move(extras), out);
  }

  static CodecStatus write(const ProcessorCommentReceivedPayload& v, nlohmann::json& out);
  static CodecStatus write(const ProcessorCommentReceivedPayload& v, json::JsonWriter& w);
};

}  // namespace plx::common
