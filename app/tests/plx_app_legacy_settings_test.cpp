// The older version's options.txt into core.json, the updater leftovers and
// the marker that makes the take-over run once.

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "migration_support.hpp"
#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/migration/migration_files.hpp"

namespace plx::app::testing {
namespace {

using namespace std::chrono;

// Checks how options.txt becomes window geometry and site colours in core.json, how leftovers of
// the old updater are cleared, and how the marker .legacy_migrated limits the take-over to one
// run. Small conversions for colours, site names and times are tested first, directly and by
// table. The other tests fill a folder, call migrate_legacy_settings and compare files and log
// records. A marker is empty when there was nothing to migrate and holds a UTC time after a real
// run, with a fraction of 0, 3, 6 or 9 digits.
const std::regex marker_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

TEST(LegacyColor, OnlyNineByteArgbTextsConvert) {
  // Accepted is "#", two characters of alpha and six hex digits. "FF1F29371" has nine bytes but no
  // "#", and "#FF 1F293" has a space where the first colour digit belongs.
  const struct {
    std::string_view text;
    std::optional<std::string> hex;
  } cases[] = {
      {"#FF1F2937", "#1F2937"}, {"#00abcDEF", "#abcDEF"}, {"#zz112233", "#112233"},  // alpha is not examined
      {"#1F2937", std::nullopt}, {"#FF1F29ZZ", std::nullopt}, {"FF1F29371", std::nullopt},
      {"#FF1F293712", std::nullopt}, {"", std::nullopt},       {"#FF 1F293", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_color_to_hex(c.text), c.hex) << c.text;
}

TEST(LegacySiteId, OldSiteNamesMapByteForByte) {
  // Only the exact old name matches. "NicoLive" begins a new site id but was not an old name, and
  // neither another case nor an added space is forgiven.
  const struct {
    std::string_view name;
    std::optional<std::string_view> site_id;
  } cases[] = {
      {"Twitch", "Twitch_f3c2a1d7-6e4b-4f8c-9a21-5d7b3e2c9f64"},
      {"ニコ生", "NicoLive_a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"},
      {"YouTubeLive", "YouTubeLive_9f4f0528-9cf4-43d1-b6d4-9e6e19464481"},
      {"OPENREC", "OPENREC_c2d3e4f5-2345-6789-bcde-111111111111"},
      {"ふわっち", "WhoWatch_b4e7a2c9-1f35-4d8e-a601-9c3b7f52d084"},
      {"ツイキャス", "ツイキャス_8cb52621-4f4f-4337-b6a7-8b4a436d91d7"},
      {"NicoLive", std::nullopt},
      {"YouTube Live", std::nullopt},
      {"twitch", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_site_id(c.name), c.site_id) << c.name;
}

TEST(MarkerTime, Rfc3339WithTheFewestExactFractionDigits) {
  const auto base = sys_days{year{2026} / December / 15} + hours{10} + minutes{58} + seconds{57};
  // The fraction grows in steps of three digits until it is exact: 123,400 microseconds need six
  // digits, so the text ends in .123400 and its zeros stay. A single nanosecond place forces nine.
  const struct {
    nanoseconds fraction;
    std::string_view text;
  } cases[] = {
      {nanoseconds{0}, "2026-12-15T10:58:57+00:00"},
      {milliseconds{120}, "2026-12-15T10:58:57.120+00:00"},
      {microseconds{123'400}, "2026-12-15T10:58:57.123400+00:00"},
      {nanoseconds{5}, "2026-12-15T10:58:57.000000005+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(base + c.fraction), c.text);
  // A time with only day precision must work too, with midnight filled in and month and day padded
  // to two digits.
  EXPECT_EQ(rfc3339_utc(sys_days{year{1999} / January / 2}), "1999-01-02T00:00:00+00:00");
}

class LegacySettings : public MigrationTest {
 protected:
  // A run on a fresh folder with these files of the older and this version.
  void run_on(std::string_view options, const std::optional<std::string>& core) {
    // Removes the marker of the previous case as well; with it in place the options would not be
    // read again.
    empty_settings_folder();
    put("options.txt", options);
    // No value means that core.json does not exist, which is not the same case as a file holding
    // null.
    if (core) put("core.json", *core);
    migrate_legacy_settings(settings, storage());
  }
};

TEST_F(LegacySettings, AFreshInstallOnlyWritesAnEmptyMarker) {
  migrate_legacy_settings(settings, storage());
  // Empty, because nothing was migrated; a real run writes the time.
  EXPECT_EQ(text_of(".legacy_migrated"), "");
  // The marker is the only entry, so a fresh install gets no core.json or user settings from this
  // step.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings), fs::directory_iterator()), 1);
  EXPECT_TRUE(records_of(logs().take(), legacy_migration_target).empty());

  // An options.txt that comes later is never read.
  put("options.txt", "MainViewLeft=1\nMainViewTop=1\nMainViewWidth=100\nMainViewHeight=100\n");
  // options.txt is complete and valid now, so only the marker can be what keeps it from being
  // used.
  migrate_legacy_settings(settings, storage());
  EXPECT_FALSE(has("core.json"));
}

TEST_F(LegacySettings, AMigrationRunEndsWithTheTimeInItsMarkerAndRunsOnce) {
  put("options.txt", "MainViewLeft=10\nMainViewTop=-8\nMainViewWidth=1200.7\nMainViewHeight=800\n");
  migrate_legacy_settings(settings, storage());
  EXPECT_TRUE(std::regex_match(text_of(".legacy_migrated"), marker_time)) << text_of(".legacy_migrated");
  std::vector<std::string> messages;
  for (const auto& e : records_of(logs().take(), legacy_migration_target)) messages.push_back(e.message);
  // The geometry step logs nothing of its own here; only start and end appear.
  EXPECT_EQ(messages, (std::vector<std::string>{"旧.NET版(v0.6.34)の設定ファイルを検知しました。移行を開始します",
                                                "旧版設定の移行が完了しました"}));

  // With core.json gone, a second migration would have to write it again, so its absence proves
  // that the marker was respected.
  fs::remove(settings / "core.json");
  migrate_legacy_settings(settings, storage());
  EXPECT_FALSE(has("core.json"));
}

TEST_F(LegacySettings, WindowGeometryFromOptions) {
  const std::string geometry = "MainViewLeft=10\nMainViewTop=-8\nMainViewWidth=1200.7\nMainViewHeight=800\n";
  // Numbers are cut toward zero (1200.7 to 1200, -2.9 to -2) and clamped: positions to the signed
  // 32-bit range, sizes to at most 4294967295. All four values must be usable or none is written,
  // and a zero or negative size counts as unusable. A window key already present, even with null,
  // blocks the whole step. A core.json holding null is treated like an empty object; an array or
  // damaged text is left alone.
  const struct {
    std::string_view name;
    std::string options;
    std::optional<std::string> core_before;
    std::optional<std::string> core_after;  // none: no core.json afterwards
  } cases[] = {
      {"fraction cut and negative kept", geometry, std::nullopt,
       "{\n  \"window_height\": 800,\n  \"window_maximized\": false,\n  \"window_width\": 1200,\n"
       "  \"window_x\": 10,\n  \"window_y\": -8\n}"},
      {"carriage returns and later lines", "MainViewLeft=3\r\nMainViewLeft=-2.9\r\nMainViewTop=+1e1\r\n"
                                           "MainViewWidth=.5e3\r\nMainViewHeight=99999999999\r\n",
       std::nullopt,
       R"({"window_height":4294967295,"window_maximized":false,"window_width":500,"window_x":-2,"window_y":10})"},
      {"infinities clamp, not-a-number is 0", "MainViewLeft=-inf\nMainViewTop=Infinity\nMainViewWidth=NaN\nMainViewHeight=1\n",
       std::nullopt,
       R"({"window_height":1,"window_maximized":false,"window_width":0,"window_x":-2147483648,"window_y":2147483647})"},
      {"zero width", "MainViewLeft=10\nMainViewTop=-8\nMainViewWidth=0\nMainViewHeight=800\n", std::nullopt,
       std::nullopt},
      {"negative height", "MainViewLeft=10\nMainViewTop=-8\nMainViewWidth=10\nMainViewHeight=-1\n", std::nullopt,
       std::nullopt},
      {"no top line", "MainViewLeft=10\nMainViewWidth=1200\nMainViewHeight=800\n", std::nullopt, std::nullopt},
      {"spaces around a number", "MainViewLeft= 10\nMainViewTop=-8\nMainViewWidth=1200\nMainViewHeight=800\n",
       std::nullopt, std::nullopt},
      {"not a number", "MainViewLeft=0x10\nMainViewTop=-8\nMainViewWidth=1200\nMainViewHeight=800\n", std::nullopt,
       std::nullopt},
      {"a later empty value replaces a number",
       "MainViewLeft=10\nMainViewLeft=\nMainViewTop=-8\nMainViewWidth=1200\nMainViewHeight=800\n", std::nullopt,
       std::nullopt},
      {"a line with two equals signs", "MainViewLeft=1=2\nMainViewTop=-8\nMainViewWidth=1200\nMainViewHeight=800\n",
       std::nullopt, std::nullopt},
      {"window keys already there", geometry, R"({"theme":"dark","window_x":null})",
       R"({"theme":"dark","window_x":null})"},
      {"other keys stay", geometry, R"({"theme":"light"})",
       R"({"theme":"light","window_height":800,"window_maximized":false,"window_width":1200,"window_x":10,"window_y":-8})"},
      {"core.json holding null", geometry, "null",
       R"({"window_height":800,"window_maximized":false,"window_width":1200,"window_x":10,"window_y":-8})"},
      {"core.json holding an array", geometry, "[1]", "[1]"},
      {"core.json damaged", geometry, "{\"theme\":", "{\"theme\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_on(c.options, c.core_before);
    if (!c.core_after) {
      EXPECT_FALSE(has("core.json"));
    } else if (c.core_after->starts_with("{\n") || c.core_after == c.core_before) {
      // Applies to expected text spread over lines, where the written layout matters, and to cases
      // whose file must come out exactly as it went in.
      EXPECT_EQ(text_of("core.json"), *c.core_after);  // the exact text, or left untouched
    } else {
      // For the rest only the content counts, so the table may use compact JSON.
      EXPECT_EQ(json_of("core.json"), *common::json_value_from_text(*c.core_after));
    }
  }
}

TEST_F(LegacySettings, SiteColoursFromOptions) {
  // "migrated" counts sites, not colours: eight colour lines for six sites give "6". A site that
  // already has an entry is skipped whole, even if that entry is an empty object. An existing
  // color_mode is kept, while the enabling flag is added when a site comes over. Unlike geometry,
  // colours are not written into a core.json that holds null.
  const struct {
    std::string_view name;
    std::string options;
    std::optional<std::string> core_before;
    std::optional<std::string> core_after;  // none: no core.json afterwards
    std::string migrated;                   // the INFO's count, "" for no INFO
  } cases[] = {
      {"background only", "TwitchBackColor=#FF1F2937\n", std::nullopt,
       R"({"color_mode":"site","enable_color_by_plugin_or_connection":true,"site_colors":{"Twitch":{"bgColor":"#1F2937"}}})",
       "1"},
      {"every site, both colours",
       "TwitchBackColor=#FF000001\nTwitchForeColor=#FF000002\nNicoLiveBackColor=#FF000003\n"
       "YouTubeLiveForeColor=#FF000004\nOpenrecBackColor=#FF000005\nWhowatchForeColor=#FF000006\n"
       "TwicasBackColor=#FFaabbcc\nTwicasForeColor=#FFDDEEFF\n",
       std::nullopt,
       R"({"color_mode":"site","enable_color_by_plugin_or_connection":true,"site_colors":{
         "Twitch":{"bgColor":"#000001","textColor":"#000002"},"ニコニコ生放送":{"bgColor":"#000003"},
         "YouTube Live":{"textColor":"#000004"},"OPENREC.tv":{"bgColor":"#000005"},"ふわっち":{"textColor":"#000006"},
         "ツイキャス":{"bgColor":"#aabbcc","textColor":"#DDEEFF"}}})",
       "6"},
      {"seven characters", "TwitchBackColor=#1F2937\n", std::nullopt, std::nullopt, ""},
      {"not hexadecimal", "TwitchBackColor=#FF1F29ZZ\n", std::nullopt, std::nullopt, ""},
      {"a site already coloured stays", "TwitchBackColor=#FF1F2937\nTwicasForeColor=#FF123456\n",
       R"({"color_mode":"plugin","site_colors":{"Twitch":{"bgColor":"#000000"}}})",
       R"({"color_mode":"plugin","enable_color_by_plugin_or_connection":true,"site_colors":{"Twitch":{"bgColor":"#000000"},"ツイキャス":{"textColor":"#123456"}}})",
       "1"},
      {"nothing new to colour", "TwitchBackColor=#FF1F2937\n", R"({"site_colors":{"Twitch":{}}})",
       R"({"site_colors":{"Twitch":{}}})", ""},
      {"site_colors not an object", "TwitchBackColor=#FF1F2937\n", R"({"site_colors":null})",
       R"({"site_colors":null})", ""},
      {"core.json holding null", "TwitchBackColor=#FF1F2937\n", "null", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_on(c.options, c.core_before);
    if (c.core_after) {
      EXPECT_EQ(json_of("core.json"), *common::json_value_from_text(*c.core_after));
    } else {
      EXPECT_FALSE(has("core.json"));
    }
    // Stays empty when the summary was not logged, which is how the table marks the cases that
    // migrate no colours.
    std::string migrated;
    for (const auto& e : records_of(logs().take(), legacy_migration_target)) {
      if (e.message == "サイト別既定配色を移行しました") migrated = e.field("migrated");
    }
    EXPECT_EQ(migrated, c.migrated);
  }
}

TEST_F(LegacySettings, GeometryAndColoursShareOneFileInTheSettingsForm) {
  put("options.txt", "MainViewLeft=1\nMainViewTop=2\nMainViewWidth=3\nMainViewHeight=4\nTwitchForeColor=#FFFFFFFF\n");
  migrate_legacy_settings(settings, storage());
  // Compared as text: keys sorted, two spaces of indent, no newline at the end. Geometry and
  // colours are both present, so neither step may overwrite what the other wrote.
  EXPECT_EQ(text_of("core.json"),
            "{\n  \"color_mode\": \"site\",\n  \"enable_color_by_plugin_or_connection\": true,\n"
            "  \"site_colors\": {\n    \"Twitch\": {\n      \"textColor\": \"#FFFFFF\"\n    }\n  },\n"
            "  \"window_height\": 4,\n  \"window_maximized\": false,\n  \"window_width\": 3,\n"
            "  \"window_x\": 1,\n  \"window_y\": 2\n}");
}

TEST_F(LegacySettings, UnreadableOptionsGiveNoOptionsButTheRunStillCompletes) {
  // The byte 0xFF never occurs in UTF-8. It makes the whole file unreadable, so the four valid
  // lines above it are lost as well.
  put("options.txt", "MainViewLeft=1\nMainViewTop=2\nMainViewWidth=3\nMainViewHeight=4\n\xff\n");
  migrate_legacy_settings(settings, storage());
  EXPECT_FALSE(has("core.json"));
  // The marker carries a time even so: the run counts as done and the file is not tried again.
  EXPECT_TRUE(std::regex_match(text_of(".legacy_migrated"), marker_time));
}

TEST_F(LegacySettings, UpdaterLeftoversAreRemovedAtEveryStart) {
  // Two leftovers known by name, two .old files of which one lies in a subfolder, and one file
  // that must survive.
  write_file(exe_dir / "list.txt", "a");
  write_file(exe_dir / "latest.zip", "PK");
  write_file(exe_dir / "Plenicast.old", "x");
  write_file(exe_dir / "lib" / "plugin.so.old", "x");
  write_file(exe_dir / "keep.txt", "x");
  migrate_legacy_settings(settings, storage());
  EXPECT_FALSE(fs::exists(exe_dir / "list.txt"));
  EXPECT_FALSE(fs::exists(exe_dir / "latest.zip"));
  EXPECT_FALSE(fs::exists(exe_dir / "Plenicast.old"));
  // The folder held nothing but the .old file and goes with it once it is empty.
  EXPECT_FALSE(fs::exists(exe_dir / "lib"));
  EXPECT_TRUE(fs::exists(exe_dir / "keep.txt"));
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : records_of(logs().take(), legacy_migration_target)) seen.emplace_back(e.message, e.field("path"));
  // Both .old files share one record, which names no path; files known by name get one record
  // each. The .old files are cleared first.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"旧版アップデーターが残した .old ファイルを削除しました", "<absent>"},
                      {"旧版アップデーターの残存ファイルを削除しました", (exe_dir / "list.txt").string()},
                      {"旧版アップデーターの残存ファイルを削除しました", (exe_dir / "latest.zip").string()},
                  }));

  // A folder of that name, even an empty one, is not deleted as a file: a
  // warning at every start.
  fs::create_directories(exe_dir / "list.txt");
  // The first call above already wrote the marker, so these starts also show that the cleanup does
  // not depend on it.
  for (int start = 0; start < 2; ++start) {
    migrate_legacy_settings(settings, storage());
    const auto records = records_of(logs().take(), legacy_migration_target);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, "旧版アップデーターの残存ファイルの削除に失敗しました");
    EXPECT_EQ(records[0].field("path"), (exe_dir / "list.txt").string());
    EXPECT_NE(records[0].field("error"), "<absent>");
  }
  // The folder outlasts both starts, which is why the warning comes back.
  EXPECT_TRUE(fs::is_directory(exe_dir / "list.txt"));
}

}  // namespace
}  // namespace plx::app::testing
