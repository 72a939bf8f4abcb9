// Upload passes against a real HTTPS server on 127.0.0.1, with a real logs.db.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <plx/logging/consumer.hpp>
#include <plx/platform/actor/actor_system.hpp>

#include <plx/fixtures/registry/connect_proxy.hpp>
#include <plx/fixtures/registry/test_registry.hpp>

#include "log_test_support.hpp"
#include "plx/fixtures/arrival_wait.hpp"
#include "plx/log_core/log_sender_actor.hpp"
#include "plx/log_core/log_upload.hpp"

namespace plx::log_core {
namespace {

using nlohmann::json;
using fixtures::Answer;
using fixtures::kArrivalWait;
using fixtures::ScopedEnv;
using fixtures::TestConnectProxy;
using testing::Reader;
using testing::TempDir;
using fixtures::TestRegistry;

struct Logged {
  std::string message;
  std::map<std::string, std::string> fields;  ///< every value as its text
};

// The upload's own events, every level.
class SenderEvents final : public log::Consumer {
 public:
  void on_event(const log::Event& event) override {
    if (event.target != log_sender_target) return;
    Logged logged;
    for (const auto& f : event.fields) {
      const std::string text = std::visit(
          [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) return v;
            else if constexpr (std::is_same_v<V, log::Rendered>) return v.text;
            else return fmt::format("{}", v);
          },
          f.value);
      if (f.name == "message" && logged.message.empty()) logged.message = text;
      else logged.fields[f.name] = text;
    }
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(logged));
    }
    logged_.notify_all();
  }
  std::vector<Logged> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  /// Waits until `count` events with `message` were logged since the last take.
  bool wait_for(std::string_view message, std::size_t count) {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, kArrivalWait, [&] {
      return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                    [&](const Logged& e) { return e.message == message; })) >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<Logged> events_;
};

SenderEvents& sender_events() {
  static const auto installed = [] {
    auto consumer = std::make_shared<SenderEvents>();
    if (!log::install(consumer, log::Filter{log::Level::trace})) std::abort();
    return consumer;
  }();
  return *installed;
}

std::string record_id(int i) { return fmt::format("rec-{:04}", i); }

class UploadPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LogStorage::open(db_file());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    storage_ = std::make_shared<SharedLogStorage>(std::move(*opened));
    sender_events().take();
  }

  std::filesystem::path db_file() const { return dir_.path() / "logs.db"; }

  // Records rec-0000 (oldest) to rec-<count-1>, stored newest first so that
  // only the timestamps give the upload's order.
  void store_records(int count, std::function<void(log_schema::LogEntry&)> adjust = {}) {
    std::vector<log_schema::LogEntry> entries;
    for (int i = count - 1; i >= 0; --i) {
      entries.push_back(testing::sample_entry(record_id(i), 1'000'000 + i));
      if (adjust) adjust(entries.back());
    }
    std::lock_guard lock(storage_->lock);
    auto stored = storage_->storage.insert_log_batch(entries);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
  }

  // One pass against the server's origin, run to its end.
  void run_pass(const std::string& origin, UploadClientOptions options) {
    run_pass(origin, make_upload_client(std::move(options)));
  }
  void run_pass(const std::string& origin, std::shared_ptr<platform::http::HttpClient> client) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    bool ended = false;
    boost::asio::co_spawn(io, upload_unsent_logs(origin + std::string(log_upload_path), storage_, client),
                          [&](std::exception_ptr e) {
                            failure = e;
                            ended = true;
                          });
    io.run();
    ASSERT_TRUE(ended);
    if (failure) std::rethrow_exception(failure);
  }
  void run_pass(const TestRegistry& server) { run_pass(server.origin(), {.ca_file = server.ca_file()}); }

  std::vector<std::string> unsent_ids() {
    return Reader(db_file()).column("SELECT id FROM logs WHERE sent = 0 ORDER BY timestamp");
  }

  TempDir dir_;
  LogStorageHandle storage_;
};

// The ids in each request's body, which must be a compact JSON array.
std::vector<std::vector<std::string>> ids_per_request(const std::vector<fixtures::ReceivedRequest>& requests) {
  std::vector<std::vector<std::string>> out;
  for (const auto& request : requests) {
    const auto body = nlohmann::ordered_json::parse(request.body);
    EXPECT_EQ(body.dump(), request.body) << "the body is not compact JSON";
    auto& ids = out.emplace_back();
    for (const auto& record : body) ids.push_back(record.at("id").get<std::string>());
  }
  return out;
}

std::vector<std::string> id_range(int first, int end) {
  std::vector<std::string> ids;
  for (int i = first; i < end; ++i) ids.push_back(record_id(i));
  return ids;
}

struct PassCase {
  std::string name;
  std::vector<Answer> script;
  std::vector<std::vector<std::string>> sent;  ///< the ids of each request, in order
  int delivered;                               ///< how many of the oldest records end up marked sent
  Logged last_event;                           ///< the pass's last event; only the named fields are compared
};

const std::vector<std::vector<std::string>> three_chunks = {id_range(0, 10), id_range(10, 20), id_range(20, 25)};

const std::string long_body(20'000, 'x');

const PassCase pass_cases[] = {
    {"AllDelivered",
     {Answer::status_only(200), Answer::status_only(200), Answer::status_only(200)},
     three_chunks,
     25,
     {"Successfully sent logs chunk", {{"count", "5"}}}},
    {"SecondChunkFails",
     {Answer::status_only(200), Answer::with_body(500, "text/plain; charset=Shift_JIS", "\x82\xa0 failed")},
     {three_chunks[0], three_chunks[1]},
     10,
     {"Failed to send logs: HTTP error", {{"status", "500 Internal Server Error"}, {"body", "\xe3\x81\x82 failed"}}}},
    {"FirstChunkUnavailable",
     {Answer::with_body(503, "text/plain", long_body)},
     {three_chunks[0]},
     0,
     {"Failed to send logs: HTTP error",
      {{"status", "503 Service Unavailable"}, {"body", long_body.substr(0, logged_body_limit)}}}},
    {"SuccessIsTheWhole2xxRange",
     {Answer::status_only(204), Answer::status_only(299), Answer::status_only(300)},
     three_chunks,
     20,
     {"Failed to send logs: HTTP error", {{"status", "300 Multiple Choices"}, {"body", ""}}}},
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class UploadPassAnswers : public UploadPass, public ::testing::WithParamInterface<PassCase> {};

TEST_P(UploadPassAnswers, SendsOldestFirstAndMarksWhatWasDelivered) {
  const PassCase& c = GetParam();
  store_records(25);
  TestRegistry server(dir_.path(), c.script);
  run_pass(server);

  const auto requests = server.requests();
  EXPECT_EQ(ids_per_request(requests), c.sent);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/plx/logs");
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
      names.insert(name);
      if (name == "content-type") {
        EXPECT_EQ(value, "application/json");
      }
    }
    EXPECT_EQ(names, (std::set<std::string>{"host", "content-type", "content-length"}));
  }
  EXPECT_EQ(unsent_ids(), id_range(c.delivered, 25));

  const auto events = sender_events().take();
  ASSERT_FALSE(events.empty());
  const Logged& last = events.back();
  EXPECT_EQ(last.message, c.last_event.message);
  for (const auto& [name, value] : c.last_event.fields) EXPECT_EQ(last.fields.at(name), value) << name;
  std::vector<std::string> chunk_counts;
  for (const auto& e : events) {
    if (e.message == "Successfully sent logs chunk") chunk_counts.push_back(e.fields.at("count"));
  }
  std::vector<std::string> expected_counts;
  for (std::size_t i = 0; i * 10 < static_cast<std::size_t>(c.delivered); ++i)
    expected_counts.push_back(std::to_string(std::min(10, c.delivered - static_cast<int>(i) * 10)));
  EXPECT_EQ(chunk_counts, expected_counts);
}

INSTANTIATE_TEST_SUITE_P(Statuses, UploadPassAnswers, ::testing::ValuesIn(pass_cases),
                         [](const auto& info) { return info.param.name; });

// A server that never answers: the pass ends at the silent exchange, and only
// the chunks delivered before it are marked. A silent exchange that comes
// first is ended by the client's short limits. After an answered one it is
// not: the client's limits bound every exchange alike, and a short one could
// also end the answered exchange on a loaded machine. There the limits stay
// long and the pass is ended as the sender ends one at shutdown, by stopping
// the client, once the server has read the silent request.
TEST_F(UploadPass, SilentServerEndsThePassByItsTimeOut) {
  const struct {
    const char* name;
    std::vector<Answer> script;
    std::chrono::milliseconds connect_limit;
    std::chrono::milliseconds total_limit;
    bool stop_at_silence;
    std::size_t requests_read;  ///< at most: a short limit may end the exchange before the request is read
    std::ptrdiff_t delivered;
    std::string error;
  } cases[] = {
      {"silent after the request",
       {Answer::silent(Answer::Kind::silent_after_request)},
       std::chrono::milliseconds(500),
       std::chrono::milliseconds(1000),
       false,
       1,
       0,
       "Timeout"},
      {"silent after accepting",
       {Answer::silent(Answer::Kind::silent_after_accept)},
       std::chrono::milliseconds(500),
       std::chrono::milliseconds(1000),
       false,
       0,
       0,
       "Timeout"},
      {"silent on the second request",
       {Answer::status_only(200), Answer::silent(Answer::Kind::silent_after_request)},
       kArrivalWait,
       kArrivalWait,
       true,
       2,
       1,
       "the HTTP client has stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reader(db_file()).db().exec("DELETE FROM logs").has_value());
    store_records(25);
    TestRegistry server(dir_.path(), c.script);
    auto client = make_upload_client({c.connect_limit, c.total_limit, server.ca_file()});
    if (c.stop_at_silence) {
      // The stop runs on the server's thread; the callback holds the client, which
      // goes with the server, once that thread has ended.
      server.on_request([client, at = c.requests_read, read = std::make_shared<std::size_t>(0)](
                            const fixtures::ReceivedRequest&) {
        if (++*read == at) client->stop();
      });
    }
    run_pass(server.origin(), client);
    const auto events = sender_events().take();
    const auto delivered = std::ranges::count(events, "Successfully sent logs chunk", &Logged::message);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(unsent_ids(), id_range(10 * static_cast<int>(c.delivered), 25));
    EXPECT_GE(server.requests().size(), static_cast<std::size_t>(c.delivered));
    EXPECT_LE(server.requests().size(), c.requests_read);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, "Failed to send logs");
    EXPECT_NE(events.back().fields.at("error").find(c.error), std::string::npos) << events.back().fields.at("error");
  }
}

// Verification stays on: a server whose certificate comes from a CA the
// client was not given is not sent anything.
TEST_F(UploadPass, ServerOfAnotherCaIsRefused) {
  store_records(1);
  TempDir other;
  TestRegistry trusted(dir_.path(), {});
  TestRegistry stranger(other.path(), {Answer::status_only(200)});
  run_pass(stranger.origin(), {.ca_file = trusted.ca_file()});
  EXPECT_TRUE(stranger.requests().empty());
  EXPECT_EQ(unsent_ids().size(), 1u);
  const auto events = sender_events().take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, "Failed to send logs");
}

// Through an HTTP proxy (curl follows https_proxy) the proxy's own "200
// Connection established" is not the server's answer: records count as
// delivered only when the server behind the tunnel took them.
TEST_F(UploadPass, ThroughAProxyOnlyTheServersAnswerCounts) {
  const struct {
    const char* name;
    bool server_trusted;
    std::vector<Answer> script;
    std::size_t requests_read;
    std::size_t unsent;
    const char* last_message;
    std::chrono::milliseconds total_limit;
  } cases[] = {
      {"server takes them", true, {Answer::status_only(200)}, 1, 0, "Successfully sent logs chunk", kArrivalWait},
      {"server certificate from another CA", false, {Answer::status_only(200)}, 0, 1, "Failed to send logs",
       kArrivalWait},
      // Only the case that must end by the limit has a short one.
      {"server silent after the request", true, {Answer::silent(Answer::Kind::silent_after_request)}, 1, 1,
       "Failed to send logs", std::chrono::milliseconds(1000)},
  };
  TestConnectProxy proxy;
  const ScopedEnv via_proxy("https_proxy", proxy.url().c_str());
  const ScopedEnv no_exceptions("no_proxy", nullptr);
  const ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reader(db_file()).db().exec("DELETE FROM logs").has_value());
    store_records(1);
    TempDir other;
    TestRegistry server(c.server_trusted ? dir_.path() : other.path(), c.script);
    std::optional<TestRegistry> trusted;  // only for its CA
    if (!c.server_trusted) trusted.emplace(dir_.path(), std::vector<Answer>{});
    const auto ca = c.server_trusted ? server.ca_file() : trusted->ca_file();
    const auto tunnels = proxy.targets().size();

    run_pass(server.origin(), {kArrivalWait, c.total_limit, ca});

    const auto targets = proxy.targets();
    ASSERT_EQ(targets.size(), tunnels + 1) << "the request did not go through the proxy";
    EXPECT_EQ("https://" + targets.back(), server.origin());
    EXPECT_EQ(server.requests().size(), c.requests_read);
    EXPECT_EQ(unsent_ids().size(), c.unsent);
    const auto events = sender_events().take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, c.last_message);
  }
}

TEST_F(UploadPass, SecretsAreRedactedInTheSentBody) {
  store_records(1, [](log_schema::LogEntry& e) {
    e.context = json{{"file_content", "FILE-SECRET"},
                     {"raw_content", "RAW-SECRET"},
                     {"cookie", "COOKIE-SECRET"},
                     {"AccessToken", "TOKEN-SECRET"},
                     {"user", {{"password", "PASSWORD-SECRET"}, {"name", "kept"}}},
                     {"client_secret", "SECRET-SECRET"},
                     {"Authorization", "AUTH-SECRET"},
                     {"frontend_fields", R"({"session_cookie":"PAGE-SECRET","n":1})"}};
  });
  TestRegistry server(dir_.path(), {Answer::status_only(200)});
  run_pass(server);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.find("-SECRET"), std::string::npos) << requests[0].body;
  const json r = "<redacted>";
  EXPECT_EQ(json::parse(requests[0].body).at(0).at("context"),
            (json{{"file_content", r},
                  {"raw_content", r},
                  {"cookie", r},
                  {"AccessToken", r},
                  {"user", {{"password", r}, {"name", "kept"}}},
                  {"client_secret", r},
                  {"Authorization", r},
                  {"frontend_fields", R"({"n":1,"session_cookie":"<redacted>"})"}}));
  EXPECT_TRUE(unsent_ids().empty());
}

// Every pass that read the store trims it to the newest rows, also one that
// delivered nothing, so an unreachable server does not let logs.db grow.
TEST_F(UploadPass, TrimsTheStoreWhetherOrNotItDelivered) {
  const struct {
    const char* name;
    bool all_sent_before;
    std::vector<Answer> script;
    std::size_t requests;
  } cases[] = {
      {"delivering", false, std::vector<Answer>(10, Answer::status_only(200)), 10},
      {"nothing delivered", false, {Answer::status_only(503)}, 1},
      {"nothing to send", true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reader(db_file()).db().exec("DELETE FROM logs").has_value());
    store_records(1500);
    if (c.all_sent_before) {
      ASSERT_TRUE(Reader(db_file()).db().exec("UPDATE logs SET sent = 1").has_value());
    }
    TestRegistry server(dir_.path(), c.script);
    run_pass(server);
    EXPECT_EQ(server.requests().size(), c.requests);
    Reader reader(db_file());
    EXPECT_EQ(reader.one("SELECT COUNT(*) FROM logs"), "1000");
    // The newest 1000 stay, however many of the oldest were delivered.
    EXPECT_EQ(reader.one("SELECT MIN(id) FROM logs"), record_id(500));
  }
}

// The actor's first pass starts at once; triggers that come while it waits for
// the server are skipped, so the held chunk is sent again only after the
// time-out ended that pass, by the next one. The short limit that ends the
// silent exchange is every exchange's: on a loaded machine it may end an
// answered one too, whose chunk a later pass sends again.
TEST_F(UploadPass, ActorRunsOnePassAtATime) {
  store_records(25);
  std::vector<Answer> script{Answer::silent(Answer::Kind::silent_after_request)};
  script.resize(16, Answer::status_only(200));
  TestRegistry server(dir_.path(), script);
  {
    platform::actor::ActorSystem system;
    system.start_actor(LogSenderActor::new_(
        server.origin(), storage_,
        {std::chrono::milliseconds(20), {std::chrono::seconds(10), std::chrono::milliseconds(1000), server.ca_file()}}));
    system.start();
    ASSERT_TRUE(sender_events().wait_for("Successfully sent logs chunk", 3));
    ASSERT_TRUE(sender_events().wait_for("Log upload pass finished", 2));
  }
  // Each chunk until it was delivered, in order; the first at least twice.
  auto sent = ids_per_request(server.requests());
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1], three_chunks[0]);
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  EXPECT_EQ(sent, three_chunks);
  EXPECT_TRUE(unsent_ids().empty());

  const auto events = sender_events().take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().message, "LogSenderActor started");
  EXPECT_EQ(events.front().fields.at("api_base_url"), server.origin());
  const auto first = [&](std::string_view message) {
    return std::find_if(events.begin(), events.end(), [&](const Logged& e) { return e.message == message; }) -
           events.begin();
  };
  const auto failed = first("Failed to send logs");
  ASSERT_LT(failed, static_cast<std::ptrdiff_t>(events.size()));
  EXPECT_LT(first("Upload pass still running; trigger skipped"), failed) << events[failed].fields.at("error");
  EXPECT_LT(failed, first("Successfully sent logs chunk"));
}

}  // namespace
}  // namespace plx::log_core
