// What a download and a verification log, against the local test registry. Installs
// the process-wide log consumer, so it has a binary of its own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>
#include <plx/fixtures/scratch.hpp>
#include <plx/logging/consumer.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plx/updater/registry_client.hpp"

namespace plx::updater {
namespace {

using fixtures::Answer;
using fixtures::TestRegistry;

// One captured event reduced to text, so a test can compare whole events with ==. The map sorts
// fields by name, which makes the order they were logged in irrelevant.
struct Logged {
  std::string level;
  std::string message;
  std::map<std::string, std::string> fields;  // every value as its text

  friend bool operator==(const Logged&, const Logged&) = default;
  // GoogleTest finds this by argument lookup and uses it to show an event when a comparison fails.
  friend void PrintTo(const Logged& l, std::ostream* out) {
    *out << l.level << " " << l.message;
    for (const auto& [k, v] : l.fields) *out << " " << k << "=" << v;
  }
};

// Collects the updater's events until take() fetches them. The mutex lets events arrive on a
// thread other than the test's.
class UpdaterEvents final : public log::Consumer {
 public:
  void on_event(const log::Event& event) override {
    // Events of other targets are dropped, since the test counts events exactly.
    if (event.target != updater_target) return;
    Logged logged{std::string(log::level_name(event.level)), {}, {}};
    for (const auto& f : event.fields) {
      // Strings and rendered values are taken as they are, the rest goes through fmt, so a count
      // of 4 is compared as "4".
      const std::string text = std::visit(
          [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
              return v;
            else if constexpr (std::is_same_v<V, log::Rendered>)
              return v.text;
            else
              return fmt::format("{}", v);
          },
          f.value);
      if (f.name == "message" && logged.message.empty())
        logged.message = text;
      else
        logged.fields[f.name] = text;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(logged));
  }
  std::vector<Logged> take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so each call returns only what was logged since the one before.
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Logged> events_;
};

// The static initialiser installs the consumer once, on the first call, and keeps it alive for the
// reference returned. Level trace lets the debug events through; if installing fails, the process
// aborts, as there would be nothing to check.
UpdaterEvents& updater_events() {
  static const auto installed = [] {
    auto consumer = std::make_shared<UpdaterEvents>();
    if (!log::install(consumer, log::Filter{log::Level::trace})) std::abort();
    return consumer;
  }();
  return *installed;
}

TEST(DownloadLog, EachStepIsLoggedWithItsFields) {
  fixtures::ScratchDir dir;
  TestRegistry registry(dir.path(), std::vector<Answer>{});
  std::string thousand;
  // A repeating alphabet of 1000 characters, longer than both cuts expected below: 200 in the
  // error message and 500 in the logged response_body.
  for (int i = 0; thousand.size() < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
  auto unannounced = Answer::with_body(200, "application/octet-stream", "abc");
  // With no announced length the download still succeeds, but its total_size is expected as "0".
  unannounced.announce_length = false;
  auto refused_cut = Answer::with_body(404, "text/plain", thousand);
  // The body breaks off after 10 of its 1000 characters. The result must still be the 404, with a
  // fixed text in place of the partial body.
  refused_cut.cut_after = 10;
  registry.answer_at("/announced", Answer::with_body(200, "application/octet-stream", "abcd"));
  registry.answer_at("/unannounced", unannounced);
  registry.answer_at("/refused", Answer::with_body(404, "text/plain", thousand));
  registry.answer_at("/refused-cut", refused_cut);
  const auto client = build_registry_client(registry.origin(), std::string(registry_user_agent),
                                            {.ca_file = registry.ca_file()});
  const auto dest = dir.path() / "pkg";
  const std::string dest_text = "\"" + dest.string() + "\"";
  const auto start = [&](const std::string& url) {
    return Logged{"info", "ダウンロード開始", {{"url", url}, {"dest", dest_text}}};
  };
  // `outcome` is "ok" or the whole error message. `steps` leaves out the start event, which is the
  // same for each case, and `last_fields` is looked up in the final event.
  const struct {
    const char* path;
    std::string outcome;
    std::vector<std::pair<std::string, std::string>> steps;  // level, message after the start
    std::map<std::string, std::string> last_fields;
  } cases[] = {
      {"/announced",
       "ok",
       {{"debug", "ダウンロードサイズ取得"}, {"info", "ダウンロード完了"}},
       {{"downloaded", "4"}, {"dest", dest_text}}},
      {"/unannounced",
       "ok",
       {{"debug", "ダウンロードサイズ取得"}, {"info", "ダウンロード完了"}},
       {{"downloaded", "3"}, {"dest", dest_text}}},
      {"/refused",
       "Invalid URL: HTTP 404 Not Found: " + thousand.substr(0, 200),
       {{"error", "ダウンロードHTTPエラー"}},
       {{"status", "404 Not Found"}, {"response_body", thousand.substr(0, 500)}}},
      {"/refused-cut",
       "Invalid URL: HTTP 404 Not Found: (ボディ読み取り失敗)",
       {{"error", "ダウンロードHTTPエラー"}},
       {{"status", "404 Not Found"}, {"response_body", "(ボディ読み取り失敗)"}}},
  };
  // This first call installs the consumer, so it has to come before the first download.
  updater_events().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = registry.origin() + c.path;
    const auto result = fixtures::run_sync(client.download_package(url, dest));
    EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.outcome);
    const auto events = updater_events().take();
    // An ASSERT, because the indexing below relies on the count; the extra one is the start event.
    ASSERT_EQ(events.size(), c.steps.size() + 1);
    EXPECT_EQ(events[0], start(url));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(events[i + 1].level, c.steps[i].first);
      EXPECT_EQ(events[i + 1].message, c.steps[i].second);
    }
    // On success the second event carries the size, and its field map must match exactly, with no
    // further fields.
    if (c.steps.front().second == "ダウンロードサイズ取得") {
      EXPECT_EQ(
          events[1].fields,
          (std::map<std::string, std::string>{
              {"url", url}, {"total_size", c.path == std::string("/announced") ? "4" : "0"}}));
    } else {
      EXPECT_EQ(events.back().fields.at("url"), url);
    }
    // Only the listed names are checked; at() throws for a missing one, which fails the test.
    for (const auto& [name, value] : c.last_fields)
      EXPECT_EQ(events.back().fields.at(name), value) << name;
  }

  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The backslash is part of the file name, to show that the logged path is quoted and escaped:
  // one backslash becomes two.
  fixtures::write_file(dir.path() / "a\\b", "abc");
  // The digest of "abc" in upper case must pass. In the log the expected value keeps its upper
  // case, while the computed one is lower case.
  ASSERT_TRUE(verify_package_checksum(
      dir.path() / "a\\b", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  const std::string path_text = "\"" + dir.path().string() + "/a\\\\b\"";
  EXPECT_EQ(
      updater_events().take(),
      (std::vector<Logged>{
          {"debug", "チェックサム検証開始", {{"file_path", path_text}}},
          {"debug",
           "SHA-256 比較",
           {{"expected_sha256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
            {"actual_sha256", abc}}},
          {"debug", "チェックサム検証: OK", {{"file_path", path_text}}},
      }));
}

}  // namespace
}  // namespace plx::updater
