/*
 * Keeps the comments and users of a session in SQLite and wraps the store for callers that share
 * it. open_session_store opens the file, brings old tables up to the current layout, and clears
 * the last session's data except for users named in the user settings. After that, batches of
 * comments are inserted, each one that is not a system row also updating its user. The persist_
 * and delete_ functions at the end take the store's lock, make one call and log failures instead
 * of returning them, so a database error does not stop their caller.
 */
#include "plx/app/comments/comment_store.hpp"

#include <fmt/format.h>

#include <plx/common/payload/comment.hpp>
#include <plx/logging/log.hpp>

#include "plx/app/version.hpp"

namespace plx::app {

namespace pc = plx::common;
namespace sql = plx::platform::sqlite;
using log::field;

namespace {

// Run at every open; kept as the file has always held it.
constexpr std::string_view schema_script = R"(
            CREATE TABLE IF NOT EXISTS comments (
                id TEXT PRIMARY KEY,
                user_id TEXT NOT NULL,
                site_id TEXT NOT NULL DEFAULT '__unknown__',
                user_name_json TEXT NOT NULL,
                text_json TEXT NOT NULL,
                timestamp INTEGER NOT NULL,
                connection_id TEXT NOT NULL,
                is_visible INTEGER NOT NULL DEFAULT 1,
                kind TEXT NOT NULL,
                avatar_url TEXT,
                badges_json TEXT NOT NULL DEFAULT '[]',
                replaces_id TEXT,
                amount_text TEXT
            );
            CREATE INDEX IF NOT EXISTS idx_comments_timestamp ON comments(timestamp DESC);
            CREATE INDEX IF NOT EXISTS idx_comments_user_id ON comments(user_id);
            CREATE INDEX IF NOT EXISTS idx_comments_connection_id ON comments(connection_id);

            CREATE TABLE IF NOT EXISTS users (
                site_id TEXT NOT NULL DEFAULT '__unknown__',
                user_id TEXT NOT NULL,
                display_name_json TEXT NOT NULL,
                avatar_url TEXT,
                badges_json TEXT NOT NULL DEFAULT '[]',
                connection_id TEXT NOT NULL,
                comment_count INTEGER NOT NULL DEFAULT 0,
                last_seen INTEGER NOT NULL DEFAULT 0,
                is_site_ng INTEGER NOT NULL DEFAULT 0,
                PRIMARY KEY (site_id, user_id)
            );
            CREATE INDEX IF NOT EXISTS idx_users_last_seen ON users(last_seen DESC);
        )";

// A second row with the same id replaces the first one whole, so storing a comment again is no
// error.
constexpr std::string_view insert_comment_sql = R"(INSERT OR REPLACE INTO comments
                (id, user_id, site_id, user_name_json, text_json, timestamp, connection_id,
                 is_visible, kind, avatar_url, badges_json, replaces_id, amount_text)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13))";

// The conflict target needs the users primary key on (site_id, user_id). A first comment creates
// the user with a count of 1 and each later one adds 1. is_site_ng is left out of the update, so a
// new comment does not clear the mark.
constexpr std::string_view upsert_user_sql =
    R"(INSERT INTO users (site_id, user_id, display_name_json, avatar_url, badges_json, connection_id, comment_count, last_seen)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)
             ON CONFLICT(site_id, user_id) DO UPDATE SET
                display_name_json = excluded.display_name_json,
                avatar_url = excluded.avatar_url,
                badges_json = excluded.badges_json,
                connection_id = excluded.connection_id,
                comment_count = comment_count + 1,
                last_seen = excluded.last_seen)";

// A user not seen yet gets a placeholder row with an empty name list, while comment_count and
// last_seen take their default of 0. An existing row changes only its mark. A later comment fills
// in the placeholder through the upsert above and counts from 0 to 1.
constexpr std::string_view set_site_ng_sql =
    R"(INSERT INTO users (site_id, user_id, display_name_json, badges_json, connection_id, is_site_ng)
                 VALUES (?1, ?2, '[]', '[]', '', 1)
                 ON CONFLICT(site_id, user_id) DO UPDATE SET is_site_ng = 1)";

constexpr std::string_view list_users_sql = R"(SELECT site_id, user_id, display_name_json, avatar_url, badges_json,
                    connection_id, comment_count, last_seen, is_site_ng
             FROM users
             ORDER BY last_seen DESC)";

// A value that cannot be encoded is replaced by the fallback, so the columns declared NOT NULL
// still get a text and the row is written.
template <class T>
std::string json_text(const T& value, std::string_view fallback) {
  auto text = pc::to_json_text(value);
  return text ? std::move(*text) : std::string(fallback);
}

// Drops a table of the layout before sites were kept apart; its rows cannot
// be told apart by site any more.
sql::Result<bool> has_site_column(sql::Database& db, std::string_view table) {
  auto columns = db.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!columns) return std::unexpected(columns.error());
  for (;;) {
    auto row = columns->step();
    if (!row || !*row) return false;  // an unreadable row ends the look like the last one
    if (columns->column_text(1) == "site_id") return true;
  }
}

sql::Result<bool> table_exists(sql::Database& db, std::string_view table) {
  // Needed besides the column check, because a missing table and an old table both report no
  // site_id column.
  auto count = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!count) return std::unexpected(count.error());
  if (auto bound = count->bind(1, table); !bound) return std::unexpected(bound.error());
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  return *row && count->column_int64(0) > 0;
}

// Drops a table of the layout before sites were kept apart; its rows cannot
// be told apart by site any more. The look-up statements are finished first:
// a table cannot be dropped while one of them still reads it.
sql::Result<void> drop_table_without_site(sql::Database& db, std::string_view table) {
  auto has_site = has_site_column(db, table);
  if (!has_site) return std::unexpected(has_site.error());
  auto exists = table_exists(db, table);
  if (!exists) return std::unexpected(exists.error());
  // On a new file the table does not exist and nothing is dropped. With the current layout site_id
  // is found and the rows stay. Only a table that exists without that column goes.
  if (*exists && !*has_site) return db.exec(fmt::format("DROP TABLE {}", table));
  return {};
}

}  // namespace

CommentStore::Result<CommentStore> CommentStore::open(const std::filesystem::path& path) {
  auto db = sql::Database::open(path, sql::OpenMode::read_write_create);
  if (!db) return std::unexpected(db.error());
  // This must run before the schema script: CREATE TABLE IF NOT EXISTS would accept an old table
  // as it is, and the statements that use site_id would then fail.
  for (std::string_view table : {"comments", "users"}) {
    if (auto dropped = drop_table_without_site(*db, table); !dropped) return std::unexpected(dropped.error());
  }
  if (auto schema = db->exec(schema_script); !schema) return std::unexpected(schema.error());
  return CommentStore(std::move(*db));
}

CommentStore::Result<sql::Statement*> CommentStore::cached(std::optional<sql::Statement>& slot, std::string_view text) {
  // Prepared on first use and kept in the slot, so inserting many rows parses the SQL once. A
  // failed prepare leaves the slot empty and the next call tries again.
  if (!slot) {
    auto prepared = db_.prepare(text);
    if (!prepared) return std::unexpected(prepared.error());
    slot.emplace(std::move(*prepared));
  }
  // A statement that has run must be reset before it takes new bindings, and clearing them keeps
  // values of the previous row from leaking into this one. The returned pointer aims into the
  // slot, so the caller does not own it.
  slot->reset();
  slot->clear_bindings();
  return &*slot;
}

CommentStore::Result<void> CommentStore::clear_stale_session_data(std::span<const KeptUser> keep) {
  // Comments go in every case; the keep list protects only rows in users. The two deletes are
  // separate statements, so a failure in the second leaves the comments already gone.
  if (auto cleared = db_.exec("DELETE FROM comments"); !cleared) return cleared;
  // Without pairs there is no list to build, and no user is to be kept.
  if (keep.empty()) return db_.exec("DELETE FROM users");
  // Two bound values a pair; a longer keep list than one statement can bind
  // goes through a temporary table, so that it never fails and keeps everybody.
  if (keep.size() * 2 > static_cast<std::size_t>(db_.max_variables())) return delete_users_not_in_temp_table(keep);
  // Two pairs give NOT IN ((?1, ?2), (?3, ?4)). If the limit were 999 bound values, 499 pairs
  // would need 998 and be handled here, while 500 would need 1000 and take the temporary table.
  std::string text = "DELETE FROM users WHERE (site_id, user_id) NOT IN (";
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("(?{}, ?{})", 2 * i + 1, 2 * i + 2);
  }
  text += ")";
  auto statement = db_.prepare(text);
  if (!statement) return std::unexpected(statement.error());
  for (std::size_t i = 0; i < keep.size(); ++i) {
    // SQLite numbers parameters from 1, so pair i owns 2i+1 and 2i+2, matching the text built
    // above: pair 1 binds ?3 and ?4.
    const int n = static_cast<int>(2 * i + 1);
    if (auto bound = statement->bind(n, keep[i].first); !bound) return bound;
    if (auto bound = statement->bind(n + 1, keep[i].second); !bound) return bound;
  }
  return statement->run();
}

CommentStore::Result<void> CommentStore::delete_users_not_in_temp_table(std::span<const KeptUser> keep) {
  if (auto made = db_.exec("CREATE TEMP TABLE IF NOT EXISTS kept_users (site_id TEXT NOT NULL, user_id TEXT NOT NULL, "
                           "PRIMARY KEY (site_id, user_id))");
      !made)
    return made;
  // The work sits in a lambda so that each early return still reaches the DROP below. By then the
  // insert statement and the transaction are destroyed, and neither holds the table any more.
  auto result = [&]() -> Result<void> {
    auto transaction = sql::Transaction::begin(db_);
    if (!transaction) return std::unexpected(transaction.error());
    // OR IGNORE lets a pair that occurs twice in the keep list pass instead of failing on the
    // primary key.
    auto insert = db_.prepare("INSERT OR IGNORE INTO temp.kept_users (site_id, user_id) VALUES (?1, ?2)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& [site, user] : keep) {
      insert->reset();
      if (auto bound = insert->bind_all(site, user); !bound) return bound;
      if (auto ran = insert->run(); !ran) return ran;
    }
    // The kept pairs are all in place before the DELETE runs. An error while filling the table
    // returns earlier, so users are never compared with a partial list.
    if (auto committed = transaction->commit(); !committed) return committed;
    return db_.exec("DELETE FROM users WHERE (site_id, user_id) NOT IN (SELECT site_id, user_id FROM temp.kept_users)");
  }();
  (void)db_.exec("DROP TABLE IF EXISTS temp.kept_users");
  return result;
}

CommentStore::Result<void> CommentStore::insert_comment(const CommentRecord& row) {
  return insert_comment_and_user(row);
}

CommentStore::Result<void> CommentStore::insert_comment_and_user(const CommentRecord& row) {
  // The name and badges are encoded once and bound to both statements, so the comment and its user
  // hold the same text.
  const std::string user_name = json_text(row.user_name, "");
  const std::string text = json_text(row.text, "");
  const std::string badges = json_text(row.badges, "[]");
  auto insert = cached(insert_comment_, insert_comment_sql);
  if (!insert) return std::unexpected(insert.error());
  if (auto bound = (*insert)->bind_all(row.id, row.user_id, row.site_id, user_name, text, row.timestamp,
                                       row.connection_id, row.is_visible, row.kind, row.avatar_url, badges,
                                       row.replaces_id, row.amount_text);
      !bound)
    return bound;
  if (auto ran = (*insert)->run(); !ran) return ran;
  // System rows are stored as comments but neither create a user nor raise a comment count.
  if (row.kind == kind_system) return {};
  // The comment is already written here. If the upsert fails, the error is returned but the
  // comment stays, unless a surrounding transaction is rolled back.
  auto upsert = cached(upsert_user_, upsert_user_sql);
  if (!upsert) return std::unexpected(upsert.error());
  if (auto bound = (*upsert)->bind_all(row.site_id, row.user_id, user_name, row.avatar_url, badges, row.connection_id,
                                       row.timestamp);
      !bound)
    return bound;
  return (*upsert)->run();
}

void CommentStore::insert_comments(std::span<const CommentRecord> rows,
                                   const std::function<void(const CommentRecord&, const Error&)>& on_failure) {
  // Each statement is atomic on its own, so inside one transaction a failing
  // row leaves exactly what it would leave in autocommit. Only failures that
  // end the whole transaction (a full disk, a busy or lost file) differ: then
  // the batch is written again statement by statement.
  auto one_by_one = [&] {
    for (const auto& row : rows) {
      if (auto stored = insert_comment_and_user(row); !stored) on_failure(row, stored.error());
    }
  };
  // A single row gains nothing from a transaction, and SQLite cannot begin one inside another, so
  // both cases write directly.
  if (rows.size() < 2 || db_.in_transaction()) return one_by_one();
  auto transaction = sql::Transaction::begin(db_);
  if (!transaction) return one_by_one();
  // Failures are collected, not reported at once: if the batch ends up written again, one_by_one
  // reports its own, and a row would otherwise be reported twice. The pointers refer into rows,
  // which outlives this call.
  std::vector<std::pair<const CommentRecord*, Error>> failures;
  for (const auto& row : rows) {
    auto stored = insert_comment_and_user(row);
    if (stored) continue;
    // The rows written so far were undone together with the transaction, so starting again from
    // the first row does not count any user's comment twice.
    if (!db_.in_transaction()) return one_by_one();  // SQLite rolled the batch back itself
    failures.emplace_back(&row, std::move(stored.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    { auto rolled_back = std::move(*transaction); }  // before the rows are written again
    return one_by_one();
  }
  // Reached only after a successful commit, so each failure named here is final and the other rows
  // are stored.
  for (const auto& [row, error] : failures) on_failure(*row, error);
}

CommentStore::Result<void> CommentStore::mark_site_ng(std::string_view site_id, std::string_view user_id) {
  // Only an existing user is marked. Unlike set_site_ng_batch, this adds no row for a user who is
  // not in the table.
  auto statement = db_.prepare("UPDATE users SET is_site_ng = 1 WHERE site_id = ?1 AND user_id = ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(site_id, user_id); !bound) return bound;
  return statement->run();
}

CommentStore::Result<void> CommentStore::set_site_ng_batch(std::span<const std::string> user_ids) {
  auto statement = db_.prepare(set_site_ng_sql);
  if (!statement) return std::unexpected(statement.error());
  // The ids come without a site, so they are filed under pc::kUnknownSiteId. The first error ends
  // the loop; outside a transaction the ids before it stay marked.
  for (const auto& id : user_ids) {
    statement->reset();
    if (auto bound = statement->bind_all(pc::kUnknownSiteId, id); !bound) return bound;
    if (auto ran = statement->run(); !ran) return ran;
  }
  return {};
}

CommentStore::Result<void> CommentStore::delete_comments_by_connection(std::string_view connection_id) {
  // Only comments are removed. Users last seen on this connection keep their rows and counts.
  auto statement = db_.prepare("DELETE FROM comments WHERE connection_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, connection_id); !bound) return bound;
  return statement->run();
}

CommentStore::Result<std::vector<UserRecord>> CommentStore::list_users() {
  auto statement = db_.prepare(list_users_sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<UserRecord> users;
  for (;;) {
    auto row = statement->step();
    // An error while stepping discards the users read so far, so the caller gets the full list or
    // an error, not a shortened list.
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    UserRecord user;
    user.site_id = std::string(statement->column_text(0));
    user.user_id = std::string(statement->column_text(1));
    // A damaged name or badge list shows as empty; the user is still listed.
    user.display_name = pc::from_json_text<pc::RichText>(statement->column_text(2)).value_or(pc::RichText{});
    user.avatar_url = statement->column_optional_text(3);
    user.badges =
        pc::from_json_text<std::vector<pc::ProviderBadge>>(statement->column_text(4)).value_or(std::vector<pc::ProviderBadge>{});
    user.connection_id = std::string(statement->column_text(5));
    user.comment_count = statement->column_int64(6);
    user.last_seen = statement->column_int64(7);
    user.is_site_ng = statement->column_int64(8) != 0;
    users.push_back(std::move(user));
  }
  return users;
}

// Flattens the stored object of sites, each an object keyed by user id, into pairs: {"a": {"u1":
// {}, "u2": {}}} gives (a, u1) and (a, u2). Only the keys matter; the entries are not looked at.
// The settings lock is held until the return, so it is free again before the database is touched.
std::vector<KeptUser> user_settings_keep_list(core::SharedSettingsStorage& settings) {
  std::vector<KeptUser> keep;
  std::lock_guard lock(settings.mutex);
  auto loaded = settings.storage->load("user_settings");
  if (!loaded) {
    PLX_ERROR(main_target, "Failed to load user_settings for startup cleanup", field("error", loaded.error()));
    return keep;
  }
  // With no stored document the list is empty, and clear_stale_session_data then removes all
  // users. A single site whose value is not an object is only skipped.
  if (!*loaded || !(*loaded)->data.is_object()) return keep;
  for (const auto& [site, users] : (*loaded)->data.items()) {
    if (!users.is_object()) continue;
    for (const auto& [user, entry] : users.items()) keep.emplace_back(site, user);
  }
  return keep;
}

std::expected<std::shared_ptr<SharedCommentStore>, std::string> open_session_store(
    const std::filesystem::path& logs_dir, core::SharedSettingsStorage& settings) {
  auto store = CommentStore::open(logs_dir / "session.db");
  if (!store) return std::unexpected(store.error().message);
  const std::vector<KeptUser> keep = user_settings_keep_list(settings);
  // A failed cleanup is logged and the store is used anyway; only a failure to open the file is
  // returned to the caller.
  if (auto cleared = store->clear_stale_session_data(keep); !cleared)
    PLX_ERROR(main_target, "Failed to clear stale session data from previous session",
              field("error", cleared.error().message));
  return std::make_shared<SharedCommentStore>(std::move(*store));
}

// The rows are taken by value and handed back whether or not they were stored, so the caller can
// go on using the batch after a database failure.
std::vector<CommentRecord> persist_comment_batch(SharedCommentStore& store, std::vector<CommentRecord> rows) {
  auto guard = store.lock();
  if (!guard) {
    PLX_ERROR(main_target, "Failed to lock comment store; comment batch not persisted", field("error", guard.error()),
              field("batch_size", rows.size()));
    return rows;
  }
  (*guard)->insert_comments(rows, [](const CommentRecord& row, const CommentStore::Error& error) {
    PLX_ERROR(main_target, "Failed to insert comment into store", field("error", error.message),
              field("comment_id", row.id), field("connection_id", row.connection_id));
  });
  return rows;
}

void persist_site_ng_user(SharedCommentStore& store, const std::string& site_id, const std::string& user_id) {
  auto guard = store.lock();
  if (!guard) {
    PLX_ERROR(main_target, "Failed to lock comment store for site NG user", field("error", guard.error()),
              field("user_id", user_id));
    return;
  }
  // The guard lives to the end of the function, so the lock covers the update and the logging of
  // its error.
  if (auto marked = (*guard)->mark_site_ng(site_id, user_id); !marked)
    PLX_ERROR(main_target, "Failed to persist site NG user", field("error", marked.error().message),
              field("user_id", user_id));
}

void persist_site_ng_batch(SharedCommentStore& store, const std::vector<std::string>& user_ids) {
  auto guard = store.lock();
  if (!guard) {
    PLX_ERROR(main_target, "Failed to lock comment store for site NG batch", field("error", guard.error()),
              field("user_count", user_ids.size()));
    return;
  }
  // One lock covers the whole list, so no other holder of the lock sees it half marked while this
  // runs.
  if (auto marked = (*guard)->set_site_ng_batch(user_ids); !marked)
    PLX_ERROR(main_target, "set_site_ng_batch failed", field("error", marked.error().message),
              field("user_count", user_ids.size()));
}

void delete_connection_comments(SharedCommentStore& store, const std::string& connection_id) {
  auto guard = store.lock();
  if (!guard) {
    PLX_ERROR(main_target, "Failed to lock comment store for connection removal", field("error", guard.error()),
              field("connection_id", connection_id));
    return;
  }
  if (auto deleted = (*guard)->delete_comments_by_connection(connection_id); !deleted)
    PLX_ERROR(main_target, "delete_comments_by_connection failed", field("error", deleted.error().message),
              field("connection_id", connection_id));
}

}  // namespace plx::app
