// A flat user_settings.json of an earlier version nested by site, once.

#include <regex>

#include <gtest/gtest.h>

#include "migration_support.hpp"
#include "plx/app/migration/user_key_migration.hpp"

namespace plx::app::testing {
namespace {

// The expected files below list sites in this byte order: N, T, Y, then the underscore, which
// sorts after the capitals.
constexpr std::string_view nicolive = "NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view youtube = "YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481";
constexpr std::string_view twitch = "Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64";
constexpr std::string_view unknown = "__unknown__";

// The form has to match in full. An "a:" id needs exactly 16 letters, digits, "-" or "_" after the
// prefix, and a "UC" id needs 22, so one character more or less, or one outside the set, falls
// through to Twitch. Digits alone name no site and go to "__unknown__". The empty id counts as
// Twitch, so the digits rule needs at least one digit.
TEST(SiteIdForUserId, TheIdsFormNamesItsSite) {
  const struct {
    std::string user_id;
    std::string_view site_id;
  } cases[] = {
      {"a:AbCdEfGh12345678", nicolive},
      {"a:-_-_zzzz00001111", nicolive},
      {"a:AbCdEfGh1234567.", twitch},           // a byte outside the id characters
      {"a:AbCdEfGh123456\xc3\xa9", twitch},     // 18 bytes, one character not ASCII
      {"a:AbCdEfGh1234567", twitch},            // 15 after the prefix
      {"a:AbCdEfGh123456789", twitch},          // 17 after the prefix
      {"A:AbCdEfGh12345678", twitch},
      {"UCabcdefghijklmnopqrstuv", youtube},
      {"UC_-ABCDEFGHIJ0123456789", youtube},
      {"UCabcdefghijklmnopqrstu", twitch},
      {"UCabcdefghijklmnopqrst!v", twitch},
      {"12345", unknown},
      {"123456789012345678", unknown},
      {"0", unknown},
      {"12 34", twitch},
      {"someuser", twitch},
      {"", twitch},
  };
  for (const auto& c : cases) EXPECT_EQ(site_id_for_user_id(c.user_id), c.site_id) << c.user_id;
}

class UserKeys : public MigrationTest {
 protected:
  // Runs the migration once and keeps only the records of its own target. Tests that call it twice
  // rely on the second result holding nothing from the first run.
  std::vector<Logged> run() {
    migrate_user_keys(settings, storage());
    return records_of(logs().take(), user_key_migration_target);
  }
};

// One entry for each outcome of the id rules, given out of order. The values must move unchanged,
// including a false flag and an empty nickname.
TEST_F(UserKeys, AFlatFileIsNestedBySite) {
  put("user_settings.json", R"({
    "12345": {"nickname": "digits", "bgColor": "#000000"},
    "a:AbCdEfGh12345678": {"is_plx_ng": true},
    "UCabcdefghijklmnopqrstuv": {"nickname": "yt", "is_plx_ng": false, "textColor": "#ffffff"},
    "someuser": {"nickname": ""}
  })");
  const auto records = run();

  // Compared as text, not as parsed JSON, so sorted keys, the two-space indent and the absence of
  // a final newline are all part of the expectation.
  EXPECT_EQ(text_of("user_settings.json"),
            "{\n"
            "  \"NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d\": {\n"
            "    \"a:AbCdEfGh12345678\": {\n      \"is_plx_ng\": true\n    }\n  },\n"
            "  \"Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64\": {\n"
            "    \"someuser\": {\n      \"nickname\": \"\"\n    }\n  },\n"
            "  \"YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481\": {\n"
            "    \"UCabcdefghijklmnopqrstuv\": {\n      \"is_plx_ng\": false,\n      \"nickname\": \"yt\",\n"
            "      \"textColor\": \"#ffffff\"\n    }\n  },\n"
            "  \"__unknown__\": {\n"
            "    \"12345\": {\n      \"bgColor\": \"#000000\",\n      \"nickname\": \"digits\"\n    }\n  }\n"
            "}");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::info);
  EXPECT_EQ(records[0].message, "user_settings.json をsite_idごとのネスト構造へ移行しました");
  EXPECT_EQ(records[0].field("count"), "4");
  // A run that converted something leaves its UTC time in the marker, with no fraction or one of
  // 3, 6 or 9 digits; a run with nothing to convert leaves it empty.
  EXPECT_TRUE(std::regex_match(text_of(".user_key_migrated"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));

  // Done once: a flat file put back later is never touched.
  put("user_settings.json", R"({"x":{"nickname":"n"}})");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(text_of("user_settings.json"), R"({"x":{"nickname":"n"}})");
}

// The decision is made for the file as a whole: "99" holds a nickname directly, so every top-level
// key is taken for a user id. "Twitch_x", though it looks nested already, matches no id form and
// is wrapped under Twitch, and the bare 7 is moved without being an object.
TEST_F(UserKeys, OneFlatEntryMovesTheWholeTopLevel) {
  put("user_settings.json", R"({"99":{"nickname":"n"},"Twitch_x":{"someone":{"nickname":"s"}},"UCabcdefghijklmnopqrstuv":7})");
  run();
  EXPECT_EQ(json_of("user_settings.json"), (Json{
                                               {unknown, {{"99", {{"nickname", "n"}}}}},
                                               {twitch, {{"Twitch_x", {{"someone", {{"nickname", "s"}}}}}}},
                                               {youtube, {{"UCabcdefghijklmnopqrstuv", 7}}},
                                           }));
}

// A file counts as flat only when a top-level value is an object holding a user key itself. In the
// nested case "nickname" lies one level deeper, "bgColor" alone does not qualify, and the text
// "nickname" is a value, not a key.
TEST_F(UserKeys, NothingToConvertWritesAnEmptyMarkerAndLeavesTheFile) {
  const struct {
    std::string_view name;
    std::optional<std::string> file;
  } cases[] = {
      {"no file", std::nullopt},
      {"empty object", "{}"},
      {"array", "[{\"nickname\":\"x\"}]"},
      {"number", "42"},
      {"nested", R"({"Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64":{"someuser":{"nickname":"n","is_plx_ng":true}},"__unknown__":{}})"},
      {"entries without user keys", R"({"u":{"bgColor":"#000000"},"v":"nickname"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker of the previous case would otherwise end this run before it looked at the file.
    empty_settings_folder();
    if (c.file) put("user_settings.json", *c.file);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(text_of(".user_key_migrated"), "");
    if (c.file)
      EXPECT_EQ(text_of("user_settings.json"), *c.file);
    else
      EXPECT_FALSE(has("user_settings.json"));
  }
}

// Each failure logs exactly one error and leaves the file's bytes as they were. The missing marker
// is what lets a later start try again.
TEST_F(UserKeys, AFailedRunWritesNoMarkerAndIsTriedAgain) {
  const std::string flat = R"({"someuser":{"nickname":"n"}})";
  const struct {
    std::string_view name;
    std::string file;
    bool storage_fails;
    bool save_fails;
    std::string_view message;
  } cases[] = {
      {"storage", flat, true, false, "SettingsStorage の初期化に失敗しました"},
      {"damaged file", "{\"someuser\":", false, false, "user_settings.json の読み込みに失敗しました"},
      {"save", flat, false, true, "user_settings.json の移行保存に失敗しました"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_settings_folder();
    put("user_settings.json", c.file);
    // Both switches are set in every case, so a failure chosen for one case does not carry into
    // the next.
    fail_storage = c.storage_fails;
    fail_saves = c.save_fails;
    const auto records = run();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::error);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_NE(records[0].field("error"), "<absent>");
    EXPECT_FALSE(has(".user_key_migrated"));
    EXPECT_EQ(text_of("user_settings.json"), c.file);
  }

  // The folder is not emptied here: the retry runs in what the failed save left behind and must
  // succeed there.
  fail_storage = fail_saves = false;
  put("user_settings.json", flat);
  run();
  EXPECT_EQ(json_of("user_settings.json"), (Json{{twitch, {{"someuser", {{"nickname", "n"}}}}}}));
  EXPECT_TRUE(has(".user_key_migrated"));
}

// The marker is looked for before any storage is made, and its presence alone decides, even when
// it is empty and the file is still flat.
TEST_F(UserKeys, AnExistingMarkerMeansNoStorageIsMade) {
  put(".user_key_migrated", "");
  put("user_settings.json", R"({"someuser":{"nickname":"n"}})");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(storages_made, 0);
}

}  // namespace
}  // namespace plx::app::testing
