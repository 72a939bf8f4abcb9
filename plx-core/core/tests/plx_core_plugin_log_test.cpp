// Plugins' log-entry messages become records of the log store.
#include <mutex>

#include <gtest/gtest.h>

#include <plx/log_schema/log_json.hpp>

#include "core_harness.hpp"
#include "plx/core/plugin_logs.hpp"

namespace plx::core {
namespace {

using namespace plx::core::testing;
using log_schema::LogLevel;

// The message text is fixed at "m" because the tests below vary only level, context and the
// plugin's own version fields.
pc::LogEntryPayload payload(std::string level, std::optional<Json> context = std::nullopt) {
  pc::LogEntryPayload p;
  p.level = std::move(level);
  p.message = "m";
  p.context = std::move(context);
  return p;
}

// Version "0.0.0" and profile "beta" differ on purpose from what the records should hold, so a
// value copied from the host by mistake is visible.
log_schema::SystemInfo host() { return {"0.0.0", "linux", "x86_64", "beta", std::nullopt, std::nullopt}; }

// Only the five lower-case names are recognised. Anything else, "WARN" and the empty text
// included, becomes trace, so an entry with an odd level is kept and not rejected.
TEST(PluginLogRecord, LevelsMapByExactName) {
  const std::vector<std::pair<std::string, LogLevel>> cases = {
      {"error", LogLevel::error}, {"warn", LogLevel::warn},   {"info", LogLevel::info},  {"debug", LogLevel::debug},
      {"trace", LogLevel::trace}, {"WARN", LogLevel::trace},  {"Warning", LogLevel::trace},
      {"fatal", LogLevel::trace}, {"", LogLevel::trace}};
  for (const auto& [text, level] : cases)
    EXPECT_EQ(plugin_log_record("p", payload(text), host(), "0.8.19").level, level) << text;
}

// One context as the plugin sends it, and the three parts of the record it should be split into.
struct ContextCase {
  const char* name;
  std::optional<Json> context;
  log_schema::SourceLocation source;
  // Empty means that the record has no context at all, which is different from an empty object.
  std::optional<Json> stored_context;
  std::optional<std::string> stacktrace;  // its JSON text
};

// Source and stack trace are lifted out of the context, and what remains is stored with the
// sender's plugin_id. {"source": ..., "k": 1} leaves {"k": 1, "plugin_id": "p"}. If nothing
// remains, no context is stored, not even the id. A context that is not an object is kept as it
// is.
TEST(PluginLogRecord, SourceStackAndContextComeFromTheContext) {
  // A line number keeps its low 32 bits: 4294967297 is 2^32 + 1 and gives 1. Negative numbers and
  // text give 0. A frame that is not an object, such as 42, still yields a frame with address
  // "0x0". An empty array gives a trace with no frames, while a stacktrace of another type gives
  // no trace and is not left in the context either.
  const std::vector<ContextCase> cases = {
      {"none", std::nullopt, {"unknown", 0, std::nullopt, "unknown"}, std::nullopt, std::nullopt},
      {"source only",
       Json{{"source", {{"file", "lib/a"}, {"line", 12}, {"module_path", "p::m"}}}},
       {"lib/a", 12, std::nullopt, "p::m"},
       std::nullopt,
       std::nullopt},
      {"bad line and a rest",
       Json{{"source", {{"line", -1}}}, {"k", 1}},
       {"unknown", 0, std::nullopt, "unknown"},
       Json{{"k", 1}, {"plugin_id", "p"}},
       std::nullopt},
      {"line low bits", Json{{"source", {{"line", 4294967297ULL}}}}, {"unknown", 1, std::nullopt, "unknown"},
       std::nullopt, std::nullopt},
      {"line as text", Json{{"source", {{"line", "12"}}}}, {"unknown", 0, std::nullopt, "unknown"}, std::nullopt,
       std::nullopt},
      {"sender's id wins",
       Json{{"plugin_id", "other"}, {"x", true}},
       {"unknown", 0, std::nullopt, "unknown"},
       Json{{"plugin_id", "p"}, {"x", true}},
       std::nullopt},
      {"string context", Json("hello"), {"unknown", 0, std::nullopt, "unknown"}, Json("hello"), std::nullopt},
      {"frames",
       Json{{"stacktrace", Json::array({Json{{"symbol", "f"}, {"lineno", 7}}, 42})}},
       {"unknown", 0, std::nullopt, "unknown"},
       std::nullopt,
       R"([{"symbol":"f","lineno":7,"addr":"0x0"},{"addr":"0x0"}])"},
      {"empty frames", Json{{"stacktrace", Json::array()}}, {"unknown", 0, std::nullopt, "unknown"}, std::nullopt,
       "[]"},
      {"frames not an array", Json{{"stacktrace", Json::object()}}, {"unknown", 0, std::nullopt, "unknown"},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = plugin_log_record("p", payload("info", c.context), host(), "0.8.19");
    EXPECT_EQ(record.source, c.source) << c.name;
    EXPECT_EQ(record.context, c.stored_context) << c.name;
    if (c.stacktrace) {
      // This has to be an ASSERT, since the next line dereferences the optional.
      ASSERT_TRUE(record.stacktrace.has_value()) << c.name;
      EXPECT_EQ(log_schema::stack_frames_to_json(*record.stacktrace), *c.stacktrace) << c.name;
    } else {
      EXPECT_FALSE(record.stacktrace.has_value()) << c.name;
    }
  }
}

// System and architecture come from the host, the version from the last argument, and the plugin's
// id from the first. The build profile is the plugin's: without one it is "unknown", never the
// host's "beta".
TEST(PluginLogRecord, ProducerIsTheHostWithThePluginsPart) {
  auto p = payload("info");
  auto record = plugin_log_record("p", p, host(), "0.8.19");
  EXPECT_EQ(record.system_info, (log_schema::SystemInfo{"0.8.19", "linux", "x86_64", "unknown", std::nullopt, "p"}));
  p.plugin_version = "1.2.3";
  p.plugin_build_profile = "release";
  const auto second = plugin_log_record("p", p, host(), "0.8.19");
  EXPECT_EQ(second.system_info.build_profile, "release");
  EXPECT_EQ(second.system_info.plugin_version, "1.2.3");
  // Every record gets an id of its own, also when plugin and message text are the same.
  EXPECT_NE(second.id, record.id);
}

// A log store that keeps its entries for inspection and can be told to fail.
class RecordingStorage final : public LogStorage {
 public:
  log_schema::SystemInfo producer() const override { return host(); }
  std::expected<void, std::string> insert_log(const log_schema::LogEntry& entry) override {
    std::lock_guard lock(mutex);
    // The entry is kept before the refusal is checked, so stored also holds entries whose
    // insertion was reported as failed.
    stored.push_back(entry);
    if (refuse) return std::unexpected(std::string("disk full"));
    return {};
  }
  std::mutex mutex;
  std::vector<log_schema::LogEntry> stored;
  // It is read under the mutex but set by the test without it, so it may change only while no
  // insertion is running; the test sets it between h.sync() and the next deliver.
  bool refuse = false;
};

// Of the first three messages only one is stored: the second names the core as its source, and the
// third has a connection id that is no UUID, which makes the whole payload unreadable. Library
// "lib-a" is neither registered nor greeted, and its entry is stored all the same.
TEST(PluginLogEntries, StoredUnderTheSendersIdAndRefusedFromTheCore) {
  auto storage = std::make_shared<RecordingStorage>();
  CoreHarness h([&](CoreActor& core) {
    core.set_log_storage(storage);
    core.set_app_version("0.8.19");
  });
  const Json body = {{"level", "debug"}, {"message", "hi"}, {"context", {{"plugin_id", "someone-else"}}}};
  h.deliver("lib-a", from_plugin("a", Type::LogEntry, pc::Destination::core(), body));
  h.deliver("lib-a", from_core(Type::LogEntry, pc::Destination::core(), body));
  h.deliver("lib-a", from_plugin("a", Type::LogEntry, pc::Destination::core(),
                                 {{"level", "info"}, {"message", "x"}, {"connection_id", "not-a-uuid"}}));
  h.sync();
  {
    // The block releases the lock before the next message is delivered. Held any longer, it would
    // block insert_log and the h.sync() that waits for it.
    std::lock_guard lock(storage->mutex);
    ASSERT_EQ(storage->stored.size(), 1u);
    EXPECT_EQ(storage->stored[0].level, LogLevel::debug);
    EXPECT_EQ(storage->stored[0].system_info.plugin_id, "a");
    // The context held nothing but a plugin_id. It still counts as content, so it is stored, with
    // the claimed "someone-else" replaced by the real sender.
    EXPECT_EQ(storage->stored[0].context, (Json{{"plugin_id", "a"}}));
    EXPECT_EQ(storage->stored[0].system_info.plx_version, "0.8.19");
  }
  auto refused = h.log->with_message("Received log-entry from non-plugin source");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, plx::log::Level::warn);
  EXPECT_EQ(refused[0].text_field("message_source"), "Core");
  EXPECT_EQ(refused[0].text_field("message_type"), "log-entry");
  auto unread = h.log->with_message("Failed to parse message payload");
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].text_field("message_type"), "log-entry");

  // A failing store does not stop the core; the error text and the plugin id go to its own log.
  storage->refuse = true;
  h.deliver("lib-a", from_plugin("a", Type::LogEntry, pc::Destination::core(), body));
  h.sync();
  auto failed = h.log->with_message("Failed to insert plugin log entry into storage");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text_field("error"), "disk full");
  EXPECT_EQ(failed[0].text_field("plugin_id"), "a");
}

}  // namespace
}  // namespace plx::core
