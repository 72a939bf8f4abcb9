// The plugin constraints cache: its written form, what makes a file damaged,
// and the update targets computed from it.

#include <gtest/gtest.h>

#include <functional>
#include <plx/fixtures/scratch.hpp>

#include "core_harness.hpp"
#include "plx/app/updates/plugin_constraints.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using fixtures::write_file;
using updater::PluginChannels;

// Parse failures and read failures are logged under different messages; the tests below count
// entries of one exact message, so a failure reported under the wrong heading is noticed.
constexpr std::string_view parse_failure = "Failed to parse plugin-constraints.json (corrupted?)";

// Builds an entry with no minimum version and no blocked versions, so that only the channels can
// decide a target. The channels object is always present here, even when its three versions are
// empty; an entry without one has to be spelled out, as "no-channels" is below.
PluginConstraintEntry entry(std::string id, PluginChannels channels) {
  return PluginConstraintEntry{std::move(id), std::nullopt, {}, std::move(channels)};
}

// The written text is compared byte for byte, so member order, two-space indentation, explicit
// nulls, unescaped Japanese text and the missing final newline are all part of the form. A change
// of layout fails here even if the file still reads back.
TEST(PluginConstraintsFile, IsWrittenInItsOneFormAndReadsBack) {
  fixtures::ScratchDir scratch;
  PluginConstraintsCache cache{
      "1700000000",
      {PluginConstraintEntry{"a",
                             updater::PluginMinVersion{"1.0.0", std::nullopt, std::nullopt},
                             {{"1.1.0", "stable", "壊れています \"x\""}},
                             PluginChannels{"1.2.0", std::nullopt, std::nullopt}},
       entry("b", {})}};
  save_plugin_constraints(scratch.path(), cache);
  // In this raw string the backslash before a quote is part of the expected text: the reason holds
  // plain quotes in memory and the writer has to escape them.
  EXPECT_EQ(fixtures::read_file(scratch.path() / "plugin-constraints.json"), R"({
  "fetched_at": "1700000000",
  "constraints": [
    {
      "id": "a",
      "min_version": {
        "stable": "1.0.0",
        "beta": null,
        "alpha": null
      },
      "blocked_versions": [
        {
          "version": "1.1.0",
          "channel": "stable",
          "reason": "壊れています \"x\""
        }
      ],
      "channels": {
        "stable": "1.2.0",
        "beta": null,
        "alpha": null
      }
    },
    {
      "id": "b",
      "min_version": null,
      "blocked_versions": [],
      "channels": {
        "stable": null,
        "beta": null,
        "alpha": null
      }
    }
  ]
})");
  // Equality tells an absent channels object from one whose three versions are null, so "b" has to
  // come back with the object present.
  EXPECT_EQ(load_plugin_constraints(scratch.path()), cache);
}

// The same item is passed twice and gives two entries: the conversion drops no duplicates. Which
// entry of an id counts is decided later, when targets are computed.
TEST(PluginConstraintsFile, ARegistryListBecomesEntriesInItsOrder) {
  updater::PluginListItem item{"a", "A",          "about a", PluginChannels{"1.0.0", {}, {}},
                               5,   std::nullopt, {}};
  const auto cache = constraints_from_registry_list({item, item});
  ASSERT_EQ(cache.constraints.size(), 2u);
  EXPECT_EQ(cache.constraints[0],
            (PluginConstraintEntry{"a", std::nullopt, {}, PluginChannels{"1.0.0", {}, {}}}));
  // The time is kept as decimal text and only its lower bound can be checked. std::stoll throws on
  // text that does not start with a number, which fails the test too.
  EXPECT_GT(std::stoll(cache.fetched_at), 1700000000);
}

// A missing cache is an ordinary state and logs nothing, while a failed save returns nothing to
// the caller and shows only in the log.
TEST(PluginConstraintsFile, MissingIsSilentAndUnwritableIsLogged) {
  fixtures::ScratchDir scratch;
  auto& logs = core::testing::logs();
  EXPECT_EQ(load_plugin_constraints(scratch.path()), std::nullopt);
  // This overload takes the settings folder instead of a loaded cache. With no file to load it has
  // to give no targets, and just as silently.
  EXPECT_TRUE(
      compute_update_targets(scratch.path(), {{"a", "A", std::nullopt, std::nullopt}}).empty());
  EXPECT_TRUE(logs.all().empty());

  save_plugin_constraints(scratch.path() / "no-such-folder", {"1", {}});
  EXPECT_EQ(logs.with_message("Failed to write plugin-constraints.json").size(), 1u);
  EXPECT_FALSE(fs::exists(scratch.path() / "no-such-folder"));
}

// Damage makes the whole file count as absent: one bad entry is enough, and none of the good parts
// are used. The caller sees the same nullopt as for a missing file, so the log entry is the only
// difference.
TEST(PluginConstraintsFile, ADamagedFileIsLoggedOnceAndCountsAsAbsent) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Some of these are close to accepted input. A null blocked_versions is damage, while leaving
  // the member out is not, and neither is a null min_version. A byte-order mark is refused here,
  // although the plugin folder scan accepts one in plugin.json.
  const std::vector<Case> cases = {
      {"no fetched_at", R"({"constraints":[]})"},
      {"fetched_at a number", R"({"fetched_at":1,"constraints":[]})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"fetched_at\":\"1\",\"constraints\":[]}"},
      {"empty", ""},
      {"white space", " \n "},
      {"blocked_versions null",
       R"({"fetched_at":"1","constraints":[{"id":"a","blocked_versions":null}]})"},
      {"member twice", R"({"fetched_at":"1","fetched_at":"2","constraints":[]})"},
      {"text after the object", R"({"fetched_at":"1","constraints":[]} x)"},
      {"entry without id", R"({"fetched_at":"1","constraints":[{"channels":null}]})"},
  };
  fixtures::ScratchDir scratch;
  for (const auto& c : cases) {
    // Fetched inside the loop because the counts below are per case: each case logs one error, and
    // a record that ran on over the cases would hold two by the second.
    auto& logs = core::testing::logs();
    write_file(scratch.path() / "plugin-constraints.json", c.text);
    EXPECT_EQ(load_plugin_constraints(scratch.path()), std::nullopt) << c.name;
    const auto errors = logs.with_message(parse_failure);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].level, log::Level::error);
    EXPECT_EQ(errors[0].text_field("path"), (scratch.path() / "plugin-constraints.json").string());
    // Only the presence of the parser's explanation is checked, so its wording may change.
    EXPECT_FALSE(errors[0].text_field("error").empty());
    EXPECT_EQ(logs.all().size(), 1u) << c.name;
  }
}

// The result is nullopt as for a damaged file, but the message names reading instead of parsing.
// Text that is not UTF-8 belongs here too: its bytes can be fetched, yet it is turned down before
// it is judged as JSON.
TEST(PluginConstraintsFile, AFileThatCannotBeReadIsLoggedAsSuch) {
  // Each makes the settings folder it is read from; only a name that is not
  // there is silent, so a file that is there but cannot be reached is logged.
  struct Case {
    std::string name;
    // Receives a folder path that does not exist yet and returns the settings folder to load from,
    // which need not be the same path.
    std::function<fs::path(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "plugin-constraints.json");
         return root;
       }},
      {"not UTF-8",
       [](const fs::path& root) {
         // The byte 0xFF occurs nowhere in valid UTF-8; apart from it the text would be a
         // well-formed cache.
         write_file(root / "plugin-constraints.json",
                    "{\"fetched_at\":\"\xff\",\"constraints\":[]}");
         return root;
       }},
      {"a loop of links",
       [](const fs::path& root) {
         fs::create_directories(root);
         // The link's target is relative and so resolves beside the link itself, which makes it
         // point at itself. Opening it fails with a different error from that of a name that is
         // not there.
         fs::create_symlink("plugin-constraints.json", root / "plugin-constraints.json");
         return root;
       }},
      {"a file on the way",
       [](const fs::path& root) {
         // The path then runs through a regular file. std::filesystem reports such a path as not
         // found, so a plain existence check before reading would wrongly keep this case silent.
         write_file(root / "settings", "not a folder");
         return root / "settings";
       }},
  };
  for (const auto& c : cases) {
    // The cases put a folder, a file or a link at the same name, so each needs a scratch folder of
    // its own.
    fixtures::ScratchDir scratch;
    const fs::path settings = c.make(scratch.path() / "root");
    auto& logs = core::testing::logs();
    EXPECT_EQ(load_plugin_constraints(settings), std::nullopt) << c.name;
    const auto errors = logs.with_message("Failed to read plugin-constraints.json");
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].level, log::Level::error);
    EXPECT_EQ(errors[0].text_field("path"), (settings / "plugin-constraints.json").string());
    EXPECT_EQ(logs.all().size(), 1u) << c.name;
  }
}

// Unknown members are ignored at both levels, and an entry needs nothing but its id. This leniency
// covers members that are extra or left out, not ones of the wrong type.
TEST(PluginConstraintsFile, ReadsLooseEntries) {
  fixtures::ScratchDir scratch;
  write_file(
      scratch.path() / "plugin-constraints.json",
      R"({"fetched_at":"1","extra":{"x":[1]},"constraints":[{"id":"a","name":"A"},{"id":"b","channels":null,"min_version":null}]})");
  auto cache = load_plugin_constraints(scratch.path());
  ASSERT_TRUE(cache.has_value());
  // The empty braces stand for absent values: a null channels and a missing one both read as no
  // channels object, not as an object with three null versions.
  EXPECT_EQ(cache->constraints,
            (std::vector<PluginConstraintEntry>{{"a", {}, {}, {}}, {"b", {}, {}, {}}}));
}

// A target needs an entry for the id, a version on the plugin's own channel and that version being
// newer than the installed one. If one of these is missing the plugin has no key in the result;
// there is no fallback to another channel.
TEST(PluginUpdateTargets, OnlyANewerVersionOfThePluginsOwnChannel) {
  // The second "a" entry would offer 9.9.9 if later entries replaced earlier ones or if the
  // highest version were picked.
  const PluginConstraintsCache cache{
      "1",
      {entry("a", {"1.2.0", "2.0.0-beta", std::nullopt}),
       entry("a", {"9.9.9", std::nullopt, std::nullopt}),
       entry("beta-only", {std::nullopt, "1.0.0", std::nullopt}),
       entry("stable-only", {"5.0.0", std::nullopt, std::nullopt}),
       PluginConstraintEntry{"no-channels", std::nullopt, {}, std::nullopt}}};
  struct Case {
    InstalledPlugin plugin;
    std::optional<UpdateTarget> target;
  };
  // An installed plugin without a version is treated as 0.0.0 and one without a channel as stable.
  // "1.2" equals "1.2.0", so it gets no target. "Beta" matches no channel; falling back to stable
  // would have offered 1.2.0.
  const std::vector<Case> cases = {
      {{"a", "A", "1.0.0", "stable"},
       UpdateTarget{"stable", "1.2.0"}},  // the first entry of the id counts
      {{"a", "A", std::nullopt, std::nullopt}, UpdateTarget{"stable", "1.2.0"}},  // stable 0.0.0
      {{"a", "A", "1.2", "stable"}, std::nullopt},  // equal by the loose order
      {{"a", "A", "1.0.0", "beta"}, UpdateTarget{"beta", "2.0.0-beta"}},
      {{"a", "A", "1.0.0", "Beta"}, std::nullopt},                // channels are exact text
      {{"beta-only", "B", "0.1.0", std::nullopt}, std::nullopt},  // stable has none
      {{"stable-only", "S", "1.0.0", "beta"}, std::nullopt},
      {{"no-channels", "N", "1.0.0", std::nullopt}, std::nullopt},
      {{"unlisted", "U", "1.0.0", std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // One plugin is passed at a time, so the cases cannot replace each other's targets; several of
    // them share the id "a".
    const auto targets = compute_update_targets(cache, {c.plugin});
    const auto found = targets.find(c.plugin.id);
    const std::optional<UpdateTarget> got =
        found == targets.end() ? std::nullopt : std::optional<UpdateTarget>(found->second);
    EXPECT_EQ(got, c.target) << c.plugin.id << " " << c.plugin.version.value_or("-") << " "
                             << c.plugin.channel.value_or("-");
  }
  // Of two installed plugins with one id, a later target replaces an earlier one; no target keeps
  // it.
  const auto targets = compute_update_targets(
      cache,
      {{"a", "A", "1.0.0", "beta"}, {"a", "A", "1.0.0", "stable"}, {"a", "A", "3.0.0", "stable"}});
  // Traced: the beta plugin sets 2.0.0-beta, the stable 1.0.0 replaces it with 1.2.0, and the
  // stable 3.0.0 is already newer than 1.2.0, so it adds nothing and leaves the stable target
  // standing.
  EXPECT_EQ(targets.at("a"), (UpdateTarget{"stable", "1.2.0"}));
}

}  // namespace
}  // namespace plx::app
