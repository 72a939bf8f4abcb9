// The Recorder: session files and their names, the pending rows and their
// flush, connection rows, images, labels and the comment count.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/scribola/store/recorder.hpp"
#include "store_fixture.hpp"

namespace plx::scribola {
namespace {

namespace fs = std::filesystem;
using namespace plx::common;
using testing::execute;
using testing::FakeClock;
using testing::query;
using testing::Rows;
using testing::TempFolder;

// Drives a Recorder over real SQLite files in a temporary folder and reads the results back by
// path while the session is open or after its stop. While a session is open, pushed events and
// comments wait in memory until flush_batch or stop_session writes them in one transaction;
// connection rows, images and labels reach the file without a flush. The fixture's clock moves
// only when a test moves it, so file names and offsets can be compared exactly. The crash test
// instead forks a process with a recorder of its own.
constexpr std::string_view kConnection = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";

// The sender, service and timestamp are fixed, so messages differ only in id and body. Tests
// compare these constants with the stored columns, such as platform_ts 1700000000.
ProviderMessage chat(std::string id, std::string body = "hi") {
  ProviderMessage message;
  message.id = std::move(id);
  message.service = "youtube";
  message.sender.id = "u1";
  message.sender.display_name = {TextPart{"Alice"}};
  message.timestamp = 1700000000;
  message.content = TextContent{{TextPart{std::move(body)}}};
  return message;
}

PlxEnvelope batch(std::vector<ProviderMessage> messages) {
  PlxEnvelope envelope;
  envelope.messages = std::move(messages);
  return envelope;
}

// Member order matters: the recorder is built from the clock, so the clock comes first, and
// destruction runs backwards, so the recorder is gone before its clock and its folder.
class RecorderTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot return from a function that has a result; a failed start is
  // reported and gives an empty path, and the test goes on.
  fs::path start(std::optional<std::string_view> label = std::nullopt) {
    auto path = recorder.start_session(logs.path(), label);
    EXPECT_TRUE(path) << path.error();
    return path.value_or(fs::path());
  }

  TempFolder logs;
  FakeClock clock;
  Recorder recorder{RecordMode::manual, clock.clock()};
};

// The file name takes the label trimmed and with each unsuitable character turned into an
// underscore, while the label key keeps the text exactly as given. A label of blanks counts as no
// label: no suffix and no key.
TEST_F(RecorderTest, FileNamesAndLabelKeys) {
  const struct {
    std::optional<std::string_view> label;
    std::string name;
    std::string label_key;
  } cases[] = {
      {std::nullopt, "2025-03-01_20-15-09.plxsession", "NULL"},
      {"   ", "2025-03-01_20-15-09.plxsession", "NULL"},
      {" a/b ", "2025-03-01_20-15-09_a_b.plxsession", " a/b "},
      {"x:y*?\"<>|\\z\x01", "2025-03-01_20-15-09_x_y_______z_.plxsession", "x:y*?\"<>|\\z\x01"},
      {"\xE3\x80\x80夜の部\xE3\x80\x80", "2025-03-01_20-15-09_夜の部.plxsession", "\xE3\x80\x80夜の部\xE3\x80\x80"},
  };
  for (const auto& c : cases) {
    const fs::path path = start(c.label);
    EXPECT_EQ(path, logs / c.name);
    ASSERT_TRUE(recorder.stop_session());
    const Rows label = query(path, "SELECT value FROM session_info WHERE key = 'label'");
    // No row at all is shown as "NULL", which tells a missing key from one stored with an empty
    // value.
    EXPECT_EQ(label.empty() ? "NULL" : label[0][0], c.label_key) << c.name;
    // The clock stands still, so the first two cases have the same file name; without the removal
    // the second would continue the first one's file.
    fs::remove(path);
  }
}

TEST_F(RecorderTest, AStartWritesItsKeysAndAStopWritesEndedAt) {
  recorder.set_record_mode(RecordMode::all);
  const fs::path path = start("night");
  // Five seconds on the clock must show in both places: elapsed_ms gives 5000, and ended_at is
  // 1740860109000 + 5000 = 1740860114000.
  clock.now += 5000;
  EXPECT_EQ(recorder.elapsed_ms(), 5000);
  ASSERT_TRUE(recorder.stop_session());
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(recorder.elapsed_ms(), std::nullopt);
  EXPECT_EQ(query(path, "SELECT key, value FROM session_info ORDER BY key"),
            (Rows{{"ended_at", "1740860114000"},
                  {"label", "night"},
                  {"record_mode", "all"},
                  {"started_at", "1740860109000"}}));
}

TEST_F(RecorderTest, ASecondStartFailsAndLeavesTheFirstSessionOpen) {
  const fs::path path = start();
  // The other label would give another file name, so a file created before the refusal would raise
  // the count of directory entries below.
  auto second = recorder.start_session(logs.path(), "other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Already recording");
  EXPECT_EQ(recorder.session_path(), path);
  EXPECT_EQ(std::distance(fs::directory_iterator(logs.path()), fs::directory_iterator()), 3)
      << "the file and its -wal and -shm, nothing for the second start";
}

TEST_F(RecorderTest, ALinkedLogsFolderOrALinkedParentRecords) {
  fs::create_directories(logs / "real" / "logs");
  fs::create_directory_symlink(logs / "real" / "logs", logs / "logs-link");
  fs::create_directory_symlink(logs / "real", logs / "parent-link");
  const struct {
    fs::path folder;
    std::string label;
  } cases[] = {{logs / "logs-link", "folder"}, {logs / "parent-link" / "logs", "parent"}};
  // Both cases start in the same second and end in the same real folder; their labels keep the two
  // files apart. Reading through the real path shows that the rows went to the link's target.
  for (const auto& c : cases) {
    auto started = recorder.start_session(c.folder, c.label);
    ASSERT_TRUE(started) << c.folder << ": " << started.error();
    recorder.push_comment_batch(kConnection, "{}", batch({chat("m-" + c.label)}));
    ASSERT_TRUE(recorder.flush_batch());
    ASSERT_TRUE(recorder.stop_session());
    const fs::path real = logs / "real" / "logs" / started->filename();
    EXPECT_EQ(query(real, "SELECT message_id FROM comments"), (Rows{{"m-" + c.label}})) << c.folder;
    EXPECT_EQ(query(real, "SELECT COUNT(*) FROM session_info WHERE key = 'ended_at'"), (Rows{{"1"}})) << c.folder;
  }
}

TEST_F(RecorderTest, AStartThatCannotOpenTheFileFailsWithTheStoresMessage) {
  // The folder is not created by the start, so SQLite cannot open the file and its own message
  // text comes back unchanged.
  auto started = recorder.start_session(logs / "no such folder", std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "unable to open database file");
  EXPECT_FALSE(recorder.is_recording());
}

TEST_F(RecorderTest, TheSameSecondAndLabelContinueTheSameFile) {
  const fs::path first = start("x");
  recorder.push_comment_batch(kConnection, "{}", batch({chat("m1")}));
  // No flush is called before this: the stop itself writes the waiting message, which the count of
  // 1 after the second start relies on.
  ASSERT_TRUE(recorder.stop_session());
  // 300 ms later is still 20:15:09, so the name is the same and the file is opened again. Its rows
  // stay, while started_at is replaced by the newer start.
  clock.now += 300;
  const fs::path second = start("x");
  EXPECT_EQ(second, first);
  EXPECT_EQ(recorder.comment_count(), 1) << "the count starts from the rows already there";
  EXPECT_EQ(query(second, "SELECT value FROM session_info WHERE key = 'started_at'"), (Rows{{"1740860109300"}}));
}

TEST_F(RecorderTest, BatchesSharingAMessageIdGiveTwoEventsAndOneRow) {
  const fs::path path = start();
  // A batch gives one event with its raw payload, however many messages it holds. Here m1 comes
  // twice in the first batch and again in the second: only its first copy is stored, with body
  // "hi" and offset 0, while m2 gets the second batch's offset of 10.
  recorder.push_comment_batch(kConnection, R"({"n":1})", batch({chat("m1"), chat("m1")}));
  clock.now += 10;
  recorder.push_comment_batch(kConnection, R"({"n":2})", batch({chat("m1", "again"), chat("m2")}));
  ASSERT_TRUE(recorder.flush_batch());
  EXPECT_EQ(query(path, "SELECT seq, offset_ms, event_type, connection_id, raw_payload FROM events"),
            (Rows{{"1", "0", "comment-received", std::string(kConnection), R"({"n":1})"},
                  {"2", "10", "comment-received", std::string(kConnection), R"({"n":2})"}}));
  EXPECT_EQ(query(path, "SELECT message_id, body, offset_ms, event_seq FROM comments ORDER BY id"),
            (Rows{{"m1", "hi", "0", "NULL"}, {"m2", "hi", "10", "NULL"}}));
  EXPECT_EQ(recorder.comment_count(), 2) << "rows skipped as copies are not counted";
  EXPECT_TRUE(recorder.pending_events().empty());
  EXPECT_TRUE(recorder.pending_comments().empty());
}

// Rows go in many to a statement: every count around that statement's size
// keeps each row, its column values and its place, and skips each copy.
TEST_F(RecorderTest, AFlushOfAnySizeWritesEachMessageOnceInOrder) {
  // The sizes lie just below, at and above 50, at twice 50, and at 173, which is three fifties and
  // 23 more, so both full and partly filled groups of rows are written.
  for (const int count : {1, 49, 50, 51, 100, 173}) {
    const fs::path path = start(std::to_string(count));
    std::vector<ProviderMessage> messages;
    Rows expected;
    for (int i = 0; i < count; ++i) {
      // Every seventh message repeats one from 40 places earlier, so copies
      // fall inside one statement's rows and across two statements.
      const bool copy = i % 7 == 6 && i >= 40;
      // The first copy is i = 41, which repeats m1. A copy's source, i - 40, has remainder 1 when
      // divided by 7, so it is never a copy itself. With 173 messages there are 19 copies, from 41
      // to 167, and 154 rows are expected.
      const std::string id = copy ? "m" + std::to_string(i - 40) : "m" + std::to_string(i);
      messages.push_back(chat(id, "body " + std::to_string(i)));
      // A skipped copy still uses up its id, as one statement per row does.
      if (!copy) expected.push_back({std::to_string(i + 1), id, "body " + std::to_string(i), std::to_string(i)});
    }
    for (auto& message : messages) {
      // Each message is a batch of its own and the clock moves 1 ms after it, so a message's
      // offset_ms equals its index i and shows whether a row got the values of its neighbour.
      recorder.push_comment_batch(kConnection, "{}", batch({message}));
      clock.now += 1;
    }
    ASSERT_TRUE(recorder.flush_batch());
    EXPECT_EQ(query(path, "SELECT id, message_id, body, offset_ms FROM comments ORDER BY id"), expected) << count;
    // DISTINCT must leave a single row: one value bound to the wrong column in any row of a large
    // statement would add a second.
    EXPECT_EQ(query(path, "SELECT DISTINCT connection_id, service, sender_id, sender_name, kind, platform_ts, "
                          "event_seq FROM comments"),
              (Rows{{std::string(kConnection), "youtube", "u1", "Alice", "Chat", "1700000000", "NULL"}}))
        << count;
    EXPECT_EQ(recorder.comment_count(), static_cast<std::int64_t>(expected.size())) << count;
    ASSERT_TRUE(recorder.stop_session());
    clock.now = FakeClock{}.now;
  }
}

// The log is copied back into the file beside the flushes, not inside their
// commits: it stays about one flush long however many flushes there are.
TEST_F(RecorderTest, TheLogIsCheckpointedAfterEachFlushSoItStaysSmall) {
  const fs::path path = start();
  const fs::path log = path.string() + "-wal";
  const std::string payload(100'000, 'p');
  std::uintmax_t first_log = 0;
  constexpr int kFlushes = 30;
  for (int i = 0; i < kFlushes; ++i) {
    recorder.push_comment_batch(kConnection, payload, batch({chat("m" + std::to_string(i))}));
    ASSERT_TRUE(recorder.flush_batch());
    // The checkpoint runs beside the flush, so the test waits for it before it measures. Once the
    // whole log has been copied back, SQLite's next write can start again at the log's beginning
    // instead of adding to its end.
    recorder.wait_for_checkpoint();
    if (i == 0) first_log = fs::file_size(log);
  }
  // Twice the first log leaves room for flushes that differ a little in size; thirty payloads of
  // 100,000 bytes left in the log would come to about 3 MB and go far past it.
  EXPECT_LE(fs::file_size(log), 2 * first_log) << "the log grows with every flush";
  EXPECT_GE(fs::file_size(path), kFlushes * payload.size()) << "the rows are in the file itself";
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM events"), (Rows{{std::to_string(kFlushes)}}));
}

// A stop right after a flush meets the checkpoint that flush asked for: the
// stop waits for it, so the file is whole and let go of (its last connection
// closed, SQLite removed the log), and the next session starts cleanly.
TEST_F(RecorderTest, AStopDuringACheckpointLeavesTheFileWholeAndTheNextSessionStartsCleanly) {
  const std::string payload(20'000, 'p');
  for (const std::string_view label : {"first", "second"}) {
    const fs::path path = start(label);
    // 200 payloads of 20,000 bytes make one flush of about 4 MB, which gives the checkpoint real
    // work to be doing when the stop arrives. There is deliberately no wait_for_checkpoint between
    // the two calls.
    for (int b = 0; b < 200; ++b) {
      recorder.push_comment_batch(kConnection, payload, batch({chat(std::string(label) + std::to_string(b))}));
    }
    ASSERT_TRUE(recorder.flush_batch());
    ASSERT_TRUE(recorder.stop_session());
    EXPECT_FALSE(fs::exists(path.string() + "-wal")) << label;
    EXPECT_EQ(query(path, "PRAGMA integrity_check"), (Rows{{"ok"}})) << label;
    EXPECT_EQ(query(path, "SELECT COUNT(*), COUNT(DISTINCT message_id) FROM comments"), (Rows{{"200", "200"}}))
        << label;
    EXPECT_EQ(query(path, "SELECT COUNT(*) FROM events"), (Rows{{"200"}})) << label;
  }
}

// What is pushed before a start is dropped, not kept for the next session, so nothing from an idle
// time can turn up in a later file.
TEST_F(RecorderTest, WhileIdleNothingIsQueuedOrWritten) {
  recorder.push_event("connected", kConnection, "{}");
  recorder.push_comment_batch(kConnection, "{}", batch({chat("m1")}));
  recorder.on_connection_added(kConnection, "a", "{}");
  recorder.save_images({ImageRow{"http://e/a.png", "image/png", {}}});
  EXPECT_TRUE(recorder.pending_events().empty());
  EXPECT_TRUE(recorder.pending_comments().empty());
  // With no session open, a flush and a stop succeed and do nothing, so a caller need not ask
  // is_recording first.
  EXPECT_TRUE(recorder.flush_batch());
  EXPECT_TRUE(recorder.stop_session());
  EXPECT_EQ(recorder.comment_count(), 0);
  EXPECT_TRUE(fs::is_empty(logs.path()));
}

// Events and comments of one flush are one transaction: a failing insert
// writes nothing, and the retry writes every row exactly once.
TEST_F(RecorderTest, AFailedFlushWritesNothingAndTheRetryWritesEachRowOnce) {
  const fs::path path = start();
  // The trigger refuses only the last of the three events, so the inserts before it have already
  // run inside the transaction when it fails.
  execute(path, "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.event_type = 'disconnected' "
                "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  recorder.push_event("connected", kConnection, R"({"a":1})");
  recorder.push_comment_batch(kConnection, "{}", batch({chat("m1")}));
  recorder.push_event("disconnected", kConnection, R"({"a":2})");

  auto failed = recorder.flush_batch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused for the test");
  // The three are the two pushed events and the one that the comment batch adds for itself. The
  // queues are emptied only by a flush that succeeds, which is what makes a retry possible.
  EXPECT_EQ(recorder.pending_events().size(), 3u);
  EXPECT_EQ(recorder.pending_comments().size(), 1u);
  // Zero rows, although "connected" was queued ahead of the refused event: the rollback took back
  // the inserts that had worked.
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM events"), (Rows{{"0"}}));
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM comments"), (Rows{{"0"}}));

  execute(path, "DROP TRIGGER refuse");
  ASSERT_TRUE(recorder.flush_batch());
  // The retry keeps the order of the pushes, with the batch's event between the two others.
  EXPECT_EQ(query(path, "SELECT event_type FROM events ORDER BY seq"),
            (Rows{{"connected"}, {"comment-received"}, {"disconnected"}}));
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM comments"), (Rows{{"1"}}));
  EXPECT_EQ(recorder.comment_count(), 1);
}

TEST_F(RecorderTest, AStopWhoseFlushFailsKeepsRecordingAndALaterStopWritesEverything) {
  const fs::path path = start();
  execute(path, "CREATE TRIGGER refuse BEFORE INSERT ON comments BEGIN SELECT RAISE(ABORT, 'full'); END");
  recorder.push_comment_batch(kConnection, "{}", batch({chat("m1")}));
  // The stop flushes before it closes anything. When that fails it returns the error and leaves
  // the session open, so the waiting message is still in memory for the next try.
  auto stopped = recorder.stop_session();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "full");
  EXPECT_TRUE(recorder.is_recording());

  execute(path, "DROP TRIGGER refuse");
  ASSERT_TRUE(recorder.stop_session());
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM comments"), (Rows{{"1"}}));
  // One ended_at row after two stops: the session counts as ended only by the stop that wrote its
  // rows.
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM session_info WHERE key = 'ended_at'"), (Rows{{"1"}}));
}

TEST_F(RecorderTest, ConnectionRowsAreWrittenAtOnceAndTheirEventsWait) {
  const fs::path path = start();
  const std::string other = "11111111-2222-3333-4444-555555555555";
  clock.now += 100;
  recorder.on_connection_added(kConnection, "first", R"({"name":"first"})");
  clock.now += 100;
  // A second add of the same id does not replace the row: its added offset stays 100, not 200. The
  // event for it is queued all the same.
  recorder.on_connection_added(kConnection, "again", "{}");
  recorder.on_connection_updated(kConnection, "renamed", "youtube", R"({"channel":"c"})", R"({"x":1})", "{}");
  // An update for an id that was never added creates no connection row, yet its event is still
  // recorded, so the events table can name a connection that the connections table lacks.
  recorder.on_connection_updated(other, "never added", std::nullopt, std::nullopt, std::nullopt, "{}");
  clock.now += 100;
  recorder.on_connection_removed(kConnection, "{}");
  EXPECT_EQ(query(path, "SELECT * FROM connections"),
            (Rows{{std::string(kConnection), "renamed", "youtube", R"({"channel":"c"})", R"({"x":1})", "100", "300"}}));
  // The connection row can be read already while its five events are still in memory; they appear
  // only after the flush below.
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM events"), (Rows{{"0"}}));
  ASSERT_TRUE(recorder.flush_batch());
  EXPECT_EQ(query(path, "SELECT offset_ms, event_type, connection_id FROM events ORDER BY seq"),
            (Rows{{"100", "connection-added", std::string(kConnection)},
                  {"200", "connection-added", std::string(kConnection)},
                  {"200", "connection-updated", std::string(kConnection)},
                  {"200", "connection-updated", other},
                  {"300", "connection-removed", std::string(kConnection)}}));
}

TEST_F(RecorderTest, SecretsOfTheInputStateNeverReachTheFile) {
  const fs::path path = start();
  recorder.on_connection_added(kConnection, "bot", "{}");
  const std::string state = R"({"bot_token":"tok-s3cret","channel":"c","password":"pw-s3cret"})";
  // The same state arrives twice, as an argument for the connections row and inside the raw
  // payload for the event, so both ways into the file have to be filtered.
  const std::string payload = R"({"connection_id":")" + std::string(kConnection) + R"(","input_state":)" + state +
                              R"(,"name":"bot","site_id":"twitch"})";
  recorder.on_connection_updated(kConnection, "bot", "twitch", state, std::nullopt, payload);
  ASSERT_TRUE(recorder.stop_session());

  EXPECT_EQ(query(path, "SELECT input_state FROM connections"), (Rows{{R"({"channel":"c"})"}}));
  EXPECT_EQ(query(path, "SELECT raw_payload FROM events WHERE event_type = 'connection-updated'"),
            (Rows{{R"({"connection_id":")" + std::string(kConnection) +
                   R"(","input_state":{"channel":"c"},"name":"bot","site_id":"twitch"})"}}));
  // Both secret values contain the same marker text, so one search finds either. Reading the raw
  // bytes of each file in the folder also covers what a query does not show, such as unused space
  // in pages or a leftover log.
  for (const auto& entry : fs::directory_iterator(logs.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << entry.path();
  }
}

TEST_F(RecorderTest, SecretRemovalLeavesOtherTextAsItIs) {
  // The spaces and the b-before-a order would be lost if the JSON were parsed and written again,
  // so unchanged input must come back as the same text.
  EXPECT_EQ(without_secrets(R"({"b": 1, "a": 2})"), R"({"b": 1, "a": 2})") << "nothing removed, nothing rewritten";
  EXPECT_EQ(without_secrets("not json"), "not json");
  // Here the word is an array element, not a member name; removal goes by the names of an object's
  // members.
  EXPECT_EQ(without_secrets(R"(["password"])"), R"(["password"])");
  EXPECT_EQ(payload_without_secrets(R"({"input_state":null,"password":"top"})"),
            R"({"input_state":null,"password":"top"})")
      << "only the input state's members are secrets";
}

TEST_F(RecorderTest, ImagesAreStoredOncePerUrl) {
  const fs::path path = start();
  const std::vector<std::byte> png = {std::byte{0x89}, std::byte{'P'}};
  // The first image of a URL wins: the second row for a.png, with another type and no data,
  // changes nothing. The rows can be read back without a flush.
  recorder.save_images({ImageRow{"http://e/a.png", "image/png", png}, ImageRow{"http://e/a.png", "image/gif", {}},
                        ImageRow{"http://e/b", "image/webp", png}});
  EXPECT_EQ(query(path, "SELECT url, mime_type, hex(data) FROM images ORDER BY url"),
            (Rows{{"http://e/a.png", "image/png", "8950"}, {"http://e/b", "image/webp", "8950"}}));
}

TEST_F(RecorderTest, TheLabelOfTheOpenSessionGoesThroughItsOwnConnection) {
  // False means that the path is not the open session and nothing was written, so the caller has
  // to label that file in another way.
  EXPECT_EQ(set_session_label(recorder, logs / "x.plxsession", "a"), false) << "idle";
  const fs::path path = start();
  // The same file is spelled plainly, with a "." step and with a doubled slash. Comparing the path
  // text alone would miss the last two and treat the open file as some other one.
  const fs::path spellings[] = {path, logs.path() / "." / path.filename(),
                                fs::path(logs.path().string() + "//" + path.filename().string())};
  for (const auto& spelling : spellings) {
    EXPECT_TRUE(recorder.records_to(spelling)) << spelling;
    EXPECT_EQ(set_session_label(recorder, spelling, "renamed"), true) << spelling;
  }
  EXPECT_EQ(set_session_label(recorder, logs / "other.plxsession", "b"), false);
  EXPECT_FALSE(recorder.records_to(logs / "other.plxsession"));
  // The value is still "renamed": the refused call for the other file did not put "b" into the
  // open session.
  EXPECT_EQ(query(path, "SELECT value FROM session_info WHERE key = 'label'"), (Rows{{"renamed"}}));
}

// A recorder killed while it records: the file opens and holds every batch
// flushed before the kill, none of them twice.
TEST(RecorderCrash, AKillWhileRecordingKeepsEveryFlushedBatchOnce) {
  TempFolder logs;
  // The child reports each batch number through this pipe after its flush, so the parent knows
  // which batches must survive.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    Recorder recorder;
    auto path = recorder.start_session(logs.path(), "crash");
    // The child leaves by _exit so that it runs none of the parent's destructors or test teardown;
    // a normal return would remove the shared temporary folder. Each exit code names the step that
    // failed.
    if (!path) ::_exit(2);
    for (std::int32_t i = 0;; ++i) {
      std::vector<ProviderMessage> messages;
      for (int k = 0; k < 10; ++k) messages.push_back(chat("m" + std::to_string(i) + "-" + std::to_string(k)));
      recorder.push_comment_batch(kConnection, "{\"batch\":" + std::to_string(i) + "}", batch(std::move(messages)));
      if (!recorder.flush_batch()) ::_exit(3);
      // Written only after the flush has succeeded, so a number the parent reads stands for a
      // batch already committed.
      if (::write(pipe_fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
  }
  ::close(pipe_fds[1]);
  // Starts at -1 so that flushed + 1 is the number of batches known to be written, which is 0 when
  // nothing was read.
  std::int32_t flushed = -1;
  // Ends once batch 200 is reported, or at end of file if the child exits early. The parent has
  // closed its own write end above; with that still open, the read would block forever after a
  // child's death.
  while (flushed < 200 && ::read(pipe_fds[0], &flushed, sizeof flushed) == sizeof flushed) {
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

  fs::path file;
  for (const auto& entry : fs::directory_iterator(logs.path())) {
    // The log beside the session has the extension ".plxsession-wal", so this exact comparison
    // passes over it.
    if (entry.path().extension() == ".plxsession") file = entry.path();
  }
  const Rows events = query(file, "SELECT raw_payload FROM events ORDER BY seq");
  // The child may commit more batches between its last number read and the kill, so this is a
  // lower bound: with flushed = 200 there are at least 201 events.
  ASSERT_GE(static_cast<std::int64_t>(events.size()), flushed + 1);
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Batch i must sit at place i, which rules out gaps and changes of order as well as repeats.
    EXPECT_EQ(events[i][0], "{\"batch\":" + std::to_string(i) + "}");
    distinct.insert(events[i][0]);
  }
  EXPECT_EQ(distinct.size(), events.size());
  // A batch's event and its ten messages are committed together, so a kill cannot part them: 201
  // events mean exactly 2010 comments, all with different ids.
  EXPECT_EQ(query(file, "SELECT COUNT(*), COUNT(DISTINCT message_id) FROM comments"),
            (Rows{{std::to_string(events.size() * 10), std::to_string(events.size() * 10)}}));
}

TEST_F(RecorderTest, RecordModeTexts) {
  EXPECT_EQ(record_mode_from_text("all"), RecordMode::all);
  // Only the exact lower-case "all" selects that mode. Other case, a trailing space or an empty
  // text falls back to manual instead of failing.
  for (const char* text : {"ALL", "All", "all ", "", "manual"}) {
    EXPECT_EQ(record_mode_from_text(text), RecordMode::manual) << '"' << text << '"';
  }
  EXPECT_EQ(record_mode_text(RecordMode::all), "all");
  EXPECT_EQ(record_mode_text(RecordMode::manual), "manual");
}

}  // namespace
}  // namespace plx::scribola
