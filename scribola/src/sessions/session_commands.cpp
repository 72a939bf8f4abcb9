/*
 * Answers the page's calls that list, relabel, delete or export session files. Each command reads
 * what it needs on the calling side, rejects at the first failure, and hands the slow file work to
 * a blocking task whose return value becomes the reply. Paths from the page pass the session path
 * check before use. Rename and delete also ask the shared recorder first, because the file being
 * recorded can't be treated like the others.
 */
#include "sessions/session_commands.hpp"

#include <utility>

#include "commands/blocking_tasks.hpp"
#include "plx/platform/shell/command_args.hpp"
#include "plx/scribola/store/export.hpp"
#include "plx/scribola/store/logs_folder.hpp"
#include "plx/scribola/store/session_path.hpp"
#include "plx/scribola/store/summary.hpp"

namespace plx::scribola {

namespace {

using platform::shell::CommandArgs;
using platform::shell::Responder;

constexpr std::string_view kNull = "null";

// Reads the logs folder anew for each call, so a changed folder counts from the next command on.
std::expected<std::filesystem::path, std::string> checked_path(const LinkContext& context, const std::string& path) {
  return check_session_path(path, context.state->host_logs_dir.get());
}

}  // namespace

void list_sessions_command(const LinkContext& context, const nlohmann::json&, const Responder& reply) {
  auto logs_dir = context.state->host_logs_dir.get();
  // Having no logs folder is answered as an empty list, not as an error.
  if (!logs_dir) return reply.resolve_json_text("[]");
  reply_from_blocking_task(reply, [logs_dir = std::move(logs_dir)]() -> BlockingAnswer {
    auto summaries = list_logs_folder(logs_dir);
    if (!summaries) return std::unexpected(std::move(summaries.error()));
    return to_json_text(*summaries);
  });
}

void rename_session_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("rename_session", json);
  auto path = args.text("path");
  if (!path) return reply.reject(std::move(path.error()));
  auto label = args.text("label");
  if (!label) return reply.reject(std::move(label.error()));
  auto checked = checked_path(context, *path);
  if (!checked) return reply.reject(std::move(checked.error()));
  // The session being recorded takes its label through the recorder's own
  // connection; any other file gets a connection of its own.
  auto through_recorder =
      context.state->recorder.with([&](Recorder& recorder) { return set_session_label(recorder, *checked, *label); });
  // There are three outcomes: an error rejects, true means the recorder has set the label and the
  // call is done, and false falls through to relabelling the file itself.
  if (!through_recorder) return reply.reject(std::move(through_recorder.error()));
  if (*through_recorder) return reply.resolve_json_text(std::string(kNull));
  // The task owns the path and label, since this function's locals may be gone when it runs.
  reply_from_blocking_task(reply, [file = std::move(*checked), label = std::move(*label)]() -> BlockingAnswer {
    if (auto done = relabel_session_file(file, label); !done) return std::unexpected(std::move(done.error()));
    return std::string(kNull);
  });
}

void delete_session_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("delete_session", json);
  auto path = args.text("path");
  if (!path) return reply.reject(std::move(path.error()));
  auto checked = checked_path(context, *path);
  if (!checked) return reply.reject(std::move(checked.error()));
  // Only the yes or no leaves the recorder's guard, which isn't held during the removal.
  const bool recording = context.state->recorder.with([&](const Recorder& r) { return r.records_to(*checked); });
  if (recording) return reply.reject(std::string(kDeleteRecordingText));
  reply_from_blocking_task(reply, [file = std::move(*checked)]() -> BlockingAnswer {
    if (auto done = remove_session_file(file); !done) return std::unexpected(std::move(done.error()));
    return std::string(kNull);
  });
}

void export_session_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("export_session", json);
  auto path = args.text("path");
  if (!path) return reply.reject(std::move(path.error()));
  auto format = args.text("format");
  if (!format) return reply.reject(std::move(format.error()));
  auto checked = checked_path(context, *path);
  if (!checked) return reply.reject(std::move(checked.error()));
  reply_from_blocking_task(reply, [file = std::move(*checked), format = std::move(*format)]() -> BlockingAnswer {
    auto written = export_session_file(file, format);
    if (!written) return std::unexpected(std::move(written.error()));
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw here
    // instead of giving an answer. The -1 keeps the JSON on one line.
    return nlohmann::json(*written).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

}  // namespace plx::scribola
