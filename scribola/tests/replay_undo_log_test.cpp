// The replay's undo log and the messages that take its entries back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "plx/scribola/replay/replay_commands.hpp"

namespace plx::scribola {
namespace {

using common::Uuid;

// Reduces a list of undo entries to their offsets in the order given, so one ElementsAre check
// covers which entries are present and how they are sorted.
std::vector<std::int64_t> offsets(const std::vector<UndoEntry>& entries) {
  std::vector<std::int64_t> out;
  for (auto& e : entries) out.push_back(e.offset_ms);
  return out;
}

TEST(ReplayUndoLog, ACutTakesOutWhatFollowsItAndForgetsThoseConnections) {
  ReplayUndoLog log;
  const Uuid kept_recorded = Uuid::new_v4(), kept = Uuid::new_v4();
  const Uuid late_recorded = Uuid::new_v4(), late = Uuid::new_v4();
  log.record_connection(kept_recorded, kept, 0);
  log.record_comments({"a"}, kept, 3000);
  // This entry sits exactly on the later cut of 5000, which pins down which side of the cut an
  // equal offset falls on.
  log.record_metadata(kept, 5000);
  log.record_connection(late_recorded, late, 7000);
  log.record_comments({"b", "c"}, late, 9000);
  EXPECT_EQ(log.high_water_mark(), 9000);

  // The cut is exclusive: of 0, 3000, 5000, 7000 and 9000, only offsets greater than 5000 are
  // returned, and the entry at 5000 stays in the log.
  const auto taken = log.truncate(5000);
  EXPECT_THAT(offsets(taken), ::testing::ElementsAre(7000, 9000));
  EXPECT_THAT(offsets(log.entries()), ::testing::ElementsAre(0, 3000, 5000));
  EXPECT_EQ(log.high_water_mark(), 5000);
  // The map is keyed by the recorded id. A mapping lives as long as its connection entry, so the
  // one added at 0 survives and the one added at 7000 goes with the cut.
  EXPECT_TRUE(log.id_map().contains(kept_recorded));
  EXPECT_FALSE(log.id_map().contains(late_recorded));

  // A cut below everything takes all and still sets the mark to the cut.
  EXPECT_EQ(log.truncate(-5).size(), 3u);
  EXPECT_EQ(log.high_water_mark(), -5);
  EXPECT_TRUE(log.id_map().empty());
}

TEST(ReplayUndoLog, RemovingAConnectionForgetsItsEntriesAndAnUnknownIdChangesNothing) {
  ReplayUndoLog log;
  const Uuid recorded = Uuid::new_v4(), replay = Uuid::new_v4();
  log.record_connection(recorded, replay, 100);
  log.record_comments({"a"}, replay, 200);
  log.remove_id_mapping(Uuid::new_v4());
  EXPECT_EQ(log.entries().size(), 2u);
  // Removal takes the replay id, whereas the map is looked up by the recorded id, so the log has
  // to find the pair from its value side.
  log.remove_id_mapping(replay);
  // Only the connection entry at 100 goes. The comments entry at 200 stays, although it names the
  // same replay connection, so those comments can still be taken back.
  EXPECT_THAT(offsets(log.entries()), ::testing::ElementsAre(200));
  EXPECT_TRUE(log.id_map().empty());
  EXPECT_EQ(log.high_water_mark(), 200);
}

TEST(ReplayUndoLog, AnEarlyEntryRecordedLateStaysInOffsetOrderSoACutStillFindsIt) {
  ReplayUndoLog log;
  log.record_comments({"a"}, Uuid::new_v4(), 1000);
  log.record_comments({"b"}, Uuid::new_v4(), 9000);
  const Uuid recorded = Uuid::new_v4();
  // Recorded last but with the smallest offset, this entry has to be inserted at the front;
  // appending it would give 1000, 9000, 500.
  log.record_connection(recorded, Uuid::new_v4(), 500);  // a resumed run re-adds an early connection
  EXPECT_THAT(offsets(log.entries()), ::testing::ElementsAre(500, 1000, 9000));
  // The cut at 800 falls between 500 and 1000, so the late-recorded connection stays in the log
  // and keeps its mapping.
  EXPECT_THAT(offsets(log.truncate(800)), ::testing::ElementsAre(1000, 9000));
  EXPECT_TRUE(log.id_map().contains(recorded));
}

TEST(ReplayRetractions, EachIdGetsADeletionWithANewIdOfItsOwn) {
  const auto messages = build_retraction_messages({"x", "y", "z"});
  ASSERT_EQ(messages.size(), 3u);
  // A set drops duplicates, so a final size of three proves that no two deletions share an id.
  std::set<std::string> ids;
  std::vector<std::string> targets;
  for (const auto& m : messages) {
    ids.insert(m["id"].get<std::string>());
    EXPECT_EQ(m["service"], "replay");
    EXPECT_EQ(m["channel"], "");
    EXPECT_EQ(m["timestamp"], 0);
    EXPECT_EQ(m["kind"]["system_kind"], "message_delete") << m.dump();
    targets.push_back(m["kind"]["target_message_id"].get<std::string>());
    // Absent optional fields are left out of the JSON altogether, while metadata is expected as an
    // explicit null.
    EXPECT_FALSE(m.contains("platform_message_id"));
    EXPECT_FALSE(m.contains("reply_to"));
    EXPECT_FALSE(m["sender"].contains("avatar_url"));
    EXPECT_TRUE(m["metadata"].is_null());
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_THAT(targets, ::testing::ElementsAre("x", "y", "z"));
}

TEST(ReplayRetractions, ABatchOf120GoesOutAsThreeMessagesOf50And50And20) {
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.push_back("c" + std::to_string(i));
  const Uuid connection = Uuid::new_v4();
  // One undo entry can expand into several messages: the 120 ids are split into runs of 50, and
  // the remainder of 20 forms the last one.
  const auto messages = undo_messages({UndoComments{ids, connection}, 0}, Uuid::new_v4());
  ASSERT_EQ(messages.size(), 3u);
  std::vector<std::size_t> sizes;
  std::set<std::string> events;
  for (const auto& m : messages) {
    EXPECT_EQ(m.message_type, common::MessageType::CommentReceived);
    EXPECT_FALSE(m.request_id.has_value());
    // The connection id is carried twice, on the payload and inside the envelope, and both must
    // name the connection the comments were replayed on.
    EXPECT_EQ(m.payload["connection_id"], connection.to_string());
    EXPECT_EQ(m.payload["envelope"]["connection_id"], connection.to_string());
    EXPECT_EQ(m.payload["envelope"]["received_at"], 0);
    EXPECT_FALSE(m.payload["envelope"].contains("raw_message"));
    sizes.push_back(m.payload["envelope"]["messages"].size());
    events.insert(m.payload["envelope"]["event_id"].get<std::string>());
  }
  EXPECT_THAT(sizes, ::testing::ElementsAre(50u, 50u, 20u));
  EXPECT_EQ(events.size(), 3u);
  // The third message starts at c100, so its index 19 is c119: the split keeps the order and drops
  // nothing at the end.
  EXPECT_EQ(messages[2].payload["envelope"]["messages"][19]["kind"]["target_message_id"], "c119");
  // An entry without comment ids yields no message at all, not one with an empty batch.
  EXPECT_TRUE(undo_messages({UndoComments{{}, connection}, 0}, Uuid::new_v4()).empty());
}

}  // namespace
}  // namespace plx::scribola
