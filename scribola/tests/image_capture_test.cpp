// Image capture against the local test registry, and the flush tick that
// stores what it captured.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "plx/common/codec.hpp"
#include "plx/common/payload/comment.hpp"
#include "plx/fixtures/registry/test_registry.hpp"
#include "plx/fixtures/run_sync.hpp"
#include "plx/fixtures/scratch.hpp"
#include "plx/scribola/recording/image_capture.hpp"
#include "plx/scribola/recording/recording.hpp"
#include "support.hpp"

namespace plx::scribola {
namespace {

namespace http = platform::http;
using fixtures::Answer;
using namespace testing;
using common::MessageType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Follows a chat image from a comment batch to the session database. Addresses are collected
// without repeats, checked against the address rules, downloaded into the pending_images of the
// app state, and written out by the flush tick together with the pending comments. The first
// fixture calls the downloader directly with a state of its own; the second, built on it, sends
// whole messages through a Recorderside and reads that object's state instead. Both are served by
// a local registry, so their clients must allow loopback addresses. A session has to be open
// before a batch arrives, or its images are not fetched.
constexpr std::string_view kConnection = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";

// Only the id and the avatar vary. The text part holds no image, so an unchanged message yields at
// most one address, and none when the avatar is nullopt.
common::ProviderMessage message(std::string id, std::optional<std::string> avatar) {
  common::ProviderMessage m;
  m.id = std::move(id);
  m.service = "youtube";
  m.sender.id = "u1";
  m.sender.display_name = {common::TextPart{"Alice"}};
  m.sender.avatar_url = std::move(avatar);
  m.timestamp = 1700000000;
  m.content = common::TextContent{{common::TextPart{"hi"}}};
  return m;
}

common::ImagePart image(std::string url) { return common::ImagePart{std::move(url), {}, {}, {}}; }

// The length is passed along with the pointer, so a zero byte in the data does not cut the text
// short.
std::string text_of(const std::vector<std::byte>& data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Within a message the order is avatar, badges, display name, then content. The first message
// gives five addresses, counting the empty one; the second adds only the ftp address, since its
// avatar and emote are repeats; the third and fourth add nothing. Empty and ftp addresses pass
// here because collecting does not judge them; the download refuses what it cannot fetch.
TEST(CollectImageUrls, TakesEachAddressOnceInTheOrderOfFirstUse) {
  common::PlxEnvelope batch;
  auto first = message("m1", "http://x/avatar");
  first.sender.badges.push_back({"member", "Member", std::string("http://x/badge")});
  // A badge without an image address must be skipped, not collected as an empty string.
  first.sender.badges.push_back({"mod", "Moderator", std::nullopt});
  first.sender.display_name.push_back(image("http://x/name"));
  first.content = common::TextContent{{common::TextPart{"a"}, image("http://x/emote"), image("")}};
  auto second = message("m2", "http://x/avatar");
  second.content = common::TextContent{{image("http://x/emote"), image("ftp://x/other")}};
  auto third = message("m3", "http://x/avatar");
  third.content = common::EmptyContent{};
  batch.messages = {first, second, third, message("m4", std::nullopt)};

  EXPECT_THAT(collect_image_urls(batch), ElementsAre("http://x/avatar", "http://x/badge", "http://x/name",
                                                     "http://x/emote", "", "ftp://x/other"));
}

TEST(ImageAddress, OnlyPublicAddressesAreFetched) {
  struct Case {
    const char* address;
    bool allowed;
    bool allowed_with_loopback_hook;
  };
  const Case cases[] = {
      {"93.184.216.34", true, true},    {"2606:2800:220:1::1", true, true}, {"172.32.0.1", true, true},
      {"127.0.0.1", false, true},       {"127.8.9.10", false, true},        {"::1", false, true},
      {"10.1.2.3", false, false},       {"172.16.0.1", false, false},       {"172.31.255.255", false, false},
      {"192.168.1.1", false, false},    {"169.254.169.254", false, false},  {"0.0.0.0", false, false},
      {"::", false, false},             {"fe80::1", false, false},          {"fd12:3456::1", false, false},
      {"::ffff:10.0.0.1", false, false}, {"::ffff:127.0.0.1", false, true},
      // Shared, "this network", protocol assignments, documentation,
      // benchmarking, multicast, reserved and broadcast, each at its edges.
      {"100.64.0.0", false, false},     {"100.127.255.255", false, false},  {"100.63.255.255", true, true},
      {"100.128.0.0", true, true},      {"0.1.2.3", false, false},          {"192.0.0.8", false, false},
      {"192.0.1.1", true, true},        {"192.0.2.10", false, false},       {"198.51.100.7", false, false},
      {"203.0.113.200", false, false},  {"198.18.0.1", false, false},       {"198.19.255.255", false, false},
      {"198.20.0.1", true, true},       {"224.0.0.1", false, false},        {"239.255.255.250", false, false},
      {"240.0.0.1", false, false},      {"255.255.255.255", false, false},  {"223.255.255.255", true, true},
      // The retired 6to4 relay anycast block.
      {"192.88.99.0", false, false},    {"192.88.99.255", false, false},    {"192.88.98.255", true, true},
      {"192.88.100.0", true, true},
      // IPv6: unique-local, link-local, site-local, documentation, discard,
      // benchmarking, Teredo, multicast, the IPv4-compatible form.
      {"fc00::1", false, false},        {"febf::1", false, false},          {"fec0::1", false, false},
      {"2001:db8::1", false, false},    {"3fff::1", false, false},          {"100::1", false, false},
      {"2001:2::1", false, false},      {"2001:0:4136:e378::1", false, false}, {"ff02::1", false, false},
      {"ff05::1:3", false, false},      {"::10.0.0.1", false, false},       {"::8.8.8.8", false, false},
      {"2001:4860:4860::8888", true, true},
      // Retired ORCHID identifiers and segment routing identifiers.
      {"2001:10::1", false, false},     {"2001:1f:ffff::1", false, false},  {"2001:f:ffff::1", true, true},
      {"5f00::1", false, false},        {"5f00:ffff::1", false, false},     {"5eff:ffff::1", true, true},
      {"5f01::1", true, true},
      // 6to4 toward the relay anycast block.
      {"2002:c058:6301::1", false, false},
      // IPv6 forms that lead to an IPv4 address take that address's rule.
      {"::ffff:100.64.0.1", false, false}, {"::ffff:93.184.216.34", true, true},
      {"::ffff:0:10.0.0.1", false, false}, {"::ffff:0:93.184.216.34", true, true},
      {"64:ff9b::a9fe:a9fe", false, false}, {"64:ff9b::5db8:d822", true, true},
      {"64:ff9b:1::5db8:d822", false, false}, {"2002:c0a8:101::1", false, false},
      {"2002:5db8:d822::1", true, true},
  };
  for (const auto& c : cases) {
    // make_address throws on text it cannot parse, so a mistyped row fails the test and cannot
    // pass as a refused address.
    const auto address = boost::asio::ip::make_address(c.address);
    EXPECT_EQ(image_address_allowed(address), c.allowed) << c.address;
    EXPECT_EQ(image_address_allowed(address, true), c.allowed_with_loopback_hook) << c.address << " (test hook)";
  }
}

// Gives each test a fresh registry, scratch directory and app state. The member order matters:
// registry_ is built from the path of scratch_, so scratch_ must be declared first, and it is then
// destroyed last.
class ImageCapture : public ::testing::Test {
 protected:
  // The log capture is one shared instance, so messages left by an earlier test would spoil the
  // counts.
  void SetUp() override { LogCapture::instance().clear(); }

  // Builds a new client, runs one download to its end, stops the client and returns what is now
  // pending. Rows add up in state_ if a test calls this more than once. With allow_loopback false
  // the client refuses the registry itself.
  std::vector<ImageRow> download(std::vector<std::string> urls, bool allow_loopback = true) {
    auto client = std::make_shared<http::HttpClient>(image_client_options(allow_loopback));
    // The coroutine reaches client and urls through the closure's references, so the lambda is
    // kept in a named variable that lives until run_sync returns. Calling a temporary lambda and
    // running the coroutine later would leave those references dangling.
    auto task = [&]() -> asio::awaitable<bool> {
      co_await download_images(client, state_, std::move(urls));
      co_return true;
    };
    (void)fixtures::run_sync(task());
    client->stop();
    return state_->pending_images.get();
  }
  std::size_t logged(std::string_view message) { return LogCapture::instance().with_message(message).size(); }

  fixtures::ScratchDir scratch_;
  fixtures::TestRegistry registry_{scratch_.path(), std::vector<Answer>{}};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>("ws://127.0.0.1:1");
};

// Two batches share one client and one io_context. If the second had to wait for the first, its
// image could not arrive within kArrivalWait, because the first answer takes twice that long.
TEST_F(ImageCapture, ABatchWhoseServerHangsDoesNotHoldBackTheNext) {
  // The hanging server answers only after the wait for the next image, and
  // the download waits for it that long: what the next one waited behind would
  // never come.
  auto hanging = Answer::with_body(200, "image/png", "LATE");
  hanging.delay_before_head = 2 * kArrivalWait;
  registry_.answer_at("/hang.png", hanging);
  registry_.answer_at("/next.png", Answer::with_body(200, "image/png", "NEXT"));
  auto options = image_client_options(true);
  // Both limits lie above the delay of two waits. With a shorter limit the hanging request could
  // time out early and let a queued second batch through, hiding the blocking this test looks for.
  options.connect_timeout = options.total_timeout = 3 * kArrivalWait;
  auto client = std::make_shared<http::HttpClient>(std::move(options));
  asio::io_context context;
  asio::co_spawn(context, download_images(client, state_, {registry_.http_origin() + "/hang.png"}), asio::detached);
  asio::co_spawn(context, download_images(client, state_, {registry_.http_origin() + "/next.png"}), asio::detached);
  const auto end = std::chrono::steady_clock::now() + kArrivalWait;
  // Nothing runs on the context except inside run_for, so the loop drives it in short slices and
  // looks for a row after each one.
  while (state_->pending_images.get().empty() && std::chrono::steady_clock::now() < end)
    context.run_for(std::chrono::milliseconds(20));
  const auto rows = state_->pending_images.get();
  // Exactly one row, with the address of the second batch, shows that it overtook the first.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url, registry_.http_origin() + "/next.png");
  client->stop();
  // The coroutine of the stopped client may still be suspended; this gives it up to a second to
  // finish while the context exists. run_for returns sooner if no work is left.
  context.run_for(std::chrono::seconds(1));
}

// Fifteen addresses go through one download: six are stored, eight are logged as failed downloads
// and one as a failed body read, so each address is accounted for.
TEST_F(ImageCapture, StoresImagesByTheirMediaTypeAndRefusesTheRest) {
  const std::string origin = registry_.http_origin();
  // The stored type is trimmed and loses its parameter, leaving image/gif.
  registry_.answer_at("/param.gif", Answer::with_body(200, " image/gif ; q=1", "GIF"));
  // A missing type is stored as image/png, whereas the empty type further down is refused; the two
  // cases must stay apart.
  registry_.answer_at("/untyped", Answer::with_body(200, std::nullopt, "PNG"));
  // The check for an image type ignores case, but the type is stored as the server sent it.
  registry_.answer_at("/upper", Answer::with_body(200, "IMAGE/PNG", "UPPER"));
  // The row keeps the address that was asked for, /moved, with the type and bytes of the final
  // answer. Comments refer to the first address, so storing the final one would break the match.
  registry_.answer_at("/moved", Answer::redirect(302, "/final.webp"));
  registry_.answer_at("/final.webp", Answer::with_body(200, "image/webp", "WEBP"));
  registry_.answer_at("/missing", Answer::status_only(404));
  registry_.answer_at("/page", Answer::with_body(200, "text/html", "<html>"));
  registry_.answer_at("/empty-type", Answer::with_body(200, "", "?"));
  // The cap is inclusive: a body of exactly kImageBodyCap bytes is stored, one byte more is
  // refused.
  registry_.answer_at("/huge", Answer::with_body(200, "image/png", std::string(kImageBodyCap + 1, 'x')));
  registry_.answer_at("/just-fits", Answer::with_body(200, "image/png", std::string(kImageBodyCap, 'y')));
  // The address rules apply to redirect targets too, not just to the first address. The loopback
  // hook does not open 10.255.255.1.
  registry_.answer_at("/to-private", Answer::redirect(302, "http://10.255.255.1/x.png"));
  registry_.answer_at("/to-file", Answer::redirect(302, "file:///etc/hostname"));
  // Builds the chain /hop0 to /hop6. Starting at /hop1 takes five redirects to reach the image and
  // succeeds; starting at /hop0 takes six and fails.
  for (int hop = 0; hop < 6; ++hop)
    registry_.answer_at("/hop" + std::to_string(hop), Answer::redirect(302, "/hop" + std::to_string(hop + 1)));
  registry_.answer_at("/hop6", Answer::with_body(200, "image/png", "FAR"));

  auto rows = download({origin + "/param.gif", origin + "/untyped", origin + "/upper", origin + "/moved", origin + "/missing",
                        origin + "/page", origin + "/empty-type", origin + "/huge", origin + "/just-fits",
                        origin + "/to-private", origin + "/to-file", "not a url", "ftp://127.0.0.1/x.png",
                        origin + "/hop1", origin + "/hop0"});

  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& row : rows) stored.emplace_back(row.url, row.mime_type);
  // ElementsAre also fixes the order: rows come in the order of the request, with the refused ones
  // left out.
  EXPECT_THAT(stored, ElementsAre(std::pair{origin + "/param.gif", std::string("image/gif")},
                                  std::pair{origin + "/untyped", std::string("image/png")},
                                  std::pair{origin + "/upper", std::string("IMAGE/PNG")},
                                  std::pair{origin + "/moved", std::string("image/webp")},
                                  std::pair{origin + "/just-fits", std::string("image/png")},
                                  std::pair{origin + "/hop1", std::string("image/png")}));
  // This must be an ASSERT, since the lines below index into rows and the EXPECT above does not
  // stop the test.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(text_of(rows[0].data), "GIF");
  EXPECT_EQ(text_of(rows[2].data), "UPPER");
  EXPECT_EQ(text_of(rows[3].data), "WEBP");
  EXPECT_EQ(rows[4].data.size(), kImageBodyCap);

  const auto not_found = LogCapture::instance().with_message("画像ダウンロード失敗");
  ASSERT_FALSE(not_found.empty());
  // The 404 is the first failing address in the list, so its entry comes first in the log.
  EXPECT_EQ(not_found[0].field("status"), "404");
  EXPECT_EQ(not_found[0].field("url"), origin + "/missing");
  EXPECT_EQ(not_found[0].level, plx::log::Level::warn);
  // The page, the empty type, the private redirect, the file redirect, the
  // bad address, the ftp address and six redirects in a row (five are
  // followed); the huge body is a failed read.
  EXPECT_EQ(not_found.size(), 8u);
  const auto too_long = LogCapture::instance().with_message("画像ボディ読み取り失敗");
  ASSERT_EQ(too_long.size(), 1u);
  EXPECT_EQ(too_long[0].field("url"), origin + "/huge");
}

TEST_F(ImageCapture, TheProgramsOwnClientRefusesThisMachine) {
  registry_.answer_at("/a.png", Answer::with_body(200, "image/png", "PNG"));
  EXPECT_THAT(download({registry_.http_origin() + "/a.png", registry_.origin() + "/a.png"}, false), IsEmpty());
  EXPECT_THAT(registry_.requests(), IsEmpty()) << "no connection is made to a refused address";
  // One failure per address shows that both were tried and refused. Without this check, a download
  // that did nothing at all would pass the two checks above.
  EXPECT_EQ(logged("画像ダウンロード失敗"), 2u);
}

TEST_F(ImageCapture, ImagesNeverGoThroughAProxyFromTheEnvironment) {
  registry_.answer_at("/a.png", Answer::with_body(200, "image/png", "PNG"));
  // Nothing listens on this port: a client that took the variable would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  // The client is created inside download, after the variable is set, so reading the environment
  // at construction would be caught as well. The variable is removed right afterwards because it
  // belongs to the whole process.
  auto rows = download({registry_.http_origin() + "/a.png"});
  ::unsetenv("http_proxy");
  EXPECT_EQ(rows.size(), 1u);
}

// A comment batch with images, through the host link and the tick.
class CaptureThroughTheLink : public ImageCapture {
 protected:
  // Saving is switched on here, so a test that wants it off must say so. The tests of this fixture
  // look at side_.state(); the inherited state_ takes no part in them.
  CaptureThroughTheLink() {
    side_.state().http_client = std::make_shared<http::HttpClient>(image_client_options(true));
    side_.state().save_images = true;
  }
  // The destructor body runs before the members are destroyed, so the client is stopped while
  // side_ and the inherited registry_ still exist.
  ~CaptureThroughTheLink() override { side_.state().http_client->stop(); }

  // Packs the batch into a broadcast CommentReceived message and hands it to the link's handler as
  // if it had come from the core. The download goes on in the background, so callers have to wait
  // for its effect.
  void receive(const common::PlxEnvelope& batch) {
    common::CommentReceivedPayload payload;
    payload.connection_id = *common::Uuid::parse(kConnection);
    payload.envelope = batch;
    // The payload and its envelope both carry a connection id; they are kept equal here.
    payload.envelope.connection_id = payload.connection_id;
    common::Message m;
    m.message_type = MessageType::CommentReceived;
    m.src = common::Source::from_text("core");
    m.dst = common::Destination::broadcast();
    m.timestamp = 1;
    m.payload = *common::to_json_value(payload);
    side_.handle(SessionInfo{common::Uuid::new_v4(), common::Uuid::new_v4()}, std::move(m));
  }
  // Three distinct message ids share one address, so comments and images give different counts:
  // three and one.
  common::PlxEnvelope avatar_three_times() {
    const std::string avatar = registry_.http_origin() + "/avatar.png";
    common::PlxEnvelope batch;
    batch.messages = {message("m1", avatar), message("m2", avatar), message("m3", avatar)};
    return batch;
  }
  // Returns void because ASSERT needs that, and a failed ASSERT leaves only this helper, not the
  // calling test.
  void start_session() {
    ASSERT_TRUE(side_.state().recorder.with(
        [&](Recorder& r) { return r.start_session(scratch_.path(), std::nullopt).has_value(); }));
  }
  // Runs the tick until `statuses` recorder-status events have come, then stops it.
  void tick_until(std::size_t statuses) {
    // The tick runs on a second thread because waiting for the events blocks this one. The tick
    // does not end by itself: io.stop() makes run() return, and the join must come before io is
    // destroyed, since the thread uses it by reference.
    asio::io_context io;
    asio::co_spawn(io, run_flush_tick(side_.context), asio::detached);
    std::thread runner([&io] { io.run(); });
    // The count covers all events since the start of the test, not just this call. EXPECT is
    // needed here: an ASSERT would return past the join, and destroying a joinable thread ends the
    // program.
    EXPECT_TRUE(side_.app->wait_for_count("recorder-status", statuses));
    io.stop();
    runner.join();
  }

  Recorderside side_{"ws://127.0.0.1:1"};
};

TEST_F(CaptureThroughTheLink, AnAvatarUsedThreeTimesIsFetchedOnce) {
  registry_.answer_at("/avatar.png", Answer::with_body(200, "image/png", "AVATAR"));
  start_session();
  receive(avatar_three_times());
  // An image becomes pending only after its download ends, so the test polls for it.
  ASSERT_TRUE(eventually([&] { return !side_.state().pending_images.get().empty(); }));
  std::this_thread::sleep_for(200ms);  // room for a wrong second request
  EXPECT_EQ(registry_.requests().size(), 1u);
  EXPECT_EQ(side_.state().pending_images.get().size(), 1u);
  // Only the images are merged; all three comments stay pending, as no tick runs in this test.
  side_.state().recorder.with([](Recorder& r) { EXPECT_EQ(r.pending_comments().size(), 3u); });
}

// Each condition is tested alone: the first batch comes with saving on but no session, the second
// with a session but saving off.
TEST_F(CaptureThroughTheLink, NothingIsFetchedWhileTheSettingIsOffOrNoSessionIsOpen) {
  registry_.answer_at("/avatar.png", Answer::with_body(200, "image/png", "AVATAR"));
  receive(avatar_three_times());  // no session
  start_session();
  side_.state().save_images = false;
  receive(avatar_three_times());
  // A wrong fetch would start in the background, so an immediate check could pass before the
  // request reached the registry.
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(registry_.requests(), IsEmpty());
}

TEST_F(CaptureThroughTheLink, TheTickWritesCommentsAndImagesBeforeItReportsTheStatus) {
  registry_.answer_at("/avatar.png", Answer::with_body(200, "image/png", "AVATAR"));
  start_session();
  receive(avatar_three_times());
  // The image must be pending before the tick starts, or the first tick could write the comments
  // without it.
  ASSERT_TRUE(eventually([&] { return !side_.state().pending_images.get().empty(); }));
  // The path is taken while the session is open, because the recorder reports none after the stop
  // and the file is read again at the end.
  const auto path = side_.state().recorder.with([](Recorder& r) { return r.session_path(); });

  tick_until(1);
  const auto status = nlohmann::json::parse(side_.app->events_named("recorder-status").at(0).payload);
  EXPECT_EQ(status["comment_count"], 3) << "the status counts what this tick wrote";
  EXPECT_EQ(status["save_images"], true);
  EXPECT_THAT(side_.state().pending_images.get(), IsEmpty());
  {
    // The inner block closes this read-only handle before the session is stopped.
    auto db = open_session_readonly(path);
    ASSERT_TRUE(db.has_value());
    auto images = load_images(*db);
    ASSERT_TRUE(images.has_value());
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ(text_of((*images)[0].data), "AVATAR");
    // A failed count shows up as -1, which no real count can be.
    EXPECT_EQ(count_comments(*db).value_or(-1), 3);
  }

  // Images still waiting when the session ends are dropped, and the idle
  // tick goes on reporting every second.
  side_.state().pending_images.set({ImageRow{"http://late", "image/png", {}}});
  side_.state().recorder.with([](Recorder& r) { (void)r.stop_session(); });
  side_.state().save_images = false;
  // One event is already there from the first run, so this waits for two more: entries 1 and 2,
  // both sent after the stop.
  tick_until(3);
  const auto statuses = side_.app->events_named("recorder-status");
  // The whole text is compared, so field order and the nulls for path and elapsed time are fixed
  // too. The comment count is back to 0 although three were written.
  EXPECT_EQ(statuses.at(1).payload,
            R"({"is_recording":false,"mode":"manual","comment_count":0,"path":null,"elapsed_ms":null,"save_images":false})");
  EXPECT_EQ(statuses.at(2).payload, statuses.at(1).payload);
  EXPECT_THAT(side_.state().pending_images.get(), IsEmpty());
  auto db = open_session_readonly(path);
  ASSERT_TRUE(db.has_value());
  // Still one image, so the late row was not written into the ended session. If loading fails, the
  // empty fallback gives 0 and the check fails too.
  EXPECT_EQ(load_images(*db).value_or(std::vector<ImageRow>{}).size(), 1u);
}

}  // namespace
}  // namespace plx::scribola
