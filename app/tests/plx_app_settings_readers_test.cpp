// Every reader of the settings folder's files, each with a folder where its
// file should be: the answer it gives for a file it cannot read, never an
// exception.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/core/connection_persistence.hpp>

#include "core_harness.hpp"
#include "plx/app/migration/legacy_migration.hpp"
#include "plx/app/migration/user_key_migration.hpp"
#include "plx/app/settings/page_sections.hpp"
#include "plx/app/settings/settings_files.hpp"
#include "settings_folder.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
namespace ct = plx::core::testing;
using testing::SettingsFolder;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Runs a table of cases, each pairing a file name with a reader and a check of that reader's
// answer. The loop makes a new folder, puts a directory where the file belongs, runs the check and
// then makes sure the directory is still there. The answers differ by reader: an error, an empty
// default with one log record, or a migration that does or does not leave its marker file.
TEST(SettingsReaders, AFolderInAFilesPlaceReadsAsAnUnreadableFile) {
  struct Case {
    const char* file;
    // Only a label for failure messages; it tells apart the cases that share a file, such as the
    // three for core.json.
    const char* reader;
    // Runs the reader and checks its answer for an unreadable file.
    std::function<void(const SettingsFolder&, ct::LogRecorder&)> check;
  };
  const std::vector<Case> cases = {
      {"connections.json", "load_connections",
       [](const SettingsFolder& f, ct::LogRecorder&) {
         auto loaded = core::load_connections(f.dir() / "connections.json", core::SecretSealer{});
         // A failed ASSERT leaves only this lambda, so the loop still makes its own check and goes
         // on to the next case.
         ASSERT_FALSE(loaded);
         EXPECT_THAT(loaded.error(), StartsWith("Failed to read connections file: "));
       }},
      {"core.json", "the settings store",
       [](const SettingsFolder& f, ct::LogRecorder&) { EXPECT_FALSE(FileSettingsStorage(f.dir()).load("core")); }},
      {"user_settings.json", "the settings store",
       [](const SettingsFolder& f, ct::LogRecorder&) {
         EXPECT_FALSE(FileSettingsStorage(f.dir()).load("user_settings"));
       }},
      {"a-plugin.json", "the settings store",
       [](const SettingsFolder& f, ct::LogRecorder&) { EXPECT_FALSE(FileSettingsStorage(f.dir()).load("a-plugin")); }},
      {"core.json", "a page section",
       [](const SettingsFolder& f, ct::LogRecorder& log) {
         EXPECT_FALSE(load_column_settings(f.dir(), "columns").has_value());
         EXPECT_THAT(log.with_message("Failed to read core.json; falling back to defaults"), SizeIs(1));
         std::mutex lock;
         // Writing has to fail as well: treating the unreadable file as empty and saving over it
         // would lose whatever else it holds.
         EXPECT_FALSE(store_pinned_tabs(f.dir(), lock, {"users"}));
       }},
      {"ng-words.json", "the NG words",
       [](const SettingsFolder& f, ct::LogRecorder& log) {
         EXPECT_THAT(load_ng_words(f.dir()), IsEmpty());
         EXPECT_THAT(log.with_message("Failed to read ng-words.json; falling back to empty list"), SizeIs(1));
       }},
      {"user_settings.json", "the user-key migration",
       [](const SettingsFolder& f, ct::LogRecorder& log) {
         migrate_user_keys(f.dir(), make_settings_storage);
         EXPECT_THAT(log.with_message("user_settings.json の読み込みに失敗しました"), SizeIs(1));
         // Without the marker the migration does not count as done, so a passing read failure does
         // not cost the user the old keys.
         EXPECT_FALSE(f.read(".user_key_migrated")) << "tried again at the next start";
       }},
      {"options.txt", "the older version's take-over",
       [](const SettingsFolder& f, ct::LogRecorder& log) {
         migrate_legacy_settings(f.dir(), make_settings_storage);
         EXPECT_THAT(log.with_message("旧版設定の移行が完了しました"), SizeIs(1));
         // Unlike the user-key migration, this one is marked as done: an unreadable options.txt
         // counts as one without options.
         EXPECT_TRUE(f.read(".legacy_migrated"));
         EXPECT_FALSE(f.read("core.json")) << "no options, no window keys";
       }},
      {"core.json", "the older version's take-over",
       [](const SettingsFolder& f, ct::LogRecorder& log) {
         // The options are readable this time, so there are window and colour values to take over,
         // and the obstacle is the target core.json. The run must still reach its completion
         // message.
         f.write("options.txt", "MainViewLeft=1\nMainViewTop=2\nMainViewWidth=300\nMainViewHeight=200\n"
                                "TwitchBackColor=#FF112233\n");
         migrate_legacy_settings(f.dir(), make_settings_storage);
         EXPECT_THAT(log.with_message("旧版設定の移行が完了しました"), SizeIs(1));
       }},
      {"connections.txt", "the older version's connections",
       [](const SettingsFolder& f, ct::LogRecorder&) {
         migrate_legacy_connections(f.dir());
         // An unreadable source must not produce an empty connections.json.
         EXPECT_FALSE(f.read("connections.json"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " read by " + c.reader);
    SettingsFolder folder;
    // A directory cannot be read as a file even by root, whereas a file with its read permission
    // removed could be.
    fs::create_directory(folder.dir() / c.file);
    auto& log = ct::logs();
    // Two cases each expect exactly one record of the same completion message, so records from
    // earlier cases must not be counted here.
    c.check(folder, log);
    // No reader may delete, rename or replace what it could not read.
    EXPECT_TRUE(fs::is_directory(folder.dir() / c.file)) << "left as it is";
  }
}

}  // namespace
}  // namespace plx::app
