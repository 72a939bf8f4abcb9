// The settings files on disk: their exact bytes, what reads as a document,
// the rename that replaces them and the file names plugins may have.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/app/settings/settings_files.hpp"
#include "settings_folder.hpp"

namespace plx::app {
namespace {

using nlohmann::json;
using testing::SettingsFolder;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Each store test works on a real folder of its own: it lets FileSettingsStorage write or read
// there, then looks at the folder directly through the fixture's read and names, so a mistake
// shared by save and load still shows. A load has three outcomes, which the tests unwrap in two
// steps: an error, a success with nothing stored, and a success with settings. Later tests cover
// the steps around the store, namely setting a damaged file aside, opening the folder and its
// permissions. The last one checks the name rule alone, without a folder.
TEST(SettingsStore, NothingStoredThenWhatWasSavedWithoutSchemaOrTime) {
  SettingsFolder folder;
  FileSettingsStorage store(folder.dir());
  auto none = store.load("core");
  // The outer value says the read worked, the inner one that something was stored, so a missing
  // file is not an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const json data = {{"theme", "light"}, {"名前", "値"}};
  // The schema and the time are given real values here so that the null and the 0 checked below
  // prove they were dropped.
  ASSERT_TRUE(store.save(core::Settings{"core", json{{"type", "object"}}, data, 1700000000}));
  auto loaded = store.load("core");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->name, "core");
  EXPECT_EQ((*loaded)->data, data);
  EXPECT_TRUE((*loaded)->schema.is_null());
  EXPECT_EQ((*loaded)->updated_at, 0);
  // Only the data is on disk, and no temporary file is left behind.
  EXPECT_EQ(folder.read("core.json"), std::optional<std::string>("{\n  \"theme\": \"light\",\n  \"名前\": \"値\"\n}"));
  EXPECT_THAT(folder.names(), ElementsAre("core.json"));
}

TEST(SettingsStore, WritesSortedKeysTwoSpacesAndNoFinalNewline) {
  struct Case {
    json data;
    std::string bytes;
  };
  // "b" goes in before "a", yet the expected bytes start with "a": the order comes from the keys,
  // not from insertion.
  json built_b_first = json::object();
  built_b_first["b"] = json::object();
  built_b_first["a"] = 1;
  // Empty containers stay closed on one line at any depth, and an array or a bare number is as
  // good a document as an object.
  const std::vector<Case> cases = {
      {built_b_first, "{\n  \"a\": 1,\n  \"b\": {}\n}"},
      {json{{"list", json::array({1, json::array()})}}, "{\n  \"list\": [\n    1,\n    []\n  ]\n}"},
      {json::array(), "[]"},
      {42, "42"},
  };
  for (const auto& c : cases) {
    SettingsFolder folder;
    FileSettingsStorage store(folder.dir());
    ASSERT_TRUE(store.save(core::Settings{"p", nullptr, c.data, 0})) << c.data;
    EXPECT_EQ(folder.read("p.json"), c.bytes);
    auto back = store.load("p");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->data, c.data);
  }
}

TEST(SettingsStore, OnlyOneJsonValueWithWhiteSpaceAroundItLoads) {
  struct Case {
    std::string bytes;
    bool loads;
  };
  // White space may stand on either side of the value, but a second value or stray text after it
  // refuses the whole file. An empty file is an error too, unlike a missing one, which loads as
  // nothing stored.
  const std::vector<Case> cases = {
      {" \n{\"a\": 1}\n\t", true},
      {"[]", true},
      {"\xEF\xBB\xBF{\"a\": 1}", false},  // byte-order mark
      {"{\"a\": 1} x", false},
      {"{\"a\": 1}{}", false},
      {"{\"a\": \"\xFF\"}", false},  // not UTF-8
      {"", false},
      {"{\"a\": 1", false},  // cut short, as a crash in the middle of an in-place write would leave it
  };
  for (const auto& c : cases) {
    SettingsFolder folder;
    folder.write("core.json", c.bytes);
    auto loaded = FileSettingsStorage(folder.dir()).load("core");
    EXPECT_EQ(loaded.has_value(), c.loads) << c.bytes;
    if (loaded) {
      EXPECT_TRUE(loaded->has_value()) << c.bytes;
    } else {
      EXPECT_FALSE(loaded.error().empty());
    }
  }
}

TEST(SettingsStore, ASaveFailsWhenTheFolderIsGoneAndDoesNotMakeIt) {
  SettingsFolder folder;
  FileSettingsStorage store(folder.dir());
  // The folder goes only after the store was built on it, so it is the save that meets the missing
  // folder.
  std::filesystem::remove_all(folder.dir());
  auto saved = store.save(core::Settings{"core", nullptr, json::object(), 0});
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(folder.dir()));
}

TEST(SettingsStore, NamesThatAreNoPlainFileNameAreRefused) {
  SettingsFolder folder;
  FileSettingsStorage store(folder.dir());
  for (const char* name : {"../core", "a/b", ".hidden", ""}) {
    EXPECT_FALSE(store.save(core::Settings{name, nullptr, json::object(), 0})) << name;
    EXPECT_FALSE(store.load(name)) << name;
  }
  // A refused name must leave nothing at all, not even a temporary file; names() lists dot files
  // as well.
  EXPECT_TRUE(folder.names().empty());
  // "../core" would land one level up, where names() does not look.
  EXPECT_FALSE(std::filesystem::exists(folder.dir().parent_path() / "core.json"));
}

TEST(SettingsStore, ADamagedFileIsKeptAsideWithItsBytes) {
  SettingsFolder folder;
  folder.write("core.json", "{\"theme\": ");
  FileSettingsStorage store(folder.dir());
  auto kept = store.set_aside("core");
  ASSERT_TRUE(kept) << kept.error();
  // The pattern has to match the whole name, so the first file set aside carries the time stamp
  // and no further suffix.
  EXPECT_THAT(*kept, MatchesRegex("core\\.json\\.corrupt-[0-9]{8}T[0-9]{6}Z"));
  EXPECT_EQ(folder.read(*kept), "{\"theme\": ");
  EXPECT_FALSE(folder.read("core.json"));
  // A second one in the same second does not replace the first.
  folder.write("core.json", "x");
  // Only a different name is required, so the test also holds when the clock moves on a second
  // between the two calls.
  auto again = store.set_aside("core");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *kept);
  EXPECT_EQ(folder.read(*kept), "{\"theme\": ");
}

TEST(SettingsStore, OpeningItRemovesTemporaryFilesOfCutShortWritesOnly) {
  SettingsFolder folder;
  // Both marks count: the leading dot and the ".tmp-" part. ".user_key_migrated" has only the
  // first and "notes.tmp-1" only the second, so both stay.
  folder.write(".core.json.tmp-a1B2c3", "{\"the");
  folder.write("core.json", "{}");
  folder.write(".user_key_migrated", "");
  folder.write("notes.tmp-1", "x");
  auto opened = open_settings_storage(folder.dir());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_THAT(folder.names(), ElementsAre(".user_key_migrated", "core.json", "notes.tmp-1"));
}

TEST(SettingsStore, TheFolderAndItsNewFilesAreTheUsersOnly) {
  namespace fs = std::filesystem;
  // The mask drops the file type but keeps the set-id and sticky bits, so comparing with 0700 also
  // demands that none of those is set.
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    // An ASSERT would not compile here, since it returns nothing from a lambda that returns a
    // mode.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  SettingsFolder root;
  // Neither "exe" nor "settings" exists yet, so the missing parent has to be made as well.
  const fs::path fresh = root.dir() / "exe" / "settings";
  ASSERT_TRUE(make_settings_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  // A folder and files an earlier build made readable for everybody.
  SettingsFolder folder;
  // The modes are set explicitly, so the starting state does not depend on the umask of the test
  // run.
  fs::permissions(folder.dir(), fs::perms(0755));
  folder.write("a-plugin.json", "{}");
  fs::permissions(folder.dir() / "a-plugin.json", fs::perms(0644));
  auto store = open_settings_storage(folder.dir());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(mode_of(folder.dir()), 0700u);
  ASSERT_TRUE((*store)->storage->save(core::Settings{"a-plugin", nullptr, json{{"token", "t"}}, 0}));
  ASSERT_TRUE((*store)->storage->save(core::Settings{"new-plugin", nullptr, json::object(), 0}));
  // The old file was 0644, so a save must not carry the mode of the file it replaces over to the
  // new one.
  EXPECT_EQ(mode_of(folder.dir() / "a-plugin.json"), 0600u);
  EXPECT_EQ(mode_of(folder.dir() / "new-plugin.json"), 0600u);
}

TEST(PluginSettingsNames, OnlyPlainNamesThatAreNotTheHostsOwn) {
  struct Case {
    const char* name;
    bool allowed;
  };
  // Letters, digits, dot, underscore and hyphen pass, as long as the name does not start with a
  // dot. The host's own names are refused although their characters are fine.
  const std::vector<Case> cases = {
      {"youtube_live-2.1", true}, {"A.b_c-9", true},       {"core", false},          {"user_settings", false},
      {"connections", false},     {"ng-words", false},     {"plugin-constraints", false},
      {"Core", true},  // names are compared byte for byte, as the files are
      {".hidden", false},         {"..", false},           {"a/b", false},           {"a\\b", false},
      {"", false},                {"名前", false},         {"a b", false},           {"a\nb", false},
  };
  // This rule is for plugins only: the store itself saves and loads "core".
  for (const auto& c : cases) EXPECT_EQ(core::is_plugin_settings_name(c.name), c.allowed) << c.name;
}

}  // namespace
}  // namespace plx::app
