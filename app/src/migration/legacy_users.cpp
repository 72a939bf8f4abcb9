/*
 * Carries nicknames, colours and NG flags from the older version's per-site SQLite databases into
 * user_settings. For each site in the site table whose database is there, read_user_database opens
 * a temporary copy and turns the rows into JSON entries through user_entry. migrate_legacy_users
 * gathers these by site id, then loads user_settings, adds the users it lacks and saves it once. A
 * database that cannot be read to its end is logged and left out, and the other sites go on.
 */
#include <sqlite3.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <plx/common/json/value.hpp>
#include <plx/common/utf8.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/os/copy_file.hpp>
#include <plx/platform/os/folders.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

#include "legacy_steps.hpp"
#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/migration/migration_files.hpp"

namespace plx::app {
namespace fs = std::filesystem;
namespace sqlite = platform::sqlite;
using Json = nlohmann::json;

namespace {

using UserEntries = std::map<std::string, Json, std::less<>>;

bool is_ascii_true(std::string_view text) {
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 turns an ASCII capital into its small letter: "T" is 0x54 and becomes 0x74,
    // "t". So "True" and "TRUE" match as well.
    if ((text[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

// The user entry of one row's JSON object; none when the row holds nothing
// worth keeping (no nickname, no colour, not NG).
std::optional<Json> user_entry(const Json& row) {
  // A row that is not an object, a missing key and a value that is not a string all count as
  // absent. is_ng is read as text too, so it is the string "true" that sets the flag.
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string nickname = text_of("nickname").value_or("");
  const auto back = text_of("backcolor").and_then([](const std::string& c) { return legacy_color_to_hex(c); });
  const auto fore = text_of("forecolor").and_then([](const std::string& c) { return legacy_color_to_hex(c); });
  const bool is_ng = text_of("is_ng").transform([](const std::string& t) { return is_ascii_true(t); }).value_or(false);
  if (nickname.empty() && !back && !fore && !is_ng) return std::nullopt;
  Json entry{{"nickname", nickname}, {"is_plx_ng", is_ng}};
  if (back) entry["bgColor"] = *back;
  if (fore) entry["textColor"] = *fore;
  return entry;
}

// A column as text; the older version wrote both columns as text, and
// anything else means the file is not what it should be.
std::expected<std::string_view, std::string> text_column(const sqlite::Statement& statement, int column) {
  // Asked before column_text, as SQLite may convert a value when it is read as text, and the type
  // is then no longer reliable.
  const int type = sqlite3_column_type(statement.handle(), column);
  if (type != SQLITE_TEXT) {
    const char* kind = type == SQLITE_NULL ? "NULL" : type == SQLITE_BLOB ? "a blob" : "a number";
    return std::unexpected(fmt::format("column `{}` holds {}, not text", statement.column_name(column), kind));
  }
  // The view points into memory of the statement, which the next step() may reuse, so a caller
  // that keeps the text must copy it.
  const std::string_view text = statement.column_text(column);
  if (!common::is_valid_utf8(text))
    return std::unexpected(fmt::format("column `{}` holds text that is not UTF-8", statement.column_name(column)));
  return text;
}

// A copy of an old database with the journal or write-ahead log a crash may
// have left beside it, in a private temporary folder removed afterwards. The
// copy is what SQLite opens: rolling back a hot journal or reading a WAL needs
// write access, and the older version's files must stay exactly as they are,
// with nothing new beside them.
class DatabaseCopy {
 public:
  static std::expected<DatabaseCopy, std::string> make(const fs::path& db_path) {
    auto base = platform::os::private_temp_base();
    if (!base) return std::unexpected(base.error());
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // holds the real folder name afterwards.
    std::string pattern = (*base / "legacy-users-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(fmt::format("cannot create a temporary folder: {}", std::strerror(errno)));
    // The owner is made as soon as the folder exists, so each error return below also removes the
    // folder and what was copied.
    DatabaseCopy copy{fs::path(pattern)};
    copy.db_ = copy.folder_ / db_path.filename();
    // The copies keep the database's file name because SQLite finds a journal or WAL by that name
    // plus the suffix. The database itself must copy; the other two are passed over when absent.
    for (const std::string_view suffix : {"", "-journal", "-wal"}) {
      const fs::path from = db_path.string() + std::string(suffix);
      if (!suffix.empty() && !metadata_readable(from)) continue;
      const std::error_code ec = platform::os::copy_file(from, copy.db_.string() + std::string(suffix));
      if (ec) return std::unexpected(fmt::format("cannot copy {}: {}", from.string(), ec.message()));
    }
    return copy;
  }
  // The exchange leaves the source with an empty folder_, which its destructor takes as nothing to
  // remove. Otherwise the moved-from object could delete the folder still in use.
  DatabaseCopy(DatabaseCopy&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), db_(std::move(other.db_)) {}
  DatabaseCopy& operator=(DatabaseCopy&&) = delete;
  ~DatabaseCopy() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  const fs::path& db() const { return db_; }

 private:
  explicit DatabaseCopy(fs::path folder) : folder_(std::move(folder)) {}
  fs::path folder_;
  fs::path db_;
};

// Every entry of one old user database, or the reason it could not be read
// to the end.
std::expected<UserEntries, std::string> read_user_database(const fs::path& db_path) {
  // Declared before db and statement, so it is destroyed after them: the connection is closed
  // before the folder goes.
  auto copy = DatabaseCopy::make(db_path);
  if (!copy) return std::unexpected(copy.error());
  auto db = sqlite::Database::open(copy->db(), sqlite::OpenMode::read_write);
  if (!db) return std::unexpected(db.error().message);
  auto statement = db->prepare("SELECT userid, json FROM users");
  if (!statement) return std::unexpected(statement.error().message);
  UserEntries entries;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    auto user_id = text_column(*statement, 0);
    if (!user_id) return std::unexpected(user_id.error());
    auto json = text_column(*statement, 1);
    if (!json) return std::unexpected(json.error());
    auto value = common::json_value_from_text(*json);
    // A row whose JSON does not parse costs only that row, whereas a column of the wrong type
    // gives up the whole database.
    if (!value) continue;
    if (auto entry = user_entry(*value)) entries.insert_or_assign(std::string(*user_id), std::move(*entry));
  }
  return entries;
}

}  // namespace

void migrate_legacy_users(const fs::path& settings_dir, const SettingsStorageFactory& make_storage) {
  std::map<std::string, UserEntries, std::less<>> collected;
  for (const auto& site : legacy::site_table()) {
    const fs::path db_path = settings_dir / fmt::format("users_{}.db", site.old_name);
    if (!metadata_readable(db_path)) continue;
    auto entries = read_user_database(db_path);
    if (!entries) {
      PLX_WARN(legacy_migration_target, "旧ユーザーDBの読み込みに失敗しました", log::field("db_path", db_path.string()),
               log::field("error", entries.error()));
      continue;
    }
    auto& users = collected[std::string(site.site_id)];
    for (auto& [user_id, entry] : *entries) users.insert_or_assign(user_id, std::move(entry));
  }
  if (collected.empty()) return;

  auto storage = make_storage(settings_dir);
  if (!storage) {
    PLX_ERROR(legacy_migration_target, "SettingsStorage の初期化に失敗しました", log::field("error", storage.error()));
    return;
  }
  auto loaded = (*storage)->load("user_settings");
  // A failed load ends here, so settings that could not be read are not written over. When there
  // is no user_settings yet, the merge starts from an empty object.
  if (!loaded) return;
  Json data = *loaded ? std::move((*loaded)->data) : Json::object();
  if (!data.is_object()) {
    PLX_ERROR(legacy_migration_target, "user_settings.json の内容がオブジェクトではありません");
    return;
  }

  std::uint64_t added = 0;
  for (auto& [site_id, users] : collected) {
    if (!data.contains(site_id)) data[site_id] = Json::object();
    Json& site = data[site_id];
    if (!site.is_object()) continue;
    for (auto& [user_id, entry] : users) {
      // A user already in user_settings keeps that entry whole, which also makes a repeated run
      // add nobody twice.
      if (site.contains(user_id)) continue;
      site[user_id] = std::move(entry);
      ++added;
    }
  }

  if (auto saved = (*storage)->save(core::Settings{.name = "user_settings", .schema = nullptr, .data = data});
      !saved) {
    PLX_ERROR(legacy_migration_target, "user_settings.json への移行に失敗しました", log::field("error", saved.error()));
  } else {
    PLX_INFO(legacy_migration_target, "ユーザー設定(ニックネーム・色・NG)を移行しました", log::field("count", added));
  }
}

}  // namespace plx::app
