// The HTTP client against the local test registry: scheme rules on the first
// address and on redirects, the answer's head, streamed bodies, the cap of a
// memory body, answers cut short, too slow or trickling, and the address check.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <plx/fixtures/arrival_wait.hpp>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>
#include <plx/fixtures/scratch.hpp>
#include <string>
#include <vector>

#include "plx/platform/http/client.hpp"

namespace plx::platform::http {
namespace {

using fixtures::Answer;
using fixtures::TestRegistry;
using namespace std::chrono_literals;

// Records what the client hands over, in order.
class RecordingSink final : public BodySink {
 public:
  bool start(const ResponseHead& head) override {
    calls.push_back("start " + std::to_string(head.status));
    return true;
  }
  bool write(std::string_view chunk) override {
    body.append(chunk);
    // Runs of chunks collapse into one "write", so the recorded order does not depend on how the
    // body happens to be split on its way here.
    if (calls.empty() || calls.back() != "write") calls.push_back("write");
    return true;
  }
  bool finish() override {
    calls.push_back("finish");
    return true;
  }
  std::vector<std::string> calls;
  std::string body;
};

// Gives each test its own registry, which starts without answers; tests add them by path with
// answer_at and then fetch them through get.
class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a fresh client for each call and blocks until the exchange is over, so no connection or
  // option carries over from one call to the next. The registry's CA file is filled in unless the
  // caller set one.
  Outcome get(ClientOptions options, std::string url, std::shared_ptr<BodySink> sink = nullptr) {
    if (!options.ca_file) options.ca_file = registry_.ca_file();
    HttpClient client(std::move(options));
    // The default sink takes 1 MiB and is out of the caller's reach, so a test that looks at the
    // body has to pass its own.
    if (!sink) sink = std::make_shared<MemorySink>(1 << 20);
    return fixtures::run_sync(
        client.send(Request{"GET", std::move(url), {}, std::nullopt}, std::move(sink)));
  }

  // Declared before registry_, which takes its path: members are built in this order and destroyed
  // in reverse, so the directory outlives the registry.
  fixtures::ScratchDir dir_;
  TestRegistry registry_{dir_.path(), std::vector<Answer>{}};
};

TEST_F(HttpClientTest, SchemeRulesHoldForTheFirstAddressAndEveryRedirect) {
  registry_.answer_at("/to-http", Answer::redirect(302, registry_.http_origin() + "/plain"));
  registry_.answer_at("/to-https", Answer::redirect(301, registry_.origin() + "/plain"));
  registry_.answer_at("/plain", Answer::with_body(200, "text/plain", "plain"));
  const struct {
    const char* name;
    Schemes schemes;
    std::string url;
    // Empty when the fetch must succeed. tls_at_end is compared only in that case, because a
    // failing case leaves the loop body early.
    std::optional<Error::Kind> failure;
    bool tls_at_end;
  } cases[] = {
      {"https only refuses http at once", Schemes::https_only, registry_.http_origin() + "/plain",
       Error::Kind::invalid_request, false},
      {"https only refuses a redirect to http", Schemes::https_only,
       registry_.origin() + "/to-http", Error::Kind::redirect, true},
      {"https only follows a redirect to https", Schemes::https_only,
       registry_.origin() + "/to-https", std::nullopt, true},
      {"http and https follow a redirect to http", Schemes::http_and_https,
       registry_.origin() + "/to-http", std::nullopt, false},
      {"http and https take http at once", Schemes::http_and_https,
       registry_.http_origin() + "/plain", std::nullopt, false},
      {"no other scheme", Schemes::http_and_https, "ftp://127.0.0.1/plain",
       Error::Kind::invalid_request, false},
      {"an address that does not parse", Schemes::http_and_https, "https://[::1/",
       Error::Kind::invalid_request, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry's log grows over all cases, so "nothing was sent" can only be told by comparing
    // with the count from just before the call.
    const std::size_t before = registry_.requests().size();
    auto sink = std::make_shared<MemorySink>(1024);
    const Outcome outcome = get({.schemes = c.schemes, .max_redirects = 10}, c.url, sink);
    const auto requests = registry_.requests();
    if (c.failure) {
      // A failed ASSERT leaves the whole test, not just this case, so error() below is read only
      // when there is an error.
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, *c.failure) << outcome.error().text;
      // An address refused at the start leaves the log as it was. A refused redirect has already
      // cost one request, so the last entry must be the redirecting path and not its target.
      if (*c.failure == Error::Kind::invalid_request) {
        EXPECT_EQ(requests.size(), before);  // nothing was sent
      } else {
        EXPECT_FALSE(requests.back().target == "/plain");  // the refused target was not asked for
      }
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(sink->body(), "plain");
    // The outcome carries the address reached after redirects: asking for /to-http must report
    // /plain on the plain listener, not the address first asked for.
    EXPECT_EQ(outcome->url,
              (c.tls_at_end ? registry_.origin() : registry_.http_origin()) + "/plain");
    EXPECT_EQ(requests.back().tls, c.tls_at_end);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyAsFarAsAllowed) {
  registry_.answer_at("/r1", Answer::redirect(307, "/r2"));
  registry_.answer_at("/r2", Answer::redirect(308, "/end"));
  auto body = Answer::with_body(200, "text/plain", "end");
  registry_.answer_at("/end", body);
  // The chain is /r1 to /r2 to /end, so two redirects are needed. With 0 allowed, the 307 itself
  // is returned as a success; with 1, the 308 from /r2 is one too many and the fetch fails; with
  // 2, /end answers 200.
  const struct {
    const char* name;
    int max_redirects;
    std::optional<long> status;  // none: fails as a redirect fault
  } cases[] = {
      {"not followed: the redirect is the answer", 0, 307},
      {"one too few", 1, std::nullopt},
      {"enough", 2, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<MemorySink>(1024);
    const Outcome outcome =
        get({.max_redirects = c.max_redirects}, registry_.origin() + "/r1", sink);
    if (!c.status) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, Error::Kind::redirect) << outcome.error().text;
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, *c.status);
    // An unfollowed redirect must leave the sink empty, while the followed chain must leave only
    // the last answer's body.
    EXPECT_EQ(sink->body(), *c.status == 200 ? "end" : "");
  }
}

TEST_F(HttpClientTest, TheHeadCarriesStatusReasonHeadersAndAnnouncedLength) {
  auto teapot = Answer::with_body(418, "application/json; charset=utf-8", "{}");
  teapot.reason = "Short And Stout";
  teapot.headers.emplace_back("X-Extra", "one");
  registry_.answer_at("/teapot", teapot);
  auto unannounced = Answer::with_body(200, std::nullopt, "no length");
  unannounced.announce_length = false;
  registry_.answer_at("/unannounced", unannounced);

  const Outcome a = get({}, registry_.origin() + "/teapot");
  // An error status such as 418 is still an outcome with a value, since the exchange itself
  // worked; is_success is what tells it from a good answer.
  ASSERT_TRUE(a.has_value()) << a.error().text;
  EXPECT_EQ(a->status, 418);
  EXPECT_FALSE(a->is_success());
  EXPECT_EQ(a->reason, "Short And Stout");
  EXPECT_EQ(a->header("content-type"), "application/json; charset=utf-8");
  // Asked for in another case than it was added with, because header names compare without regard
  // to case.
  EXPECT_EQ(a->header("X-EXTRA"), "one");
  EXPECT_EQ(a->content_length, 2u);

  auto sink = std::make_shared<MemorySink>(1024);
  const Outcome b = get({}, registry_.origin() + "/unannounced", sink);
  ASSERT_TRUE(b.has_value()) << b.error().text;
  // A missing length must come out as no value, not as 0, which would mean an announced empty
  // body. The body still has to arrive whole.
  EXPECT_EQ(b->content_length, std::nullopt);
  EXPECT_EQ(b->header("Content-Type"), std::nullopt);
  EXPECT_EQ(sink->body(), "no length");
}

TEST_F(HttpClientTest, TheSinkGetsTheWholeBodyBetweenStartAndFinish) {
  // 3 MiB and 17 bytes, more than the 1 MiB default sink would take; RecordingSink has no cap.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes (0, 31, 62, ...). No power of two is a multiple of 251, so
  // swapping two neighbouring chunks of such a size would change the bytes and not pass unseen.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  registry_.answer_at("/large", Answer::with_body(200, "application/octet-stream", large));
  registry_.answer_at("/empty", Answer::with_body(200, "application/octet-stream", ""));
  for (const auto& [path, expected] :
       {std::pair{"/large", large}, std::pair{"/empty", std::string()}}) {
    SCOPED_TRACE(path);
    auto sink = std::make_shared<RecordingSink>();
    const Outcome outcome = get({}, registry_.origin() + path, sink);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(sink->body == expected);
    // An empty body still gets start and finish, but no write between them.
    const std::vector<std::string> calls =
        expected.empty() ? std::vector<std::string>{"start 200", "finish"}
                         : std::vector<std::string>{"start 200", "write", "finish"};
    EXPECT_EQ(sink->calls, calls);
  }
}

TEST_F(HttpClientTest, BodiesThatBreakOffOverflowStallOrTrickleFail) {
  auto cut = Answer::with_body(200, "application/octet-stream", std::string(100'000, 'x'));
  cut.cut_after = 50'000;
  registry_.answer_at("/cut", cut);
  // 2 MiB against the 1 MiB cap of the sink used below, so the sink gives up partway through the
  // body.
  registry_.answer_at(
      "/big", Answer::with_body(200, "application/octet-stream", std::string(2 << 20, 'x')));
  auto slow_body = Answer::with_body(200, "text/plain", "late");
  // Three times the 1 s idle limit, so the client must give up before the body comes; the late
  // head below works the same way.
  slow_body.delay_before_body = 3s;
  registry_.answer_at("/slow-body", slow_body);
  auto slow_head = Answer::with_body(200, "text/plain", "late");
  slow_head.delay_before_head = 3s;
  registry_.answer_at("/slow-head", slow_head);
  // Two bytes every 100 ms: never idle, and 20 s to the end.
  auto trickle = Answer::with_body(200, "text/plain", std::string(400, 't'));
  trickle.drip_bytes = 2;
  trickle.drip_interval = 100ms;
  registry_.answer_at("/trickle", trickle);
  // The answers that end by themselves are read without a short limit, so that a loaded
  // machine's pause cannot end them first.
  const ClientOptions unhurried{.idle_timeout = plx::fixtures::kArrivalWait};
  const ClientOptions idle{.idle_timeout = 1s};
  // total and floor both keep the 1 s idle limit, but the trickle's 100 ms gaps never reach it.
  // Only the limit added to each copy can therefore end that answer.
  ClientOptions total = idle;
  total.total_timeout = 1s;
  ClientOptions floor = idle;
  // The trickle brings about 20 bytes a second, far below the 4096 asked for here.
  floor.minimum_rate = {4096, 1s};
  const struct {
    const char* name;
    const char* path;
    ClientOptions options;
    Error::Kind kind;
    // Whether the error still carries the answer's head: it must whenever the head arrived before
    // the failure, so only the case that stalls before the head has none.
    bool head;
  } cases[] = {
      {"cut short", "/cut", unhurried, Error::Kind::transfer, true},
      {"over the cap", "/big", unhurried, Error::Kind::sink_stopped, true},
      {"stalls in the body", "/slow-body", idle, Error::Kind::timeout, true},
      {"stalls before the head", "/slow-head", idle, Error::Kind::timeout, false},
      {"trickles past the total limit", "/trickle", total, Error::Kind::timeout, true},
      {"trickles below the minimum rate", "/trickle", floor, Error::Kind::timeout, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<MemorySink>(1 << 20);
    const Outcome outcome = get(c.options, registry_.origin() + c.path, sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind) << outcome.error().text;
    EXPECT_EQ(outcome.error().head.has_value(), c.head);
    // over_cap must be set in the capped case and clear in the others, so that a timeout or a
    // broken transfer is not taken for a body that was too large.
    EXPECT_EQ(sink->over_cap(), c.kind == Error::Kind::sink_stopped);
  }
}

TEST_F(HttpClientTest, ABodyThatKeepsAboveTheMinimumRateArrivesWhole) {
  // 500 bytes every 50 ms for three windows, against a floor of 100 a second.
  std::string body;
  for (int i = 0; i < 30'000; ++i) body += static_cast<char>('a' + i % 26);
  auto steady = Answer::with_body(200, "text/plain", body);
  // 30'000 bytes at 500 a drip make 60 drips, about 3 s at 50 ms each. That is some 10'000 bytes a
  // second, a hundred times the floor.
  steady.drip_bytes = 500;
  steady.drip_interval = 50ms;
  registry_.answer_at("/steady", steady);
  auto sink = std::make_shared<MemorySink>(1 << 20);
  const Outcome outcome = get({.minimum_rate = {100, 1s}}, registry_.origin() + "/steady", sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(sink->body(), body);
}

TEST_F(HttpClientTest, TheAddressCheckSeesEveryConnectionAndCanRefuseIt) {
  registry_.answer_at("/hop", Answer::redirect(302, registry_.http_origin() + "/end"));
  registry_.answer_at("/end", Answer::with_body(200, "text/plain", "end"));
  std::vector<std::string> seen;
  // Both settings are needed for the hop: it leads from https to http, and it uses up the one
  // redirect allowed.
  ClientOptions allowing{.schemes = Schemes::http_and_https, .max_redirects = 1};
  // Holds seen by reference, which works because get returns only after the exchange has ended.
  allowing.check_address = [&](const boost::asio::ip::address& a) {
    seen.push_back(a.to_string());
    return true;
  };
  const Outcome allowed = get(allowing, registry_.origin() + "/hop");
  ASSERT_TRUE(allowed.has_value()) << allowed.error().text;
  // One connection to each listener: the redirect went to another port.
  EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));

  ClientOptions refusing;
  refusing.check_address = [](const boost::asio::ip::address& a) { return !a.is_loopback(); };
  const std::size_t before = registry_.requests().size();
  const Outcome refused = get(refusing, registry_.origin() + "/end");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::address_refused) << refused.error().text;
  // An unchanged count shows that the refusal came before any request went out.
  EXPECT_EQ(registry_.requests().size(), before);
}

TEST_F(HttpClientTest, ExchangesRunSideBySideUpToTheAllowedNumber) {
  registry_.answer_at("/hang", Answer::silent(Answer::Kind::silent_after_request));
  registry_.answer_at("/fast", Answer::with_body(200, "text/plain", "fast"));
  for (const std::size_t parallel : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(parallel);
    // Each round has its own context, which runs only inside the run_for calls below, so
    // everything happens on the test's thread.
    boost::asio::io_context context;
    HttpClient client({.ca_file = registry_.ca_file(), .parallel_transfers = parallel});
    std::atomic<int> finished{0};
    std::optional<Outcome> fast;
    // Only queues the exchange; nothing moves until the context runs. The handler writes through
    // into and to finished, so both must outlive it.
    auto send = [&](const char* path, std::optional<Outcome>* into) {
      boost::asio::co_spawn(
          context,
          client.send(Request{"GET", registry_.origin() + path, {}, std::nullopt},
                      std::make_shared<MemorySink>(1 << 10)),
          [&finished, into](std::exception_ptr, Outcome outcome) {
            if (into != nullptr) *into = std::move(outcome);
            ++finished;
          });
    };
    // Sent first so that it takes the only slot in the round with one transfer; its outcome is not
    // kept.
    send("/hang", nullptr);
    send("/fast", &fast);
    // One exchange at a time: the second waits behind the one that hangs, for good; side by
    // side it comes (within the arrival wait, however loaded the machine).
    const auto limit = parallel == 1 ? std::chrono::steady_clock::duration(2s) : plx::fixtures::kArrivalWait;
    // With one slot, only the limit can end the loop, so that round spends its full 2 s. With two,
    // it ends as soon as fast is filled.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fast && std::chrono::steady_clock::now() < end) context.run_for(20ms);
    // Checked before stop, because stopping also completes the waiting exchange and would fill
    // fast in either round.
    EXPECT_EQ(fast.has_value(), parallel > 1);
    if (fast) {
      EXPECT_TRUE(fast->has_value()) << fast->error().text;
    }
    // Both handlers must have run before the round ends, as they refer to its local variables; the
    // loop after this waits for the two of them.
    client.stop();  // ends the hanging exchange
    while (finished < 2) context.run_for(20ms);
  }
}

}  // namespace
}  // namespace plx::platform::http
