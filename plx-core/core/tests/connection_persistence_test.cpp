// connections.json on disk: its exact text, unreadable files kept aside, and
// the secrets of an input state kept protected.
#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/platform/os/replace_file.hpp>

#include "connection_trail.hpp"

namespace plx::core::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Fixed so that the expected file texts below can spell it out.
const pc::Uuid kA = *pc::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");

// The input the site plugin receives when connection kA connects (null when
// no single connect message reached it).
Json connect_input(TrailCore& t) {
  // The connections restored from the file have no plugin, so the plugin must be greeted and must
  // register "cast" before the connect can find it.
  t.greet("site");
  t.add_site("site", "cast");
  t.trail->take();
  // The page's input holds no credentials. A password in the result can therefore only come from
  // the connection the core holds.
  EXPECT_TRUE(t.harness.ui(from_core(Type::Connect, pc::Destination::core(),
                                     Json{{"connection_id", kA.to_string()},
                                          {"site", {{"name", "cast"}, {"id", "cast"}}},
                                          {"input", {{"input_type", "url"}}},
                                          {"browser", {{"name", "none"}, {"id", "none"}}}})));
  const auto connect = t.trail->messages("plugin core connect");
  EXPECT_THAT(connect, SizeIs(1));
  // ASSERT macros work only in functions that return void, so the size is checked with EXPECT and
  // tested again here, to avoid indexing an empty list.
  return connect.size() == 1 ? connect[0].payload.at("input") : Json();
}

std::vector<fs::path> kept_copies(const fs::path& folder) {
  std::vector<fs::path> out;
  // Matches connections.json.corrupt- followed by eight digits, T, six digits and Z. regex_match
  // needs the whole file name to fit, so connections.json itself is not counted as a copy.
  static const std::regex name(R"(connections\.json\.corrupt-\d{8}T\d{6}Z)");
  for (const auto& e : fs::directory_iterator(folder)) {
    if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
  }
  return out;
}

TEST(ConnectionsText, IsPrettyInKeyOrderWithNullsAndNoFinalNewline) {
  EXPECT_EQ(connections_text(ConnectionsStorage::new_()), "{\n  \"schema_version\": \"1.1\",\n  \"connections\": []\n}");
  ConnectionsStorage one;
  // The input gives z before a and url before n, because the JSON members are written in sorted
  // order while the connection's own keys keep theirs. The name checks that quotes and the line
  // break are escaped while other letters stay plain UTF-8.
  one.connections.push_back(PersistedConnection{.connection_id = kA,
                                                .site_id = "tube",
                                                .advanced_settings = Json{{"z", Json::object()}, {"a", Json::array()}},
                                                .input_state = Json{{"url", "https://t/ü"}, {"n", 1.5}},
                                                .name = "名前 \"q\"\n"});
  EXPECT_EQ(connections_text(one), R"({
  "schema_version": "1.1",
  "connections": [
    {
      "connection_id": "aaaaaaaa-0000-4000-8000-000000000001",
      "site_id": "tube",
      "url": null,
      "browser_id": null,
      "advanced_settings": {
        "a": [],
        "z": {}
      },
      "input_state": {
        "n": 1.5,
        "url": "https://t/ü"
      },
      "comment_state": null,
      "name": "名前 \"q\"\n"
    }
  ]
})");
}

// settings() is where a core started on dir keeps its file. The directory outlives each TrailCore
// made in a test, so a second core on the same path acts as a restart.
class ConnectionsFileOnDisk : public ::testing::Test {
 protected:
  fs::path settings() const { return dir.path() / "settings"; }
  fs::path file() const { return settings() / "connections.json"; }
  ScratchDir dir;
};

TEST_F(ConnectionsFileOnDisk, SavesWhatTheCoreHoldsAndReadsItBack) {
  {
    // A missing file is a normal first start: the restore succeeds with nothing to read. The inner
    // scope ends this core before the file is rewritten and read by the next one.
    TrailCore t(dir.path(), [](CoreActor& c) { EXPECT_TRUE(c.restore_connections()); });
    EXPECT_FALSE(fs::exists(file())) << "no file until the first save";
    // Adding a connection saves at once, which is why the file can be read on the next line.
    ASSERT_TRUE(t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), Json{{"name", "first"}})));
    EXPECT_THAT(file_text(file()), HasSubstr("\"name\": \"first\"\n    }\n  ]\n}"));
    // No temporary from the file replacement may stay behind in the folder once the save is done.
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
      EXPECT_FALSE(plx::platform::os::is_replace_temporary(entry.path().filename().string())) << entry.path();
  }
  // Unknown keys and another schema version read; both are gone at the next save.
  write_file(file(), R"({"schema_version":"0.9","extra":1,"connections":[{"connection_id":"{AAAAAAAA-0000-4000-8000-000000000001}","name":"only","unknown":true}]})");
  TrailCore t(dir.path(), [](CoreActor& c) { EXPECT_TRUE(c.restore_connections()); });
  const auto list = t.connections();
  ASSERT_THAT(list, SizeIs(1));
  // The file spells the id in capitals and in braces; it must read as the same UUID and is saved
  // in the plain lower-case form.
  EXPECT_EQ(list[0].connection_id, kA);
  EXPECT_EQ(list[0].site_id, std::nullopt);
  EXPECT_EQ(list[0].input_state, std::nullopt);
  // The rename is there to cause a save, and request_blocking waits for its answer, so the file is
  // complete when it is compared. Plugin and status are not part of the saved form.
  ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"renamed", kA}, kNoHang).value());
  EXPECT_EQ(file_text(file()), R"({
  "schema_version": "1.1",
  "connections": [
    {
      "connection_id": "aaaaaaaa-0000-4000-8000-000000000001",
      "site_id": null,
      "url": null,
      "browser_id": null,
      "advanced_settings": null,
      "input_state": null,
      "comment_state": null,
      "name": "renamed"
    }
  ]
})");
}

TEST_F(ConnectionsFileOnDisk, AnUnreadableFileGivesAnEmptyListAndIsKeptAsideBeforeTheFirstSave) {
  // A valid entry placed before the one with the bad UUID. The list must still come out empty, so
  // one bad entry makes the whole file unreadable instead of being skipped.
  const std::string entry = R"({"connection_id":"aaaaaaaa-0000-4000-8000-000000000001","name":"A"})";
  // LEAK and 424242 are markers inside the broken texts. A parse error that quotes its input would
  // carry them into the log, where the loop below looks for them.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no schema version", "{}"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"schema_version\":\"1.1\",\"connections\":[]}"},
      {"text after the object", R"({"schema_version":"1.1","connections":[]} x)"},
      {"a repeated key", R"({"schema_version":"1.1","connections":[{"connection_id":"aaaaaaaa-0000-4000-8000-000000000001","name":"A","name":"B"}]})"},
      {"an entry without name", R"({"schema_version":"1.1","connections":[{"connection_id":"aaaaaaaa-0000-4000-8000-000000000001"}]})"},
      {"a bad UUID", R"({"schema_version":"1.1","connections":[)" + entry + R"(,{"connection_id":"LEAK","name":"B"}]})"},
      {"a name that is no text", R"({"schema_version":"1.1","connections":[{"connection_id":"aaaaaaaa-0000-4000-8000-000000000001","name":424242}]})"},
      {"a null name", R"({"schema_version":"1.1","connections":[{"connection_id":"aaaaaaaa-0000-4000-8000-000000000001","name":null}]})"},
      {"bytes that are no UTF-8", "{\"schema_version\":\"1.1\",\"connections\":[]}\xff"},
      // The error quotes the whole text; taking it out must not recurse over it.
      {"a long text where the list goes", R"({"schema_version":"1.1","connections":")" + std::string(200'000, 'L') + "LEAK\"}"},
  };
  for (const auto& c : cases) {
    // A directory per case keeps the copies of one case out of the count of the next.
    ScratchDir scratch;
    const fs::path path = scratch.path() / "settings" / "connections.json";
    fs::create_directories(path.parent_path());
    write_file(path, c.text);
    TrailCore t(scratch.path(), [](CoreActor& core) { EXPECT_FALSE(core.restore_connections()); });
    EXPECT_THAT(t.connections(), IsEmpty()) << c.what;
    // The failed restore alone changes nothing on disk: the file keeps its bytes and no copy
    // exists yet. The copy is due only when a save is about to replace the file.
    EXPECT_EQ(file_text(path), c.text) << c.what;
    EXPECT_THAT(kept_copies(path.parent_path()), IsEmpty()) << c.what;
    for (const auto& e : t.harness.log->all()) {
      for (const auto& f : e.fields) {
        EXPECT_THAT(e.text_field(f.name), Not(HasSubstr("LEAK"))) << c.what << ": the file's content is not logged";
        EXPECT_THAT(e.text_field(f.name), Not(HasSubstr("424242"))) << c.what << ": the file's content is not logged";
      }
    }

    // Two saves, because only the first finds the unreadable file. The second finds the good file
    // written by the first and must not set that aside as well.
    ASSERT_TRUE(t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), Json{{"name", "new"}})));
    ASSERT_TRUE(t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), Json{{"name", "newer"}})));
    const auto copies = kept_copies(path.parent_path());
    ASSERT_THAT(copies, SizeIs(1)) << c.what << ": kept once";
    EXPECT_EQ(file_text(copies[0]), c.text) << c.what;
    // A sealer with no functions is enough here, since these connections hold no secrets.
    auto saved = load_connections(path, SecretSealer{});
    ASSERT_TRUE(saved) << c.what;
    EXPECT_THAT(saved->connections, SizeIs(2)) << c.what;
    EXPECT_THAT(t.harness.log->with_message("Kept a copy of the unreadable connections file"), SizeIs(1));
  }
}

// The unreadable file is kept aside before the first save; once somebody has
// taken it away there is nothing left to keep, and the saves must still write.
TEST_F(ConnectionsFileOnDisk, AnUnreadableFileTakenAwayDuringTheRunStillLetsTheListBeSaved) {
  const fs::path path = file();
  fs::create_directories(path.parent_path());
  write_file(path, "{}");
  TrailCore t(dir.path(), [](CoreActor& core) { EXPECT_FALSE(core.restore_connections()); });
  // The restore has already failed, so the core still expects a file to keep aside when the first
  // save comes. The missing file must not turn that save into a failure.
  fs::remove(path);
  ASSERT_TRUE(t.harness.ui(from_core(Type::AddConnection, pc::Destination::core(), Json{{"name", "new"}})));
  auto saved = load_connections(path, SecretSealer{});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(t.harness.log->with_message("Failed to save connections").empty());
  EXPECT_THAT(saved->connections, SizeIs(1));
  // With nothing left to copy, no copy may appear, not even an empty one.
  EXPECT_THAT(kept_copies(path.parent_path()), IsEmpty());
}

// ---- Secrets ---------------------------------------------------------------------

const Json kSecretInput{{"url", "https://cast.example/x"}, {"password", "hunter2-pass"}, {"bot_token", "tok-98765"}};

// Seeds the core with credentials and with "site" as the serving plugin, which decides who may see
// them. The url is part of the same input state but is not a secret.
void secret_connection(CoreActor& c) {
  c.connection_manager().insert(
      Connection{.connection_id = kA, .plugin_id = "site", .url = "https://cast.example/x", .input_state = kSecretInput, .name = "A"});
}

TEST_F(ConnectionsFileOnDisk, SecretsAreStoredProtectedAndComeBackAfterARestart) {
  {
    TrailCore t(dir.path(), secret_connection);
    t.greet("site");
    t.greet("other");
    t.trail->take();
    // One rename causes both effects under test: a save to disk and a connection-updated to the
    // plugins and the page.
    ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"A2", kA}, kNoHang).value());
    const auto text = file_text(file());
    EXPECT_THAT(text, Not(HasSubstr("hunter2-pass")));
    EXPECT_THAT(text, Not(HasSubstr("tok-98765")));
    // A protected member is an object with a single $protected text in place of the plain value,
    // so a reader can tell the two forms apart. The url stays readable.
    EXPECT_THAT(text, HasSubstr("\"password\": {\n          \"$protected\": \"v1:"));
    EXPECT_THAT(text, HasSubstr("\"url\": \"https://cast.example/x\""));

    // Only the serving plugin hears the credentials.
    const auto own = t.trail->messages("plugin site connection-updated");
    const auto other = t.trail->messages("plugin other connection-updated");
    ASSERT_THAT(own, SizeIs(1));
    ASSERT_THAT(other, SizeIs(1));
    // The serving plugin and the page get the full state. The other plugin gets the same message
    // with password and bot_token taken out.
    EXPECT_EQ(own[0].payload.at("input_state"), kSecretInput);
    EXPECT_EQ(other[0].payload.at("input_state"), Json({{"url", "https://cast.example/x"}}));
    EXPECT_EQ(t.trail->messages("page connection-updated").at(0).payload.at("input_state"), kSecretInput);
    for (const auto& e : t.harness.log->all()) {
      for (const auto& f : e.fields) EXPECT_THAT(e.text_field(f.name), Not(HasSubstr("hunter2")));
    }
  }
  // A new core on the same directory finds the same key, so the stored forms turn back into the
  // original values.
  TrailCore t(dir.path(), [](CoreActor& c) { ASSERT_TRUE(c.restore_connections()); });
  EXPECT_EQ(t.connection(kA).input_state, kSecretInput);
  // The page sends no password, so these values prove that the restored secrets reach the plugin
  // through the connect.
  const Json input = connect_input(t);
  EXPECT_EQ(input.value("password", ""), "hunter2-pass");
  EXPECT_EQ(input.value("bot_token", ""), "tok-98765");
}

TEST_F(ConnectionsFileOnDisk, ASecretThatCannotBeTurnedBackIsKeptAsStoredAndTheRestoreGoesOn) {
  ConnectionsStorage storage;
  storage.connections.push_back(PersistedConnection{.connection_id = kA, .input_state = kSecretInput, .name = "A"});
  // Sealed with a key from another path than the core's own, as if another user had written the
  // file. The core can read the file but cannot turn its secrets back.
  ASSERT_TRUE(save_connections(storage, file(), test_sealer(dir.path() / "another-user" / "key")));
  // A plain secret, as older files hold it, reads as it is.
  auto text = file_text(file());
  const auto at = text.find("\"bot_token\": {");
  ASSERT_NE(at, std::string::npos);
  // The length runs from the member's name through the closing brace: with at = 10 and the brace
  // at 40 it is 40 + 1 - 10 = 31 characters. The protected object is swapped for a plain text and
  // the rest of the file stays as it was.
  text.replace(at, text.find('}', at) + 1 - at, "\"bot_token\": \"plain-token\"");
  write_file(file(), text);
  // Searched again after the edit above, since positions in the text have moved. This exact piece
  // is what the later saves are compared with.
  const auto password_at = text.find("\"password\": {");
  const std::string stored_password = text.substr(password_at, text.find('}', password_at) + 1 - password_at);

  TrailCore t(dir.path(), [](CoreActor& c) { ASSERT_TRUE(c.restore_connections()); });
  // The unreadable password is missing from the held state instead of appearing in its sealed
  // form, and the rest of the connection is still usable.
  EXPECT_EQ(t.connection(kA).input_state, Json({{"url", "https://cast.example/x"}, {"bot_token", "plain-token"}}));
  const auto warned =
      t.harness.log->with_message("A protected connection secret cannot be read back; it is kept in the file as stored");
  ASSERT_THAT(warned, SizeIs(1));
  EXPECT_EQ(warned[0].text_field("connection_name"), "A");
  EXPECT_EQ(warned[0].text_field("connection_id"), kA.to_string());
  EXPECT_EQ(warned[0].text_field("member"), "password");
  // The warning names connection and member but must not carry the stored text.
  for (const auto& f : warned[0].fields) EXPECT_THAT(warned[0].text_field(f.name), Not(HasSubstr("v1:")));

  // The name does not change, yet the request still saves, which is all that is needed here.
  ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"A", kA}, kNoHang).value());
  EXPECT_THAT(file_text(file()), Not(HasSubstr("plain-token"))) << "protected at the next save";
  EXPECT_THAT(file_text(file()), HasSubstr(stored_password)) << "written back as it was stored";

  // A password typed anew replaces the kept one.
  t.harness.core.post(UpdateConnectionSettings{.connection_id = kA, .input_state = Json{{"password", "typed-anew"}}});
  // post does not wait for a result, so the core has to be brought up to date before the file is
  // read.
  t.harness.sync();
  EXPECT_THAT(file_text(file()), Not(HasSubstr(stored_password)));
  // Opened with the key the core itself uses, which shows that both secrets are now sealed under
  // it. The update named only password, so url and bot_token remain through the merge.
  auto back = load_connections(file(), test_sealer(dir.path() / "key" / "data-protection.key"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->connections.at(0).input_state,
            Json({{"url", "https://cast.example/x"}, {"bot_token", "plain-token"}, {"password", "typed-anew"}}));
}

// The key is out of reach for one run (its folder cannot be made): the
// secrets stay in the file for a run that has the key again.
TEST_F(ConnectionsFileOnDisk, ASecretSurvivesARunWithoutTheKey) {
  // The path of the key that the last core in this test uses by default; the file is sealed with
  // it up front.
  const fs::path key = dir.path() / "key" / "data-protection.key";
  ConnectionsStorage storage;
  storage.connections.push_back(PersistedConnection{
      .connection_id = kA, .url = "https://cast.example/x", .input_state = kSecretInput, .name = "A"});
  ASSERT_TRUE(save_connections(storage, file(), test_sealer(key)));
  // Taken before the run without the key, as the text that each save in that run must reproduce
  // exactly.
  const std::string stored = file_text(file());

  // A plain file stands where the data folder should be. Creating a directory below it fails, so
  // no key can be read or made there.
  write_file(dir.path() / "not-a-folder", "");
  const char* before = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv. The
  // optional keeps an unset variable apart from an empty one, so the right state can be put back.
  const std::optional<std::string> data_home = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (dir.path() / "not-a-folder").c_str(), 1);
  {
    TrailCore t(dir.path(), [](CoreActor& c) {
      // Must come before the restore, which already needs the sealer to turn the stored secrets
      // back.
      c.set_secret_sealer(user_secret_sealer());
      ASSERT_TRUE(c.restore_connections());
    });
    EXPECT_EQ(t.connection(kA).input_state, Json({{"url", "https://cast.example/x"}}));
    // One warning for each secret member: password and bot_token.
    EXPECT_THAT(t.harness.log->with_message(
                    "A protected connection secret cannot be read back; it is kept in the file as stored"),
                SizeIs(2));
    // Saved twice on purpose. The second save shows that the kept forms are not used up by the
    // first.
    ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"A", kA}, kNoHang).value());
    ASSERT_TRUE(t.harness.core.request_blocking(RenameConnection{"A", kA}, kNoHang).value());
    EXPECT_EQ(file_text(file()), stored) << "written back unchanged at every save";

    // Neither the connect payload nor another plugin sees what is kept.
    const Json input = connect_input(t);
    // The members are absent altogether, so the plugin is not handed a sealed text that it would
    // take for a password.
    EXPECT_FALSE(input.contains("password"));
    EXPECT_FALSE(input.contains("bot_token"));
  }
  // Runs after the scope has ended the core without a key, so the next core and later tests see
  // the variable as it was before.
  if (data_home) ::setenv("XDG_DATA_HOME", data_home->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");

  // No sealer is set here, so the core falls back to its key under dir, the one that sealed the
  // file.
  TrailCore t(dir.path(), [](CoreActor& c) { ASSERT_TRUE(c.restore_connections()); });
  EXPECT_EQ(t.connection(kA).input_state, kSecretInput) << "back with the key";
}

TEST_F(ConnectionsFileOnDisk, WithoutProtectionASecretIsLeftOutNeverWrittenInClear) {
  ConnectionsStorage storage;
  storage.connections.push_back(PersistedConnection{.connection_id = kA, .input_state = kSecretInput, .name = "A"});
  // protect reports an error for each value and unprotect is left empty. The save below has no way
  // to seal a secret.
  const SecretSealer broken{.protect = [](std::string_view, std::string_view) -> std::expected<std::string, std::string> {
                              return std::unexpected(std::string("no key"));
                            },
                            .unprotect = {}};
  // A secret that cannot be sealed does not fail the save; it is dropped and the other members are
  // written.
  ASSERT_TRUE(save_connections(storage, file(), broken));
  auto loaded = load_connections(file(), broken);
  ASSERT_TRUE(loaded);
  // Password and bot_token are gone and only the url is read back. The file holds no sealed
  // member, so loading has nothing to turn back.
  EXPECT_EQ(loaded->connections.at(0).input_state, Json({{"url", "https://cast.example/x"}}));
}

}  // namespace
}  // namespace plx::core::testing
