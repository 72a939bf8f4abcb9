// session.db on real files: what the store writes, keeps at a restart and lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <plx/fixtures/scratch.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

#include "comment_fixtures.hpp"
#include "plx/app/comments/comment_store.hpp"

namespace {

namespace pc = plx::common;
namespace sql = plx::platform::sqlite;
using namespace plx::app;
using namespace plx::app::testing;

// Each test gets a scratch folder of its own. The helpers open separate connections, so a check
// sees what the store has committed and not what is still pending in its own connection.
class SessionStore : public ::testing::Test {
 protected:
  // The name has to agree with the one open_session_store uses inside a folder, since the restart
  // test opens by folder and reads through this path.
  std::filesystem::path file() const { return scratch_.path() / "session.db"; }

  CommentStore open() {
    auto store = CommentStore::open(file());
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
    return std::move(*store);
  }

  // One column of every row of a query, read through a connection of its own.
  std::vector<std::string> column(const std::string& query) {
    auto db = sql::Database::open(file());
    std::vector<std::string> out;
    auto statement = db->prepare(query);
    EXPECT_TRUE(statement.has_value()) << query;
    while (statement && statement->step().value_or(false)) out.emplace_back(statement->column_text(0));
    return out;
  }

  // A failed assertion here only leaves this helper; the calling test is marked as failed but goes
  // on.
  void exec(const std::string& text) {
    auto db = sql::Database::open(file());
    ASSERT_TRUE(db->exec(text).has_value()) << text;
  }

  plx::fixtures::ScratchDir scratch_;
};

TEST_F(SessionStore, StoresRowsAndCountsTheirUsers) {
  CommentStore store = open();
  CommentRecord first = comment_row("m1", "u1", 200);
  first.avatar_url = "https://example.test/a.png";
  first.amount_text = "¥500";
  first.kind = "monetary";
  ASSERT_TRUE(store.insert_comment(first));
  // The same id again replaces the row and still counts; an older, avatarless
  // comment sets last_seen and clears the avatar.
  ASSERT_TRUE(store.insert_comment(comment_row("m1", "u1", 150)));
  // A system row is stored but leaves its user alone: the count stays at 2 and last_seen at 150,
  // although this row is dated 300.
  ASSERT_TRUE(store.insert_comment(comment_row("n1", "u1", 300, "system")));

  // Only the first column is read, so the queries join several into one text. In SQL, joining with
  // NULL gives NULL for the whole text, hence the ifnull around the columns that may be empty.
  EXPECT_EQ(column("SELECT id || '|' || kind || '|' || text_json || '|' || user_name_json || '|' || "
                   "ifnull(amount_text, 'NULL') || '|' || ifnull(replaces_id, 'NULL') || '|' || badges_json "
                   "FROM comments ORDER BY id"),
            (std::vector<std::string>{
                R"(m1|chat|[{"type":"text","text":"text of m1"}]|[{"type":"text","text":"name of u1"}]|NULL|NULL|[])",
                R"(n1|system|[{"type":"text","text":"text of n1"}]|[{"type":"text","text":"name of u1"}]|NULL|NULL|[])"}));
  auto users = store.list_users();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0].comment_count, 2);
  EXPECT_EQ((*users)[0].last_seen, 150);
  EXPECT_EQ((*users)[0].avatar_url, std::nullopt);
  EXPECT_EQ((*users)[0].display_name, (pc::RichText{pc::TextPart{"name of u1"}}));
}

// The times 10, 30 and 20 are neither ascending nor descending, so the list cannot come out right
// by keeping the order of insertion.
TEST_F(SessionStore, ListsUsersLatestFirstAndShowsADamagedNameAsEmpty) {
  CommentStore store = open();
  for (const auto& r : {comment_row("a", "early", 10), comment_row("b", "late", 30), comment_row("c", "middle", 20)})
    ASSERT_TRUE(store.insert_comment(r));
  // Written past the store, because it would only store well-formed JSON itself. One unreadable
  // name must not make the whole list fail or drop the user.
  exec("UPDATE users SET display_name_json = '{not json', badges_json = 'oops' WHERE user_id = 'middle'");
  auto users = store.list_users();
  ASSERT_TRUE(users);
  std::vector<std::string> order;
  for (const auto& u : *users) order.push_back(u.user_id);
  EXPECT_EQ(order, (std::vector<std::string>{"late", "middle", "early"}));
  EXPECT_TRUE((*users)[1].display_name.empty());
  EXPECT_TRUE((*users)[1].badges.empty());
  EXPECT_EQ((*users)[1].comment_count, 1);

  // In a listed user a missing avatar is written as null, unlike in a comment row, where the key
  // is left out.
  const Json listed = *pc::to_json_value((*users)[1]);
  EXPECT_EQ(listed["avatar_url"], nullptr);
  EXPECT_EQ(listed["is_site_ng"], false);
}

// Marking a user who has no row succeeds and changes nothing, so `nobody` must not appear below.
// The batch form does create a row, under the site `__unknown__`, with an empty name, no
// connection and a count of 0.
TEST_F(SessionStore, SiteNgMarksTouchOnlyKnownUsersOrCreateUnknownSiteRows) {
  CommentStore store = open();
  ASSERT_TRUE(store.insert_comment(comment_row("m1", "u1")));
  ASSERT_TRUE(store.mark_site_ng("tube", "u1"));
  ASSERT_TRUE(store.mark_site_ng("tube", "nobody"));
  ASSERT_TRUE(store.set_site_ng_batch(std::vector<std::string>{"x1"}));
  ASSERT_TRUE(store.insert_comment(comment_row("m2", "u1")));  // an insert never clears the mark
  EXPECT_EQ(column("SELECT site_id || '|' || user_id || '|' || is_site_ng || '|' || comment_count || '|' || "
                   "display_name_json || '|' || connection_id FROM users ORDER BY last_seen DESC"),
            (std::vector<std::string>{"tube|u1|1|2|[{\"type\":\"text\",\"text\":\"name of u1\"}]|" + kConnection,
                                      "__unknown__|x1|1|0|[]|"}));
}

// The count of u1 stays at 1 although its only comment is gone: it counts what was received, not
// what is still stored.
TEST_F(SessionStore, RemovingAConnectionDeletesItsCommentsAndKeepsItsUsers) {
  CommentStore store = open();
  ASSERT_TRUE(store.insert_comment(comment_row("m1", "u1")));
  ASSERT_TRUE(store.insert_comment(comment_row("m2", "u2", 100, "chat", kOtherConnection)));
  ASSERT_TRUE(store.delete_comments_by_connection(kConnection));
  EXPECT_EQ(column("SELECT id FROM comments"), std::vector<std::string>{"m2"});
  EXPECT_EQ(column("SELECT user_id || ':' || comment_count FROM users ORDER BY user_id"),
            (std::vector<std::string>{"u1:1", "u2:1"}));
}

TEST_F(SessionStore, ARestartKeepsOnlyTheUsersThatUserSettingsName) {
  {
    // The inner block closes this store before the same file is opened again, as at a real
    // restart.
    CommentStore store = open();
    // u1 appears on two sites, because users are kept by site and id together; the id alone would
    // keep both rows.
    for (const auto& r : {comment_row("m1", "u1", 1, "chat", kConnection, "s1"),
                          comment_row("m2", "u2", 1, "chat", kConnection, "s1"),
                          comment_row("m3", "u1", 1, "chat", kConnection, "s2")})
      ASSERT_TRUE(store.insert_comment(r));
  }
  plx::core::SharedSettingsStorage settings(std::make_unique<plx::core::MemorySettingsStorage>());
  // The entry for s2 is a number where an object of users is expected. It must add nobody to the
  // list and must not make the opening fail, so u1 survives on s1 only.
  ASSERT_TRUE(settings.storage->save(plx::core::Settings{
      .name = "user_settings",
      .data = Json{{"s1", {{"u1", {{"nickname", "one"}, {"is_plx_ng", false}}}}}, {"s2", 5}}}));
  auto shared = open_session_store(scratch_.path(), settings);
  ASSERT_TRUE(shared);
  // Comments never outlive a restart, not even those of the users that are kept.
  EXPECT_TRUE(column("SELECT id FROM comments").empty());
  EXPECT_EQ(column("SELECT site_id || ':' || user_id FROM users"), std::vector<std::string>{"s1:u1"});

  // Without a user_settings document nobody is kept.
  plx::core::SharedSettingsStorage empty(std::make_unique<plx::core::MemorySettingsStorage>());
  EXPECT_TRUE(user_settings_keep_list(empty).empty());
  // Lets go of the first store before the file is opened a second time.
  shared->reset();
  ASSERT_TRUE(open_session_store(scratch_.path(), empty));
  EXPECT_TRUE(column("SELECT user_id FROM users").empty());
}

TEST_F(SessionStore, AKeepListLongerThanOneStatementCanBindStillKeepsExactlyThoseUsers) {
  CommentStore store = open();
  const int limit = store.database().max_variables();
  std::vector<KeptUser> keep;
  // Each user needs two bound values, site and id, so this many cannot fit into one statement.
  // With a limit of 1000, for example, there would be 510 users and 1020 values.
  for (int i = 0; i < limit / 2 + 10; ++i) keep.emplace_back("tube", "kept" + std::to_string(i));
  ASSERT_TRUE(store.insert_comment(comment_row("m1", "kept3")));
  ASSERT_TRUE(store.insert_comment(comment_row("m2", "stale")));
  // The id is on the list but the site is not, so this row has to go. Matching by id alone would
  // keep it.
  ASSERT_TRUE(store.insert_comment(comment_row("m3", "kept3", 1, "chat", kConnection, "other-site")));
  ASSERT_TRUE(store.clear_stale_session_data(keep));
  EXPECT_EQ(column("SELECT site_id || ':' || user_id FROM users"), std::vector<std::string>{"tube:kept3"});
  EXPECT_TRUE(column("SELECT id FROM comments").empty());
  // The helper table is gone again.
  EXPECT_TRUE(column("SELECT name FROM sqlite_temp_master").empty());
}

TEST_F(SessionStore, ATableOfTheLayoutWithoutSitesIsReplacedAndOneWithThemKept) {
  // Both tables exist before the store first opens the file. The comments table has no site_id and
  // is replaced together with its row; the users table has one, so its row must survive.
  exec("CREATE TABLE comments (id TEXT PRIMARY KEY, user_id TEXT); INSERT INTO comments VALUES ('old', 'u');"
       "CREATE TABLE users (site_id TEXT NOT NULL DEFAULT '__unknown__', user_id TEXT NOT NULL, "
       "display_name_json TEXT NOT NULL, avatar_url TEXT, badges_json TEXT NOT NULL DEFAULT '[]', "
       "connection_id TEXT NOT NULL, comment_count INTEGER NOT NULL DEFAULT 0, last_seen INTEGER NOT NULL DEFAULT 0, "
       "is_site_ng INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (site_id, user_id));"
       "INSERT INTO users (site_id, user_id, display_name_json, connection_id) VALUES ('tube', 'kept', '[]', '');");
  CommentStore store = open();
  EXPECT_TRUE(column("SELECT id FROM comments").empty());
  EXPECT_EQ(column("SELECT user_id FROM users"), std::vector<std::string>{"kept"});
  // Works only if the new comments table has the full set of columns, which the old one lacked.
  EXPECT_TRUE(store.insert_comment(comment_row("m1", "u1")));
}

// A trigger refuses one row, either as a failing statement or by ending the
// whole transaction; in both cases only that row is lost, as when every
// statement commits on its own.
TEST_F(SessionStore, AFailingRowOfABatchLosesOnlyItself) {
  // ABORT undoes just the failing statement, while ROLLBACK also ends the surrounding transaction.
  // In the second case row `a` must still be stored, and `c` must still be written although the
  // transaction is gone.
  for (const char* raise : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(raise);
    // The trigger and the rows are stored in the file, so the second round would otherwise find
    // the trigger name taken and the counts already raised.
    std::filesystem::remove(file());
    CommentStore store = open();
    // Added only after the store has opened the file, because the table has to exist before a
    // trigger can be attached to it.
    exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON comments WHEN NEW.id = 'bad' BEGIN SELECT RAISE(") +
         raise + ", 'refused'); END;");
    std::vector<std::string> failed;
    const std::vector<CommentRecord> rows = {comment_row("a", "u1"), comment_row("bad", "u1"), comment_row("c", "u1")};
    store.insert_comments(rows, [&](const CommentRecord& r, const CommentStore::Error& e) {
      failed.push_back(r.id + ": " + e.message);
    });
    EXPECT_EQ(failed, std::vector<std::string>{"bad: refused"});
    EXPECT_EQ(column("SELECT id FROM comments ORDER BY id"), (std::vector<std::string>{"a", "c"}));
    // Two, for `a` and `c`: the refused row must not have raised the count of its user either.
    EXPECT_EQ(column("SELECT comment_count FROM users"), std::vector<std::string>{"2"});
    // The batch must leave no transaction open, whether it ended normally or was ended by the
    // trigger.
    EXPECT_FALSE(store.database().in_transaction());
  }
}

}  // namespace
