// The diagnostics commands through the real dispatcher and the real log
// pipeline into a logs.db of the test's own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <plx/log_core/logger.hpp>

#include "plx/fixtures/arrival_wait.hpp"

#include "plx/app/commands/commands.hpp"
#include "written_keys.hpp"

namespace plx::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The pipeline of this process, once: logs.db in a temporary folder.
void start_pipeline() {
  // The static local runs this set-up once per process, so the tests share one logs.db and later
  // calls only check the stored outcome. A test must therefore search for messages of its own and
  // not count on an empty store.
  static const bool started = [] {
    std::string pattern = (fs::temp_directory_path() / "plx_log_commands_XXXXXX").string();
    // mkdtemp makes the folder and replaces the X's in the string itself, so from here on pattern
    // is the real path.
    if (mkdtemp(pattern.data()) == nullptr) return false;
    return log_core::init_logger(fs::path(pattern) / "logs.db", "0.8.19").has_value();
  }();
  ASSERT_TRUE(started);
}

// Runs one command to its end on the calling thread. Work handed to the host's executor waits for
// context.run(), which returns once nothing is left to do; the callback may therefore hold result
// by reference.
CommandResult call(const std::string& name, json args) {
  boost::asio::io_context context;
  auto host = std::make_shared<const CommandHost>(CommandHost{AppState{}, "/nonexistent", nullptr, context.get_executor()});
  std::optional<CommandResult> result;
  EXPECT_TRUE(dispatch_command(host, CommandCall{name, std::move(args), [&](CommandResult r) { result = std::move(r); }}));
  context.run();
  EXPECT_TRUE(result.has_value()) << name;
  // A missing reply becomes an error value, so callers can test the result as usual instead of
  // reading an empty optional.
  return result.value_or(std::unexpected(std::string("no reply")));
}

// The stored records whose message is `message`, newest first.
json logged(const std::string& message) {
  // Records travel through the pipeline before they are stored. Without the flush a search could
  // come too early and find too little.
  EXPECT_TRUE(log_core::flush_logger(plx::fixtures::kArrivalWait));
  auto found = call("get_logs", {{"params", {{"search", message}}}});
  EXPECT_TRUE(found.has_value()) << found.error();
  json out = json::array();
  // The search also finds messages that merely contain the text: one for "t-warn" matches
  // "t-warning" as well. The comparison keeps the exact ones, so callers can count rows.
  if (found)
    for (const auto& r : found->value())
      if (r["message"] == message) out.push_back(r);
  return out;
}

TEST(FrontendTrace, LevelsLocationAndFieldsReachTheStore) {
  start_pipeline();
  struct Case {
    const char* message;
    json args;
    std::optional<std::string> level;  // none: not recorded
    json source;
    std::string fields;
  };
  // What a call without a source is stored with. A partial source is filled from the same values:
  // with file and line alone, column becomes 0 and module_path "frontend".
  const json unknown = {{"file", "unknown"}, {"line", 0}, {"column", 0}, {"module_path", "frontend"}};
  // Levels match in any letter case, and words that are not recognised, such as "fatal", are
  // stored as info, while debug is dropped. Missing and null fields both end as the text "null".
  const std::vector<Case> cases = {
      {"t-error", {{"level", "Error"}}, "error", unknown, "null"},
      {"t-warn", {{"level", "WARN"}, {"fields", nullptr}}, "warn", unknown, "null"},
      {"t-fatal", {{"level", "fatal"}}, "info", unknown, "null"},
      {"t-warning", {{"level", " warning"}}, "info", unknown, "null"},
      {"t-empty", {{"level", ""}}, "info", unknown, "null"},
      {"t-debug", {{"level", "debug"}}, std::nullopt, unknown, ""},
      {"t-fields", {{"level", "info"}, {"fields", {{"b", 1}, {"a", "x"}}}}, "info", unknown, R"({"a":"x","b":1})"},
      {"t-source",
       {{"level", "info"}, {"source", {{"file", "/assets/index.js"}, {"line", 10}}}},
       "info",
       {{"file", "/assets/index.js"}, {"line", 10}, {"column", 0}, {"module_path", "frontend"}},
       "null"},
      {"t-function",
       {{"level", "info"}, {"source", {{"file", "src/a.ts"}, {"line", 3}, {"column", 4}, {"function", "f"}}}},
       "info",
       {{"file", "src/a.ts"}, {"line", 3}, {"column", 4}, {"module_path", "f"}},
       "null"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    // The message doubles as the key by which the second loop finds the record, so it must differ
    // from case to case.
    args["message"] = c.message;
    auto answered = call("frontend_trace", args);
    ASSERT_TRUE(answered.has_value()) << c.message << ": " << answered.error();
    EXPECT_EQ(*answered, nullptr);
  }
  for (const auto& c : cases) {
    const json rows = logged(c.message);
    if (!c.level) {
      EXPECT_TRUE(rows.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.message;
    EXPECT_EQ(rows[0]["level"], *c.level) << c.message;
    EXPECT_EQ(rows[0]["source"], c.source) << c.message;
    // The fields are kept as one string of JSON text, not as a nested object. Its keys are sorted:
    // b and a go in, a and b come out.
    EXPECT_EQ(rows[0]["context"], (json{{"frontend_fields", c.fields}})) << c.message;
  }
  // A message wholly in double quotes loses them.
  ASSERT_TRUE(call("frontend_trace", {{"level", "info"}, {"message", "\"quoted-probe\""}}).has_value());
  // The count proves the quotes are gone, since logged() compares whole messages and a quoted one
  // would not be equal.
  EXPECT_EQ(logged("quoted-probe").size(), 1u);
}

// Three records carry the prefix "q-": two warn and one error. No other message in these tests
// contains it, so the counts below hold in the shared store whatever ran before.
TEST(GetLogs, LevelsLimitsAndArgumentErrors) {
  start_pipeline();
  for (const char* level : {"warn", "error", "warn"})
    ASSERT_TRUE(call("frontend_trace", {{"level", level}, {"message", std::string("q-") + level}}).has_value());
  ASSERT_TRUE(log_core::flush_logger(plx::fixtures::kArrivalWait));

  auto only = call("get_logs", {{"params", {{"levels", {"WARN"}}, {"search", "q-"}}}});
  ASSERT_TRUE(only.has_value()) << only.error();
  ASSERT_EQ(only->value().size(), 2u);
  for (const auto& r : only->value()) EXPECT_EQ(r["level"], "warn");

  // A limit beyond what SQLite takes means no limit.
  auto all = call("get_logs", {{"params", {{"search", "q-"}, {"levels", json::array()},
                                           {"limit", 18446744073709551615ULL}, {"offset", 1}}}});
  ASSERT_TRUE(all.has_value()) << all.error();
  // The empty level list filters nothing, so three records match; the offset skips one and leaves
  // two. The limit is 2^64 - 1, above the signed 64-bit range of SQLite.
  EXPECT_EQ(all->value().size(), 2u);

  auto bad = call("get_logs", {{"params", {{"levels", {"verbose"}}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid args `params` for command `get_logs`: Invalid log level: verbose");
}

// The members of `keys` that `written` holds, in the order of `keys`.
std::vector<std::string> in_declared_order(const std::vector<std::string>& written, std::vector<std::string> keys) {
  // keys is a copy, so it can be thinned out in place; what is left keeps its order.
  std::erase_if(keys, [&](const std::string& k) { return std::ranges::find(written, k) == written.end(); });
  return keys;
}

TEST(GetLogs, RecordsReachThePageInTheirDeclaredMemberOrder) {
  start_pipeline();
  ASSERT_TRUE(call("frontend_trace", {{"level", "warn"},
                                      {"message", "order-probe"},
                                      {"fields", {{"b", 1}, {"a", 2}}},
                                      {"source", {{"file", "src/a.ts"}, {"line", 3}, {"column", 4}}}})
                  .has_value());
  ASSERT_TRUE(log_core::flush_logger(plx::fixtures::kArrivalWait));
  auto found = call("get_logs", {{"params", {{"search", "order-probe"}}}});
  ASSERT_TRUE(found.has_value()) << found.error();
  // The order must be read from the text, because a parsed nlohmann::json object sorts its keys.
  const std::string text = found->text();
  struct Case {
    std::string object;
    std::vector<std::string> declared;
    // Members that must be present. Those in declared but not here, such as stacktrace and
    // span_id, may be left out of a record.
    std::vector<std::string> always;
  };
  const std::vector<Case> cases = {
      {"/0",
       {"id", "level", "timestamp", "message", "source", "stacktrace", "context", "span_id", "parent_span_id",
        "span_name", "system_info"},
       {"id", "level", "timestamp", "message", "source", "system_info"}},
      {"/0/source", {"file", "line", "column", "module_path"}, {"file", "line", "column", "module_path"}},
      {"/0/system_info", {"plx_version", "platform", "arch", "build_profile"},
       {"plx_version", "platform", "arch", "build_profile"}},
  };
  for (const auto& c : cases) {
    const auto written = testing::written_keys(text, c.object);
    // Fails on a wrong order and also on an undeclared member, which would be in written but not
    // in the filtered list. The next check fails when a required member is missing.
    EXPECT_EQ(written, in_declared_order(written, c.declared)) << c.object << " of " << text;
    EXPECT_EQ(in_declared_order(written, c.always), c.always) << c.object << " of " << text;
  }
}

}  // namespace
}  // namespace plx::app
