// The host actors of both interfaces, driven through the loader registry with the real fixture
// libraries: start order, messages in both directions, callback input, shutdown and detection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include <plx/common/message.hpp>
#include <plx/logging/consumer.hpp>
#include <plx/logging/log.hpp>

#include "hosting_support.hpp"
#include "plx/core/plugin_loader_registry.hpp"
#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/inbox.hpp"
#include "plx/fixtures/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace act = plx::platform::actor;
namespace pc = plx::common;
using namespace plx::core;
using namespace plx::core::testing;
using plx::fixtures::FixtureProbe;
using plx::fixtures::fixture_path;
using plx::fixtures::ScratchDir;
using plx::plugin_loader::PluginErrorKind;

// Polls `pred` on the calling thread, with 5 ms between tries, until it holds or the limit has
// passed. The deadline is looked at after a failed try, so `pred` runs at least once even with a
// limit of zero. It may run many times and has to bear that, as where it sends a shutdown request.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = plx::fixtures::kArrivalWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

pc::Message note(std::string_view text) {
  return pc::Message::notify(pc::MessageType::LogEntry, pc::Source::core(), pc::Destination::core(),
                             nlohmann::json{{"note", text}});
}

// A fresh copy of one fixture library, loaded through the registry into a running system.
class HostedFixture : public ::testing::Test {
 protected:
  // The copy lies in the test's own scratch folder. The probe and the host are both given its
  // path, so both look at the same library.
  fs::path copy(const std::string& fixture, const std::string& as = "plugin.so") {
    return copy_library(fixture_path(fixture), scratch.path() / as);
  }
  // Runs the load on the actor thread and blocks until it is done. A null `core` means the
  // recording sink, so a load without a core has to build its request by hand, as the last test
  // does.
  std::expected<LoadedPlugin, PluginError> load(const fs::path& dll, std::shared_ptr<CoreSink> core = nullptr) {
    if (!core) core = sink;
    return running.run(registry.load_plugin(LoadRequest{dll, "physical-id", "Display name", {&running.system(), core}}));
  }
  // Blocks the test thread until the host has answered, so it cannot be used while the library
  // waits for the test to let it go.
  act::RequestResult<void> shutdown(const LoadedPlugin& plugin) { return running.run(plugin.host->shutdown()); }

  // Members are destroyed in reverse order: `running` goes first, which stops and joins the actor
  // thread before the registry, the sink and the scratch folder go away.
  ScratchDir scratch;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  PluginLoaderRegistry registry;
  RunningSystem running;
};

struct AbiCase {
  const char* abi;
  const char* start_calls;  // what the library sees while its host starts
};
void PrintTo(const AbiCase& c, std::ostream* os) { *os << c.abi; }

class HostStart : public HostedFixture, public ::testing::WithParamInterface<AbiCase> {};

TEST_P(HostStart, RegistersTheLibraryBeforeItsFirstMessage) {
  const fs::path dll = copy(std::string("plx_fixture_echo_") + GetParam().abi);
  FixtureProbe probe(dll);

  auto loaded = load(dll);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // These are the registration and the hello. The calls below are read without another wait, so
  // the library must have seen on_loaded by the time the hello is here.
  auto events = sink->wait_for(2);

  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].registered);
  EXPECT_EQ(events[0].host, loaded->host);
  EXPECT_EQ(events[0].physical_plugin_id, "physical-id");
  EXPECT_EQ(events[0].plugin_name, "Display name");
  EXPECT_FALSE(events[1].registered);
  EXPECT_EQ(events[1].message.message_type, pc::MessageType::PluginHello);
  EXPECT_EQ(events[1].physical_plugin_id, "physical-id");
  EXPECT_EQ(probe.calls(), GetParam().start_calls);
  // This name comes from the file, plugin.so; the display name in the request went into the
  // registration instead.
  EXPECT_EQ(loaded->plugin_name, "plugin");
  EXPECT_EQ(loaded->host->physical_plugin_id(), "physical-id");
}

TEST_P(HostStart, WritesCoreMessagesToTheLibraryAndForwardsItsAnswers) {
  const fs::path dll = copy(std::string("plx_fixture_echo_") + GetParam().abi);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);
  // With the two start events in, the echoes take index 2 and 3.
  sink->wait_for(2);

  const pc::Message first = note("first"), second = note("second");
  loaded->host->send(first);
  loaded->host->send(second);
  auto events = sink->wait_for(4);

  ASSERT_EQ(events.size(), 4u);
  // The fixture sends back what it was sent, so equality covers the way in and the way out.
  EXPECT_EQ(events[2].message, first);
  EXPECT_EQ(events[3].message, second);
  EXPECT_EQ(events[3].physical_plugin_id, "physical-id");
}

TEST_P(HostStart, MessagesFromPluginThreadsArriveWholeAndInOrder) {
  const fs::path dll = copy(std::string("plx_fixture_threaded_") + GetParam().abi);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);

  // One registration and 4 * 200 = 800 messages make 801 events. The vector is a copy, so the
  // shutdown below does not change it.
  auto events = sink->wait_for(1 + 4 * 200);
  ASSERT_TRUE(shutdown(*loaded));  // joins the plugin's threads

  ASSERT_TRUE(events.front().registered);
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].physical_plugin_id, "physical-id");
    texts.push_back(pc::write_message_json(events[i].message));
  }
  plx::fixtures::expect_threaded_burst(texts);
}

TEST_P(HostStart, CallsEveryEntryPointOnTheActorThread) {
  const fs::path dll = copy(std::string("plx_fixture_echo_") + GetParam().abi);
  FixtureProbe probe(dll);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);
  sink->wait_for(2);
  loaded->host->send(note("to the library"));
  // Waits for the registration, the hello and the echo: once the third is in, the library has
  // received the message, and the shutdown comes after it.
  sink->wait_for(3);
  ASSERT_TRUE(shutdown(*loaded));

  const long actor_thread = running.run([]() -> boost::asio::awaitable<long> { co_return gettid(); }());
  // The leading `.*` takes in the start calls, which differ between the two versions.
  EXPECT_THAT(probe.calls(), ::testing::MatchesRegex(".*on_loaded,message:[0-9]+,shutdown")) << probe.calls();
  EXPECT_EQ(probe.threads(), std::to_string(actor_thread));
}

INSTANTIATE_TEST_SUITE_P(Abis, HostStart,
                         ::testing::Values(AbiCase{"v2", "set_callback,init,on_loaded"},
                                           AbiCase{"v3", "create,on_loaded"}),
                         [](const auto& info) { return std::string(info.param.abi); });

// ---- Shutdown ----------------------------------------------------------------------------------

struct ShutdownCase {
  const char* name;
  const char* abi;
  std::int32_t status;  // what the library's shutdown call returns
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class HostShutdown : public HostedFixture, public ::testing::WithParamInterface<ShutdownCase> {};

// A failing status from the library does not become a failed request: the host answers the
// shutdown with success for 0 as well as for 5, 1 and -2.
TEST_P(HostShutdown, CallsTheLibraryOnceAndThenDropsItsMessages) {
  const fs::path dll = copy(std::string("plx_fixture_failing_") + GetParam().abi);
  FixtureProbe probe(dll);
  probe.set_status("shutdown", GetParam().status);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);

  EXPECT_TRUE(shutdown(*loaded));
  loaded->host->send(note("after shutdown"));
  EXPECT_TRUE(shutdown(*loaded));  // handled after the message: the message has been dropped

  const std::string calls = probe.calls();
  // A second shutdown call into the library would make the text end in "shutdown,shutdown" and
  // fail this check.
  EXPECT_TRUE(calls.ends_with("on_loaded,shutdown")) << calls;
  EXPECT_EQ(calls.find("message"), std::string::npos) << calls;
}

INSTANTIATE_TEST_SUITE_P(Statuses, HostShutdown,
                         ::testing::Values(ShutdownCase{"v2_success", "v2", 0}, ShutdownCase{"v2_failure", "v2", 5},
                                           ShutdownCase{"v3_success", "v3", 0}, ShutdownCase{"v3_warning", "v3", 1},
                                           ShutdownCase{"v3_runtime_failure", "v3", -2}),
                         [](const auto& info) { return std::string(info.param.name); });

class HangingShutdown : public HostedFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(HangingShutdown, WaitsForTheLibraryHoweverLongItTakesAndNeverCallsItAgain) {
  const fs::path dll = copy(std::string("plx_fixture_hanging_") + GetParam());
  FixtureProbe probe(dll);
  // RTLD_NOLOAD loads nothing and gives a handle only for a library that is already in the
  // process. The probe therefore has to be made first, and `release` belongs to the same instance
  // that the host will call.
  auto release = reinterpret_cast<void (*)()>(dlsym(dlopen(dll.c_str(), RTLD_NOW | RTLD_NOLOAD), "fixture_release"));
  ASSERT_NE(release, nullptr);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);

  // Spawned directly, since the shutdown() helper would block this thread until the library
  // returned, and the library holds on until release() is called below.
  auto answer = boost::asio::co_spawn(running.system().get_executor(), loaded->host->shutdown(),
                                      boost::asio::use_future);
  // Makes sure that the library is inside its shutdown call; otherwise the timeout below could be
  // due to a request that was not yet handled.
  ASSERT_TRUE(eventually([&] { return probe.calls().ends_with("on_loaded,shutdown"); })) << probe.calls();
  // The request has no time limit of its own: while the library holds on, nothing answers it.
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  release();
  ASSERT_EQ(answer.wait_for(plx::fixtures::kArrivalWait), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(probe.calls().ends_with("on_loaded,shutdown,shutdown returned")) << probe.calls();

  loaded->host->send(note("after the shutdown"));
  EXPECT_TRUE(shutdown(*loaded));  // answered at once, without a second call
  EXPECT_TRUE(probe.calls().ends_with("on_loaded,shutdown,shutdown returned")) << probe.calls();
}

INSTANTIATE_TEST_SUITE_P(Abis, HangingShutdown, ::testing::Values("v2", "v3"));

// ---- Start failures ----------------------------------------------------------------------------

struct StartFailureCase {
  const char* name;
  const char* abi;
  const char* entry;
  std::int32_t status;
  const char* calls;  // everything the library saw, the stop included
};
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class HostStartFailure : public HostedFixture, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(HostStartFailure, StopsTheHostAfterTheFailingStep) {
  const auto& c = GetParam();
  const fs::path dll = copy(std::string("plx_fixture_failing_") + c.abi);
  FixtureProbe probe(dll);
  // Set before the load, because the host makes its start calls without waiting for the test.
  probe.set_status(c.entry, c.status);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);  // the load itself succeeded; the host's start did not

  // The load can return before the start has failed, so an early request may still find the host
  // open; it is repeated until the mailbox has closed.
  EXPECT_TRUE(eventually([&] { return shutdown(*loaded) == std::unexpected(act::RequestError::mailbox_closed); }));
  EXPECT_TRUE(eventually([&] { return probe.calls() == c.calls; })) << probe.calls();
  loaded->host->send(note("to a stopped host"));
  // The library can still use its callback after the host has stopped. Version 3 reports the
  // refusal as -1, while version 2 gives 0 here, so for it the drop shows in the events alone.
  EXPECT_EQ(probe.emit(pc::write_message_json(note("from the plugin"))), c.abi == std::string("v3") ? -1 : 0);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);  // the registration only
  EXPECT_TRUE(events[0].registered);
  EXPECT_EQ(probe.calls(), c.calls);
}

// In the version 2 rows the failing call is the last one: an init that returns 3 gives
// "set_callback,init", with neither on_loaded nor shutdown after it.
INSTANTIATE_TEST_SUITE_P(
    Steps, HostStartFailure,
    ::testing::Values(StartFailureCase{"v2_set_callback", "v2", "set_callback", 1, "set_callback"},
                      StartFailureCase{"v2_init", "v2", "init", 3, "set_callback,init"},
                      StartFailureCase{"v2_on_loaded", "v2", "on_loaded", 2, "set_callback,init,on_loaded"},
                      // The stop of a version 3 host still shuts the object down, once.
                      StartFailureCase{"v3_on_loaded", "v3", "on_loaded", -2, "create,on_loaded,shutdown"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Callback input ----------------------------------------------------------------------------

struct IntakeCase {
  const char* name;
  std::optional<std::string> bytes;  // none: a null pointer
  bool delivered;
};
void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

class CallbackIntake : public HostedFixture, public ::testing::WithParamInterface<std::tuple<const char*, IntakeCase>> {};

TEST_P(CallbackIntake, OnlyWholeValidMessagesReachTheCore) {
  const auto& [abi, c] = GetParam();
  const fs::path dll = copy(std::string("plx_fixture_failing_") + abi);
  FixtureProbe probe(dll);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);
  const bool v3 = std::string_view(abi) == "v3";
  ASSERT_TRUE(eventually([&] { return probe.calls().ends_with("on_loaded"); }));  // the host has started

  const int status = c.bytes ? probe.emit(*c.bytes) : probe.emit(nullptr, 0);
  // A valid message sent right after the input under test. Messages arrive in order, so once the
  // marker is in, a missing event means that the input was dropped and not that it is late.
  const pc::Message marker = note("marker");
  ASSERT_EQ(probe.emit(pc::write_message_json(marker)), 0);
  // This fixture sends no hello of its own: the events are the registration, the input if it was
  // delivered, and the marker, so 3 or 2.
  auto events = sink->wait_for(c.delivered ? 3 : 2);

  EXPECT_EQ(status, v3 && !c.delivered ? -1 : 0);
  ASSERT_EQ(events.size(), c.delivered ? 3u : 2u);
  EXPECT_EQ(events.back().message, marker);
  if (c.delivered) {
    EXPECT_EQ(events[1].physical_plugin_id, "physical-id");
  }
}

// White space after the message is accepted, but a second JSON value is not. One byte that is not
// valid UTF-8, or a missing timestamp, costs the whole message.
INSTANTIATE_TEST_SUITE_P(
    Texts, CallbackIntake,
    ::testing::Combine(
        ::testing::Values("v2", "v3"),
        ::testing::Values(
            IntakeCase{"valid", R"({"type":"log-entry","src":"p","dst":"core","timestamp":1,"payload":{}})", true},
            IntakeCase{"trailing_space", "{\"type\":\"log-entry\",\"src\":\"p\",\"dst\":\"core\",\"timestamp\":1,"
                                         "\"payload\":{}} \n", true},
            IntakeCase{"no_timestamp", R"({"type":"log-entry","src":"p","dst":"core","payload":{}})", false},
            IntakeCase{"invalid_utf8", "{\"type\":\"log-entry\",\"src\":\"p\xff\",\"dst\":\"core\",\"timestamp\":1,"
                                       "\"payload\":{}}", false},
            IntakeCase{"two_values", R"({"type":"log-entry","src":"p","dst":"core","timestamp":1,"payload":{}}{})",
                       false},
            IntakeCase{"empty", std::string(), false}, IntakeCase{"null", std::nullopt, false})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// Records the error field of the hosts' parse failures.
class ParseFailures final : public plx::log::Consumer {
 public:
  // The consumer is created and installed on the first call, and the static pointer keeps it for
  // the rest of the process. Both runs of the test share it when they run in one process, so its
  // list grows from one to the next.
  static ParseFailures& installed() {
    static const auto consumer = [] {
      auto c = std::make_shared<ParseFailures>();
      if (!plx::log::install(c, plx::log::Filter{plx::log::Level::error})) std::abort();
      return c;
    }();
    return *consumer;
  }
  void on_event(const plx::log::Event& event) override {
    for (const auto& f : event.fields) {
      if (f.name != "error") continue;
      if (const auto* text = std::get_if<std::string>(&f.value)) {
        std::lock_guard lock(mutex_);
        errors_.push_back(*text);
      }
    }
  }
  std::vector<std::string> errors() {
    // The copy is made under the lock, so the caller can index it while new errors are being
    // added.
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

class CallbackErrorLog : public HostedFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CallbackErrorLog, KeepsOnlyTheStartOfAValueTheMessageQuotes) {
  auto& failures = ParseFailures::installed();
  const fs::path dll = copy(std::string("plx_fixture_failing_") + GetParam());
  FixtureProbe probe(dll);
  auto loaded = load(dll);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(eventually([&] { return probe.calls().ends_with("on_loaded"); }));
  // The shared list may already hold errors from an earlier run, so this test's own two start at
  // this index.
  const std::size_t before = failures.errors().size();

  // A mistyped secret, and a value of a megabyte.
  const std::string secret = "token-" + std::string(80, 's') + "-TAIL";
  // 1 << 20 is 1,048,576 characters. The secret above has 6 + 80 + 5 = 91, so a cut after 64 keeps
  // "token-" and 58 of the s, and drops "-TAIL".
  const std::string huge(1 << 20, 'h');
  for (const std::string& value : {secret, huge}) {
    // The value stands as a string where the timestamp should be a number, which makes the parse
    // fail with an error that quotes it.
    probe.emit(R"({"type":"log-entry","src":"p","dst":"core","timestamp":")" + value + R"(","payload":{}})");
  }
  ASSERT_TRUE(eventually([&] { return failures.errors().size() >= before + 2; }));
  const auto errors = failures.errors();
  EXPECT_THAT(errors[before], ::testing::HasSubstr("string \"" + secret.substr(0, 64) + "…\""));
  EXPECT_THAT(errors[before + 1], ::testing::HasSubstr("string \"" + huge.substr(0, 64) + "…\""));
  for (std::size_t i = before; i < before + 2; ++i) {
    EXPECT_LT(errors[i].size(), 200u) << errors[i].substr(0, 200);
    EXPECT_THAT(errors[i], ::testing::Not(::testing::HasSubstr("TAIL")));
  }
}

INSTANTIATE_TEST_SUITE_P(Abis, CallbackErrorLog, ::testing::Values("v2", "v3"));

// ---- Detection -----------------------------------------------------------------------------------

struct DetectionCase {
  const char* name;
  const char* fixture;  // copied under `file`; null: no file at all
  const char* file;
  std::uint32_t abi;  // 0: refused with `error`
  PluginErrorKind error = PluginErrorKind::LoadFailed;
  const char* error_text = "";
};
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class InterfaceDetection : public HostedFixture, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(InterfaceDetection, PicksTheInterfaceOrRefuses) {
  const auto& c = GetParam();
  // With no fixture there is a path but no file, so the refusal must come from the name and not
  // from a failed attempt to open it.
  const fs::path dll = c.fixture ? copy(c.fixture, c.file) : scratch.path() / c.file;

  auto loaded = load(dll);

  if (c.abi == 0) {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, c.error);
    if (*c.error_text) {
      EXPECT_EQ(loaded.error().message(), c.error_text);
    }
    return;
  }
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->abi_version, c.abi);
  EXPECT_EQ(loaded->host->abi_version(), c.abi);
}

// Version 2 wins when a library has both exports. The exe check ignores case and looks at the last
// extension, so "plugin.Exe" is refused although it holds a loadable library, while
// "plugin.exe.so" loads. A version 2 library that lacks its shutdown export is refused at load
// time, with the kind ShutdownFailed.
INSTANTIATE_TEST_SUITE_P(
    Libraries, InterfaceDetection,
    ::testing::Values(
        DetectionCase{"both_exports_load_as_v2", "plx_fixture_dual", "plugin.so", 2},
        DetectionCase{"v2", "plx_fixture_echo_v2", "plugin.so", 2},
        DetectionCase{"v3", "plx_fixture_echo_v3", "plugin.so", 3},
        DetectionCase{"neither", "plx_fixture_neither", "plugin.so", 0, PluginErrorKind::UnsupportedAbi,
                      "Unsupported ABI version"},
        DetectionCase{"v3_factory_returns_null", "plx_fixture_v3_null", "plugin.so", 0, PluginErrorKind::LoadFailed,
                      "Failed to load plugin DLL: Plugin creation failed"},
        DetectionCase{"v2_missing_export", "plx_fixture_v2_without_plugin_shutdown", "plugin.so", 0,
                      PluginErrorKind::ShutdownFailed},
        DetectionCase{"exe_lower", nullptr, "plugin.exe", 0, PluginErrorKind::NotApplicable},
        DetectionCase{"exe_upper", nullptr, "PLUGIN.EXE", 0, PluginErrorKind::NotApplicable},
        DetectionCase{"exe_mixed_is_never_opened", "plx_fixture_echo_v2", "plugin.Exe", 0,
                      PluginErrorKind::NotApplicable},
        DetectionCase{"exe_then_so", "plx_fixture_echo_v2", "plugin.exe.so", 2},
        DetectionCase{"no_extension", "plx_fixture_echo_v3", "plugin", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedFixture, HostWithoutCoreDropsWhatTheLibrarySends) {
  const fs::path dll = copy("plx_fixture_echo_v2");
  FixtureProbe probe(dll);
  // Built by hand, since load() would replace the null core with the recording sink.
  auto loaded = running.run(registry.load_plugin(LoadRequest{dll, "physical-id", std::nullopt, {&running.system(), nullptr}}));
  ASSERT_TRUE(loaded);
  loaded->host->send(note("echoed into nowhere"));
  // Handled after the message, so the list of calls is complete when it is read.
  EXPECT_TRUE(shutdown(*loaded));
  // The number after "message:" is the length of the message's JSON text; a second note is built
  // just to measure it.
  EXPECT_EQ(probe.calls(), "set_callback,init,on_loaded,message:" +
                               std::to_string(pc::write_message_json(note("echoed into nowhere")).size()) +
                               ",shutdown");
}

}  // namespace
