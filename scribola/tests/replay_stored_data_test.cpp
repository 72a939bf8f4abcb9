// The replay of what a session file may hold but the recorder never writes:
// payloads nested past what the link carries, images of other types, stored
// texts that are no UTF-8, and offsets and times at the ends of the 64-bit
// range. The test writes such rows straight into the file.

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plx/common/message.hpp"
#include "plx/common/utf8.hpp"
#include "hostile_files.hpp"
#include "plx/scribola/replay/replay_undo_log.hpp"
#include "replay_support.hpp"

namespace plx::scribola {
namespace {

using namespace testing;
using ::testing::ElementsAre;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A session file filled row by row through a connection of the test's own.
class StoredSession {
 public:
  StoredSession(const fs::path& dir, std::string_view name)
      : path_(dir / (std::string(name) + ".plxsession")), db_(std::move(*open_session_db(path_))) {}
  StoredSession& event(std::int64_t offset, std::string_view type, std::optional<std::string_view> id,
                       std::string_view payload) {
    run("INSERT INTO events (offset_ms, event_type, connection_id, raw_payload) VALUES (?, ?, ?, ?)", offset, type,
        id, payload);
    return *this;
  }
  StoredSession& added(std::int64_t offset, const std::string& id, const std::string& name) {
    return event(offset, "connection-added", id, nlohmann::json{{"connection_id", id}, {"name", name}}.dump());
  }
  // The image's bytes are its URL's.
  StoredSession& image(std::string_view url, std::string_view mime) {
    run("INSERT INTO images (url, mime_type, data) VALUES (?, ?, CAST(? AS BLOB))", url, mime, url);
    return *this;
  }
  StoredSession& info(std::string_view key, std::string_view value) {
    EXPECT_TRUE(set_session_info(db_, key, value));
    return *this;
  }
  const fs::path& path() const { return path_; }

 private:
  template <typename... Values>
  void run(std::string_view sql, const Values&... values) {
    auto statement = db_.prepare(sql);
    ASSERT_TRUE(statement) << statement.error().message;
    auto done = statement->bind_all(values...);
    if (done) done = statement->run();
    ASSERT_TRUE(done) << done.error().message;
  }
  fs::path path_;
  SessionDb db_;
};

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A recorded batch of one chat whose metadata is the given JSON text.
std::string batch_text(const std::string& connection, const std::string& body, const std::string& metadata = "null",
                       std::optional<std::string> avatar = std::nullopt) {
  common::PlxEnvelope envelope;
  envelope.event_id = common::Uuid::new_v4();
  envelope.connection_id = *common::Uuid::parse(connection);
  auto message = chat(uuid_text(), body, std::move(avatar));
  message.metadata = "@";
  envelope.messages = {message};
  std::string text = common::to_json_value(common::CommentReceivedPayload{envelope.connection_id, envelope})->dump();
  const std::string placeholder = R"("metadata":"@")";
  text.replace(text.find(placeholder), placeholder.size(), R"("metadata":)" + metadata);
  return text;
}

std::vector<nlohmann::json> sent_messages(ReplayHost& host) {
  std::vector<nlohmann::json> out;
  for (const auto& f : host.frames("comment-received"))
    for (const auto& m : f.message["payload"]["envelope"]["messages"]) out.push_back(m);
  return out;
}

std::vector<std::string> sent_bodies(ReplayHost& host) {
  std::vector<std::string> out;
  for (const auto& m : sent_messages(host)) out.push_back(m["content"]["text"][0]["text"]);
  return out;
}

// The run ends with a last batch "end"; frames may still be on their way when the job is done.
void replay_to_the_end(ReplayBench& bench, const fs::path& path) {
  ASSERT_TRUE(bench.start(path));
  ASSERT_TRUE(bench.ended());
  ASSERT_TRUE(eventually([&] {
    const auto bodies = sent_bodies(bench.host);
    return !bodies.empty() && bodies.back() == "end";
  })) << bench.frames_text();
}

TEST(ReplayStoredData, PayloadsNestedPastWhatTheLinkCarriesAreSkippedAndTheRunGoesOn) {
  LogCapture::instance().clear();
  ReplayBench bench;
  const std::string live = uuid_text(), before = uuid_text();
  StoredSession session(bench.logs.path, "deep");
  session.added(0, live, "配信");

  // A frame holds its payload one level inside the envelope, and the host
  // reads frames of up to 127 levels: a payload may nest 126 levels. A batch
  // holds its metadata four levels down, an update its input state one.
  struct Case {
    std::string_view type;
    std::string label;
    std::size_t levels;
    bool sent;
  };
  const Case cases[] = {
      {"comment-received", "batch 126", 122, true},
      {"comment-received", "batch 127", 123, false},
      {"comment-received", "batch 1000000", 999'996, false},
      {"connection-updated", "update 126", 125, true},
      {"connection-updated", "update 127", 126, false},
      {"connection-updated", "update 100000", 99'999, false},
  };
  for (const auto& c : cases) {
    if (c.type == "comment-received") {
      session.event(0, c.type, live, batch_text(live, c.label, nested_arrays(c.levels)));
    } else {
      session.event(0, c.type, live,
                    R"({"connection_id":")" + live + R"(","input_state":)" + nested_arrays(c.levels) +
                        R"(,"name":")" + c.label + R"("})");
    }
  }
  // A connection from before the recording is named by its first update, too deep here.
  session.event(0, "connection-updated", before,
                R"({"connection_id":")" + before + R"(","input_state":)" + nested_arrays(99'999) +
                    R"(,"name":"録音前"})");
  session.event(0, "comment-received", live, batch_text(live, "end"));
  replay_to_the_end(bench, session.path());

  std::vector<std::string> expected_batches, expected_updates;
  for (const auto& c : cases)
    if (c.sent) (c.type == "comment-received" ? expected_batches : expected_updates).push_back(c.label);
  expected_batches.push_back("end");
  EXPECT_EQ(sent_bodies(bench.host), expected_batches);
  std::vector<std::string> updates;
  for (const auto& f : bench.host.frames("connection-updated"))
    if (!f.message["payload"].contains("site_id")) updates.push_back(f.message["payload"]["name"]);
  EXPECT_EQ(updates, expected_updates);
  EXPECT_EQ(LogCapture::instance().with_message("comment-received のパースに失敗").size(), 2u);

  std::vector<std::string> adds;
  for (const auto& f : bench.host.frames("add-connection")) adds.push_back(f.message["payload"]["name"]);
  EXPECT_THAT(adds, ElementsAre("録音前の接続 (" + before.substr(0, 8) + ")", "配信"));

  // Every frame reads in the host as it stands.
  for (const auto& f : bench.host.all_frames()) {
    auto read = common::read_message_json(f.text);
    EXPECT_TRUE(read) << read.error().text << ": " << f.text.substr(0, 200);
  }
}

TEST(ReplayStoredData, OnlyImagesOfAnImageTypeAreInlinedAndEveryFrameIsUtf8) {
  ReplayBench bench;
  const std::string live = uuid_text();
  StoredSession session(bench.logs.path, "images");
  session.added(0, live, "画像");
  struct Case {
    std::string type;
    bool inlined;
  };
  const Case cases[] = {
      {"image/png", true},      {"image/svg+xml", true}, {"image/PNG", true},         {"Image/x-icon", true},
      {"text/html", false},     {"image/", false},       {"image", false},            {"", false},
      {"image/png\xff", false}, {"\xe3\x81", false},     {"image/png;a=b", false},    {"image/png,x", false},
      {" image/png", false},    {"image/p g", false},    {"image/\xc3\xa9", false},   {"image/.png", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string url = "https://img.example/" + std::to_string(i);
    session.image(url, cases[i].type);
    session.event(0, "comment-received", live, batch_text(live, std::to_string(i), "null", url));
  }
  session.event(0, "comment-received", live, batch_text(live, "end"));
  replay_to_the_end(bench, session.path());

  const auto messages = sent_messages(bench.host);
  ASSERT_EQ(messages.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string url = "https://img.example/" + std::to_string(i);
    const std::string inlined = "data:" + cases[i].type + ";base64," +
                                base64_encode(std::vector<std::byte>(std::as_bytes(std::span(url)).begin(),
                                                                     std::as_bytes(std::span(url)).end()));
    EXPECT_EQ(messages[i]["sender"]["avatar_url"], cases[i].inlined ? inlined : url) << common::valid_utf8(cases[i].type);
  }
  for (const auto& f : bench.host.all_frames()) EXPECT_TRUE(common::is_valid_utf8(f.text)) << common::valid_utf8(f.text);
}

// The recorder forwards its log records to the host over the link, so a
// stored text in a record's field is a stored text in a frame.
TEST(ReplayStoredData, StoredTextsInTheRunsLogRecordsAreUtf8) {
  LogCapture::instance().clear();
  ReplayBench bench;
  const std::string live = uuid_text();
  StoredSession session(bench.logs.path, "texts");
  session.added(0, live, "文字");
  struct Case {
    std::string type;
    std::string id;
    std::string message;
    std::string field;
    std::string stored;
  };
  const Case cases[] = {
      {"connection-updated", "\xff" + live, "UUID パース失敗。スキップ", "connection_id", "\xff" + live},
      {"connection-added", "\xe3\x81" "added", "UUID パース失敗。スキップ", "connection_id", "\xe3\x81" "added"},
      {"martian\xc0\x80", live, "未対応のイベントタイプ。スキップ", "event_type", "martian\xc0\x80"},
  };
  for (const auto& c : cases) session.event(0, c.type, c.id, R"({"connection_id":")" + live + R"("})");
  session.event(0, "comment-received", live, batch_text(live, "end"));
  replay_to_the_end(bench, session.path());

  for (const auto& c : cases) {
    std::vector<std::string> fields;
    for (const auto& record : LogCapture::instance().with_message(c.message)) fields.push_back(record.field(c.field));
    EXPECT_THAT(fields, ::testing::Contains(common::valid_utf8(c.stored))) << c.message;
    for (const auto& field : fields) EXPECT_TRUE(common::is_valid_utf8(field)) << c.message;
  }
}

// A view over an endless query in place of a table would hold the load, and
// with it the replay's flag, for good.
TEST(ReplayStoredData, AFileWhoseTablesAreViewsIsRefusedAndTheReplayEnds) {
  for (const std::string table : {"events", "session_info", "images"}) {
    SCOPED_TRACE(table);
    LogCapture::instance().clear();
    ReplayBench bench;
    const fs::path path = StoredSession(bench.logs.path, "runaway").added(0, uuid_text(), "n").path();
    {
      auto db = open_session_db(path);
      ASSERT_TRUE(db);
      const std::string columns = table == "events"         ? "i AS seq, i AS offset_ms, 'connection-added' AS event_type, "
                                                              "NULL AS connection_id, '{}' AS raw_payload"
                                  : table == "session_info" ? "'k' || i AS key, 'v' AS value"
                                                            : "'u' || i AS url, 'image/png' AS mime_type, x'00' AS data";
      ASSERT_TRUE(db->exec("DROP TABLE " + table + "; CREATE VIEW " + table +
                           " AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT " + columns +
                           " FROM n"));
    }
    ASSERT_TRUE(bench.start(path));
    ASSERT_TRUE(bench.ended());
    std::vector<std::string> errors;
    for (const auto& record : LogCapture::instance().with_message("リプレイ失敗")) errors.push_back(record.field("error"));
    EXPECT_THAT(errors, ElementsAre(table + " is not the table the recorder writes"));
  }
}

std::vector<std::string> run_errors() {
  std::vector<std::string> errors;
  for (const auto& record : LogCapture::instance().with_message("リプレイ失敗")) errors.push_back(record.field("error"));
  return errors;
}

void replay_good(ReplayBench& bench) {
  const std::string id = uuid_text();
  const fs::path good =
      StoredSession(bench.logs.path, "good").added(0, id, "n").event(1, "comment-received", id, batch_text(id, "end")).path();
  replay_to_the_end(bench, good);
}

class HostileReplay : public ::testing::TestWithParam<HostileCase> {};

// The store's hostile session files, replayed with the program's own
// limits: each run ends by its refusal (a damaged file before its load
// walks it) or its limit, or plays to its end when what it reads is sound,
// and the good file beside it then replays.
TEST_P(HostileReplay, EndsTheRunByItsRefusalOrLimitAndTheGoodFileThenReplays) {
  const HostileCase& c = GetParam();
  LogCapture::instance().clear();
  ReplayBench bench;
  const fs::path hostile = bench.logs.path / "hostile.plxsession";
  c.make(hostile);
  ASSERT_TRUE(bench.start(hostile));
  ASSERT_TRUE(bench.ended());
  if (c.end.replay.empty()) {
    EXPECT_THAT(run_errors(), ElementsAre());
    EXPECT_FALSE(LogCapture::instance().with_message("リプレイ開始").empty());
  } else {
    EXPECT_THAT(run_errors(), ElementsAre(EndsAs(c.end.replay)));
  }
  replay_good(bench);
}

INSTANTIATE_TEST_SUITE_P(EachKind, HostileReplay, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return case_name(info.param); });

// A stop reaches the open: a file whose schema is a page graph holds the
// open's own reads until their limit, and a stop sent meanwhile ends the
// run as stopped, before anything was loaded.
TEST(ReplayStoredData, AStopDuringTheOpenEndsTheRunAndTheGoodFileThenReplays) {
  LogCapture::instance().clear();
  ReplayBench bench;
  const fs::path endless = bench.logs.path / "endless.plxsession";
  make_with_page_graph_schema(endless);
  auto started = bench.start_async(endless);
  ASSERT_TRUE(eventually([&] { return bench.state().replay_stop_tx.get() != nullptr; }));
  bench.stop();
  ASSERT_EQ(started.wait_for(kArrivalWait), std::future_status::ready) << "the start never answered";
  ASSERT_TRUE(started.get());
  ASSERT_TRUE(bench.ended());
  EXPECT_THAT(run_errors(), ElementsAre());
  EXPECT_FALSE(LogCapture::instance().with_message("リプレイ停止要求を受信（読み込み中）").empty());
  EXPECT_TRUE(LogCapture::instance().with_message("リプレイ開始").empty());
  replay_good(bench);
}

// A sound file that holds more than the load's cap ends the run by the
// cap's refusal, before the load holds more than the cap.
TEST(ReplayStoredData, ASoundFilePastTheLoadsCapIsRefused) {
  constexpr std::size_t kCap = std::size_t{1} * 1024 * 1024;
  LogCapture::instance().clear();
  ReplayBench bench;
  bench.timing.load_bytes = kCap;
  StoredSession big(bench.logs.path, "big");
  const std::string id = uuid_text();
  big.added(0, id, "n");
  for (int i = 1; i <= 2000; ++i) big.event(i, "comment-received", id, batch_text(id, std::string(1000, 'b')));
  ASSERT_TRUE(bench.start(big.path()));
  ASSERT_TRUE(bench.ended());
  EXPECT_THAT(run_errors(), ElementsAre(format_load_cap_refusal(kCap)));
  bench.timing.load_bytes = replay_load_cap();
  replay_good(bench);
}

TEST(ReplayStoredData, AGapAcrossTheWholeOffsetRangeIsWaited) {
  ReplayBench bench;
  const std::string recorded = uuid_text();
  StoredSession session(bench.logs.path, "range");
  session.added(kMin, recorded, "端から端");
  session.event(kMax, "connected", recorded, R"({"connection_id":")" + recorded + R"("})");
  ASSERT_TRUE(bench.start(session.path()));
  ASSERT_TRUE(bench.host.wait_frames("add-connection", 1));
  // Mapped: the engine has gone on to the next event.
  ASSERT_TRUE(eventually([&] {
    return bench.state().replay_undo_log->with([](const ReplayUndoLog& log) { return !log.connection_replay_ids().empty(); });
  }));
  bench.stop();
  // Sent after anything the run had sent, on the same link.
  ASSERT_TRUE(bench.host.wait_frames("remove-connection", 1));
  EXPECT_TRUE(bench.host.frames("connected").empty()) << bench.frames_text();
  EXPECT_TRUE(bench.ended());
}

TEST(ReplayStoredData, TheStreamStartShiftHoldsAtTheEndsOfTheRange) {
  ReplayBench bench;
  struct Case {
    std::string started_at;
    std::int64_t start_time;
    std::optional<std::int64_t> plus_now;  // the result is now plus this; none: `held`
    std::int64_t held;
  };
  const Case cases[] = {
      {"1700000000000", 100, 100 - 1'699'999'999, 0},
      {"0", kMax, std::nullopt, kMax},
      {"9223372036854775807", kMin, std::nullopt, kMin},
      {"-9223372036854775808", 0, 9'223'372'036'854'776, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string recorded = uuid_text();
    StoredSession session(bench.logs.path, "start-" + std::to_string(i));
    session.info(kStartedAtKey, c.started_at).added(-2000, recorded, "開始");
    session.event(-1000, "stream-metadata", recorded,
                  nlohmann::json{{"connection_id", recorded}, {"start_time", c.start_time}}.dump());
    session.event(-1000, "comment-received", recorded, batch_text(recorded, "end"));
    const auto before = common::unix_time_now();
    bench.host.forget_frames();
    replay_to_the_end(bench, session.path());
    const auto after = common::unix_time_now();
    const auto sent = bench.host.frames("stream-metadata");
    ASSERT_EQ(sent.size(), 1u) << c.started_at;
    const auto shifted = sent[0].message["payload"]["start_time"].get<std::int64_t>();
    if (c.plus_now) {
      EXPECT_GE(shifted, before + *c.plus_now) << c.started_at;
      EXPECT_LE(shifted, after + *c.plus_now) << c.started_at;
    } else {
      EXPECT_EQ(shifted, c.held) << c.started_at;
    }
  }
}

}  // namespace
}  // namespace plx::scribola
