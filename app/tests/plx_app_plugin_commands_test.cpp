// The plugin manager's commands against the local test registry: the merged
// list with its sorting and texts, update targets and constraint statuses
// from the cache, and a list of updates applied in order.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>

#include "core_harness.hpp"
#include "plugin_folder_support.hpp"
#include "plx/app/updates/plugin_commands.hpp"
#include "plx/app/updates/plugin_manager_rows.hpp"
#include "registry_plugins.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using fixtures::write_file;
using nlohmann::json;
using testing::make_extracted_package;
using testing::make_folder_plugin;
using testing::manifest_json;

// Creates the folder and hands the path back, so that a member initializer can create and use it
// in one expression. A folder that already exists is no error.
fs::path made(fs::path folder) {
  fs::create_directories(folder);
  return folder;
}

// Member order matters: the paths and the registry are built from scratch, and the manager from
// harness.system, so those must be declared first. Destruction runs the other way round.
class PluginCommands : public ::testing::Test {
 protected:
  PluginCommands() {
    AppState state;
    state.core = make_core_handle(harness.core);
    state.plugin_manager = manager;
    // Filled in as a mutable local, because the shared host is const: plugins_dir and registry
    // must be set before the move. The registry's origin and CA file direct the commands to the
    // local test server.
    CommandHost made_host{state, settings, nullptr, io.get_executor()};
    made_host.plugins_dir = plugins;
    made_host.registry = {registry.origin(), registry.ca_file()};
    host = std::make_shared<const CommandHost>(std::move(made_host));
  }

  using Command = boost::asio::awaitable<CommandResult> (*)(CommandArgs, plugin_commands::Host);
  // Calls the command's coroutine directly and runs it to completion, bypassing dispatch_command.
  // The dispatcher's own log lines therefore don't appear, which the exact log count in the
  // damaged cache test relies on.
  CommandResult call(Command command, json args = json::object()) {
    return fixtures::run_sync(command(CommandArgs("test", std::move(args)), host));
  }
  // A failed command marks the test as failed but still returns a null json, so the caller's
  // comparison runs on without touching an absent value.
  json value_of(Command command, json args = json::object()) {
    auto result = call(command, std::move(args));
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? result->value() : json();
  }

  fixtures::ScratchDir scratch;
  fs::path plugins = scratch.path() / "plugins";
  fs::path settings = made(scratch.path() / "settings");
  fixtures::TestRegistry registry{made(scratch.path() / "registry"),
                                  fixtures::TestRegistry::Root(scratch.path() / "root")};
  core::testing::CoreHarness harness;
  std::shared_ptr<core::PluginManager> manager =
      std::make_shared<core::PluginManager>(harness.system);
  boost::asio::io_context io;
  std::shared_ptr<const CommandHost> host;
};

// Built so that every sort key decides something. "many" leads with 500 downloads; three entries
// tie at 10, where name "B" goes before "Few"; the two named "B" are split by id, and tie-z is
// listed first so input order can't pass for sorting. "a-plugin" has the fewest downloads, yet
// comes first because it is installed. Some members are null or left out on purpose.
constexpr std::string_view registry_list = R"([
  {"id":"few","name":"Few","description":"d","channels":{"stable":"1.0.0"},"download_count":10},
  {"id":"a-plugin","name":"Z","description":"installed","channels":{"stable":"2.0.0","beta":null},"download_count":1},
  {"id":"many","name":"Many","description":"d","channels":{},"download_count":500},
  {"id":"tie-z","name":"B","description":"d","channels":{},"download_count":10,"min_version":null,"blocked_versions":[]},
  {"id":"tie-a","name":"B","description":"d","channels":{},"download_count":10}
])";

TEST_F(PluginCommands, TheManagedListMergesSortsAndOffersUpdates) {
  testing::publish_list(registry.root(), registry_list);
  make_extracted_package(plugins, "a-plugin", manifest_json("a-plugin", "Z", "1.0.0", "stable"));
  // The folder is called "b" but the manifest says "b-plugin", so the id in the rows must come
  // from the manifest.
  make_folder_plugin(plugins, "b", manifest_json("b-plugin", "A"));  // no version, no channel
  // a-plugin also has a beta 3.0.0 here, but it is installed from stable and so is offered 2.0.0.
  // b-plugin has neither version nor channel: it falls back to stable, and with no version known
  // even 0.0.1 counts as an update.
  write_file(settings / "plugin-constraints.json", R"({"fetched_at":"1","constraints":[
      {"id":"a-plugin","channels":{"stable":"2.0.0","beta":"3.0.0","alpha":null}},
      {"id":"b-plugin","channels":{"stable":"0.0.1","beta":null,"alpha":null}}]})");

  auto result = call(&plugin_commands::list_managed_plugins);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The answer must already be written text, since member order is checked on text() below and
  // would be lost in a json value, whose keys are sorted.
  ASSERT_TRUE(result->is_written());
  const json rows = result->value();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.at("id"));
  // Installed by id (not name); then downloads, name ("B" before "Few"), id.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"a-plugin", "b-plugin", "many", "tie-a", "tie-z", "few"}));
  // Members in their declared order, absent values as null.
  EXPECT_NE(
      result->text().find(
          R"x({"id":"b-plugin","name":"A","description":"(レジストリ未登録)","download_count":0,)x"
          R"("channels":{"stable":null,"beta":null,"alpha":null},"installed":true,"installed_version":null,)"
          R"("installed_channel":null,"update_target":{"channel":"stable","version":"0.0.1"}})"),
      std::string::npos)
      << result->text();
  EXPECT_EQ(rows[0].at("installed_version"), "1.0.0");
  EXPECT_EQ(rows[0].at("installed_channel"), "stable");
  EXPECT_EQ(rows[0].at("update_target"), (json{{"channel", "stable"}, {"version", "2.0.0"}}));
  EXPECT_EQ(rows[2].at("installed"), false);
  EXPECT_EQ(rows[2].at("update_target"), nullptr);

  // The same targets as in the rows, but keyed by plugin id.
  EXPECT_EQ(value_of(&plugin_commands::get_plugin_update_targets),
            (json{{"a-plugin", {{"channel", "stable"}, {"version", "2.0.0"}}},
                  {"b-plugin", {{"channel", "stable"}, {"version", "0.0.1"}}}}));
  const json installed = value_of(&plugin_commands::list_installed_plugins);
  EXPECT_EQ(installed.size(), 2u);
}

TEST_F(PluginCommands, WithoutACacheThereAreNoTargetsNorStatuses) {
  // The registry offers a-plugin 2.0.0 over the installed 1.0.0, yet no target may appear: targets
  // come from the constraints cache, not from the registry list.
  testing::publish_list(registry.root(), registry_list);
  make_extracted_package(plugins, "a-plugin", manifest_json("a-plugin", "Z", "1.0.0"));
  for (const auto& row : value_of(&plugin_commands::list_managed_plugins))
    EXPECT_EQ(row.at("update_target"), nullptr);
  EXPECT_EQ(value_of(&plugin_commands::get_plugin_update_targets), json::object());
  EXPECT_EQ(value_of(&plugin_commands::get_plugin_constraint_status), json::array());
}

TEST_F(PluginCommands, ADamagedCacheIsLoggedOnceAtErrorAndCountsAsAbsent) {
  make_extracted_package(plugins, "a-plugin", manifest_json("a-plugin", "Z", "1.0.0"));
  // The damage is only a type: fetched_at is the number 1, where the readable cache above has the
  // string "1".
  write_file(settings / "plugin-constraints.json", R"({"fetched_at":1,"constraints":[]})");
  auto& logs = core::testing::logs();
  EXPECT_EQ(value_of(&plugin_commands::get_plugin_constraint_status), json::array());
  const auto errors = logs.with_message("Failed to parse plugin-constraints.json (corrupted?)");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::error);
  // Counts every level, so reading the damaged cache may add nothing beside the one error.
  EXPECT_EQ(logs.all().size(), 1u);
}

TEST_F(PluginCommands, ARegistryThatFailsFailsTheListsButNotTheInstalledOnes) {
  registry.answer_at("/api/plx/plugins", fixtures::Answer::status_only(500));
  make_extracted_package(plugins, "a-plugin", manifest_json("a-plugin", "Z"));
  for (const Command command :
       {&plugin_commands::list_managed_plugins, &plugin_commands::list_registry_plugins}) {
    auto result = call(command);
    ASSERT_FALSE(result.has_value());
    // The whole message is compared, URL included, with the origin inserted at run time because it
    // belongs to this test's server.
    EXPECT_EQ(result.error(),
              "Failed to list registry plugins: HTTP request failed: HTTP status server error "
              "(500 Internal Server Error) for url (" +
                  registry.origin() + "/api/plx/plugins)");
  }
  // The installed list needs only the local plugins, so it still answers. A version or channel
  // absent from the manifest is present as null.
  EXPECT_EQ(value_of(&plugin_commands::list_installed_plugins),
            json::parse(R"([{"id":"a-plugin","name":"Z","version":null,"channel":null}])"));
}

TEST_F(PluginCommands, UpdatesAreAppliedInOrderUpToTheFirstFailure) {
  // Wraps one fixture library in a package under the given id and publishes the detail with that
  // package's own SHA-256, so the checksum matches what is downloaded. The doubled braces are
  // fmt's escape for literal ones.
  auto publish = [&](const std::string& id) {
    const std::string package = testing::plugin_package(
        fmt::format(
            R"({{"id":"{}","name":"{}","path":"plx_fixture_echo_v2.so","version":"1.0.0"}})", id,
            id),
        fs::path(PLX_FIXTURE_DIR) / "plx_fixture_echo_v2.so");
    testing::publish_detail(registry.root(), id, id,
                            {{"1.0.0", "stable", testing::sha256_hex(package)}});
    testing::publish_package(registry.root(), id, "1.0.0", "stable", package);
  };
  publish("first");
  publish("third");
  // Only 0.9.0 is published, so asking for 1.0.0 fails at the version lookup, before the
  // placeholder checksum "00" can matter.
  testing::publish_detail(registry.root(), "second", "second", {{"0.9.0", "stable", "00"}});

  // The middle update is given as an array of id, version and channel instead of an object. The
  // error text shows that it was read in that order.
  auto result = call(
      &plugin_commands::apply_plugin_updates,
      {{"updates", json::array({{{"id", "first"}, {"version", "1.0.0"}, {"channel", "stable"}},
                                json::array({"second", "1.0.0", "stable"}),
                                {{"id", "third"}, {"version", "1.0.0"}, {"channel", "stable"}}})}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Plugin version not found: second 1.0.0 stable");
  // There is no rollback: the update before the failure stays installed, and the one after it is
  // not even requested from the registry.
  EXPECT_TRUE(fs::exists(plugins / "first.zip"));
  EXPECT_FALSE(fs::exists(plugins / "third.zip"));
  for (const auto& r : registry.requests())
    EXPECT_EQ(r.target.find("third"), std::string::npos) << r.target;

  EXPECT_EQ(value_of(&plugin_commands::apply_plugin_updates, {{"updates", json::array()}}),
            nullptr);
  // Installing "third" by itself works, which shows that its absence above came from stopping
  // early and not from a bad package.
  EXPECT_EQ(value_of(&plugin_commands::install_registry_plugin,
                     {{"pluginId", "third"}, {"version", "1.0.0"}, {"channel", "stable"}}),
            nullptr);
  EXPECT_TRUE(fs::exists(plugins / ".cache" / "third" / "plugin.json"));
  EXPECT_EQ(value_of(&plugin_commands::uninstall_registry_plugin, {{"pluginId", "third"}}),
            nullptr);
  EXPECT_FALSE(fs::exists(plugins / "third.zip"));
}

TEST(PluginConstraintStatuses, BlockedFirstThenTheChannelsMinimum) {
  // "both" is blocked and also below its minimum, so precedence shows. "exact" blocks 1.2.0 on
  // stable and 1.2 on beta, neither of which is the installed 1.2 on stable: version text and
  // channel must both match. "low" is listed twice, and the first entry must win, or its minimum
  // of 1.5.0 would be lost.
  const PluginConstraintsCache cache{
      "1",
      {{"both", updater::PluginMinVersion{"2.0.0", {}, {}}, {{"1.0.0", "stable", "broken"}}, {}},
       {"no-reason", {}, {{"1.0.0", "stable", std::nullopt}}, {}},
       {"exact",
        updater::PluginMinVersion{"1.0", {}, {}},
        {{"1.2.0", "stable", "x"}, {"1.2", "beta", "y"}},
        {}},
       {"low", updater::PluginMinVersion{"1.5.0", "3.0.0", {}}, {}, {}},
       {"low", {}, {{"1.0.0", "stable", "second entry"}}, {}}}};
  // Without a channel, stable applies: "both" is hit by a stable block, and the first "low", with
  // no version either, is below 1.5.0. "Beta" with a capital is not taken as beta, since 2.0.0
  // would then fall below 3.0.0. "unlisted" has no cache entry and gets no status, so six plugins
  // give five results, in installed order.
  const std::vector<InstalledPlugin> installed = {
      {"both", "B", "1.0.0", std::nullopt}, {"no-reason", "N", "1.0.0", "stable"},
      {"exact", "E", "1.2", "stable"},      {"low", "L", std::nullopt, std::nullopt},
      {"low", "L", "2.0.0", "Beta"},        {"unlisted", "U", "0.0.1", std::nullopt},
  };
  EXPECT_EQ(
      constraint_statuses(cache, installed),
      (std::vector<PluginConstraintStatus>{{"both", "blocked", "broken"},
                                           {"no-reason", "blocked", std::nullopt},
                                           {"exact", "ok", std::nullopt},
                                           {"low", "below_min_version", "v1.5.0 以上が必要です"},
                                           {"low", "ok", std::nullopt}}));
}

}  // namespace
}  // namespace plx::app
