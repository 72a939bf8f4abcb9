/*
 * Runs page commands by name through dispatch_command against fakes of the core, the page and the
 * window, and checks both the reply and the side effects. Dispatcher wires the fakes into a
 * CommandHost; its call method records whether the name was handled, whether the reply came before
 * dispatch returned, and the reply itself. Tests set up the fakes first, for example by stopping
 * the core, then make a call, then read what the fakes recorded. The io_context runs only inside
 * that call, on the test's own thread, so the fakes are plain members without locks.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/app/commands/commands.hpp"
#include "plx/app/core/comment_list_events.hpp"

namespace plx::app {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

namespace actor = platform::actor;

// Requests answer from the public fields, and posted and messages record what arrived. The fields
// are read when a coroutine body runs, so a test has to set them before it dispatches a command.
class FakeCore final : public CoreHandle {
 public:
  // A plain call without a reply: it records the state even when stopped is set.
  void post_window_state(const MainWindowState& state) override { posted.push_back(state); }
  boost::asio::awaitable<actor::RequestResult<void>> shutdown_all_plugins(std::chrono::steady_clock::duration) override {
    co_return actor::RequestResult<void>{};
  }
  boost::asio::awaitable<actor::RequestResult<std::vector<core::LogicalPluginInfo>>> plugins() override {
    // This error sits in the outer result, which tells whether the request itself got through. The
    // failure tests below expect the page to see it as "Mailbox has closed".
    if (stopped) co_return std::unexpected(actor::RequestError::mailbox_closed);
    co_return greeted;
  }
  boost::asio::awaitable<actor::RequestResult<core::MessageOutcome>> page_message(common::Message message) override {
    // Checked before the message is recorded, so a stopped core shows no trace of it in messages.
    if (stopped) co_return std::unexpected(actor::RequestError::mailbox_closed);
    // Recorded before the refusal is looked at, so a refused message can still be inspected. It is
    // copied because the accepted path below moves the message into the reply.
    messages.push_back(message);
    // The explicit MessageOutcome puts the refusal in the inner layer: the request got through and
    // the core answered with an error text. A bare std::unexpected would address the outer layer,
    // whose error is a RequestError and not a text.
    if (refusal) co_return core::MessageOutcome(std::unexpected(*refusal));
    co_return core::MessageOutcome(std::move(message));
  }

  // The connection requests answer as a core without connections would.
  template <class T>
  Answer<T> answer(T value) {
    // The callers pass temporaries and return the awaitable without awaiting it, so value has to
    // be a by-value parameter: it then lives in the coroutine frame. A reference would dangle once
    // the body runs.
    if (stopped) co_return std::unexpected(actor::RequestError::mailbox_closed);
    co_return value;
  }
  Answer<std::vector<core::Connection>> connections() override { return answer(std::vector<core::Connection>{}); }
  Answer<std::vector<core::SiteEntry>> sites() override { return answer(std::vector<core::SiteEntry>{}); }
  Answer<std::vector<core::BrowserEntry>> browsers() override { return answer(std::vector<core::BrowserEntry>{}); }
  Answer<core::Outcome> remove_connection(common::Uuid) override { return answer(core::Outcome{}); }
  Answer<core::Outcome> rename_connection(common::Uuid, std::string) override { return answer(core::Outcome{}); }
  Answer<core::Outcome> reorder_connections(std::vector<common::Uuid>) override { return answer(core::Outcome{}); }
  Answer<core::Outcome> set_connection_site(common::Uuid, std::string) override { return answer(core::Outcome{}); }
  // Written out because answer needs a value to pass on, and void has none. The same holds for
  // rescan_plugins.
  Answer<void> update_connection_settings(core::UpdateConnectionSettings) override {
    if (stopped) co_return std::unexpected(actor::RequestError::mailbox_closed);
    co_return actor::RequestResult<void>{};
  }
  Answer<void> rescan_plugins(std::filesystem::path, std::shared_ptr<core::PluginManager>) override {
    if (stopped) co_return std::unexpected(actor::RequestError::mailbox_closed);
    co_return actor::RequestResult<void>{};
  }
  // While the core runs, the request succeeds with an empty optional, which means no URL was
  // found; that is different from a failed request.
  Answer<std::optional<std::string>> detect_url(std::string, std::chrono::steady_clock::duration) override {
    return answer(std::optional<std::string>{});
  }

  std::vector<MainWindowState> posted;
  std::vector<core::LogicalPluginInfo> greeted;
  std::vector<common::Message> messages;
  std::optional<std::string> refusal;  // the core's error text for page messages
  // Makes the requests fail as a whole with mailbox_closed, ahead of any refusal.
  // shutdown_all_plugins and post_window_state do not look at it.
  bool stopped = false;
};

// Keeps the events in the order they were emitted, with each payload as a JSON value. Comparing
// such values ignores the order of object members, so a test that cares about member order has to
// compare the text instead.
class FakePage final : public PageSink {
 public:
  void emit(std::string_view event, const PageJson& payload) override {
    events.emplace_back(std::string(event), payload.value());
  }
  std::vector<std::pair<std::string, json>> events;
};

class FakeWindow final : public CommandWindow {
 public:
  std::expected<void, std::string> set_always_on_top(bool enabled) override {
    always_on_top = enabled;
    return {};
  }
  // A minimized window has no state to report. Otherwise the geometry is fixed and only the flag
  // varies: before the setter has run the state ends in false, false, and after
  // set_always_on_top(true) it ends in false, true.
  std::optional<MainWindowState> state() const override {
    if (minimized) return std::nullopt;
    return MainWindowState{10, 20, 800, 600, false, always_on_top.value_or(false)};
  }
  // Empty until the setter is called, so a test can tell "never called" from "set to false".
  std::optional<bool> always_on_top;
  bool minimized = false;
};

// Runs calls against fakes; asynchronous commands run when the context runs.
class Dispatcher {
 public:
  // Runs after the member initializers, so core and page already exist here and are shared between
  // the host and the test.
  Dispatcher() {
    app_state.core = core;
    app_state.pending_core_update = std::make_shared<SharedSlot<PendingCoreUpdate>>();
    app_state.page_listening = std::make_shared<PageListening>();
    app_state.comment_list = std::make_shared<CommentListEvents>();
    app_state.comment_list->open(page);  // the page listens
    // The slots in app_state are shared pointers, so a test can still put values into them after
    // the host is built. The settings path must name no existing folder: commands that save are
    // dispatched below and must not write real settings.
    CommandHost made{app_state, "/nonexistent/settings", page, context.get_executor()};
    made.registry.base_url = "https://127.0.0.1:9";  // nothing listens: no call leaves the machine
    // The host is completed as a local first, because once it is held as const its registry
    // settings can no longer be changed.
    host = std::make_shared<const CommandHost>(std::move(made));
  }

  // For an unknown name handled is false and result stays empty. The result has two layers: the
  // optional tells whether a reply came, the CommandResult whether that reply is a value or an
  // error text.
  struct Outcome {
    bool handled = false;
    bool settled_at_once = false;
    std::optional<CommandResult> result;
  };

  // Dispatches one call and then drives the context until it has no work left, so that an
  // asynchronous command has settled by the time this returns.
  Outcome call(const std::string& name, json args) {
    // The outcome is shared with the reply callback, while replies is captured by reference. The
    // callback may therefore only run before this function returns, that is during the dispatch or
    // during context.run().
    auto outcome = std::make_shared<Outcome>();
    std::size_t replies = 0;
    CommandCall call{name, std::move(args),
                     [outcome, &replies](CommandResult result) {
                       ++replies;
                       outcome->result = std::move(result);
                     },
                     &window};
    outcome->handled = dispatch_command(host, std::move(call));
    // Has to be read before the context runs; afterwards an asynchronous command would look as if
    // it had settled at once too.
    outcome->settled_at_once = outcome->result.has_value();
    context.run();
    // An io_context that ran out of work counts as stopped, and a further run() would return
    // immediately. The restart lets a test make a second call on the same Dispatcher.
    context.restart();
    // At most one and not exactly one, because an unhandled name gives no reply at all.
    EXPECT_LE(replies, 1u) << name << " settled more than once";
    return *outcome;
  }

  // Declared first and so destroyed last, after the host that was given its executor.
  boost::asio::io_context context;
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  FakeWindow window;
  AppState app_state;
  std::shared_ptr<const CommandHost> host;
};

// The names are near misses: a letter short or long, another case, a space on either side. Any
// trimming, case folding or prefix matching in the lookup would let one of them through. An
// unhandled name must also leave the reply callback uncalled.
TEST(CommandNames, OnlyExactNamesAreHandled) {
  for (const char* name : {"get_connection", "Get_connections", "get_connections ", " get_connections", "",
                           "get_connectionsx", "plugin:window|close"}) {
    Dispatcher d;
    auto outcome = d.call(name, json::object());
    EXPECT_FALSE(outcome.handled) << '"' << name << '"';
    EXPECT_FALSE(outcome.result.has_value()) << '"' << name << '"';
  }
}

TEST(CommandModes, SynchronousCommandsSettleBeforeDispatchReturnsAndOthersLater) {
  // Called without arguments: commands that need some are rejected, and that
  // rejection too comes from the task of an asynchronous command.
  for (const CommandInfo& info : command_table()) {
    // A new set of fakes for each command, so that nothing a command did can influence the next
    // one.
    Dispatcher d;
    auto outcome = d.call(std::string(info.name), json::object());
    EXPECT_TRUE(outcome.handled) << info.name;
    ASSERT_TRUE(outcome.result.has_value()) << info.name << " never settled";
    // Checks both directions: an asynchronous command that settles inside the dispatch is as wrong
    // as a synchronous one that settles later.
    EXPECT_EQ(outcome.settled_at_once, info.mode == CommandMode::synchronous) << info.name;
  }
}

// The expected error is compared in full, so a change in the wording of the binder has to be
// repeated in the cases.
struct BindingCase {
  std::string command;
  json args;
  std::string expected_error;  // empty: the call binds
};

// For example, key `url`, command `c` and reason `r` give "invalid args `url` for command `c`: r".
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Key and command both appear twice: `text` and `send_comment` give "invalid args `text` for
// command `send_comment`: command send_comment missing required key text".
std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// One complete update in object form; a case below puts it beside the same kind of record written
// as an array.
const json update = {{"id", "p"}, {"version", "1.0.0"}, {"channel", "stable"}};
// The smallest column settings that bind: all three members are required, though each may be
// empty.
const json columns = {{"order", json::array()}, {"widths", json::object()}, {"visibility", json::object()}};

// Mind the braces when adding cases. The JSON library turns a braced list into an object when
// every element is a pair that begins with a text, and into an array otherwise. A list holding the
// single two-element record p, 1 therefore needs json::array, as plain braces would make it the
// object {"p": "1"}.
std::vector<BindingCase> binding_cases() {
  // Records bind from an object or from an array holding the members in order. An array that is
  // too short is reported with its length and the expected count, one that is too long as
  // "expected fewer elements". Unknown members are passed over, so the update with an extra member
  // is refused only for its missing channel. Numbers fail in two ways: 1.5 has the wrong type for
  // a u32, while 4294967296, one above the largest u32, has the right type but an invalid value.
  return {
      // Texts, booleans, lists and JSON values.
      {"set_always_on_top", {{"enabled", "yes"}},
       invalid("enabled", "set_always_on_top", "invalid type: string \"yes\", expected a boolean")},
      {"set_always_on_top", {{"enabled", nullptr}},
       invalid("enabled", "set_always_on_top", "invalid type: null, expected a boolean")},
      {"rename_connection", {{"connectionId", 5}},
       invalid("connectionId", "rename_connection", "invalid type: integer `5`, expected a string")},
      {"rename_connection", {{"connectionId", "c"}}, missing("newName", "rename_connection")},
      {"save_ng_words", {{"words", {"a", 1}}},
       invalid("words", "save_ng_words", "invalid type: integer `1`, expected a string")},
      {"save_pinned_tabs", {{"tabs", "a"}},
       invalid("tabs", "save_pinned_tabs", "invalid type: string \"a\", expected a sequence")},
      {"send_comment", {{"connectionId", "c"}, {"text", "t"}}, ""},  // no extra: none
      {"send_comment", {{"connectionId", "c"}, {"text", "t"}, {"extra", nullptr}}, ""},
      {"send_comment", {{"connectionId", "c"}}, missing("text", "send_comment")},
      {"update_connection_settings", {{"connectionId", "c"}}, ""},
      {"update_connection_settings", {{"connectionId", "c"}, {"url", 1}},
       invalid("url", "update_connection_settings", "invalid type: integer `1`, expected a string")},
      // Parameters bind in order: the first failure is the one reported.
      {"download_core_update", {{"sha256", 1}}, missing("version", "download_core_update")},
      // Records.
      {"get_logs", {{"params", json::object()}}, ""},
      {"get_logs", {{"params", {{"limit", -1}}}},
       invalid("params", "get_logs", "invalid value: integer `-1`, expected usize")},
      {"get_logs", {{"params", {{"from", 1.5}}}},
       invalid("params", "get_logs", "invalid type: floating point `1.5`, expected i64")},
      {"get_logs", {{"params", "x"}},
       invalid("params", "get_logs", "invalid type: string \"x\", expected struct LogQueryParams")},
      {"get_logs", {{"params", {nullptr, nullptr, nullptr}}},
       invalid("params", "get_logs", "invalid length 3, expected struct LogQueryParams with 6 elements")},
      {"apply_plugin_updates", {{"updates", {{{"id", "p"}, {"version", "1"}, {"extra", 1}}}}},
       invalid("updates", "apply_plugin_updates", "missing field `channel`")},
      {"apply_plugin_updates", {{"updates", {update, {"p", "1.0.0", "stable"}}}}, ""},
      {"apply_plugin_updates", {{"updates", json::array({json::array({"p", "1"})})}},
       invalid("updates", "apply_plugin_updates", "invalid length 2, expected struct PluginUpdateRequest with 3 elements")},
      {"apply_plugin_updates", {{"updates", {{"p", "1", "stable", "x"}}}},
       invalid("updates", "apply_plugin_updates", "invalid length 4, expected fewer elements in array")},
      {"save_column_settings", {{"settings", columns}}, ""},
      {"save_column_settings",
       {{"settings", {{"order", json::array()}, {"widths", {{"a", 1.5}}}, {"visibility", json::object()}}}},
       invalid("settings", "save_column_settings", "invalid type: floating point `1.5`, expected u32")},
      {"save_metadata_column_settings",
       {{"settings", {{"order", json::array()}, {"widths", {{"a", 4294967296}}}, {"visibility", json::object()}}}},
       invalid("settings", "save_metadata_column_settings", "invalid value: integer `4294967296`, expected u32")},
      {"save_column_settings", {{"settings", {{"order", json::array()}, {"widths", json::object()}}}},
       invalid("settings", "save_column_settings", "missing field `visibility`")},
      {"frontend_trace", {{"level", "info"}, {"message", "m"}, {"source", {{"line", 1}}}},
       invalid("source", "frontend_trace", "missing field `file`")},
      {"frontend_trace", {{"level", "info"}, {"message", "m"}, {"source", {{"file", "a.ts"}, {"line", -1}}}},
       invalid("source", "frontend_trace", "invalid value: integer `-1`, expected u32")},
  };
}

// The cases that bind must end in an error as well, since the commands behind them cannot succeed
// in this setup. What tells the two apart is the start of the error text.
TEST(CommandArguments, BindingErrorsAndWhatBinds) {
  for (const auto& c : binding_cases()) {
    Dispatcher d;
    auto outcome = d.call(c.command, c.args);
    ASSERT_TRUE(outcome.result.has_value()) << c.command << ' ' << c.args;
    ASSERT_FALSE(outcome.result->has_value()) << c.command << ' ' << c.args;
    const std::string& error = outcome.result->error();
    if (c.expected_error.empty()) {
      // Bound: what answers is the command itself (here the settings folder
      // does not exist, so a save fails; "c" is no connection id).
      EXPECT_THAT(error, ::testing::Not(StartsWith("invalid args"))) << c.args;
    } else {
      EXPECT_EQ(error, c.expected_error) << c.args;
    }
    // Applies to both kinds of case: a call that fails, while binding or later, leaves no window
    // state with the core and no event on the page.
    EXPECT_TRUE(d.core->posted.empty());
    EXPECT_TRUE(d.page->events.empty());
  }
}

TEST(CommandArguments, ReorderRejectsTheFirstTextThatIsNoConnectionId) {
  Dispatcher d;
  auto outcome = d.call("reorder_connections",
                        {{"connectionIds", {"0b0cfc52-3c8d-4f5f-8f3e-2f1c7a0e9b11", "not-a-uuid", "also bad"}}});
  ASSERT_TRUE(outcome.result.has_value());
  ASSERT_FALSE(outcome.result->has_value());
  // The reported `n` at position 1 is the start of "not-a-uuid", the second text. The first one is
  // a valid id, and the third, which is bad too, is never reported.
  EXPECT_EQ(outcome.result->error(), "Invalid connection_id: invalid character: found `n` at 1");
}

TEST(ServedCommands, AnswerWithTheirValues) {
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  // A null here is a successful reply without a value, not a missing reply. The version is spelled
  // out, so it has to change together with the one the command reports. For frontend_trace, a null
  // source is accepted like an absent one, and the level in either case.
  const std::vector<Case> cases = {
      {"get_build_profile_info", json::object(), {{"profile", "beta"}}},
      {"get_current_version", json::object(), "0.8.19"},
      {"get_pending_core_update", json::object(), nullptr},
      // Arguments a command does not take are passed over.
      {"add_connection", {{"unrelated", 1}}, ""},
      {"frontend_trace", {{"level", "WARN"}, {"message", "m"}, {"fields", {{"k", 1}}}, {"source", nullptr}}, nullptr},
      {"frontend_trace", {{"level", "info"}, {"message", "m"}}, nullptr},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    auto outcome = d.call(c.command, c.args);
    ASSERT_TRUE(outcome.result.has_value()) << c.command;
    ASSERT_TRUE(outcome.result->has_value()) << c.command << ": " << outcome.result->error();
    // The first star opens the optional, the second the CommandResult; the two assertions above
    // make both valid.
    EXPECT_EQ(**outcome.result, c.expected) << c.command;
  }
}

TEST(ServedCommands, PendingCoreUpdateComesFromItsSlot) {
  Dispatcher d;
  d.app_state.pending_core_update->put(PendingCoreUpdate{"0.9.0", "stable", "ab"});
  bool offered = false;
  // Registered before the call, so that the command finds something waiting. The callback writes
  // to a local, which outlives the call.
  d.app_state.page_listening->when_open([&offered] { offered = true; });
  auto outcome = d.call("get_pending_core_update", json::object());
  ASSERT_TRUE(outcome.result && outcome.result->has_value());
  // In its record's member order, not sorted.
  EXPECT_EQ((*outcome.result)->text(), R"({"target_version":"0.9.0","channel":"stable","sha256":"ab"})");
  // The page asks this once its listeners exist: what waited for them goes out.
  EXPECT_TRUE(offered);
}

// The window gets the flag in both rounds; only the report to the core depends on whether the
// window has a state.
TEST(ServedCommands, AlwaysOnTopReportsTheWindowStateUnlessMinimized) {
  for (bool minimized : {false, true}) {
    Dispatcher d;
    d.window.minimized = minimized;
    auto outcome = d.call("set_always_on_top", {{"enabled", true}});
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << minimized;
    EXPECT_EQ(**outcome.result, nullptr);
    EXPECT_EQ(d.window.always_on_top, std::optional<bool>(true));
    if (minimized) {
      EXPECT_TRUE(d.core->posted.empty());
    } else {
      ASSERT_EQ(d.core->posted.size(), 1u);
      // Also shows the order of steps: the fake window reports false until its setter has run, so
      // a state read too early would arrive here as false.
      EXPECT_TRUE(d.core->posted[0].always_on_top);
    }
  }
}

// Fills the library id and the API version as well, so that the list test would notice if either
// leaked into the answer.
core::LogicalPluginInfo greeted(std::string id, std::string name, std::vector<std::string> role) {
  core::LogicalPluginInfo info;
  info.plugin_id = std::move(id);
  // Built from the stored id, because the parameter has already been moved from.
  info.physical_plugin_id = "library-of-" + info.plugin_id;
  info.name = std::move(name);
  info.role = std::move(role);
  info.api_version = "v2";
  return info;
}

TEST(PluginCommands, PluginListKeepsTheCoresOrderAndOnlyIdNameAndRoles) {
  struct Case {
    std::vector<core::LogicalPluginInfo> greeted;
    json expected;
  };
  // The ids are deliberately not in alphabetical order: a sorted answer would put a-window first
  // and fail. Whole values are compared, so a surplus member fails too.
  const std::vector<Case> cases = {
      {{}, json::array()},
      {{greeted("z-reader", "Z", {"comment-provider"}), greeted("a-window", "A", {"ui", "comment-processor"})},
       json::parse(R"([{"plugin_id":"z-reader","name":"Z","role":["comment-provider"]},
                       {"plugin_id":"a-window","name":"A","role":["ui","comment-processor"]}])")},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    d.core->greeted = c.greeted;
    auto outcome = d.call("get_plugins", json::object());
    ASSERT_TRUE(outcome.result && outcome.result->has_value());
    EXPECT_EQ(**outcome.result, c.expected);
  }
}

// The fake core stores the message before it answers, so what the command built can be checked
// field by field. The payload has to be an empty object, not null.
TEST(PluginCommands, ShowWindowSendsTheCoreANoticeForThatPlugin) {
  Dispatcher d;
  auto outcome = d.call("send_show_plugin_window", {{"pluginId", "a-window"}});
  ASSERT_TRUE(outcome.result && outcome.result->has_value()) << outcome.result->error();
  EXPECT_EQ(**outcome.result, nullptr);
  ASSERT_EQ(d.core->messages.size(), 1u);
  const common::Message& sent = d.core->messages[0];
  EXPECT_EQ(sent.message_type, common::MessageType::ShowPluginWindow);
  EXPECT_TRUE(sent.src.is_core());
  EXPECT_EQ(sent.dst.text(), "a-window");
  EXPECT_FALSE(sent.request_id.has_value());
  EXPECT_EQ(sent.payload, json::object());
}

TEST(PluginCommands, FailuresOfTheCoreReachThePageAsTheirText) {
  struct Case {
    std::string command;
    json args;
    bool stopped;
    std::optional<std::string> refusal;
    std::string expected;
  };
  // The first two rows fail in the outer layer, where the request does not reach the core. The
  // third gets through and is refused, and the core's text is passed on unchanged. The last fails
  // while binding its arguments.
  const std::vector<Case> cases = {
      {"get_plugins", json::object(), true, std::nullopt, "Mailbox has closed"},
      {"send_show_plugin_window", {{"pluginId", "p"}}, true, std::nullopt, "Mailbox has closed"},
      {"send_show_plugin_window", {{"pluginId", "p"}}, false, "refused", "refused"},
      {"send_show_plugin_window", {{"pluginId", 1}}, false, std::nullopt,
       invalid("pluginId", "send_show_plugin_window", "invalid type: integer `1`, expected a string")},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    d.core->stopped = c.stopped;
    d.core->refusal = c.refusal;
    auto outcome = d.call(c.command, c.args);
    ASSERT_TRUE(outcome.result.has_value()) << c.command;
    ASSERT_FALSE(outcome.result->has_value()) << c.command;
    EXPECT_EQ(outcome.result->error(), c.expected) << c.command;
  }
}

// The connection id given here is no UUID and the text is empty, yet a row is emitted: the command
// passes both on as they are.
TEST(ServedCommands, SystemNoticeEmitsOneSystemRowForTheGivenConnection) {
  Dispatcher d;
  // Cut to whole seconds for the comparison with the row's timestamp. It is only a lower bound,
  // because the clock moves on during the call.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto outcome = d.call("emit_system_notice", {{"connectionId", "not checked"}, {"text", ""}});
  ASSERT_TRUE(outcome.result && outcome.result->has_value());
  EXPECT_EQ(**outcome.result, nullptr);
  ASSERT_EQ(d.page->events.size(), 1u);
  const auto& [event, payload] = d.page->events[0];
  EXPECT_EQ(event, "comment-received");
  ASSERT_TRUE(payload.is_array());
  ASSERT_EQ(payload.size(), 1u);
  // A copy, because members are erased from it below.
  json row = payload[0];
  const std::string id = row["id"];
  EXPECT_THAT(id, StartsWith("frontend-notice-not checked-"));
  // The prefix has 28 characters, so the whole id must have 64. What the last 36 contain is not
  // checked.
  EXPECT_EQ(id.size(), std::string("frontend-notice-not checked-").size() + 36);
  EXPECT_GE(row["timestamp"].get<std::int64_t>(), before);
  // The id and the timestamp have been checked on their own. Without them the rest can be compared
  // as a whole, which also catches surplus or missing members.
  row.erase("id");
  row.erase("timestamp");
  EXPECT_EQ(row, json({{"user_name", {{{"type", "text"}, {"text", "システム"}}}},
                       {"user_id", ""},
                       {"site_id", "__unknown__"},
                       {"badges", json::array()},
                       {"text", {{{"type", "text"}, {"text", ""}}}},
                       {"connection_id", "not checked"},
                       {"is_visible", true},
                       {"replaces_id", nullptr},
                       {"kind", "system"},
                       {"is_first", false}}));
}

}  // namespace
}  // namespace plx::app
