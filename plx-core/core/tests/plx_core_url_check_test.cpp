// Which site reads a URL: the providers' answers, the winner and the time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::SizeIs;

using Site = std::optional<std::string>;

// Two providers, "p-first" sorting before "q-second", and one plugin that
// does not provide comments.
class UrlCheck : public ::testing::Test {
 protected:
  UrlCheck() {
    p = h.greeted("p-first", {"comment-provider"});
    q = h.greeted("q-second", {"comment-provider", "ui"});
    other = h.greeted("r-other", {"comment-processor"});
    h.clear_hosts();
  }

  act::PendingReply<Site> detect(std::string url) {
    auto [slot, pending] = act::make_reply_pair<Site>();
    h.core.post(DetectUrl{std::move(url), std::move(slot)});
    return std::move(pending);
  }

  // The can-handle-url question a provider got.
  pc::Message question(FakeHost& host) {
    EXPECT_TRUE(host.wait_count(1));
    auto got = host.take();
    EXPECT_THAT(got, SizeIs(1));
    return got.empty() ? pc::Message{} : got[0];
  }

  void answer(const std::string& provider, const pc::Message& asked, Json payload) {
    h.deliver("lib-" + provider, from_plugin(provider, Type::CanHandleUrlResult, pc::Destination::core(),
                                             std::move(payload), asked.request_id));
  }

  CoreHarness h;
  std::shared_ptr<FakeHost> p, q, other;
};

const Json kNo = {{"supported", false}};
Json yes(std::string_view site) { return Json{{"supported", true}, {"site_id", site}}; }

TEST_F(UrlCheck, TheSmallestProviderIdThatClaimsTheUrlWins) {
  struct Case {
    const char* name;
    Json from_p, from_q;
    bool q_first;
    Site expected;
  };
  const std::vector<Case> cases = {
      {"both claim, answered in order", yes("site-a"), yes("site-b"), false, "site-a"},
      {"both claim, later provider answers first", yes("site-a"), yes("site-b"), true, "site-a"},
      {"only the later provider claims", kNo, yes("site-b"), false, "site-b"},
      {"a claim without a site cannot win", Json{{"supported", true}}, yes("site-b"), false, "site-b"},
      {"an unreadable answer counts as no", Json("yes"), yes("site-b"), true, "site-b"},
      {"nobody claims", kNo, kNo, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = detect("https://example.org/live/1");
    const auto asked_p = question(*p);
    const auto asked_q = question(*q);
    EXPECT_EQ(asked_p.message_type, Type::CanHandleUrl);
    EXPECT_EQ(asked_p.payload, Json({{"url", "https://example.org/live/1"}}));
    EXPECT_EQ(asked_p.dst.text(), "p-first");
    EXPECT_NE(asked_p.request_id, asked_q.request_id);
    if (c.q_first) answer("q-second", asked_q, c.from_q);
    answer("p-first", asked_p, c.from_p);
    if (!c.q_first) answer("q-second", asked_q, c.from_q);
    // Every provider answered: a claimed site can only come from their
    // answers, as the limit answers no site whatever had arrived.
    auto got = pending.wait_blocking(kNoHang);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
  }
  EXPECT_TRUE(other->received().empty());
}

TEST_F(UrlCheck, AProviderThatNeverAnswersMeansNoSiteAfterTwoSeconds) {
  const auto started = std::chrono::steady_clock::now();
  auto pending = detect("https://example.org/live/2");
  question(*p);
  const auto asked_q = question(*q);
  answer("q-second", asked_q, yes("site-b"));
  auto got = pending.wait_blocking(kNoHang);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  // No site though q claimed it: only the limit answers so while p is silent.
  EXPECT_GE(waited, kUrlCheckLimit);

  // A late answer finds no check any more; so does a repeated one.
  h.log->clear();
  answer("q-second", asked_q, yes("site-b"));
  h.sync();
  EXPECT_THAT(h.log->with_message("CanHandleUrlResult received after url-check timeout; ignoring"), SizeIs(1));
}

TEST_F(UrlCheck, APluginAskingGetsItsAnswerAsAnAck) {
  const pc::Uuid request = pc::Uuid::new_v4();
  h.deliver("lib-r-other", from_plugin("r-other", Type::DetectUrl, pc::Destination::core(),
                                       Json{{"url", "https://example.org/x"}}, request));
  answer("p-first", question(*p), yes("site-a"));
  answer("q-second", question(*q), kNo);
  ASSERT_TRUE(other->wait_count(1));
  const auto ack = other->received().at(0);
  EXPECT_EQ(ack.message_type, Type::DetectUrlAck);
  EXPECT_EQ(ack.request_id, request);
  EXPECT_EQ(ack.dst.text(), "r-other");
  EXPECT_EQ(ack.payload, Json({{"site_id", "site-a"}}));
}

TEST(UrlCheckWithoutProviders, IsAnsweredAtOnce) {
  CoreHarness h;
  auto asker = h.greeted("r-other", {"comment-processor"});
  asker->take();
  auto [slot, pending] = act::make_reply_pair<Site>();
  // At once: answered by the time the core has handled the message after the question, not
  // at the check's limit.
  h.core.post(DetectUrl{"https://example.org", std::move(slot)});
  h.sync();
  auto got = pending.wait_blocking(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);

  const pc::Uuid request = pc::Uuid::new_v4();
  h.deliver("lib-r-other", from_plugin("r-other", Type::DetectUrl, pc::Destination::core(),
                                       Json{{"url", "https://example.org"}}, request));
  h.sync();
  ASSERT_EQ(asker->received().size(), 1u);
  EXPECT_EQ(asker->received().at(0).payload, Json({{"site_id", nullptr}}));
  EXPECT_EQ(asker->received().at(0).request_id, request);
}

}  // namespace
}  // namespace plx::core::testing
