/*
 * Loads fixture libraries through PluginLoader and checks three things: the lifecycle, the kind
 * and text of the error for each failure, and the delivery of plugin callbacks to the host. The
 * load helper runs a load to completion, and start then sets the callback, initialises the plugin
 * and reports it loaded, in that order. Inbox collects the texts a plugin sends, while
 * FixtureProbe reads back the calls that reached a fixture or steers what the fixture does.
 * Missing exports and non-zero statuses are table-driven, one row per case.
 */
#include "plx/plugin_loader/plugin_loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/inbox.hpp"
#include "plx/fixtures/run_sync.hpp"

namespace {

using plx::fixtures::fixture_path;
using plx::fixtures::FixtureProbe;
using plx::fixtures::Inbox;
using plx::fixtures::run_sync;
using plx::plugin_loader::PluginError;
using plx::plugin_loader::PluginErrorKind;
using plx::plugin_loader::PluginLoader;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The result is handed back unchecked so that tests of failing loads can inspect the error; tests
// that go on to use the loader assert on it first.
std::expected<PluginLoader, PluginError> load(std::string_view fixture) {
  return run_sync(PluginLoader::load(fixture_path(fixture)));
}

// The callback goes in before on_loaded because a plugin may send from inside that call. A failed
// ASSERT leaves only this helper, and the calling test carries on with the failure recorded.
void start(PluginLoader& loader, Inbox& inbox) {
  ASSERT_TRUE(loader.set_callback(inbox.sink()));
  ASSERT_TRUE(loader.init());
  ASSERT_TRUE(loader.on_loaded());
}

TEST(PluginLoaderLifecycle, StartsEchoesAndShutsDownOnce) {
  FixtureProbe probe("plx_fixture_echo_v2");
  auto loader = load("plx_fixture_echo_v2");
  ASSERT_TRUE(loader) << loader.error().message();
  Inbox inbox;
  start(*loader, inbox);
  // The greeting is sent from inside on_loaded.
  ASSERT_EQ(inbox.taken().size(), 1u);
  EXPECT_THAT(inbox.taken()[0], HasSubstr("\"plugin-hello\""));

  const std::string text = R"({"type":"get-sites","src":"core","dst":"echo"})";
  ASSERT_TRUE(loader->send_message(text));
  // Read without waiting, so the echo must have arrived by the time send_message returns.
  EXPECT_EQ(inbox.taken().back(), text);

  EXPECT_TRUE(loader->shutdown());
  // The repeated call succeeds without entering the plugin: the call record below ends in a single
  // shutdown.
  EXPECT_TRUE(loader->shutdown());
  EXPECT_TRUE(loader->shut_down());
  // A message is recorded by its byte length, so this text appears as message:46.
  EXPECT_EQ(probe.calls(), "set_callback,init,on_loaded,message:" +
                               std::to_string(text.size()) + ",shutdown");
}

TEST(PluginLoaderLifecycle, MessageWithNulNeverReachesThePlugin) {
  FixtureProbe probe("plx_fixture_echo_v2");
  auto loader = load("plx_fixture_echo_v2");
  ASSERT_TRUE(loader);
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the nul, where a conversion from const char* would stop at
  // it. The brace, the quote and the letter take positions 0 to 2, hence position 3 in the error.
  auto sent = loader->send_message("{\"a\0\"}"sv);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(),
            (PluginError{PluginErrorKind::SendFailed,
                         "Invalid string: nul byte found in provided data at position: 3"}));
  // Not has no using declaration; argument-dependent lookup finds it through the matcher type that
  // HasSubstr returns.
  EXPECT_THAT(probe.calls(), Not(HasSubstr("message")));
}

struct MissingExportCase {
  const char* missing;
  PluginErrorKind kind;
  // Put in front by message() according to the kind; the error's text field does not contain it.
  const char* display_prefix;
};
// GoogleTest finds this by argument-dependent lookup and shows the export's name instead of
// dumping the struct's bytes.
void PrintTo(const MissingExportCase& c, std::ostream* os) { *os << c.missing; }

class PluginLoaderMissingExport : public ::testing::TestWithParam<MissingExportCase> {};

TEST_P(PluginLoaderMissingExport, LoadFailsWithTheVariantOfThatExport) {
  const auto& c = GetParam();
  // For plugin_init this gives plx_fixture_v2_without_plugin_init. The temporary string lives
  // until load returns, so the string_view parameter stays valid.
  auto loader = load(std::string("plx_fixture_v2_without_") + c.missing);
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().kind, c.kind);
  EXPECT_THAT(loader.error().text, StartsWith("Symbol not found: dlsym failed: "));
  EXPECT_THAT(loader.error().text, HasSubstr(c.missing));
  EXPECT_THAT(loader.error().message(), StartsWith(std::string(c.display_prefix) + "Symbol not found: "));
}

// plugin_on_loaded and plugin_init share a kind and prefix, so only the check for the export's
// name in the text tells these rows apart. The closing lambda names each test after its export,
// which requires unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachExport, PluginLoaderMissingExport,
    ::testing::Values(
        MissingExportCase{"plugin_set_callback", PluginErrorKind::SetCallbackFailed,
                          "Failed to set callback: "},
        MissingExportCase{"plugin_on_loaded", PluginErrorKind::InitFailed,
                          "Failed to initialize plugin: "},
        MissingExportCase{"plugin_shutdown", PluginErrorKind::ShutdownFailed,
                          "Failed to shutdown plugin: "},
        MissingExportCase{"plugin_send_message", PluginErrorKind::SendFailed,
                          "Failed to send message: "},
        MissingExportCase{"plugin_init", PluginErrorKind::InitFailed,
                          "Failed to initialize plugin: "}),
    [](const auto& info) { return std::string(info.param.missing); });

TEST(PluginLoaderMissingExport, FirstMissingExportInCheckOrderDecides) {
  // Neither interface at all: plugin_set_callback is checked first.
  auto loader = load("plx_fixture_neither");
  ASSERT_FALSE(loader);
  // In the table above this kind belongs to one export only, so the kind alone shows which check
  // decided.
  EXPECT_EQ(loader.error().kind, PluginErrorKind::SetCallbackFailed);
}

TEST(PluginLoaderOpen, UnopenableLibraryIsLoadFailed) {
  auto path = fixture_path("plx_fixture_does_not_exist");
  auto loader = run_sync(PluginLoader::load(path));
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().kind, PluginErrorKind::LoadFailed);
  // The expected text stops after "dlopen failed: " because what follows is the platform's own
  // wording.
  EXPECT_THAT(loader.error().message(),
              StartsWith("Failed to load plugin DLL: Failed to load library from " +
                         path.string() + ": dlopen failed: "));
}

struct StatusCase {
  // The probe's name for the entry point, which can differ from the export: on_message stands for
  // plugin_send_message.
  const char* entry;
  std::int32_t status;
  // Takes the loader as a parameter because the rows are built before any loader exists.
  std::function<std::expected<void, PluginError>(PluginLoader&)> call;
  PluginErrorKind kind;
  const char* text;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.entry; }

class PluginLoaderStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PluginLoaderStatus, NonZeroStatusBecomesTheWrappersError) {
  const auto& c = GetParam();
  FixtureProbe probe("plx_fixture_failing_v2");
  // Set ahead of the call under test; loading must still succeed with the status in place.
  probe.set_status(c.entry, c.status);
  auto loader = load("plx_fixture_failing_v2");
  ASSERT_TRUE(loader) << loader.error().message();
  // Only this one wrapper is called, with no earlier lifecycle steps, so the error can come from
  // no other entry.
  auto result = c.call(*loader);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (PluginError{c.kind, c.text}));
}

// Positive and negative codes both appear, since any non-zero status counts as failure and its
// sign must survive into the text.
INSTANTIATE_TEST_SUITE_P(
    EachEntry, PluginLoaderStatus,
    ::testing::Values(
        StatusCase{"set_callback", 5, [](PluginLoader& l) { return l.set_callback({}); },
                   PluginErrorKind::SetCallbackFailed, "plugin_set_callback returned error code: 5"},
        StatusCase{"init", -3, [](PluginLoader& l) { return l.init(); },
                   PluginErrorKind::InitFailed, "plugin_init returned error code: -3"},
        StatusCase{"on_loaded", 2, [](PluginLoader& l) { return l.on_loaded(); },
                   PluginErrorKind::InitFailed, "plugin_on_loaded returned error code: 2"},
        StatusCase{"on_message", 7, [](PluginLoader& l) { return l.send_message("{}"); },
                   PluginErrorKind::SendFailed, "plugin_send_message returned error code: 7"},
        StatusCase{"shutdown", -1, [](PluginLoader& l) { return l.shutdown(); },
                   PluginErrorKind::ShutdownFailed, "plugin_shutdown returned error code: -1"}),
    [](const auto& info) { return std::string(info.param.entry); });

TEST(PluginLoaderCallback, TextsFromPluginThreadsArriveWholeAndInOrderPerThread) {
  auto loader = load("plx_fixture_threaded_v2");
  ASSERT_TRUE(loader);
  Inbox inbox;
  start(*loader, inbox);
  ASSERT_TRUE(loader->shutdown());  // joins the plugin's threads

  // Checked only after the join, since a running thread could still be adding texts.
  plx::fixtures::expect_threaded_burst(inbox.taken());
}

TEST(PluginLoaderCallback, NullTextAndLateCallbacksAreDroppedSafely) {
  FixtureProbe probe("plx_fixture_echo_v2");
  // Declared outside the inner scope so that it outlives the loader holding its sink and can still
  // be inspected afterwards.
  Inbox inbox;
  {
    auto loader = load("plx_fixture_echo_v2");
    ASSERT_TRUE(loader);
    start(*loader, inbox);
    probe.emit(nullptr, 0);
    EXPECT_EQ(inbox.taken().size(), 1u);  // only the greeting
  }
  // The host is gone but the library stays mapped; a misbehaving plugin that calls back now must
  // find a detached context.
  probe.emit(std::string(R"({"late":true})").c_str(), 0);
  // Still just the greeting, so the late text was not delivered.
  EXPECT_EQ(inbox.taken().size(), 1u);
}

}  // namespace
