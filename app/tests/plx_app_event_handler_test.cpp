// The page-event task: the events each core message gives, in which order,
// with which rows, marks and store changes.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <plx/fixtures/scratch.hpp>
#include <plx/platform/sqlite/sqlite.hpp>

#include "comment_fixtures.hpp"
#include "core_harness.hpp"
#include "plx/app/core/event_handler.hpp"
#include "written_keys.hpp"

namespace {

namespace pc = plx::common;
namespace asio = boost::asio;
using namespace plx::app;
using namespace plx::app::testing;
using Type = pc::MessageType;
using plx::core::testing::logs;

// Tests compare payload by value. The text is kept beside it because the order in which members
// were written can only be checked on the serialized form.
struct Emitted {
  std::string event;
  Json payload;
  std::string text;  // as the page receives it
};

// Records what reaches the page; the named events fail to be delivered.
class FakePage final : public PageSink {
 public:
  // Drops the result, so an event set to fail goes unnoticed by a caller that uses this form.
  void emit(std::string_view event, const PageJson& payload) override { (void)try_emit(event, payload); }
  std::expected<void, std::string> try_emit(std::string_view event, const PageJson& payload) override {
    std::lock_guard lock(mutex_);
    // A failing event returns before it is recorded, so it is missing from emitted() and names(),
    // and the caller gets the error text that the tests look for in the log.
    if (failing_.contains(std::string(event))) return std::unexpected(std::string("the page is gone"));
    emitted_.push_back({std::string(event), payload.value(), payload.text()});
    return {};
  }
  // Tests call this before they hand over a message, so the set does not change while a task is
  // emitting.
  void fail(std::string event) { failing_.insert(std::move(event)); }
  std::vector<Emitted> emitted() {
    // Hands out a copy made under the lock, so a test can look at the events while another thread
    // is still emitting.
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Goes through emitted() and takes no lock of its own: the mutex is not recursive, so locking
    // it here as well would block for good.
    for (const auto& e : emitted()) out.push_back(e.event);
    return out;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> failing_;
  std::vector<Emitted> emitted_;
};

pc::Message from_plugin(Type type, Json payload) {
  return pc::Message::notify(type, pc::Source::plugin(pc::PluginId("tube-plugin")), pc::Destination::core(),
                             std::move(payload));
}

// Holds one set of shared state for the page-event task: the page, its slot, the store, the
// first-comment tracker and the held comment-list events. A test queues messages through
// callback(), drives them with run(), then looks at page_, the tracker, the log and the database
// file.
class PageEvents : public ::testing::Test {
 protected:
  PageEvents() {
    auto store = CommentStore::open(scratch_.path() / "session.db");
    EXPECT_TRUE(store.has_value());
    store_ = std::make_shared<SharedCommentStore>(std::move(*store));
    // Two separate steps make the page fully reachable. The slot gives the task a page to emit to;
    // opening the comment list lets that list's events through instead of holding them. Tests of
    // the time before the page listens replace one or both.
    slot_->put(page_);
    comment_list_->open(page_);
  }

  // Copies the shared pointers as they are at the time of the call, so a test that swaps slot_ or
  // comment_list_ must do so before it calls this. The pool is a parameter so that a test can pass
  // one that loses its work.
  plx::core::UiCallback callback(BlockingPool blocking = make_blocking_pool(1)) {
    return make_page_callback(io_.get_executor(),
                              PageEventShared{slot_, store_, tracker_, std::move(blocking), comment_list_});
  }

  // Runs the tasks until none is left.
  void run() {
    // An io_context that has run out of work stays stopped, and a further run() would return at
    // once. The restart lets one test call this helper several times.
    io_.restart();
    io_.run();
  }

  std::vector<std::string> stored(const std::string& query) {
    // Opens the file a second time rather than asking store_, so the answer shows what was
    // committed and needs no lock on the shared store.
    auto db = plx::platform::sqlite::Database::open(scratch_.path() / "session.db");
    auto statement = db->prepare(query);
    // Takes the first column of each row as text, which is why queries that need several columns
    // join them with ':'. A failed prepare or step ends the list just as the last row does.
    std::vector<std::string> out;
    while (statement && statement->step().value_or(false)) out.emplace_back(statement->column_text(0));
    return out;
  }

  // Declared first and therefore destroyed last: the io_context with its queued work and the store
  // are gone before the directory that holds session.db.
  plx::fixtures::ScratchDir scratch_;
  asio::io_context io_;
  std::shared_ptr<FakePage> page_ = std::make_shared<FakePage>();
  std::shared_ptr<PageHandleSlot> slot_ = std::make_shared<PageHandleSlot>();
  std::shared_ptr<SharedCommentStore> store_;
  std::shared_ptr<FirstCommentTracker> tracker_ = std::make_shared<FirstCommentTracker>();
  // Listening through page_ unless a test puts one in its place that does not listen yet.
  std::shared_ptr<CommentListEvents> comment_list_ = std::make_shared<CommentListEvents>();
};

// Each event by its name and what tells it apart: the ids of its rows, the
// text of a notice row, or the user of a deletion.
std::vector<std::string> events_told_apart(const std::vector<Emitted>& emitted) {
  std::vector<std::string> out;
  for (const auto& e : emitted) {
    std::string told = e.event;
    if (e.event == "comment-received") {
      // A notice row's id ends in a part that differs on each run, so its text stands in for it. A
      // batch of m1 and m2 gives "comment-received m1 m2"; a connect notice gives
      // "comment-received 接続しました".
      for (const auto& row : e.payload) told += " " + (row["kind"] == "system" ? row["text"][0]["text"] : row["id"]).get<std::string>();
    } else if (e.event == "delete-all-by-user") {
      told += " " + e.payload["user_id"].get<std::string>();
    }
    out.push_back(told);
  }
  return out;
}

std::vector<std::string> ids_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["id"]);
  return out;
}

TEST_F(PageEvents, MessagesWithoutHostWorkReachThePageUnchangedInCallOrder) {
  // A null event marks a message that must give the page nothing. Reordered connections share
  // their event name with updated ones.
  const struct {
    Type type;
    const char* event;
  } cases[] = {
      {Type::ConnectionAdded, "connection-added"},
      {Type::ConnectionUpdated, "connection-updated"},
      {Type::ConnectionsReordered, "connection-updated"},
      {Type::StreamMetadata, "stream-metadata"},
      {Type::UpdateCommentEmotes, "comment-emotes-updated"},
      {Type::AddSite, "site-added"},
      {Type::AddBrowser, "browser-added"},
      {Type::RemoveBrowser, "browser-removed"},
      {Type::UpdateConnectionAccount, "connection-account-updated"},
      {Type::UpdateConnectionCommentAvailability, "connection-comment-availability-updated"},
      {Type::SetUserNickname, "user-nickname-updated"},
      {Type::PluginAdded, nullptr},
  };
  auto& log = logs();
  auto ui = callback();
  // The index in each payload shows which message an event came from. The two "connection-updated"
  // events have the same name, but they must carry n = 1 and n = 2 in that order.
  for (std::size_t i = 0; i < std::size(cases); ++i) ui(from_plugin(cases[i].type, Json{{"n", i}, {"anything", "x"}}));
  run();
  std::vector<Emitted> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The twelve messages leave eleven expected events, since PluginAdded has none. The text stays
    // empty because only name and payload are compared here.
    if (cases[i].event != nullptr) expected.push_back({cases[i].event, Json{{"n", i}, {"anything", "x"}}, ""});
  }
  const auto emitted = page_->emitted();
  // Stops the test on a wrong count, because the loop below indexes both lists by the expected
  // size.
  ASSERT_EQ(emitted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(emitted[i].event, expected[i].event);
    EXPECT_EQ(emitted[i].payload, expected[i].payload);
  }
  // A message without an event is passed over silently, not reported as a problem.
  EXPECT_TRUE(log.all().empty());
}

TEST_F(PageEvents, BeforeThePageListensTheWorkIsDoneAndOnlyTheCommentListsEventsWaitForIt) {
  // Both replacements come before callback(), which copies the pointers. Swapped later, they would
  // not reach the task.
  slot_ = std::make_shared<PageHandleSlot>();  // no window yet
  comment_list_ = std::make_shared<CommentListEvents>();
  auto& log = logs();
  auto ui = callback();
  ui(from_plugin(Type::ConnectionAdded, Json{{"connection_id", kConnection}, {"name", "a"}}));
  ui(from_plugin(Type::Connected, Json{{"connection_id", kConnection}}));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m1", "u1", chat()), message("m2", "u2", chat())})));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("d1", "site", delete_all("u1"))})));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("o1", "u3", chat())}, kOtherConnection)));
  // Removes the connection whose only comment is o1, so the checks below can tell apart what goes
  // (the stored comment and the tracker entry) and what stays (the row of user u3).
  ui(from_plugin(Type::ConnectionRemoved, Json{{"connection_id", kOtherConnection}}));
  run();
  // The store work is done without a window, and nothing is said about it.
  EXPECT_TRUE(page_->emitted().empty());
  EXPECT_EQ(stored("SELECT id FROM comments ORDER BY rowid"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(stored("SELECT user_id || ':' || is_site_ng FROM users ORDER BY user_id"),
            (std::vector<std::string>{"u1:1", "u2:0", "u3:0"}));
  // The tracker is kept up to date without a window too. Otherwise m3, the second comment of u2,
  // would later be marked as a first one.
  EXPECT_FALSE((*tracker_->lock())->contains(kOtherConnection));
  EXPECT_TRUE((*tracker_->lock())->at(kConnection).contains("u2"));
  for (const auto& record : log.all()) EXPECT_LT(record.level, plx::log::Level::info) << record.message;

  // With the window there but the page not listening, the other events go
  // to it as before (it reads what they tell by command when it loads).
  slot_->put(page_);
  ui(from_plugin(Type::Disconnected, Json{{"connection_id", kConnection}}));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m3", "u2", chat())})));
  run();
  // Only the plain event arrives. The notice row that belongs to it and the row of m3 are still
  // held, because the comment list has not been opened.
  EXPECT_EQ(page_->names(), std::vector<std::string>{"disconnected"});

  comment_list_->open(page_);
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m4", "u4", chat())})));
  run();
  comment_list_->open(page_);  // a second opening repeats nothing
  // The held events follow in the order they arose, with the removal in its place among the rows.
  // The "connection-added" and "connected" events from the time without a window do not come
  // later: they were not held.
  EXPECT_EQ(events_told_apart(page_->emitted()),
            (std::vector<std::string>{"disconnected", "comment-received 接続しました", "comment-received m1 m2",
                                      "delete-all-by-user u1", "comment-received o1", "connection-removed",
                                      "comment-received 切断されました", "comment-received m3",
                                      "comment-received m4"}));
  EXPECT_EQ(page_->emitted()[2].payload[1]["is_first"], true);  // marked before it waited
  // Entry 7 is the batch with m3. Its user u2 was already seen in m2, while both were still
  // waiting.
  EXPECT_EQ(page_->emitted()[7].payload[0]["is_first"], false);
}

TEST_F(PageEvents, BeyondTheLimitTheOldestHeldEventsLeaveTheDisplayOnlyWithOneWarning) {
  // The limit of 3 counts rows, not events. The batches a and b together make 4 rows, so a has to
  // go; c pushes out b in the same way; c and d make exactly 3 and fit; the last batch of 4 pushes
  // out both.
  comment_list_ = std::make_shared<CommentListEvents>(3);
  auto& log = logs();
  auto ui = callback();
  for (const auto& batch : {std::vector<std::string>{"a1", "a2"}, {"b1", "b2"}, {"c1", "c2"}, {"d1"}}) {
    std::vector<Json> messages;
    for (const auto& id : batch) messages.push_back(message(id, "u" + id, chat()));
    ui(from_plugin(Type::CommentReceived, processor_copy(messages)));
    // Each batch is worked off before the next one is sent, so the held events build up in a known
    // order.
    run();
  }
  ui(from_plugin(Type::CommentReceived, processor_copy({message("big1", "u", chat()), message("big2", "u", chat()),
                                                        message("big3", "u", chat()), message("big4", "u", chat())})));
  run();
  comment_list_->open(page_);
  // The newest batch stays even when it alone is over the limit.
  EXPECT_EQ(events_told_apart(page_->emitted()), std::vector<std::string>{"comment-received big1 big2 big3 big4"});
  // Dropping concerns the display only: all eleven comments are in the database, in the order they
  // came.
  EXPECT_EQ(stored("SELECT id FROM comments ORDER BY rowid"),
            (std::vector<std::string>{"a1", "a2", "b1", "b2", "c1", "c2", "d1", "big1", "big2", "big3", "big4"}));
  // Four batches have been dropped by now, but the warning is given once for the whole wait and
  // not once for each drop.
  const auto warnings = log.with_message("Too many comment rows wait for the page; the oldest are dropped from the display");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, plx::log::Level::warn);
}

TEST_F(PageEvents, HeldEventsGoOutOnceAndInOrderWhenThePageStartsListeningFromAnotherThread) {
  comment_list_ = std::make_shared<CommentListEvents>();
  PageListening listening;
  // Ties the page's signal to the opening of the list: listening.open() is called on the test's
  // thread, while the batches are handled on the thread that runs io_.
  open_when_listening(listening, io_.get_executor(), comment_list_, slot_);
  auto ui = callback();
  // Keeps io_.run() from returning while the queue is empty, which can happen before the first
  // post or between two of them.
  auto work = asio::make_work_guard(io_);
  std::thread actor([this] { io_.run(); });
  constexpr int batches = 40;
  std::vector<std::string> expected;
  for (int i = 0; i < batches; ++i) {
    const std::string id = "m" + std::to_string(i);
    expected.push_back("comment-received " + id);
    // Posted so that the callback runs on the io_ thread, in the order of the posts. Each handler
    // holds its own copy of the callback and of the id.
    asio::post(io_, [ui, id] { ui(from_plugin(Type::CommentReceived, processor_copy({message(id, "u1", chat())}))); });
    // Opens halfway, after batch 20 of 0 to 39 has been posted, so that held batches going out
    // meet new ones coming in. However the two threads interleave, none may be lost, doubled or
    // moved.
    if (i == batches / 2) listening.open();
  }
  for (const auto end = std::chrono::steady_clock::now() + plx::fixtures::kArrivalWait;
       page_->emitted().size() < expected.size() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // With the guard gone, run() returns once the remaining work is done. This also happens after a
  // timeout, so the thread is joined before the comparison either way.
  work.reset();
  actor.join();
  EXPECT_EQ(events_told_apart(page_->emitted()), expected);
}

TEST_F(PageEvents, ConnectionEventsComeAfterTheirNoticeRow) {
  // The same UUID as kConnection in upper case. Notice rows must carry the lower-case form, while
  // the event itself passes on the text it was given.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto& log = logs();
  auto ui = callback();
  ui(from_plugin(Type::Connected, Json{{"connection_id", upper}}));
  // Sent twice to show that two notices for one connection get different ids; a repeated id would
  // make them look like the same row.
  ui(from_plugin(Type::Connected, Json{{"connection_id", upper}}));
  ui(from_plugin(Type::ConnectFailed, Json{{"connection_id", kConnection}, {"reason", ""}}));
  // Without a reason the payload cannot be read, so there is no notice, only a log record, and the
  // event still goes out. The empty reason one line earlier is valid and gives a notice that ends
  // after the colon.
  ui(from_plugin(Type::ConnectFailed, Json{{"connection_id", kConnection}}));
  ui(from_plugin(Type::Disconnected, Json{{"connection_id", kConnection}}));
  run();
  EXPECT_EQ(page_->names(), (std::vector<std::string>{"comment-received", "connected", "comment-received", "connected",
                                                      "comment-received", "connect-failed", "connect-failed",
                                                      "comment-received", "disconnected"}));
  const auto e = page_->emitted();
  const Json& row = e[0].payload[0];
  EXPECT_EQ(e[0].payload.size(), 1u);
  EXPECT_EQ(row["connection_id"], kConnection);
  EXPECT_TRUE(row["id"].get<std::string>().starts_with("connected-" + kConnection + "-"));
  // The prefix of 10 characters, the connection id of 36, a dash and a unique part of 36 make 83
  // in all.
  EXPECT_EQ(row["id"].get<std::string>().size(), std::string("connected-").size() + 36 + 1 + 36);
  EXPECT_EQ(row["text"], text_parts("接続しました"));
  EXPECT_EQ(row["user_name"], text_parts("システム"));
  EXPECT_EQ(row["site_id"], "__unknown__");
  EXPECT_EQ(row["kind"], "system");
  EXPECT_EQ(row["user_id"], "");
  EXPECT_EQ(row["replaces_id"], nullptr);
  // An absent avatar is left out of the row altogether, whereas replaces_id is written as null.
  EXPECT_FALSE(row.contains("avatar_url"));
  EXPECT_EQ(e[1].payload, (Json{{"connection_id", upper}}));  // the plugin's own text
  EXPECT_NE(e[2].payload[0]["id"], row["id"]);
  EXPECT_EQ(e[4].payload[0]["text"], text_parts("接続に失敗しました: "));
  EXPECT_EQ(e[6].payload, (Json{{"connection_id", kConnection}}));
  EXPECT_EQ(e[7].payload[0]["text"], text_parts("切断されました"));
  EXPECT_EQ(log.with_message("Failed to parse ConnectFailedPayload; skipping system notice").size(), 1u);
  // Notices are for display only and do not enter the comment table.
  EXPECT_TRUE(stored("SELECT id FROM comments").empty());
}

TEST_F(PageEvents, AFailedNoticeRowStillLetsTheEventThrough) {
  page_->fail("comment-received");
  auto& log = logs();
  // The callback object is gone before run() starts, so the queued work must hold its own share of
  // the state.
  callback()(from_plugin(Type::Disconnected, Json{{"connection_id", kConnection}}));
  run();
  EXPECT_EQ(page_->names(), std::vector<std::string>{"disconnected"});
  const auto failures = log.with_message("Failed to emit disconnected notice");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text_field("connection_id"), kConnection);
  EXPECT_EQ(failures[0].text_field("error"), "the page is gone");
}

TEST_F(PageEvents, ABatchShowsHistoryFirstMarksFirstCommentsAndStoresTheRows) {
  auto ui = callback();
  ui(from_plugin(Type::CommentReceived,
                 processor_copy({message("m1", "u1", chat()), message("m2", "u1", history()),
                                 message("m3", "u2", chat()), message("m4", "u2", monetary("USD", -150)),
                                 message("m5", "u3", system_kind("notice"))})));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m6", "u2", chat()), message("m7", "u4", chat())})));
  run();
  const auto e = page_->emitted();
  ASSERT_EQ(page_->names(), (std::vector<std::string>{"comment-received", "comment-received"}));
  // The history row m2 moves to the front; the others keep their order.
  EXPECT_EQ(ids_of(e[0].payload), (std::vector<std::string>{"m2", "m1", "m3", "m4", "m5"}));
  std::vector<bool> first;
  for (const auto& r : e[0].payload) first.push_back(r["is_first"]);
  // In display order m2, m1, m3, m4, m5: m1 is no first comment because u1 already appears in the
  // history of the same batch. m3 is the first of u2, so m4 is not, and the system row m5 does not
  // count as one.
  EXPECT_EQ(first, (std::vector<bool>{false, false, true, false, false}));
  // The amount is given in cents, so -150 becomes -1.50, with the minus sign after the currency
  // symbol.
  EXPECT_EQ(e[0].payload[3]["amount_text"], "$-1.50");
  EXPECT_EQ(e[0].payload[0]["site_id"], "tube");
  // The marks carry over between batches: u2 was seen in the first batch, u4 is new.
  EXPECT_EQ(e[1].payload[0]["is_first"], false);
  EXPECT_EQ(e[1].payload[1]["is_first"], true);
  EXPECT_EQ(stored("SELECT id FROM comments ORDER BY id"),
            (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7"}));
  // u2 has m3, m4 and m6, so a paid message counts as a comment. u3 sent only a system row and
  // gets no user row at all.
  EXPECT_EQ(stored("SELECT user_id || ':' || comment_count FROM users ORDER BY user_id"),
            (std::vector<std::string>{"u1:2", "u2:3", "u4:1"}));
}

TEST_F(PageEvents, DeletionsOfAllOfAUsersCommentsMarkTheUserAndAreAnnouncedInLowerCase) {
  auto ui = callback();
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m1", "u1", chat())}, kConnection, nullptr)));
  run();
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // u1 has a stored comment and u9 has none. Both deletions are announced, but only u1 has a row
  // to mark, and none is created for u9.
  ui(from_plugin(Type::CommentReceived,
                 processor_copy({message("d1", "site", delete_all("u1")), message("d2", "site", delete_all("u9"))},
                                upper, nullptr)));
  run();
  const auto e = page_->emitted();
  ASSERT_EQ(page_->names(), (std::vector<std::string>{"comment-received", "delete-all-by-user", "delete-all-by-user"}));
  EXPECT_EQ(e[0].payload[0]["site_id"], "__unknown__");
  EXPECT_EQ(e[1].payload, (Json{{"user_id", "u1"}, {"connection_id", kConnection}}));
  EXPECT_EQ(e[2].payload, (Json{{"user_id", "u9"}, {"connection_id", kConnection}}));
  EXPECT_EQ(stored("SELECT site_id || ':' || user_id || ':' || is_site_ng FROM users"),
            std::vector<std::string>{"__unknown__:u1:1"});
  EXPECT_EQ(stored("SELECT id FROM comments"), std::vector<std::string>{"m1"});  // nothing is deleted
}

// A batch whose deletions must mark their users first still keeps its place:
// the later batch cannot slip in while those marks wait for the store.
TEST_F(PageEvents, ABatchWithDeletionsKeepsItsPlaceBeforeALaterBatch) {
  auto ui = callback();
  std::optional<SharedCommentStore::Guard> busy;
  busy.emplace(*store_->lock());  // the store is busy until released
  ui(from_plugin(Type::CommentReceived, processor_copy({message("d1", "site", delete_all("u1")), message("m1", "u2", chat())})));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m2", "u3", chat())})));
  io_.restart();
  // Uses poll(), which runs what is ready and returns. run() would wait for store work that needs
  // the lock this thread is holding.
  io_.poll();  // both batches hand their work over while the store is busy
  busy.reset();
  run();
  // Within the first batch the deletion goes out before the row, and m2 waits behind both although
  // it has no user to mark.
  EXPECT_EQ(events_told_apart(page_->emitted()),
            (std::vector<std::string>{"delete-all-by-user u1", "comment-received m1", "comment-received m2"}));
  EXPECT_EQ(stored("SELECT id FROM comments ORDER BY rowid"), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(PageEvents, TheRecordsItWritesKeepTheirDeclaredMemberOrder) {
  auto ui = callback();
  Json paid = message("m1", "u1", monetary("JPY", 500));
  // The avatar and the amount are optional members. Setting both makes the row show its full list
  // of keys.
  paid["sender"]["avatar_url"] = "https://example.test/a.png";
  ui(from_plugin(Type::CommentReceived, processor_copy({paid})));
  run();
  ui(from_plugin(Type::CommentReceived, processor_copy({message("d1", "site", delete_all("u1"))})));
  run();
  ui(from_plugin(Type::Connected, Json{{"connection_id", kConnection}}));
  run();
  const std::vector<std::string> row = {"id",          "user_name",   "user_id",   "site_id",
                                        "badges",      "text",        "timestamp", "connection_id",
                                        "is_visible",  "replaces_id", "kind",      "avatar_url",
                                        "amount_text", "is_first"};
  // A notice row has the same order without the two optional members, so 12 keys instead of 14.
  std::vector<std::string> notice = row;
  std::erase(notice, "avatar_url");
  std::erase(notice, "amount_text");
  struct Case {
    std::string event;
    // Path of the object to inspect within the payload: "/0" is the first row of an array, an
    // empty path is the payload itself.
    std::string object;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"comment-received", "/0", row},
      {"delete-all-by-user", "", {"user_id", "connection_id"}},
      {"comment-received", "/0", notice},
  };
  const auto e = page_->emitted();
  // Event i is checked against case i, so the sequence must be right first. The fourth event,
  // "connected", has no case because its payload is passed on and not built here.
  ASSERT_EQ(page_->names(),
            (std::vector<std::string>{"comment-received", "delete-all-by-user", "comment-received", "connected"}));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(written_keys(e[i].text, cases[i].object), cases[i].keys) << cases[i].event << ": " << e[i].text;
}

TEST_F(PageEvents, EmptyOrUnreadableBatchesGiveNoEvent) {
  auto& log = logs();
  auto ui = callback();
  ui(from_plugin(Type::CommentReceived, processor_copy({})));
  ui(from_plugin(Type::CommentReceived, Json{{"connection_id", "not a uuid"}}));
  run();
  EXPECT_TRUE(page_->emitted().empty());
  // Exactly one record: an empty batch is readable and simply gives nothing, while the one with a
  // bad connection id is reported.
  EXPECT_EQ(log.with_message("Failed to parse ProcessorCommentReceivedPayload").size(), 1u);
}

TEST_F(PageEvents, ABatchIsShownUnderTheConnectionTheCoreCheckedWhateverItsEnvelopeSays) {
  auto& log = logs();
  callback()(from_plugin(Type::CommentReceived,
                         processor_copy({message("m1", "u1", chat())}, kConnection, "tube", kOtherConnection)));
  run();
  const auto e = page_->emitted();
  ASSERT_EQ(e.size(), 1u);
  // The id checked by the core wins over the one in the envelope, both in the row shown and in the
  // row stored, and the difference is only a warning.
  EXPECT_EQ(e[0].payload[0]["connection_id"], kConnection);
  EXPECT_EQ(stored("SELECT connection_id FROM comments"), std::vector<std::string>{kConnection});
  const auto warnings = log.with_message("Comment batch names another connection inside; using the checked one");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text_field("envelope_connection_id"), kOtherConnection);
}

TEST_F(PageEvents, ARemovedConnectionForgetsItsUsersAndStoredComments) {
  auto ui = callback();
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m1", "u1", chat())})));
  ui(from_plugin(Type::CommentReceived, processor_copy({message("o1", "u1", chat())}, kOtherConnection)));
  run();  // events that wait for the store may pass each other
  // The id comes in upper case although the comments were stored under the lower-case form, so the
  // removal must normalize it to find them.
  ui(from_plugin(Type::ConnectionRemoved, Json{{"connection_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}));
  run();
  // No connection can be read from this payload, so nothing more is removed, yet the event is
  // still passed to the page as it came.
  ui(from_plugin(Type::ConnectionRemoved, Json{{"connection", "broken"}}));
  run();
  EXPECT_EQ(stored("SELECT id FROM comments"), std::vector<std::string>{"o1"});
  // u1 wrote once on each connection. The user row and its count of 2 outlive the removal of one
  // of the comments.
  EXPECT_EQ(stored("SELECT comment_count FROM users"), std::vector<std::string>{"2"});
  EXPECT_FALSE((*tracker_->lock())->contains(kConnection));
  const auto e = page_->emitted();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2].event, "connection-removed");
  EXPECT_EQ(e[2].payload, (Json{{"connection_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}));
  EXPECT_EQ(e[3].payload, (Json{{"connection", "broken"}}));
}

TEST_F(PageEvents, RowsReachThePageWhenTheStoreRefusesThemAndNotWhenItsTaskIsLost) {
  {
    // The trigger makes each insert fail as a full disk would, while reads still work. The inner
    // block releases the lock again; the store task could not get it otherwise.
    auto guard = store_->lock();
    ASSERT_TRUE((*guard)->database().exec(
        "CREATE TRIGGER full BEFORE INSERT ON comments BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
  }
  auto& log = logs();
  callback()(from_plugin(Type::CommentReceived, processor_copy({message("m1", "u1", chat())})));
  run();
  ASSERT_EQ(page_->emitted().size(), 1u);
  EXPECT_EQ(ids_of(page_->emitted()[0].payload), std::vector<std::string>{"m1"});
  const auto failures = log.with_message("Failed to insert comment into store");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text_field("comment_id"), "m1");

  // A pool that drops its work stands for a store task that died.
  callback([](std::move_only_function<void()>) {})(
      from_plugin(Type::CommentReceived, processor_copy({message("m2", "u1", chat())})));
  run();
  ASSERT_EQ(page_->emitted().size(), 2u);
  // The lost batch still gives an event, but with no rows in it.
  EXPECT_EQ(page_->emitted()[1].payload, Json::array());
  EXPECT_EQ(log.with_message("Comment insert task panicked; comment batch dropped").size(), 1u);
}

TEST_F(PageEvents, AFailedEmitIsLoggedWithItsEvent) {
  page_->fail("comment-received");
  page_->fail("connection-added");
  page_->fail("delete-all-by-user");
  auto& log = logs();
  auto ui = callback();
  ui(from_plugin(Type::ConnectionAdded, Json::object()));
  ui(from_plugin(Type::CommentReceived,
                 processor_copy({message("d1", "site", delete_all("u1")), message("m1", "u1", chat())})));
  run();
  const auto generic = log.with_message("Failed to emit event");
  // Only the plain event uses the generic message; the deletion and the rows each have a message
  // of their own, checked below.
  ASSERT_EQ(generic.size(), 1u);
  EXPECT_EQ(generic[0].text_field("event"), "connection-added");
  EXPECT_EQ(log.with_message("Failed to emit delete-all-by-user event").size(), 1u);
  EXPECT_EQ(log.with_message("Failed to emit comment-received event").size(), 1u);
  // The row is stored even though neither of the batch's events could be delivered.
  EXPECT_EQ(stored("SELECT id FROM comments"), std::vector<std::string>{"m1"});
}

TEST_F(PageEvents, CommentEventsWaitForASlowStoreAndOtherEventsDoNot) {
  auto ui = callback();
  std::optional<SharedCommentStore::Guard> busy;
  busy.emplace(*store_->lock());  // the store is busy until released
  ui(from_plugin(Type::CommentReceived, processor_copy({message("m1", "u1", chat())})));
  ui(from_plugin(Type::ConnectionAdded, Json{{"connection_id", kConnection}}));
  ui(from_plugin(Type::ConnectionRemoved, Json{{"connection_id", kConnection}}));
  ui(from_plugin(Type::ConnectionUpdated, Json{{"connection_id", kConnection}}));
  io_.restart();
  for (const auto end = std::chrono::steady_clock::now() + plx::fixtures::kArrivalWait;
       page_->emitted().size() < 2 && std::chrono::steady_clock::now() < end;)
    io_.run_one_until(end);
  EXPECT_EQ(page_->names(), (std::vector<std::string>{"connection-added", "connection-updated"}));
  busy.reset();
  run();
  const auto names = page_->names();
  ASSERT_EQ(names.size(), 4u);
  // Compared as a set, since the batch and the removal both waited for the store and may finish in
  // either order.
  EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.end()),
            (std::set<std::string>{"comment-received", "connection-removed"}));
}

}  // namespace
