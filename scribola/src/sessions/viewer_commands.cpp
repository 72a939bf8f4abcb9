/*
 * Serves the page's read-only queries on recorded sessions. The four commands for a single file
 * share one path: read the arguments, check the file path, then run a query on a connection that a
 * blocking task opens for that call alone. The search takes the logs folder in place of a path and
 * leaves the calling side only when there is something to look for. Each call gets one reply, so a
 * helper that has already rejected tells its caller to stop.
 */
#include "sessions/viewer_commands.hpp"

#include <utility>

#include "commands/blocking_tasks.hpp"
#include "plx/platform/shell/command_args.hpp"
#include "plx/scribola/store/logs_folder.hpp"
#include "plx/scribola/store/session_path.hpp"
#include "plx/scribola/store/text.hpp"
#include "plx/scribola/store/viewer.hpp"

namespace plx::scribola {

namespace {

using platform::shell::CommandArgs;
using platform::shell::Responder;

// The checked path of a viewer call, or the refusal already replied.
std::optional<std::filesystem::path> checked_path(const LinkContext& context, const CommandArgs& args,
                                                  const Responder& reply) {
  auto path = args.text("path");
  if (!path) {
    reply.reject(std::move(path.error()));
    return std::nullopt;
  }
  auto checked = check_session_path(*path, context.state->host_logs_dir.get());
  if (!checked) {
    reply.reject(std::move(checked.error()));
    return std::nullopt;
  }
  // The move is needed because *checked is an lvalue, and without it the path would be copied into
  // the optional.
  return std::move(*checked);
}

// Opens the file read-only on a blocking task and answers the query's record
// as JSON; the connection closes with the task. A query still running at the
// read limit stops and answers its error ("interrupted").
template <class Query>
void reply_with_query(const Responder& reply, std::filesystem::path path, Query query) {
  // Path and query are moved into the task, so a query must own what it uses; a reference to a
  // command's locals could dangle.
  reply_from_blocking_task(reply, [path = std::move(path), query = std::move(query)]() -> BlockingAnswer {
    auto db = open_session_readonly(path, kSessionReadLimit);
    // Only a failure to open carries this prefix; a failed query answers its bare message, so the
    // two can be told apart.
    if (!db) return std::unexpected("DB オープン失敗: " + db.error().message);
    auto record = query(*db);
    if (!record) return std::unexpected(std::move(record.error().message));
    // The JSON text is built while the connection is still open, and the record is destroyed
    // before it.
    return to_json_text(*record);
  });
}

}  // namespace

void get_session_comments_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("get_session_comments", json);
  // Arguments are read one by one and the first bad one decides the rejection, so with both offset
  // and path wrong the page hears about offset.
  auto offset = args.integer("offset");
  if (!offset) return reply.reject(std::move(offset.error()));
  auto limit = args.integer("limit");
  if (!limit) return reply.reject(std::move(limit.error()));
  CommentFilter filter;
  // This tests only whether reading the argument failed; whatever was read goes into the filter as
  // it is.
  auto query = args.optional_text("query");
  if (!query) return reply.reject(std::move(query.error()));
  auto service = args.optional_text("service");
  if (!service) return reply.reject(std::move(service.error()));
  auto sender = args.optional_text("senderId");
  if (!sender) return reply.reject(std::move(sender.error()));
  filter.query = std::move(*query);
  filter.service = std::move(*service);
  filter.sender_id = std::move(*sender);
  auto path = checked_path(context, args, reply);
  // The rejection has already been sent by checked_path, so replying here would answer the call
  // twice.
  if (!path) return;
  reply_with_query(reply, std::move(*path),
                   [filter = std::move(filter), offset = *offset, limit = *limit](SessionDb& db) {
                     return comment_page(db, filter, offset, limit);
                   });
}

void get_session_facets_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("get_session_facets", json);
  auto path = checked_path(context, args, reply);
  if (!path) return;
  reply_with_query(reply, std::move(*path), [](SessionDb& db) { return session_facets(db); });
}

void get_session_stats_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("get_session_stats", json);
  auto path = checked_path(context, args, reply);
  if (!path) return;
  reply_with_query(reply, std::move(*path), [](SessionDb& db) { return session_stats(db); });
}

void get_session_histogram_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("get_session_histogram", json);
  auto bucket = args.integer("bucketMs");
  if (!bucket) return reply.reject(std::move(bucket.error()));
  auto path = checked_path(context, args, reply);
  if (!path) return;
  // The bucket width is copied into the query, which runs after this function may have returned.
  reply_with_query(reply, std::move(*path),
                   [bucket = *bucket](SessionDb& db) { return comment_histogram(db, bucket); });
}

void search_sessions_command(const LinkContext& context, const nlohmann::json& json, const Responder& reply) {
  const CommandArgs args("search_sessions", json);
  auto query = args.text("query");
  if (!query) return reply.reject(std::move(query.error()));
  auto logs_dir = context.state->host_logs_dir.get();
  // A blank query, or no folder to search, is answered without touching a file.
  if (trim_white_space(*query).empty() || !logs_dir) {
    // The trimmed text only decides where the search runs, and both branches pass the query as
    // typed. For example, "  " trims to nothing and is answered at once, while " a " goes to the
    // task with its spaces kept.
    auto answer = search_logs_folder(*query, logs_dir);
    if (!answer) return reply.reject(std::move(answer.error()));
    return reply.resolve_json_text(to_json_text(*answer));
  }
  reply_from_blocking_task(reply, [query = std::move(*query), logs_dir = std::move(logs_dir)]() -> BlockingAnswer {
    auto found = search_logs_folder(query, logs_dir);
    if (!found) return std::unexpected(std::move(found.error()));
    return to_json_text(*found);
  });
}

}  // namespace plx::scribola
