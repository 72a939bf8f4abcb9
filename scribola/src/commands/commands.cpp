/*
 * Routes commands called by the plugin's page to C++ functions and answers each one through its
 * Responder. dispatch_plugin_command looks the name up in kCommands and either runs the body at
 * once or posts it to the runtime, so a posted body does its work after the dispatcher has handed
 * it off. A body checks its JSON arguments first, then reads or changes the state reached through
 * LinkContext, and last resolves or rejects the reply. Failures of the link and the recorder come
 * back as error text, which is passed on to the page as the rejection.
 */
#include "plx/scribola/commands.hpp"

#include <boost/asio/post.hpp>

#include "plx/logging/log.hpp"
#include "plx/scribola/recording/plugin_config.hpp"
#include "plx/scribola/recording/recorder_status.hpp"
#include "plx/scribola/replay/replay_commands.hpp"
#include "plx/scribola/recording/recording.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/viewer_commands.hpp"

namespace plx::scribola {

namespace {

using platform::shell::Responder;
using Body = void (*)(const LinkContext&, const nlohmann::json& args, const Responder& reply);

// The pointer points into `args` and lasts only as long as it does. Null means the key is absent,
// or that `args` is not an object; a key present with JSON null still gives a non-null pointer, so
// callers that accept null must test for it.
const nlohmann::json* argument(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Returns void so that a body can reject and leave in one `return` statement. A missing `level`,
// for example, gives: invalid args `level` for command `frontend_trace`: expected a string.
void reject_argument(const Responder& reply, std::string_view command, std::string_view key, std::string_view expected) {
  reply.reject(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected));
}

void frontend_trace(const LinkContext&, const nlohmann::json& args, const Responder& reply) {
  const auto* level = argument(args, "level");
  const auto* message = argument(args, "message");
  if (level == nullptr || !level->is_string()) return reject_argument(reply, "frontend_trace", "level", "a string");
  if (message == nullptr || !message->is_string())
    return reject_argument(reply, "frontend_trace", "message", "a string");
  // Absent fields are logged as the same text that a JSON null would give.
  std::string fields = "null";
  if (const auto* f = argument(args, "fields")) {
    try {
      // dump throws when a string holds invalid UTF-8. The log line matters more than its fields,
      // so it is still written, with "null" in their place.
      fields = f->dump();
    } catch (...) {
      fields = "null";
    }
  }
  // An unknown level name does not reject the command: frontend_level turns it into info.
  PLX_LOG(frontend_level(level->get<std::string>()), "plx::scribola::frontend",
          plx::log::verbatim(message->get<std::string>()), plx::log::field("frontend_fields", fields));
  reply.resolve(nullptr);
}

void connect_command(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  if (auto done = connect_to_plx(context); !done) return reply.reject(done.error());
  reply.resolve(nullptr);
}

void disconnect_command(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  disconnect_from_plx(context);
  reply.resolve(nullptr);
}

void connection_status(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  // Reads the status that run_host_session sets to Connected once its opening messages are sent.
  reply.resolve(std::string(link_status_text(context.state->link_status.get())));
}

void known_connections(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  // The JSON text is written inside the callback, so no reference to the shared list outlives it.
  // The writer is the one behind the "connections-updated" event, so the page reads one format
  // from both.
  reply.resolve_json_text(context.state->known_connections.with(
      [](const std::vector<KnownConnection>& list) { return write_known_connections_json(list); }));
}

void excluded_connections(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  // Starting from an array makes an empty set answer [] and not null. The set hands its ids over
  // sorted and without duplicates.
  nlohmann::json ids = nlohmann::json::array();
  context.state->excluded_connections.with([&](const std::set<std::string>& set) {
    for (const auto& id : set) ids.push_back(id);
  });
  reply.resolve(std::move(ids));
}

void recorder_status(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  auto& state = *context.state;
  // save_images is kept in the state beside the recorder, not in it, so the writer needs both.
  reply.resolve_json_text(
      state.recorder.with([&](const Recorder& r) { return write_recorder_status_json(r, state.save_images); }));
}

void start_recording_command(const LinkContext& context, const nlohmann::json& args, const Responder& reply) {
  std::optional<std::string> label;
  // A missing label and a null label both mean no label. Any other type that is not a string is
  // rejected before the recorder is touched; an empty string is passed on as a label.
  if (const auto* l = argument(args, "label"); l != nullptr && !l->is_null()) {
    if (!l->is_string()) return reject_argument(reply, "start_recording", "label", "a string or null");
    label = l->get<std::string>();
  }
  if (auto started = start_recording(context, std::move(label)); !started) return reply.reject(started.error());
  reply.resolve(nullptr);
}

void stop_recording_command(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  if (auto stopped = stop_recording(context); !stopped) return reply.reject(stopped.error());
  reply.resolve(nullptr);
}

void set_record_mode_command(const LinkContext& context, const nlohmann::json& args, const Responder& reply) {
  const auto* mode = argument(args, "mode");
  if (mode == nullptr || !mode->is_string()) return reject_argument(reply, "set_record_mode", "mode", "a string");
  // Only the type was checked here; the text itself goes on as the page sent it.
  set_record_mode(context, plugin_config_path(), mode->get<std::string>());
  reply.resolve(nullptr);
}

void set_save_images_command(const LinkContext& context, const nlohmann::json& args, const Responder& reply) {
  const auto* enabled = argument(args, "enabled");
  // No conversion is made: 1 or "true" is rejected just as a missing key is.
  if (enabled == nullptr || !enabled->is_boolean())
    return reject_argument(reply, "set_save_images", "enabled", "a boolean");
  set_save_images(context, plugin_config_path(), enabled->get<bool>());
  reply.resolve(nullptr);
}

void set_connection_excluded_command(const LinkContext& context, const nlohmann::json& args, const Responder& reply) {
  const auto* id = argument(args, "connectionId");
  const auto* excluded = argument(args, "excluded");
  // Both arguments are checked before anything changes, so a bad `excluded` leaves the exclusion
  // as it was. The id travels as text, the form in which handle_host_message looks it up.
  if (id == nullptr || !id->is_string())
    return reject_argument(reply, "set_connection_excluded", "connectionId", "a string");
  if (excluded == nullptr || !excluded->is_boolean())
    return reject_argument(reply, "set_connection_excluded", "excluded", "a boolean");
  set_connection_excluded(context, plugin_config_path(), id->get<std::string>(), excluded->get<bool>());
  reply.resolve(nullptr);
}

struct Command {
  std::string_view name;
  Body body;
  // Run on the page's thread as it is called: the body only reads its
  // arguments and takes its turn among the replay commands, in the order
  // they were pressed, before its work goes to the runtime.
  bool in_press_order = false;
};

// Searched from the top with an exact, case-sensitive match, so a second row with the same name
// would never be reached. Rows marked true run on the calling thread and must not block it; a row
// without the flag is posted.
constexpr Command kCommands[] = {
    {"connect_to_plx", &connect_command},
    {"disconnect_from_plx", &disconnect_command},
    {"get_connection_status", &connection_status},
    {"get_known_connections", &known_connections},
    {"get_excluded_connections", &excluded_connections},
    {"get_recorder_status", &recorder_status},
    {"frontend_trace", &frontend_trace},
    {"start_replay", &start_replay_command, true},
    {"stop_replay", &stop_replay_command, true},
    {"toggle_replay_pause", &toggle_replay_pause_command},
    {"set_replay_speed", &set_replay_speed_command},
    {"seek_replay", &seek_replay_command, true},
    {"start_recording", &start_recording_command},
    {"stop_recording", &stop_recording_command},
    {"set_record_mode", &set_record_mode_command},
    {"set_save_images", &set_save_images_command},
    {"set_connection_excluded", &set_connection_excluded_command},
    {"list_sessions", &list_sessions_command},
    {"rename_session", &rename_session_command},
    {"delete_session", &delete_session_command},
    {"export_session", &export_session_command},
    {"search_sessions", &search_sessions_command},
    {"get_session_stats", &get_session_stats_command},
    {"get_session_facets", &get_session_facets_command},
    {"get_session_histogram", &get_session_histogram_command},
    {"get_session_comments", &get_session_comments_command},
};

}  // namespace

// Lowers only ASCII letters, so the result does not depend on the locale. "WARN" becomes "warn"
// and gives warn, while "warning" matches nothing and falls through to info.
plx::log::Level frontend_level(std::string_view level) {
  std::string lower(level);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "trace") return plx::log::Level::trace;
  if (lower == "debug") return plx::log::Level::debug;
  if (lower == "warn") return plx::log::Level::warn;
  if (lower == "error") return plx::log::Level::error;
  return plx::log::Level::info;
}

// True means that a row matched, even if its body goes on to reject. False means that no name
// matched and nothing was answered here.
bool dispatch_plugin_command(const LinkContext& context, platform::shell::Invocation call) {
  for (const auto& command : kCommands) {
    if (command.name != call.command) continue;
    if (command.in_press_order) {
      // The body gets references into `call`, which ends with this function, so it must copy or
      // move on whatever its later work needs.
      command.body(context, call.args, call.responder);
      return true;
    }
    // `call` is gone by the time the body runs, so the closure owns the arguments and the
    // responder and holds its own copy of the context. Moving out of `call` inside the loop is
    // fine because the function returns right after.
    asio::post(context.runtime, [context, body = command.body, args = std::move(call.args),
                                 reply = std::move(call.responder)] { body(context, args, reply); });
    return true;
  }
  return false;
}

}  // namespace plx::scribola
