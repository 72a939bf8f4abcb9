// The start-up check against the local test registry: the host's own rules
// (blocked and minimum versions, the update target), the plugin updates with
// their forced marks and reasons, the constraints cache it writes, and what a
// failed fetch leaves alone.

#include <gtest/gtest.h>

#include <mutex>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>
#include <plx/fixtures/scratch.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core_harness.hpp"
#include "plx/app/updates/startup_checks.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using core::testing::LoggedEvent;
using core::testing::LogRecorder;
using core::testing::logs;
using fixtures::Answer;
using fixtures::TestRegistry;

// The page: every event with its payload as the page receives it.
class RecordingPage final : public PageSink {
 public:
  // The lock keeps concurrent emits from damaging the vector. Tests read `events` without it, so
  // they may look only once the emitting call, run_check() or open(), has returned.
  void emit(std::string_view event, const PageJson& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload.text());
  }
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::mutex mutex_;
};

// Gives boolean fields as "true" or "false" and leaves fields of other kinds to text_field().
// Needed for is_forced, which is logged as a bool.
std::string field_text(const LoggedEvent& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name != name) continue;
    if (const auto* b = std::get_if<bool>(&f.value)) return *b ? "true" : "false";
  }
  return event.text_field(name);
}

class StartupCheckTest : public ::testing::Test {
 protected:
  // Only the settings folder is created. The plugins folder stays absent until a test installs
  // something, which is how a start with no plugins is tested. The flag is set beforehand, so the
  // check finds it already raised.
  StartupCheckTest() {
    fs::create_directories(settings_dir());
    loaded_->set(true);
  }
  fs::path settings_dir() const { return scratch_.path() / "settings"; }
  fs::path plugins_dir() const { return scratch_.path() / "plugins"; }

  // The folder name plays no part in matching: tests use "a", "b" and so on, and the id in the
  // manifest is what pairs a plugin with its registry item.
  void install(const std::string& folder, const std::string& manifest) const {
    fixtures::write_file(plugins_dir() / folder / "plugin.json", manifest);
  }

  // One run of the check; the log records of this run are kept in `log_`.
  void run_check() {
    log_ = &logs();
    // The inputs copy the shared pointers as they are at this moment. A test that replaces slot_,
    // loaded_ or listening_ must do so before run_check(), or the check works on the old object.
    StartupCheckInputs inputs{
        page_,   settings_dir(), plugins_dir(),
        loaded_, slot_,          RegistryAccess{registry_.origin(), registry_.ca_file()},
        listening_};
    // Wraps the check in a coroutine with a bool result for run_sync() to hand back. The lambda
    // captures nothing and takes the inputs by value, so they live in the coroutine's own frame
    // across each suspension.
    auto whole = [](StartupCheckInputs in) -> boost::asio::awaitable<bool> {
      co_await run_startup_checks(std::move(in));
      co_return true;
    };
    fixtures::run_sync(whole(std::move(inputs)));
  }
  // log_ is null until run_check() has been called, so this may be used only after a run.
  std::vector<LoggedEvent> logged(std::string_view message) const {
    return log_->with_message(message);
  }
  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : page_->events)
      if (event == name) out.push_back(payload);
    return out;
  }

  // The registry is built from the scratch path, so scratch_ has to stay declared first; it is
  // then also destroyed last, after everything that uses its files.
  fixtures::ScratchDir scratch_;
  TestRegistry registry_{scratch_.path(), TestRegistry::Root(scratch_.path() / "root")};
  std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
  std::shared_ptr<WatchedFlag> loaded_ = std::make_shared<WatchedFlag>();
  std::shared_ptr<SharedSlot<PendingCoreUpdate>> slot_ =
      std::make_shared<SharedSlot<PendingCoreUpdate>>();
  // The page listens from the start unless a test says otherwise.
  std::shared_ptr<PageListening> listening_ = [] {
    auto gate = std::make_shared<PageListening>();
    gate->open();
    return gate;
  }();
  LogRecorder* log_ = nullptr;
};

// An update is required when the running version is blocked or below the minimum, and it is stored
// only if the registry also offers a different version to move to.
TEST_F(StartupCheckTest, TheHostsOwnRulesDecideTheRequiredUpdate) {
  const struct {
    const char* name;
    const char* constraints;  // the answer to /api/plx/core/beta
    const char* line;         // the verdict's log line
    const char* pending;      // the stored update and the event's payload; empty: none
  } cases[] = {
      {"blocked, a later build offered",
       R"({"channel":"beta","latest":"0.8.20","latest_sha256":"AB12","blocked_versions":[{"version":"0.8.19","reason":"broken"}]})",
       "core 強制アップデートが必要です",
       R"({"target_version":"0.8.20","channel":"beta","sha256":"AB12"})"},
      {"below the minimum, no digest, the answer names another channel",
       R"({"channel":"stable","latest":"0.9.0","min_version":"0.8.20","blocked_versions":[]})",
       "core 強制アップデートが必要です",
       R"({"target_version":"0.9.0","channel":"beta","sha256":""})"},
      {"only 0.8.19.0 is blocked",
       R"({"channel":"beta","latest":"0.9.0","blocked_versions":[{"version":"0.8.19.0"}]})",
       "core 制約チェック: 問題なし", ""},
      {"the minimum is the running version",
       R"({"channel":"beta","latest":"0.9.0","min_version":"0.8.19","blocked_versions":[]})",
       "core 制約チェック: 問題なし", ""},
      {"a minimum without numbers",
       R"({"channel":"beta","latest":"0.9.0","min_version":"abc","blocked_versions":[]})",
       "core 制約チェック: 問題なし", ""},
      {"below the minimum, no latest",
       R"({"channel":"beta","min_version":"0.8.20","blocked_versions":[]})",
       "core 制約違反だがアップデート先バージョンが存在しません", ""},
      {"blocked, the latest is the running build",
       R"({"channel":"beta","latest":"0.8.19","blocked_versions":[{"version":"0.8.19"}]})",
       "core 制約違反だがアップデート先バージョンが存在しません", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_->events.clear();
    // A fresh slot for each case: an update stored by an earlier case would otherwise make the
    // has_value() checks pass or fail for the wrong reason.
    slot_ = std::make_shared<SharedSlot<PendingCoreUpdate>>();
    registry_.put_file("/api/plx/core/beta", c.constraints);
    // An empty plugin list keeps plugin offers out of the events, leaving only the host's verdict.
    registry_.put_file("/api/plx/plugins", "[]");
    run_check();

    const auto verdict = logged(c.line);
    // The three possible verdicts have different log lines, and the expected one must appear
    // exactly once in the run.
    ASSERT_EQ(verdict.size(), 1u);
    const auto stored = slot_->get();
    if (std::string_view(c.pending).empty()) {
      EXPECT_FALSE(stored.has_value());
      EXPECT_TRUE(events_named("core-update-required").empty());
      // Separates the two kinds of "no update": a broken rule without a version to go to must be
      // logged as a warning, while the level of the "no problem" line is left open.
      if (verdict[0].message != "core 制約チェック: 問題なし") {
        EXPECT_EQ(verdict[0].level, log::Level::warn);
      }
      // Without a pending update the running version is logged under "version"; the forced-update
      // line below names it "current".
      EXPECT_EQ(verdict[0].text_field("version"), "0.8.19");
      EXPECT_EQ(verdict[0].text_field("channel"), "beta");
      continue;
    }
    ASSERT_TRUE(stored.has_value());
    // The stored record and the event must serialise to the same text, members in declared order,
    // because the page can get the update by either way.
    EXPECT_EQ(PageJson::record(*stored)->text(), c.pending);
    EXPECT_EQ(events_named("core-update-required"), std::vector<std::string>{c.pending});
    EXPECT_EQ(verdict[0].text_field("current"), "0.8.19");
    EXPECT_EQ(verdict[0].text_field("channel"), "beta");
  }
}

// Each installed plugin is paired with the registry's item and compared with the version offered
// on its own channel. Being blocked or below the minimum only marks an offer as forced; without a
// newer version there is no offer at all.
TEST_F(StartupCheckTest, ForcedMarksTellBlockedFromBelowTheMinimum) {
  registry_.put_file("/api/plx/core/beta", R"({"channel":"beta","blocked_versions":[]})");
  // The raw string needs its own delimiter because the name "Blocked (registry)" contains the
  // characters that would end a plain one.
  registry_.put_file("/api/plx/plugins", R"js([
    {"id":"blocked","name":"Blocked (registry)","description":"","channels":{"stable":"2.0.0"},
     "min_version":{"stable":"1.5.0"},"blocked_versions":[{"version":"1.0.0","channel":"stable","reason":"壊れています"}]},
    {"id":"old","name":"Old","description":"","channels":{"beta":"1.2.0"},"min_version":{"beta":"1.1.0"}},
    {"id":"plain","name":"Plain","description":"","channels":{"stable":"3.1"}},
    {"id":"bare","name":"Bare","description":"","channels":{"stable":"0.1.0"},
     "blocked_versions":[{"version":"0.0.0","channel":"beta"}]},
    {"id":"blocked-no-newer","name":"N","description":"","channels":{"stable":"1.0.0"},
     "blocked_versions":[{"version":"1.0.0","channel":"stable"}]},
    {"id":"capital","name":"C","description":"","channels":{"stable":"9.0.0"}},
    {"id":"plain","name":"Second item of the same id","description":"","channels":{"stable":"9.9.9"}}
  ])js");
  // "blocked" is both blocked at 1.0.0 and below the minimum 1.5.0, and the block's reason is the
  // one reported. "old" at 1.0.0 misses only the minimum 1.1.0, so it gets the fixed minimum text.
  install("a", R"({"id":"blocked","name":"manifest name","version":"1.0.0","channel":"stable"})");
  install("b", R"({"id":"old","name":"O","version":"1.0.0","channel":"beta"})");
  // 3.0.0 is offered 3.1: versions with different numbers of parts are compared, and the first
  // registry item with the id counts, not the later one offering 9.9.9.
  install("c", R"({"id":"plain","name":"P","version":"3.0.0","channel":"stable"})");
  // A manifest without version and channel counts as 0.0.0 on stable. The registry blocks 0.0.0
  // only on beta, so the offer of 0.1.0 is not forced.
  install("d", R"({"id":"bare","name":"B"})");
  // The last three installs give no offer: "blocked-no-newer" already runs the offered 1.0.0,
  // "capital" names the channel "Stable", which does not match "stable", and "unlisted" is not in
  // the registry.
  install("e", R"({"id":"blocked-no-newer","name":"N","version":"1.0.0","channel":"stable"})");
  install("f", R"({"id":"capital","name":"C","version":"1.0.0","channel":"Stable"})");
  install("g", R"({"id":"unlisted","name":"U","version":"1.0.0"})");
  run_check();

  const auto payloads = events_named("plugin-update-available");
  // All offers travel in one event as an array, not in one event per plugin.
  ASSERT_EQ(payloads.size(), 1u);
  const auto updates = nlohmann::json::parse(payloads[0]);
  std::map<std::string, std::string> by_id;
  // Keying by id makes the comparison independent of the order in which the plugin folders are
  // scanned. dump() writes the members sorted by name, which is why the expected texts start with
  // "channel"; the declared order is checked on the raw payload further down.
  for (const auto& update : updates) by_id[update["id"].get<std::string>()] = update.dump();
  EXPECT_EQ(
      by_id,
      (std::map<std::string, std::string>{
          {"blocked",
           R"js({"channel":"stable","current_version":"1.0.0","id":"blocked","is_forced":true,)js"
           R"js("name":"Blocked (registry)","new_version":"2.0.0","reason":"壊れています"})js"},
          {"old",
           R"({"channel":"beta","current_version":"1.0.0","id":"old","is_forced":true,"name":"Old",)"
           R"("new_version":"1.2.0","reason":"最小バージョン要件を満たしていません"})"},
          {"plain",
           R"({"channel":"stable","current_version":"3.0.0","id":"plain","is_forced":false,)"
           R"("name":"Plain","new_version":"3.1","reason":null})"},
          {"bare", R"({"channel":"stable","current_version":"0.0.0","id":"bare","is_forced":false,)"
                   R"("name":"Bare","new_version":"0.1.0","reason":null})"},
      }));
  // The page receives each record with its members in declared order.
  EXPECT_NE(
      payloads[0].find(
          R"js({"id":"blocked","name":"Blocked (registry)","current_version":"1.0.0",)js"
          R"js("new_version":"2.0.0","channel":"stable","is_forced":true,"reason":"壊れています"})js"),
      std::string::npos)
      << payloads[0];
  const auto found = logged("アップデート対象プラグインを検出");
  ASSERT_EQ(found.size(), 4u);
  for (const auto& line : found) {
    // The four offers may be logged in any order, so the loop picks out one of them and checks its
    // fields in full.
    if (line.text_field("id") != "old") continue;
    EXPECT_EQ(line.text_field("current"), "1.0.0");
    EXPECT_EQ(line.text_field("new"), "1.2.0");
    EXPECT_EQ(line.text_field("channel"), "beta");
    EXPECT_EQ(field_text(line, "is_forced"), "true");
  }
}

// A closed gate holds back the plugin offer but not the required host update. Opening the gate
// later delivers the held offer.
TEST_F(StartupCheckTest, AnOfferFoundBeforeThePageListensReachesItOnceItDoes) {
  // Replaces the fixture's open gate, and must come before run_check(), which takes its copy of
  // the pointer.
  listening_ = std::make_shared<PageListening>();
  registry_.put_file("/api/plx/core/beta",
                     R"({"channel":"beta","latest":"0.9.0","blocked_versions":[{"version":"0.8.19"}]})");
  registry_.put_file("/api/plx/plugins",
                     R"([{"id":"plain","name":"Plain","description":"","channels":{"stable":"3.1"}}])");
  install("c", R"({"id":"plain","name":"P","version":"3.0.0","channel":"stable"})");
  run_check();
  // The required host update goes out at once (the page also asks for it);
  // the plugin offer waits.
  EXPECT_EQ(events_named("core-update-required").size(), 1u);
  EXPECT_TRUE(events_named("plugin-update-available").empty());

  listening_->open();
  // The second open() checks that the held offer is handed over once: a page that reports itself
  // ready again must not get it twice.
  listening_->open();
  const auto offers = events_named("plugin-update-available");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_NE(offers[0].find(R"("id":"plain")"), std::string::npos) << offers[0];
}

// The cache mirrors the fetched list, not the installed plugins. It keeps id, min_version,
// blocked_versions and channels, and leaves out name, description and download_count.
TEST_F(StartupCheckTest, TheCacheFileIsWrittenFromTheFetchedList) {
  registry_.put_file("/api/plx/core/beta", R"({"channel":"beta","blocked_versions":[]})");
  registry_.put_file("/api/plx/plugins", R"([
    {"id":"one","name":"One","description":"d","channels":{"stable":"1.2.0","alpha":"2.0.0-a"},"download_count":3,
     "min_version":{"stable":"1.0.0"},"blocked_versions":[{"version":"1.1.0","channel":"stable","reason":"x"}]},
    {"id":"one","name":"Twice","description":"d","channels":{}}
  ])");
  run_check();  // no plugins folder: nothing installed, still written

  std::string text = fixtures::read_file(settings_dir() / "plugin-constraints.json");
  const auto stamp = text.find(R"("fetched_at": ")");
  ASSERT_NE(stamp, std::string::npos);
  // The searched text, from the quote before fetched_at to the quote that opens the value, is 15
  // characters long, so this is the position of the first digit.
  const auto digits = stamp + 15;
  const auto end = text.find('"', digits);
  EXPECT_GT(end, digits);
  // The time differs on each run, so it is only required to be non-empty and made of digits; it is
  // then replaced by a fixed mark so that the rest can be compared byte for byte.
  EXPECT_EQ(text.substr(digits, end - digits).find_first_not_of("0123456789"), std::string::npos);
  text.replace(digits, end - digits, "<time>");
  // Each channel map is written with all three channels, null where the registry gave none. A
  // missing min_version is null as a whole, and missing blocked_versions become an empty array.
  // Both items with the id "one" are kept, although an offer would use only the first.
  EXPECT_EQ(text, R"({
  "fetched_at": "<time>",
  "constraints": [
    {
      "id": "one",
      "min_version": {
        "stable": "1.0.0",
        "beta": null,
        "alpha": null
      },
      "blocked_versions": [
        {
          "version": "1.1.0",
          "channel": "stable",
          "reason": "x"
        }
      ],
      "channels": {
        "stable": "1.2.0",
        "beta": null,
        "alpha": "2.0.0-a"
      }
    },
    {
      "id": "one",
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
  EXPECT_TRUE(page_->events.empty());
}

// The cache may be replaced only by a list that was fetched and understood; otherwise the
// constraints of the earlier run stay as they were.
TEST_F(StartupCheckTest, FailedFetchesLeaveTheCacheAndThePageAlone) {
  const std::string earlier = "{\n  \"fetched_at\": \"1\",\n  \"constraints\": []\n}";
  fixtures::write_file(settings_dir() / "plugin-constraints.json", earlier);
  install("a", R"({"id":"one","name":"One","version":"1.0.0"})");
  // The second answer arrives as valid JSON, but it is an object where an array is expected, and
  // it has to be treated like a refused request.
  const struct {
    const char* name;
    Answer plugins;
  } cases[] = {
      {"the list is refused", Answer::status_only(503)},
      {"the list is no list", Answer::json(R"({"id":"one"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's constraints fail in both cases as well. The two log lines checked below show that
    // this failure does not stop the plugin check from running.
    registry_.answer_at("/api/plx/core/beta", Answer::status_only(500));
    registry_.answer_at("/api/plx/plugins", c.plugins);
    run_check();
    EXPECT_EQ(logged("core 制約チェック: レジストリへの接続に失敗").size(), 1u);
    const auto failed = logged("アップデートチェック: レジストリへの接続に失敗");
    ASSERT_EQ(failed.size(), 1u);
    // The cause must be logged, but its wording is left open because it differs between the two
    // cases.
    EXPECT_FALSE(failed[0].text_field("error").empty());
    EXPECT_EQ(fixtures::read_file(settings_dir() / "plugin-constraints.json"), earlier);
    EXPECT_TRUE(page_->events.empty());
    EXPECT_FALSE(slot_->get().has_value());
  }
}

// The cache depends only on the fetched list, so failing to read the installed plugins costs the
// offers but not the fresh constraints.
TEST_F(StartupCheckTest, AScanFailureStillRewritesTheCache) {
  registry_.put_file("/api/plx/core/beta", R"({"channel":"beta","blocked_versions":[]})");
  registry_.put_file(
      "/api/plx/plugins",
      R"([{"id":"one","name":"One","description":"","channels":{"stable":"2.0.0"}}])");
  // A regular file at the path of the plugins folder makes the scan fail. A missing folder would
  // not do: that counts as nothing installed.
  fixtures::write_file(plugins_dir(), "a file where the folder belongs");
  run_check();
  EXPECT_EQ(logged("アップデートチェック: インストール済みプラグインの取得に失敗").size(), 1u);
  EXPECT_NE(fixtures::read_file(settings_dir() / "plugin-constraints.json").find(R"("id": "one")"),
            std::string::npos);
  EXPECT_TRUE(page_->events.empty());
}

// Here the flag is closed without ever being set. The check must neither wait for it forever nor
// give up, so both the host's verdict and the cache file are still expected.
TEST_F(StartupCheckTest, AClosedSignalStillRunsTheCheck) {
  // A new flag is needed because the constructor has already set the fixture's own.
  loaded_ = std::make_shared<WatchedFlag>();
  loaded_->close();
  registry_.put_file("/api/plx/core/beta", R"({"channel":"beta","blocked_versions":[]})");
  registry_.put_file("/api/plx/plugins", "[]");
  run_check();
  EXPECT_EQ(logged("core 制約チェック: 問題なし").size(), 1u);
  EXPECT_TRUE(fs::exists(settings_dir() / "plugin-constraints.json"));
}

}  // namespace
}  // namespace plx::app
