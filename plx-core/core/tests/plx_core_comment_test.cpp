// Comment batches found by the payload's connection, posted comments and
// stream metadata through the core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <plx/core/core_actor.hpp>
#include <plx/fixtures/scratch.hpp>

#include "comment_batch.hpp"
#include "core_harness.hpp"

namespace plx::core::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

const pc::Uuid kWithSite = *pc::Uuid::parse("11111111-2222-4333-8444-555555555555");
const pc::Uuid kWithoutSite = *pc::Uuid::parse("22222222-2222-4333-8444-555555555555");
// A well-formed id that is never inserted, so a batch naming it fails at the lookup and not for
// its format.
const std::string kUnknown = "99999999-2222-4333-8444-555555555555";

// The last two cases give payload and envelope different ids, one known and one not. A core that
// looked at the envelope would drop the third batch and let the fourth through, failing both.
TEST(CommentBatchRouting, FindsTheConnectionByThePayloadAndNamesItsSite) {
  const struct {
    const char* name;
    std::string payload_connection;
    std::string envelope_connection;
    std::optional<std::string> site;  // none: the batch is dropped
  } cases[] = {
      {"known with site", kWithSite.to_string(), kWithSite.to_string(), "tube"},
      {"known without site", kWithoutSite.to_string(), kWithoutSite.to_string(), "__unknown__"},
      {"envelope names another", kWithSite.to_string(), kUnknown, "tube"},
      {"payload names none", kUnknown, kWithSite.to_string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The harness constructor clears this same recorder again, so the count below covers the
    // current case alone.
    auto& log = logs();
    CoreHarness h([&](CoreActor& core) {
      // Inserted before the core starts, while its connection manager can still be reached
      // directly.
      core.connection_manager().insert(Connection{.connection_id = kWithSite, .site_id = "tube"});
      core.connection_manager().insert(Connection{.connection_id = kWithoutSite});
    });
    auto processor = h.greeted("proc", {"comment-processor"});
    h.clear_hosts();
    Json batch = comment_batch(c.payload_connection, {"u1"});
    batch["envelope"]["connection_id"] = c.envelope_connection;
    h.deliver("lib-proc", from_plugin("proc", Type::CommentReceived, pc::Destination::core(), batch));
    // Needed above all for the dropped batch: without it the empty checks could pass before the
    // core had looked at the message.
    h.sync();
    if (!c.site) {
      EXPECT_THAT(h.page_messages(), IsEmpty());
      EXPECT_THAT(processor->received(), IsEmpty());
      EXPECT_THAT(log.with_message("comment-received: unknown connection_id, dropping"), SizeIs(1));
      continue;
    }
    const auto page = h.page_messages();
    ASSERT_THAT(page, SizeIs(1));
    EXPECT_EQ(page[0].payload.at("site_id"), *c.site);
    EXPECT_EQ(page[0].payload.at("connection_id"), c.payload_connection);
    // The core adds its `site_id` at the top of the payload, and the envelope keeps its own id
    // even where that names another connection.
    EXPECT_EQ(page[0].payload.at("envelope").at("connection_id"), c.envelope_connection);
    ASSERT_THAT(processor->received(), SizeIs(1));  // a processor that sent the batch gets it back
  }
}

TEST(PostedComments, AreRememberedSavedAndPassedToTheConnectionsPluginOnly) {
  // Declared before the harness, so it is destroyed after the core has stopped and can no longer
  // write there.
  plx::fixtures::ScratchDir dir;
  CoreHarness h([&](CoreActor& core) {
    core.set_connections_file(dir.path() / "connections.json");
    // The `plugin_id` matches the plugin greeted below and makes it the receiver of this
    // connection's comments. The second connection names no plugin.
    core.connection_manager().insert(Connection{.connection_id = kWithSite, .plugin_id = "site", .site_id = "tube"});
    core.connection_manager().insert(Connection{.connection_id = kWithoutSite});
  });
  auto site = h.greeted("site", {"comment-provider"});
  h.clear_hosts();
  // As the page's send_comment hands them to the core.
  (void)h.ui(from_core(Type::SendComment, pc::Destination::core(),
                       Json{{"connection_id", kWithSite.to_string()}, {"text", "hi"}, {"extra", {{"a", 1}}}}));
  (void)h.ui(from_core(Type::SendComment, pc::Destination::core(),
                       Json{{"connection_id", kWithoutSite.to_string()}, {"text", "alone"}}));
  h.sync();
  const auto forwarded = site->of_type(Type::SendComment);
  // Two comments were posted, so a single forwarded one also shows that "alone", whose connection
  // has no plugin, did not go to this one.
  ASSERT_THAT(forwarded, SizeIs(1));
  EXPECT_EQ(forwarded[0].dst.text(), "site");
  EXPECT_EQ(forwarded[0].payload.at("text"), "hi");

  auto connections = h.core.request_blocking(GetConnections{}, kNoHang);
  ASSERT_TRUE(connections);
  for (const auto& c : *connections) {
    if (c.connection_id == kWithSite) {
      // The remembered state holds `extra` and `text` but not the connection's id.
      EXPECT_EQ(c.comment_state, (Json{{"extra", {{"a", 1}}}, {"text", "hi"}}));
    }
    if (c.connection_id == kWithoutSite) {
      // A comment posted without `extra` is remembered with an explicit null, so the key is
      // present either way.
      EXPECT_EQ(c.comment_state, (Json{{"extra", nullptr}, {"text", "alone"}}));
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "connections.json"));
}

// No connection is inserted here, so the metadata must get through although its `connection_id` is
// unknown to the core.
TEST(StreamMetadata, IsBroadcastFromTheCoreToEveryPluginAndShownUnchanged) {
  CoreHarness h;
  auto site = h.greeted("site", {"comment-provider"});
  auto other = h.greeted("other");
  h.clear_hosts();
  const Json metadata = {{"connection_id", kWithSite.to_string()}, {"title", "Live"}, {"viewer_count", 3}};
  h.deliver("lib-site", from_plugin("site", Type::StreamMetadata, pc::Destination::core(), metadata));
  h.sync();
  // The sender is in the list too: it gets its own metadata back, now with the core as source and
  // itself as destination.
  for (auto [host, id] : {std::pair{site.get(), "site"}, std::pair{other.get(), "other"}}) {
    const auto got = host->of_type(Type::StreamMetadata);
    ASSERT_THAT(got, SizeIs(1)) << id;
    EXPECT_EQ(got[0].src.text(), "core");
    EXPECT_EQ(got[0].dst.text(), id);
    EXPECT_EQ(got[0].payload, metadata);
  }
  const auto page = h.page_messages();
  ASSERT_THAT(page, SizeIs(1));
  // The page's copy, unlike the plugins', still names the plugin that sent it.
  EXPECT_EQ(page[0].src.text(), "site");
  EXPECT_EQ(page[0].payload, metadata);
}

}  // namespace
}  // namespace plx::core::testing
