/*
 * Turns a received comment batch into the copy handed to processors, and writes that copy as a
 * JSON value or as text. Both outputs run through the same member-writing templates, which differ
 * only in the sink they are given, so keys and omission rules cannot drift apart. Reading works
 * the other way round: the extra keys arrive already split off, and the rest is read as a plain
 * received payload.
 */
#include "plx/common/payload/comment.hpp"

#include <set>
#include <utility>

namespace plx::common {
namespace {

// Writes members into a JSON value.
struct ValueSink {
  // A reference, so a sink passed by value still writes into the caller's object.
  nlohmann::json& object;
  template <class T>
  CodecStatus member(std::string_view key, const T& value) {
    // Indexing creates the key as null before the write, so a failed write can leave a partial
    // member behind.
    return Codec<T>::write(value, object[std::string(key)]);
  }
};

// Writes members straight to text, in the order they are given.
struct TextSink {
  json::JsonWriter& writer;
  template <class T>
  CodecStatus member(std::string_view key, const T& value) {
    // The key has to go out before its value, because the writer emits text as it is called.
    writer.key(key);
    return Codec<T>::write(value, writer);
  }
};

// The keys the copy adds to the received payload's.
template <class Sink>
CodecStatus write_copy_extras(const ProcessorCommentReceivedPayload& v, Sink sink) {
  // Empty lists and an absent site id are left out altogether rather than written as empty or
  // null.
  if (!v.plx_ng_user_ids.empty()) PLX_CODEC_TRY(sink.member("plx_ng_user_ids", v.plx_ng_user_ids));
  if (v.site_id) PLX_CODEC_TRY(sink.member("site_id", *v.site_id));
  if (!v.nicknames.empty()) PLX_CODEC_TRY(sink.member("nicknames", v.nicknames));
  return {};
}

// In text output the members appear in exactly this order, with the extras last.
template <class Sink>
CodecStatus write_processor_copy(const ProcessorCommentReceivedPayload& v, Sink sink) {
  PLX_CODEC_TRY(sink.member("connection_id", v.connection_id));
  PLX_CODEC_TRY(sink.member("envelope", v.envelope));
  return write_copy_extras(v, sink);
}

}  // namespace

namespace payload_detail {

// The rest must hold a JSON object, since get_ptr yields null for any other kind and the result is
// dereferenced at once. The output is assigned only after the received part has been read, so a
// failed read leaves it as it was.
CodecStatus assemble_processor_copy(ProcessorCopyExtras extras,
                                    ProcessorCommentReceivedPayload& out) {
  CommentReceivedPayload received;
  PLX_CODEC_TRY(Codec<CommentReceivedPayload>::read_members(
      *extras.rest.get_ptr<const nlohmann::json::object_t*>(), received));
  out.connection_id = received.connection_id;
  out.envelope = std::move(received.envelope);
  out.plx_ng_user_ids = std::move(extras.plx_ng_user_ids);
  out.site_id = std::move(extras.site_id);
  out.nicknames = std::move(extras.nicknames);
  return {};
}

}  // namespace payload_detail

CodecStatus Codec<ProcessorCommentReceivedPayload>::write(const ProcessorCommentReceivedPayload& v,
                                                          nlohmann::json& out) {
  out = nlohmann::json::object();
  return write_processor_copy(v, ValueSink{out});
}

// A member that fails returns before the object is closed, so the text written up to then is
// incomplete.
CodecStatus Codec<ProcessorCommentReceivedPayload>::write(const ProcessorCommentReceivedPayload& v,
                                                          json::JsonWriter& w) {
  w.begin_object();
  PLX_CODEC_TRY(write_processor_copy(v, TextSink{w}));
  w.end_object();
  return {};
}

CodecResult<nlohmann::json> processor_copy_value(const ProcessorCommentReceivedPayload& copy,
                                                 nlohmann::json received) {
  // Site plugins write their batches with this same codec, so the received value mostly
  // is what writing the batch again would give; checking that costs far less than
  // building the tree anew.
  const bool reusable =
      received.is_object() && received.size() == 2 && received.contains("connection_id") &&
      received.contains("envelope") &&
      codec_detail::writes_as<Codec<Uuid>>(copy.connection_id, received["connection_id"]) &&
      codec_detail::writes_as<Codec<PlxEnvelope>>(copy.envelope, received["envelope"]);
  // A value with a third key, or one whose members would be written differently, is rebuilt from
  // the copy. The size check matters because an extra key would otherwise slip through into the
  // result.
  if (!reusable) return to_json_value(copy);
  // Here the two base members are already in place, so only the extras are added to the value this
  // function owns.
  PLX_CODEC_TRY(write_copy_extras(copy, ValueSink{received}));
  return received;
}

ProcessorCommentReceivedPayload processor_copy(CommentReceivedPayload received,
                                               const std::optional<std::string>& connection_site_id,
                                               const NgUserLookup& is_ng_user,
                                               const NicknameLookup& nickname_of) {
  ProcessorCommentReceivedPayload copy{
      .connection_id = received.connection_id,
      .envelope = std::move(received.envelope),
      .site_id = connection_site_id.value_or(std::string(kUnknownSiteId)),
  };
  // Refers into the copy, which is sound because the site id is not reassigned below.
  const std::string& site = *copy.site_id;
  std::set<std::string_view> looked_up;  // views into the copy's own batch
  for (const ProviderMessage& message : copy.envelope.messages) {
    const std::string& user = message.sender.id;
    // Each distinct sender is looked up once, and empty ids are skipped. Senders "a", "", "b", "a"
    // lead to lookups for "a" and "b" only, in that order.
    if (user.empty() || !looked_up.insert(user).second) continue;
    if (is_ng_user(site, user)) copy.plx_ng_user_ids.push_back(user);
    if (auto nickname = nickname_of(site, user)) copy.nicknames.emplace(user, std::move(*nickname));
  }
  return copy;
}

}  // namespace plx::common
