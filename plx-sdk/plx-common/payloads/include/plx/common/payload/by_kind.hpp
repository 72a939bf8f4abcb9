/*
 * Ties message kinds to record types at compile time, so choosing the wrong record for a kind is
 * not left to each handler. A macro writes one specialization of a trait per kind, an alias pulls
 * the record out of the trait, and the reading function passes that record to the general payload
 * reader. There is no runtime table: the kind must be a constant where the function is called.
 */
#pragma once
// Which record the payload of each message kind is read as, so that a handler names the
// kind and gets the record: `read_payload_of<MessageType::Connect>(message.payload)`.
// Kinds whose payload no program of the system reads have no entry. A fetch-account-info
// reads as the request addressed to the core; a comment-received as the site plugin's
// payload (the page reads the core's copy with ProcessorCommentReceivedPayload).

#include <nlohmann/json.hpp>

#include "plx/common/message_type.hpp"
#include "plx/common/payload/account.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/common/payload/connection.hpp"
#include "plx/common/payload/payload_codec.hpp"
#include "plx/common/payload/plugin.hpp"
#include "plx/common/payload/settings.hpp"
#include "plx/common/payload/site.hpp"

namespace plx::common {

// Declared but never defined, so asking for a kind without an entry fails to compile instead of
// picking some fallback record.
template <MessageType K>
struct PayloadRecordOf;

// Leaves out the final semicolon, which each use supplies. A second entry for the same kind is a
// redefinition error, so a kind maps to one record at most.
#define PLX_PAYLOAD_RECORD(kind, record)      \
  template <>                                 \
  struct PayloadRecordOf<MessageType::kind> { \
    using type = record;                      \
  }

PLX_PAYLOAD_RECORD(PluginHello, PluginHelloPayload);
PLX_PAYLOAD_RECORD(PluginRemoved, PluginRemovedPayload);
PLX_PAYLOAD_RECORD(GetBrowserPlugin, GetBrowserPluginPayload);
PLX_PAYLOAD_RECORD(AddConnection, AddConnectionPayload);
PLX_PAYLOAD_RECORD(ConnectionAdded, ConnectionAddedPayload);
// The request and its notice share one record, since both carry a connection id alone; a field
// added to it would change both messages.
PLX_PAYLOAD_RECORD(RemoveConnection, ConnectionRemovedPayload);
PLX_PAYLOAD_RECORD(ConnectionRemoved, ConnectionRemovedPayload);
PLX_PAYLOAD_RECORD(RenameConnection, RenameConnectionPayload);
PLX_PAYLOAD_RECORD(ConnectionUpdated, ConnectionUpdatedPayload);
PLX_PAYLOAD_RECORD(Connect, ConnectPayload);
PLX_PAYLOAD_RECORD(Connected, ConnectedPayload);
// The same record also fits connection-remove-failed and disconnect-failed, but only this kind is
// mapped to it here.
PLX_PAYLOAD_RECORD(ConnectFailed, ConnectFailedPayload);
PLX_PAYLOAD_RECORD(Disconnect, DisconnectPayload);
PLX_PAYLOAD_RECORD(Disconnected, DisconnectedPayload);
PLX_PAYLOAD_RECORD(GetConnectionInputSchema, GetConnectionInputSchemaPayload);
PLX_PAYLOAD_RECORD(ConnectionInputSchema, ConnectionInputSchemaPayload);
PLX_PAYLOAD_RECORD(CommentReceived, CommentReceivedPayload);
PLX_PAYLOAD_RECORD(SendComment, SendCommentPayload);
PLX_PAYLOAD_RECORD(GetSendCommentSchema, GetSendCommentSchemaPayload);
PLX_PAYLOAD_RECORD(SendCommentSchema, SendCommentSchemaPayload);
PLX_PAYLOAD_RECORD(LogEntry, LogEntryPayload);
PLX_PAYLOAD_RECORD(LogsDirAck, LogsDirAckPayload);
PLX_PAYLOAD_RECORD(AddSite, AddSitePayload);
PLX_PAYLOAD_RECORD(GetSites, GetSitesPayload);
PLX_PAYLOAD_RECORD(AddBrowser, AddBrowserPayload);
PLX_PAYLOAD_RECORD(RemoveBrowser, RemoveBrowserPayload);
PLX_PAYLOAD_RECORD(UpdateConnectionSettings, UpdateConnectionSettingsPayload);
PLX_PAYLOAD_RECORD(GetSettingsSchema, GetSettingsSchemaPayload);
PLX_PAYLOAD_RECORD(SettingsSchema, SettingsSchemaPayload);
PLX_PAYLOAD_RECORD(GetSettings, GetSettingsPayload);
PLX_PAYLOAD_RECORD(SettingsData, SettingsDataPayload);
PLX_PAYLOAD_RECORD(UpdateSettings, UpdateSettingsPayload);
PLX_PAYLOAD_RECORD(UpdateConnectionAccount, UpdateConnectionAccountPayload);
PLX_PAYLOAD_RECORD(FetchAccountInfo, FetchAccountInfoRequestPayload);
PLX_PAYLOAD_RECORD(UpdateConnectionCommentAvailability, UpdateConnectionCommentAvailabilityPayload);
// Only the plugin's answer is mapped; CanHandleUrlPayload, the question, has no entry.
PLX_PAYLOAD_RECORD(CanHandleUrlResult, CanHandleUrlResultPayload);
PLX_PAYLOAD_RECORD(DetectUrl, DetectUrlPayload);
PLX_PAYLOAD_RECORD(SetSiteNgUsers, SetSiteNgUsersPayload);
PLX_PAYLOAD_RECORD(SetUserNickname, SetUserNicknamePayload);
PLX_PAYLOAD_RECORD(MainWindowStateAck, MainWindowStateAckPayload);
PLX_PAYLOAD_RECORD(MainWindowStateChanged, MainWindowStateChangedPayload);

#undef PLX_PAYLOAD_RECORD

template <MessageType K>
using payload_record_of_t = typename PayloadRecordOf<K>::type;

// For MessageType::Connect the result is CodecResult<ConnectPayload>.
template <MessageType K>
CodecResult<payload_record_of_t<K>> read_payload_of(const nlohmann::json& payload) {
  // The record is named explicitly because it cannot be deduced from a JSON argument.
  return read_payload<payload_record_of_t<K>>(payload);
}

}  // namespace plx::common
