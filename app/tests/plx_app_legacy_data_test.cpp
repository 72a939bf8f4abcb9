// The older version's connection list and user databases.

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include <plx/core/connection_manager.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

#include "migration_support.hpp"
#include "plx/app/migration/legacy_migration.hpp"

namespace plx::app::testing {
namespace {

namespace sqlite = platform::sqlite;

// Puts connection lists and user databases of the older version into a test folder, runs the
// migration and checks connections.json, user_settings.json and the log. Tests go through the
// run() of their fixture, which migrates one kind of data and then takes the log records written
// under the migration's target; the last test calls the whole take-over instead. SQLite helpers
// build the old databases, some of them in the state a crash or WAL mode leaves, so that the tests
// can show they are read without being changed. Expected counts in the log are compared as text.
constexpr std::string_view twitch = "Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64";
constexpr std::string_view nicolive = "NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view youtube = "YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481";

// Covers the connection step alone: connections.txt in, connections.json out. No marker is
// involved, so a test may run the step repeatedly on the same folder.
class LegacyConnections : public MigrationTest {
 protected:
  // The load result is dereferenced unchecked, so call this only where a loadable list must exist.
  // Tests in which nothing may be written ask has() instead.
  std::vector<core::PersistedConnection> saved() const { return core::load_connections(settings / "connections.json")->connections; }

  // Taking the records empties the log, so each call returns what its own run wrote and a rerun's
  // records are not mixed with the first run's.
  std::vector<Logged> run() {
    migrate_legacy_connections(settings);
    return records_of(logs().take(), legacy_migration_target);
  }
};

TEST_F(LegacyConnections, ALinePerKnownAndUnknownSiteName) {
  // Four lines give three connections and one skip: "YouTube Live" with a space is not an old site
  // name, while "YouTubeLive" in the last line is. The first line ends in CRLF and carries a key
  // the migration does not use; neither disturbs it.
  put("connections.txt",
      "Name=Main\tSiteName=Twitch\tUrl=https://www.twitch.tv/someone\tBackColorArgb=#FF112233\tExtra=1\r\n"
      "Name=Old\tSiteName=YouTube Live\tUrl=https://youtube.com/watch?v=x\n"
      "SiteName=ニコ生\tUrl=https://live.nicovideo.jp/watch/lv1?a=b\tForeColorArgb=#80aBcDeF\tBackColorArgb=#123\n"
      "Name=First\tName=Second\tSiteName=YouTubeLive\tUrl=u\tForeColorArgb=bad\n");
  const auto records = run();

  const auto connections = saved();
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[0].name, "Main");
  EXPECT_EQ(connections[0].site_id, twitch);
  EXPECT_EQ(connections[0].url, "https://www.twitch.tv/someone");
  // The old colour is alpha first: #FF112233 loses its FF and becomes #112233.
  EXPECT_EQ(connections[0].advanced_settings, (Json{{"bgColor", "#112233"}}));
  EXPECT_EQ(connections[0].browser_id, std::nullopt);
  EXPECT_EQ(connections[0].input_state, std::nullopt);
  EXPECT_EQ(connections[0].comment_state, std::nullopt);
  EXPECT_EQ(connections[0].connection_id.version(), 4u);
  // This line has no Name. Only the site and the URL are required, so it comes over with an empty
  // name.
  EXPECT_EQ(connections[1].name, "");
  EXPECT_EQ(connections[1].site_id, nicolive);
  // Only the first "=" of a field separates key from value; the one in "?a=b" belongs to the URL.
  EXPECT_EQ(connections[1].url, "https://live.nicovideo.jp/watch/lv1?a=b");
  // Alpha 80 is cut and the letter case of the digits is kept. The background #123 is too short to
  // convert and is left out without costing the line its text colour.
  EXPECT_EQ(connections[1].advanced_settings, (Json{{"textColor", "#aBcDeF"}}));
  // When a key is repeated within a line, the later value wins.
  EXPECT_EQ(connections[2].name, "Second");
  EXPECT_EQ(connections[2].site_id, youtube);
  // The only colour here is unusable, and then no settings object is stored at all, not an empty
  // one.
  EXPECT_EQ(connections[2].advanced_settings, std::nullopt);
  EXPECT_NE(connections[0].connection_id, connections[1].connection_id);

  // One warning for the skipped line, then a single summary for the run.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].message, "新版に対応プラグインが存在しないサイトのため接続の移行をスキップしました");
  EXPECT_EQ(records[0].field("site_name"), "YouTube Live");
  EXPECT_EQ(records[0].field("connection_name"), "Old");
  EXPECT_EQ(records[1].message, "接続設定を移行しました");
  EXPECT_EQ(records[1].field("migrated"), "3");
  EXPECT_EQ(records[1].field("skipped"), "1");
}

// An unknown site is a skip, not damage: the line was understood, so the list is written even
// though it stays empty. Lines that cannot be understood leave no file behind, as the next test
// shows.
TEST_F(LegacyConnections, AFileOfOnlyUnknownSitesIsStillSaved) {
  put("connections.txt", "Name=A\tSiteName=YouTube Live\tUrl=u\n");
  const auto records = run();
  EXPECT_TRUE(saved().empty());
  // A list made from nothing gets version 1.1; an existing list keeps its own, see
  // NewConnectionsFollowTheSavedOnes.
  EXPECT_EQ(json_of("connections.json")["schema_version"], "1.1");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].field("migrated"), "0");
  EXPECT_EQ(records[1].field("skipped"), "1");
}

TEST_F(LegacyConnections, DamagedLinesAreDroppedWithoutALog) {
  // In the first text each line fails for a reason of its own, so one line accepted by mistake
  // would create the file. The second starts with a perfectly good line: the byte 0x28 cannot
  // follow 0xC3 in UTF-8, and that costs the good line too.
  const std::string_view files[] = {
      "Name=A\tSiteName=Twitch\n"          // no URL
      "Name=B\tUrl=https://x\n"            // no site
      "Name=C\tSiteName=\tUrl=https://x\n"  // empty site
      "\n   \t \r\n"
      "SiteName Twitch\tUrl https://x\n",  // no "=" at all
      "Name=A\tSiteName=Twitch\tUrl=https://x\n\xc3\x28\n",  // not UTF-8: the whole file is unreadable
  };
  for (std::string_view text : files) {
    put("connections.txt", text);
    // Neither a warning nor a summary: with no usable line the step ends before it reports
    // anything.
    EXPECT_TRUE(run().empty());
    EXPECT_FALSE(has("connections.json"));
  }
}

TEST_F(LegacyConnections, NewConnectionsFollowTheSavedOnes) {
  // Version 1.0 differs from the 1.1 of a new list, so the check at the end can tell a kept
  // version from a rewritten one.
  core::ConnectionsStorage existing{.schema_version = "1.0", .connections = {}};
  for (std::string name : {"one", "two"})
    existing.connections.push_back({.connection_id = common::Uuid::new_v4(), .site_id = std::string(twitch),
                                    .url = "https://x/" + name, .name = name});
  // The existing list goes through the core's own writer, so the migration meets a file in its
  // real form.
  ASSERT_TRUE(core::save_connections(existing, settings / "connections.json"));
  put("connections.txt",
      "Name=a\tSiteName=Twitch\tUrl=https://a\nName=b\tSiteName=OPENREC\tUrl=https://b\n"
      "Name=c\tSiteName=ふわっち\tUrl=https://c\n");
  run();
  const auto connections = saved();
  std::vector<std::string> names;
  for (const auto& c : connections) names.push_back(c.name);
  // Saved connections keep their order at the front and the old ones follow in the order of their
  // lines.
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "a", "b", "c"}));
  // Compared as a whole entry, not just by name: appending must not rebuild what was already
  // saved.
  EXPECT_EQ(connections[0], existing.connections[0]);
  EXPECT_EQ(json_of("connections.json")["schema_version"], "1.0");
}

TEST_F(LegacyConnections, ARerunAddsNothingTwice) {
  // Each pair of lines shares the name or the URL but not both. All three must come over, so
  // neither a matching name nor a matching URL alone makes a duplicate.
  put("connections.txt",
      "Name=a\tSiteName=Twitch\tUrl=https://a\nName=a\tSiteName=Twitch\tUrl=https://other\n"
      "Name=other\tSiteName=Twitch\tUrl=https://a\n");
  run();
  const auto first = saved();
  ASSERT_EQ(first.size(), 3u);
  const auto records = run();
  EXPECT_EQ(saved(), first);
  // Connections that are already there count as skipped but give no warning of their own, unlike
  // unknown sites; only the summary is logged.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("migrated"), "0");
  EXPECT_EQ(records[0].field("skipped"), "3");
}

// The take-over runs once: a damaged list must neither be written over nor
// keep the older version's connections out for good.
TEST_F(LegacyConnections, ADamagedConnectionsFileIsKeptAsideAndTheConnectionsStillComeOver) {
  put("connections.txt", "Name=a\tSiteName=Twitch\tUrl=https://a\n");
  // JSON cut off inside the array, so it cannot be parsed.
  put("connections.json", "{\"connections\": [");
  (void)run();
  const auto list = saved();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "a");
  std::vector<std::string> kept;
  // The name goes on after "corrupt-", so the copy is found by its prefix. Collecting every match
  // also shows that exactly one copy was made, with the damaged bytes intact.
  for (const auto& entry : fs::directory_iterator(settings))
    if (entry.path().filename().string().starts_with("connections.json.corrupt-")) kept.push_back(text_of(entry.path().filename().string()));
  EXPECT_EQ(kept, std::vector<std::string>{"{\"connections\": ["});
}

// One old user database, written as the older version did.
void make_user_db(const fs::path& path, const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& rows,
                  std::string_view schema = "CREATE TABLE users (userid TEXT, json TEXT)") {
  // The handle closes when the helper returns, so the migration finds a finished file. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  auto db = sqlite::Database::open(path);
  ASSERT_TRUE(db);
  // The schema is run as a script and may hold several statements; one case below uses that to
  // insert its row as well.
  ASSERT_TRUE(db->exec(schema));
  for (const auto& [user_id, json] : rows) {
    // Bound parameters let the JSON keep its quotes unescaped and let a missing optional be stored
    // as NULL.
    auto insert = db->prepare("INSERT INTO users (userid, json) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(user_id, json));
    ASSERT_TRUE(insert->run());
  }
}

// Covers the user step alone: one users_<old site name>.db per site in, a single
// user_settings.json out.
class LegacyUsers : public MigrationTest {
 protected:
  // The old site name stands unchanged in the file name, Japanese included, and decides under
  // which site id the rows are stored.
  fs::path db(std::string_view old_site_name) const { return settings / ("users_" + std::string(old_site_name) + ".db"); }

  std::vector<Logged> run() {
    migrate_legacy_users(settings, storage());
    return records_of(logs().take(), legacy_migration_target);
  }
};

TEST_F(LegacyUsers, RowsBecomeUserEntriesUnderTheirSite) {
  // Ten Twitch rows become five entries. Dropped are ng-bool (a JSON true is not the text "True"),
  // ng-long (neither a flag nor a nickname), broken and not-object; the two "twice" rows share one
  // entry, in which the later row wins.
  make_user_db(db("Twitch"), {
                                 {"ng-only", R"({"is_ng":"True"})"},
                                 {"ng-bool", R"({"is_ng":true})"},
                                 {"ng-long", R"({"is_ng":"truee","nickname":""})"},
                                 {"black", R"({"backcolor":"#FF000000","forecolor":"#FFFFFF"})"},
                                 {"full", R"({"nickname":"ニック","backcolor":"#01aabbcc","forecolor":"#02DDEEFF","is_ng":"false","x":1})"},
                                 {"odd-types", R"({"nickname":5,"backcolor":null,"is_ng":"TRUE"})"},
                                 {"broken", R"({"nickname":"x")"},
                                 {"not-object", R"(["nickname"])"},
                                 {"twice", R"({"nickname":"first"})"},
                                 {"twice", R"({"nickname":"second"})"},
                             });
  make_user_db(db("ニコ生"), {{"123", R"({"nickname":"nico"})"}});
  const auto records = run();

  // Nickname and NG flag are written for every entry, colours only when there is one. In odd-types
  // the number 5 is no nickname, but "TRUE" still sets the flag, so its case does not matter.
  EXPECT_EQ(json_of("user_settings.json"), (Json{
                                               {twitch,
                                                {{"ng-only", {{"nickname", ""}, {"is_plx_ng", true}}},
                                                 {"black", {{"nickname", ""}, {"is_plx_ng", false}, {"bgColor", "#000000"}}},
                                                 {"full",
                                                  {{"nickname", "ニック"},
                                                   {"is_plx_ng", false},
                                                   {"bgColor", "#aabbcc"},
                                                   {"textColor", "#DDEEFF"}}},
                                                 {"odd-types", {{"nickname", ""}, {"is_plx_ng", true}}},
                                                 {"twice", {{"nickname", "second"}, {"is_plx_ng", false}}}}},
                                               {nicolive, {{"123", {{"nickname", "nico"}, {"is_plx_ng", false}}}}},
                                           }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "ユーザー設定(ニックネーム・色・NG)を移行しました");
  // Five Twitch entries and one from ニコ生. Entries are counted, not rows, so "twice" adds one.
  EXPECT_EQ(records[0].field("count"), "6");
}

TEST_F(LegacyUsers, StoredEntriesStayAndARerunAddsNothing) {
  // The "__unknown__" site has no old database. It stands for data the migration does not touch
  // and must write back as it was.
  put("user_settings.json", R"({"__unknown__":{"u":{}},")" + std::string(twitch) +
                                R"(":{"kept":{"nickname":"mine","is_plx_ng":false}}})");
  // "kept" exists on both sides with different nicknames: the stored "mine" must win over "old",
  // and only "new" is added.
  make_user_db(db("Twitch"), {{"kept", R"({"nickname":"old"})"}, {"new", R"({"nickname":"n"})"}});
  auto records = run();
  EXPECT_EQ(json_of("user_settings.json")[twitch],
            (Json{{"kept", {{"nickname", "mine"}, {"is_plx_ng", false}}}, {"new", {{"nickname", "n"}, {"is_plx_ng", false}}}}));
  EXPECT_EQ(json_of("user_settings.json")["__unknown__"], (Json{{"u", Json::object()}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("count"), "1");

  // The text is compared, not the parsed JSON, so a rerun may not even change the layout.
  const std::string after_first = text_of("user_settings.json");
  records = run();
  EXPECT_EQ(text_of("user_settings.json"), after_first);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("count"), "0");
}

TEST_F(LegacyUsers, AnUnreadableDatabaseCountsForNothingAndTheOthersStillDo) {
  // Each case spoils the YouTubeLive database in another way. In "a NULL json" a good row comes
  // first and is still not taken: one bad row discards its whole database.
  const struct {
    std::string_view name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"no users table", [](const fs::path& p) { make_user_db(p, {}, "CREATE TABLE other (x)"); }},
      {"a NULL json", [](const fs::path& p) { make_user_db(p, {{"a", R"({"nickname":"a"})"}, {"b", std::nullopt}}); }},
      {"a NULL user id", [](const fs::path& p) { make_user_db(p, {{std::nullopt, R"({"nickname":"a"})"}}); }},
      {"a number", [](const fs::path& p) {
         // The columns have no declared type here, so 7 stays an integer. In the usual TEXT column
         // SQLite would turn it into the text "7" and the row would be valid.
         make_user_db(p, {}, "CREATE TABLE users (userid, json); INSERT INTO users VALUES (7, '{\"nickname\":\"a\"}')");
       }},
      {"not a database", [](const fs::path& p) { write_file(p, "this is no database, just text long enough....."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, user_settings.json from the previous case would already hold the entry for "c"
    // and the count would be 0.
    empty_settings_folder();
    c.make(db("YouTubeLive"));
    make_user_db(db("ツイキャス"), {{"c", R"({"nickname":"c"})"}});
    const auto records = run();
    // The failed database leaves no key for its site, not even an empty one.
    EXPECT_EQ(json_of("user_settings.json"),
              (Json{{"ツイキャス_8cb52621-4f4f-4337-b6a7-8b4a436d91d7", {{"c", {{"nickname", "c"}, {"is_plx_ng", false}}}}}}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, "旧ユーザーDBの読み込みに失敗しました");
    EXPECT_EQ(records[0].field("db_path"), db("YouTubeLive").string());
    // "<absent>" is what field() gives for a field the record does not have, so this asks only
    // that some error text was logged.
    EXPECT_NE(records[0].field("error"), "<absent>");
    EXPECT_EQ(records[1].field("count"), "1");
  }
}

// An empty nickname is nothing to carry over, so the row gives no entry. The database was
// readable, though, and its site is added as an empty object, unlike that of an unreadable one.
TEST_F(LegacyUsers, ADatabaseWithoutEntriesStillAddsItsSite) {
  make_user_db(db("OPENREC"), {{"a", R"({"nickname":""})"}});
  const auto records = run();
  EXPECT_EQ(json_of("user_settings.json"), (Json{{"OPENREC_c2d3e4f5-2345-6789-bcde-111111111111", Json::object()}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("count"), "0");
}

TEST_F(LegacyUsers, TheOldDatabasesAreOnlyRead) {
  make_user_db(db("ふわっち"), {{"a", R"({"nickname":"a"})"}});
  const std::string before = read_file(db("ふわっち"));
  run();
  EXPECT_EQ(read_file(db("ふわっち")), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(settings), fs::directory_iterator()), 2);  // the db and user_settings.json
}

// The older version's database as a crash or its WAL mode left it, made in
// `work` and copied beside `target` with the files SQLite keeps next to it.
void copy_with_companions(const fs::path& work, const fs::path& target) {
  // The empty suffix copies the database itself. SQLite finds companions by name, so each must
  // keep its suffix behind the new file name.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const fs::path from = work.string() + suffix;
    // copy_file throws when the target exists, so the target folder must be cleared before each
    // use.
    if (fs::exists(from)) fs::copy_file(from, target.string() + suffix);
  }
}

// The one row every crash case must deliver. The uncommitted transaction below overwrites its
// nickname, so a wrong read shows up in the value, not just in the count.
const char* const committed_row = "INSERT INTO users VALUES ('kept', '{\"nickname\":\"committed\"}')";

// Caught in the middle of a transaction whose pages already reached the file:
// the rollback journal beside it is hot.
void make_db_with_hot_journal(const fs::path& work, const fs::path& target) {
  {
    auto db = sqlite::Database::open(work);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(std::string("CREATE TABLE users (userid TEXT, json TEXT);") + committed_row));
  }
  // Taken after the first connection has closed, as the size of the file with committed data only.
  const auto committed_size = fs::file_size(work);
  auto db = sqlite::Database::open(work);
  ASSERT_TRUE(db);
  // A cache of five pages cannot hold 2000 rows of 400 hex digits each, about 800 kB, so SQLite
  // must write uncommitted pages into the file before any COMMIT. It saves the old content of
  // changed pages in the journal first.
  ASSERT_TRUE(db->exec("PRAGMA cache_size=5; BEGIN;"
                       "UPDATE users SET json = '{\"nickname\":\"uncommitted\"}';"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                       "INSERT INTO users SELECT 'gone' || i, '{\"nickname\":\"' || hex(randomblob(200)) || '\"}' FROM n"));
  ASSERT_GT(fs::file_size(work), committed_size) << "the transaction's pages are in the file";
  ASSERT_TRUE(fs::exists(work.string() + "-journal"));
  // Copied while the connection is still open: closing it would roll the transaction back and
  // remove the journal, leaving an ordinary database.
  copy_with_companions(work, target);
}

// In WAL mode with the rows only in the log, as a crash leaves it.
void make_db_with_rows_in_its_wal(const fs::path& work, const fs::path& target) {
  auto db = sqlite::Database::open(work);
  ASSERT_TRUE(db);
  // The table reaches the file itself: a WAL beside an empty file is not read.
  ASSERT_TRUE(db->exec("CREATE TABLE users (userid TEXT, json TEXT);"));
  // Without automatic checkpoints nothing moves the next insert from the log into the main file.
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
  ASSERT_TRUE(db->exec(committed_row));
  ASSERT_TRUE(fs::exists(work.string() + "-wal"));
  // The connection must still be open here. The last one to close a WAL database checkpoints it
  // and deletes the log, which would put the row into the file.
  copy_with_companions(work, target);
}

// In WAL mode, closed cleanly: the file alone.
void make_closed_wal_db(const fs::path& work, const fs::path& target) {
  {
    auto db = sqlite::Database::open(work);
    ASSERT_TRUE(db);
    // WAL mode is recorded in the database file and outlasts the connection. A plain open for
    // reading could therefore create -wal and -shm files beside it.
    ASSERT_TRUE(db->exec(std::string("PRAGMA journal_mode=WAL; CREATE TABLE users (userid TEXT, json TEXT);") +
                         committed_row));
  }
  // Confirms the premise of this case: the close above folded the log into the file and removed
  // it.
  ASSERT_FALSE(fs::exists(work.string() + "-wal"));
  copy_with_companions(work, target);
}

// Every entry of a folder with its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  // Sorted by name, so two snapshots compare equal whatever order the directory is listed in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

TEST_F(LegacyUsers, ADatabaseACrashOrItsWalModeLeftIsReadFromAPrivateCopy) {
  const struct {
    const char* what;
    void (*make)(const fs::path&, const fs::path&);
  } cases[] = {
      {"a hot rollback journal", make_db_with_hot_journal},
      {"rows only in the WAL", make_db_with_rows_in_its_wal},
      {"WAL mode, closed cleanly", make_closed_wal_db},
  };
  // Lies outside the settings folder, so leftovers of the private copy and changes beside the old
  // files are checked separately.
  const fs::path temp = exe_dir / "tmp";
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> tmpdir_before = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    empty_settings_folder();
    fs::remove_all(temp);
    fs::create_directories(temp);
    // The database is built in a folder of its own per case; only the copied files reach the
    // settings folder.
    const fs::path work = exe_dir / "work" / c.what / "users_Twitch.db";
    fs::create_directories(work.parent_path());
    c.make(work, db("Twitch"));
    // Must be taken before the run, since it is the state the old files are held to afterwards.
    const auto before = folder_bytes(settings);

    ::setenv("TMPDIR", temp.c_str(), 1);
    const auto records = run();
    // Restored before the checks: ASSERT_EQ below leaves the test on failure, and later tests
    // would then inherit the redirected folder.
    if (tmpdir_before) ::setenv("TMPDIR", tmpdir_before->c_str(), 1);
    else ::unsetenv("TMPDIR");

    // "committed" shows that the journal was rolled back or the log was read; none of the 2000
    // "gone" rows may appear.
    EXPECT_EQ(json_of("user_settings.json"), (Json{{twitch, {{"kept", {{"nickname", "committed"}, {"is_plx_ng", false}}}}}}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field("count"), "1");
    auto after = folder_bytes(settings);
    // The one file the run is meant to add; whatever else differs is a failure.
    after.erase("user_settings.json");
    EXPECT_TRUE(after == before) << "the old files stay as they were, with nothing new beside them";
    // The copy is gone: only the private base is left in the temporary folder.
    for (const auto& e : fs::recursive_directory_iterator(temp))
      EXPECT_TRUE(e.is_directory() && fs::is_empty(e.path())) << e.path();
  }
}

TEST_F(LegacyUsers, NothingIsWrittenWithoutADatabaseOrAUsableUserSettingsFile) {
  EXPECT_TRUE(run().empty());
  // With no database to read, the settings storage is not even created.
  EXPECT_EQ(storages_made, 0);
  EXPECT_FALSE(has("user_settings.json"));

  make_user_db(db("Twitch"), {{"a", R"({"nickname":"a"})"}});
  // Text that does not parse gives no record under the migration's target, while valid JSON of the
  // wrong type gives one. In both cases the file must stay as it is.
  const struct {
    std::string_view name;
    std::string_view file;
    std::vector<std::string> messages;
  } cases[] = {
      {"damaged", "{\"a\":", {}},
      {"an array", "[]", {"user_settings.json の内容がオブジェクトではありません"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("user_settings.json", c.file);
    std::vector<std::string> messages;
    for (const auto& e : run()) messages.push_back(e.message);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(text_of("user_settings.json"), c.file);
  }

  // The array of the last case would stop the run before it reaches the storage.
  fs::remove(settings / "user_settings.json");
  // First the storage cannot be made, then it is made but saving fails. Neither leaves a file, so
  // the second round starts like the first.
  for (bool storage_fails : {true, false}) {
    fail_storage = storage_fails;
    fail_saves = !storage_fails;
    const auto records = run();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::error);
    EXPECT_EQ(records[0].message, storage_fails ? "SettingsStorage の初期化に失敗しました" : "user_settings.json への移行に失敗しました");
    EXPECT_NE(records[0].field("error"), "<absent>");
    EXPECT_FALSE(has("user_settings.json"));
  }
}

TEST_F(LegacyUsers, TheWholeTakeOverRunsConnectionsAndUsersBeforeItsMarker) {
  // Holds no setting the migration knows, so the log below shows no step for colours.
  put("options.txt", "Unused=1\n");
  put("connections.txt", "Name=a\tSiteName=Twitch\tUrl=https://a\n");
  make_user_db(db("Twitch"), {{"a", R"({"nickname":"a"})"}});
  migrate_legacy_settings(settings, storage());
  EXPECT_EQ(core::load_connections(settings / "connections.json")->connections.size(), 1u);
  EXPECT_TRUE(json_of("user_settings.json")[twitch].contains("a"));
  std::vector<std::string> messages;
  for (const auto& e : records_of(logs().take(), legacy_migration_target)) messages.push_back(e.message);
  // The order is part of the check: start, connections, users, end.
  EXPECT_EQ(messages, (std::vector<std::string>{"旧.NET版(v0.6.34)の設定ファイルを検知しました。移行を開始します",
                                                "接続設定を移行しました", "ユーザー設定(ニックネーム・色・NG)を移行しました",
                                                "旧版設定の移行が完了しました"}));
  EXPECT_TRUE(has(".legacy_migrated"));
}

}  // namespace
}  // namespace plx::app::testing
