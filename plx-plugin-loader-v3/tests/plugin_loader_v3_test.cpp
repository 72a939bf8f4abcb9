/*
 * Runs the version 3 plugin loader against fixture libraries and checks what a start leaves in the
 * plugin, how load failures are worded, which statuses come back and when a plugin's text is
 * accepted. Tests that start a plugin pass it kId and an Inbox sink, then act from the host side
 * through the loader or from the plugin side through a FixtureProbe opened under the same fixture
 * name. The inbox and the probe's call record are then compared with what was sent.
 */
#include "plx/plugin_loader_v3/plugin_loader_v3.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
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
using plx::plugin_loader_v3::PluginErrorV3;
using plx::plugin_loader_v3::PluginErrorV3Kind;
using plx::plugin_loader_v3::PluginIdBytes;
using plx::plugin_loader_v3::PluginLoaderV3;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::expected<PluginLoaderV3, PluginErrorV3> load(std::string_view fixture) {
  return run_sync(PluginLoaderV3::load(fixture_path(fixture)));
}

// The bytes are neither symmetric nor repeating, so an id copied reversed or shifted would fail
// the comparison.
constexpr PluginIdBytes kId{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                            0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

TEST(PluginLoaderV3Lifecycle, StartWritesIdentityAndHostBlockThenEchoes) {
  FixtureProbe probe("plx_fixture_echo_v3");
  auto loader = load("plx_fixture_echo_v3");
  ASSERT_TRUE(loader) << loader.error().message();
  Inbox inbox;

  auto started = loader->start(kId, inbox.sink());

  EXPECT_EQ(started.on_loaded_status, 0);
  EXPECT_EQ(started.written_plugin_id, kId);
  const auto* plugin = loader->plugin();
  EXPECT_EQ(plugin->plugin_word, 0xf1f1f1f1u) << "the plugin's own first word is left alone";
  // Must be an ASSERT: the next line dereferences this pointer.
  ASSERT_EQ(plugin->host, loader->host_api());
  EXPECT_EQ(plugin->host->abi_version, 3u);
  ASSERT_EQ(inbox.taken().size(), 1u);
  EXPECT_THAT(inbox.taken()[0], HasSubstr("\"plugin-hello\""));

  // The text is a view into a longer buffer: exactly its bytes must be passed.
  const std::string buffer = R"({"type":"get-sites"}TRAILING)";
  // The view covers the 20 bytes before TRAILING, so the probe must record "message:20". Reading
  // on to the terminating NUL would give 28.
  std::string_view text(buffer.data(), buffer.find("TRAILING"));
  EXPECT_EQ(loader->send_message(text), 0);
  EXPECT_EQ(inbox.taken().back(), text);

  EXPECT_EQ(loader->shutdown(), 0);
  EXPECT_EQ(loader->shutdown(), std::nullopt);
  // Shutdown was called twice but is recorded once: the second call returned nullopt without
  // reaching the plugin.
  EXPECT_EQ(probe.calls(),
            "create,on_loaded,message:" + std::to_string(text.size()) + ",shutdown");
}

// Only a prefix of the message is compared, since the rest can carry the system's own wording and
// a path.
struct LoadErrorCase {
  const char* fixture;
  PluginErrorV3Kind kind;
  const char* display_prefix;
};
void PrintTo(const LoadErrorCase& c, std::ostream* os) { *os << c.fixture; }

class PluginLoaderV3LoadError : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(PluginLoaderV3LoadError, DisplayNamesTheCause) {
  const auto& c = GetParam();
  auto loader = load(c.fixture);
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().kind, c.kind);
  EXPECT_THAT(loader.error().message(), StartsWith(c.display_prefix));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PluginLoaderV3LoadError,
    ::testing::Values(
        LoadErrorCase{"plx_fixture_v3_null", PluginErrorV3Kind::CreationFailed,
                      "Plugin creation failed"},
        LoadErrorCase{"plx_fixture_neither", PluginErrorV3Kind::SymbolNotFound,
                      "Symbol not found: create_plugin_v3: dlsym failed: "},
        LoadErrorCase{"plx_fixture_does_not_exist", PluginErrorV3Kind::LoadFailed,
                      "Failed to load plugin DLL: Failed to load library from "}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST(PluginLoaderV3Status, EntryPointStatusesArePassedOn) {
  FixtureProbe probe("plx_fixture_failing_v3");
  // Three different nonzero values, so a status taken from the wrong entry point would show up.
  probe.set_status("on_loaded", -2);
  probe.set_status("on_message", 7);
  probe.set_status("shutdown", 1);
  auto loader = load("plx_fixture_failing_v3");
  ASSERT_TRUE(loader);
  Inbox inbox;
  EXPECT_EQ(loader->start(kId, inbox.sink()).on_loaded_status, -2);
  EXPECT_EQ(loader->send_message("{}"), 7);
  EXPECT_EQ(loader->shutdown(), 1);
  EXPECT_EQ(loader->shutdown(), std::nullopt);
}

TEST(PluginLoaderV3Callback, StatusTellsWhetherTheTextWasTaken) {
  FixtureProbe probe("plx_fixture_echo_v3");
  Inbox inbox;
  const std::string message = R"({"type":"log-entry"})";
  {
    auto loader = load("plx_fixture_echo_v3");
    ASSERT_TRUE(loader);
    loader->start(kId, inbox.sink());

    EXPECT_EQ(probe.emit(message), 0);
    // A null text must be refused even though its stated length is 4.
    EXPECT_EQ(probe.emit(nullptr, 4), -1);
    inbox.accept = false;
    EXPECT_EQ(probe.emit(message), -1) << "a text the host refuses";
    // Accepting again before detach() means the next -1 can only come from the detach, not from
    // the inbox's refusal.
    inbox.accept = true;
    loader->detach();
    EXPECT_EQ(probe.emit(message), -1) << "after the host stopped";
  }
  // The loader is gone; the library and its host block stay valid for a late caller.
  EXPECT_EQ(probe.emit(message), -1);
  auto texts = inbox.taken();
  // The same text was emitted four times, and only the first may have arrived. Counting it ignores
  // other texts the plugin sends, such as its hello.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), message), 1);
}

TEST(PluginLoaderV3Callback, TextsFromPluginThreadsArriveWholeAndInOrderPerThread) {
  auto loader = load("plx_fixture_threaded_v3");
  ASSERT_TRUE(loader);
  Inbox inbox;
  loader->start(kId, inbox.sink());
  // Has to come before the inbox is read, otherwise the burst could still be incomplete.
  ASSERT_EQ(loader->shutdown(), 0);  // joins the plugin's threads

  plx::fixtures::expect_threaded_burst(inbox.taken());
}

}  // namespace
