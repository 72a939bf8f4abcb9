#pragma once

// session.db in the logs folder: the comments of this run and the users seen
// in it. Comments are only written and deleted; the users are listed for the
// page. One connection, used by one thread at a time under the store's lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <plx/common/codec.hpp>
#include <plx/common/model/rich_text.hpp>
#include <plx/common/model/sender.hpp>
#include <plx/core/settings_storage.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

#include "plx/app/comments/comment_record.hpp"
#include "plx/app/poisoning_mutex.hpp"

namespace plx::app {

// One users row as the page lists it.
struct UserRecord {
  std::string user_id;
  std::string site_id;
  common::RichText display_name;
  std::optional<std::string> avatar_url;  // written as null when absent
  std::vector<common::ProviderBadge> badges;
  std::string connection_id;
  std::int64_t comment_count = 0;
  std::int64_t last_seen = 0;
  bool is_site_ng = false;

  friend bool operator==(const UserRecord&, const UserRecord&) = default;

  static constexpr std::string_view json_name = "UserRecord";
  static constexpr auto json_fields = std::tuple{
      common::field("user_id", &UserRecord::user_id),
      common::field("site_id", &UserRecord::site_id),
      common::field<common::RichTextCodec>("display_name", &UserRecord::display_name),
      common::field("avatar_url", &UserRecord::avatar_url),
      common::field("badges", &UserRecord::badges),
      common::field("connection_id", &UserRecord::connection_id),
      common::field("comment_count", &UserRecord::comment_count),
      common::field("last_seen", &UserRecord::last_seen),
      common::field("is_site_ng", &UserRecord::is_site_ng),
  };
};

// (site id, user id).
using KeptUser = std::pair<std::string, std::string>;

class CommentStore {
 public:
  using Error = platform::sqlite::Error;
  template <class T>
  using Result = platform::sqlite::Result<T>;

  // Opens or creates the file; a table of an older layout without site_id is
  // dropped, then the schema is brought up to date.
  static Result<CommentStore> open(const std::filesystem::path& path);

  // Start-up: drops every comment and every user not named in `keep`.
  Result<void> clear_stale_session_data(std::span<const KeptUser> keep);

  // Stores one row (a stored id is replaced) and, unless it is a system row,
  // counts it for its user.
  Result<void> insert_comment(const CommentRecord& row);
  // Stores the rows in order; each failing row is reported and loses only
  // itself. The rows share one transaction where that changes nothing else.
  void insert_comments(std::span<const CommentRecord> rows,
                       const std::function<void(const CommentRecord&, const Error&)>& on_failure);

  // Marks a stored user as removed by the site; a user without a row is left alone.
  Result<void> mark_site_ng(std::string_view site_id, std::string_view user_id);
  // Marks the users of the unknown site, creating rows where needed; stops at the first error.
  Result<void> set_site_ng_batch(std::span<const std::string> user_ids);
  Result<void> delete_comments_by_connection(std::string_view connection_id);
  // Latest seen first.
  Result<std::vector<UserRecord>> list_users();

  platform::sqlite::Database& database() { return db_; }

 private:
  explicit CommentStore(platform::sqlite::Database db) : db_(std::move(db)) {}
  Result<platform::sqlite::Statement*> cached(std::optional<platform::sqlite::Statement>& slot, std::string_view sql);
  Result<void> insert_comment_and_user(const CommentRecord& row);
  Result<void> delete_users_not_in_temp_table(std::span<const KeptUser> keep);

  platform::sqlite::Database db_;
  std::optional<platform::sqlite::Statement> insert_comment_;
  std::optional<platform::sqlite::Statement> upsert_user_;
};

using SharedCommentStore = PoisoningMutex<CommentStore>;

// The (site id, user id) pairs that user_settings names; empty when the
// settings cannot be locked or read, or hold no object.
std::vector<KeptUser> user_settings_keep_list(core::SharedSettingsStorage& settings);

// The start-up of the store: opens session.db in `logs_dir`, clears what the
// previous run left but the users that user_settings names, and shares it.
// The error text stops the start-up.
std::expected<std::shared_ptr<SharedCommentStore>, std::string> open_session_store(
    const std::filesystem::path& logs_dir, core::SharedSettingsStorage& settings);

// The work of the page-event task's blocking store tasks; each takes the
// store's lock for its whole run and logs its own failures.
std::vector<CommentRecord> persist_comment_batch(SharedCommentStore& store, std::vector<CommentRecord> rows);
void persist_site_ng_user(SharedCommentStore& store, const std::string& site_id, const std::string& user_id);
void persist_site_ng_batch(SharedCommentStore& store, const std::vector<std::string>& user_ids);
void delete_connection_comments(SharedCommentStore& store, const std::string& connection_id);

}  // namespace plx::app
