// The registry client against the local test registry: what each operation asks
// for, the update check's no-update answer and version order, every failure text,
// the limits on answers that trickle, downloads into files, the digest check and the
// encoding of path segments.

#include "plx/updater/registry_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <functional>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/run_sync.hpp>
#include <plx/fixtures/scratch.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace plx::updater {
namespace {

using fixtures::Answer;
using fixtures::TestRegistry;
using namespace std::chrono_literals;

// Offers 0.9.0, which orders after the 0.8.19 that the tests pass as the running version, so the
// update check has a complete offer to decode and compare. The trickle test sends the same record
// with spaces in front of it.
constexpr std::string_view update_record =
    R"({"version":"0.9.0","channel":"beta","fileName":"plx-0.9.0.zip","sha256":"ab","uploadedAt":"2026-01-02T03:04:05Z"})";
// The key blocked_versions has an underscore, while the other records use names such as fileName
// and uploadedAt. The spelling is part of what the client decodes, so it must not be made to match
// the others.
constexpr std::string_view constraints_record = R"({"channel":"beta","blocked_versions":[]})";
constexpr std::string_view plugin_list =
    R"([{"id":"sample","name":"Sample","description":"d","channels":{"stable":"1.0.0"}}])";
constexpr std::string_view plugin_detail =
    R"({"id":"sample","name":"Sample","versions":[{"version":"1.0.0","channel":"stable","fileName":"s.zip","sha256":"ab"}]})";
// SHA-256 of zero bytes; the constant after it is the SHA-256 of the three bytes "abc". Both are
// in lower case, the form in which a mismatch text shows the computed digest.
constexpr std::string_view empty_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abc_sha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Reads in binary mode so that the bytes compare exactly. A file that can't be opened gives the
// same empty string as an empty file, so a caller that must tell the two apart has to check for
// existence first, as the download test does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
  // Binding to port 0 lets the system pick a free port. The number is read while the acceptor is
  // still open; leaving the function destroys the acceptor and closes the socket, so a later
  // connection to that port finds no listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// GoogleTest builds a new fixture object for each test, so the scratch folder, the prepared
// answers and the log of requests start afresh. A test prepares answers with put_file or
// answer_at, drives a client operation to its end through run() and compares its outcome with the
// expected text.
class RegistryClientTest : public ::testing::Test {
 protected:
  // With the program's own limits: an answer that must come may be slow to start on a
  // loaded machine (a one-second idle limit once ended a 16 MiB answer before its head,
  // as a request that was never answered). Only the tests of the limits set short ones.
  RegistryClient client(std::string base_url = {}) const {
    // An empty base_url stands for the registry's own https origin. The CA file is passed in
    // either case, because the client has to verify the test registry's certificate; limits not
    // named here keep their defaults.
    return build_registry_client(base_url.empty() ? registry_.origin() : std::move(base_url),
                                 std::string(registry_user_agent), {.ca_file = registry_.ca_file()});
  }
  // Serves both as an address to download from and as the address expected inside a failure text,
  // so the two agree although the registry's origin is known only at run time.
  std::string url(std::string_view path) const { return registry_.origin() + std::string(path); }

  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    // Blocks until the coroutine has finished, so whatever the operation refers to needs to live
    // no longer than the full expression that calls run(). The task is moved because an awaitable
    // can't be copied.
    return fixtures::run_sync(std::move(task));
  }
  // The failure's text, or "ok".
  template <class T>
  static std::string outcome_text(const Result<T>& result) {
    // Looks at the outer result alone and drops the value. For the update check "ok" therefore
    // covers both an offer and no offer, which is why the tests that care about the difference
    // look into the optional themselves.
    return result ? std::string("ok") : result.error().message();
  }

  // Must stay declared before registry_: members are built in order of declaration and destroyed
  // in reverse, so the folder exists before the registry is given its path and outlives the
  // registry.
  fixtures::ScratchDir dir_;
  TestRegistry registry_{dir_.path(), TestRegistry::Root(dir_.path() / "root")};
};

// Runs each operation once against a prepared answer and then inspects the request that the
// registry recorded. Success alone would not show a wrong header, since the prepared answer
// depends on the path.
TEST_F(RegistryClientTest, EveryOperationSendsItsPathAndHeaders) {
  registry_.put_file("/api/plx/core/latest/beta", update_record);
  registry_.put_file("/api/plx/core/beta", constraints_record);
  registry_.put_file("/api/plx/plugins/sample",
                     plugin_detail);  // before the list: a folder and its index
  registry_.put_file("/api/plx/plugins", plugin_list);
  registry_.put_file("/api/plx/core/0.9.0/beta/download", "host package");
  registry_.put_file("/api/plx/plugins/sample/1.0.0/stable/download", "plugin package");
  const auto c = client();
  const struct {
    // The exact path expected on the wire. The update check is given a version but no channel, and
    // its request still has to go to the beta path; the other operations name their channel or
    // have none.
    const char* target;
    std::string current_version;  // empty: the header must be absent
    std::function<std::string()> run;
  } cases[] = {
      {"/api/plx/core/latest/beta", "0.8.19",
       [&] { return outcome_text(run(c.check_core_update("0.8.19"))); }},
      {"/api/plx/core/beta", "",
       [&] { return outcome_text(run(c.fetch_core_constraints("beta"))); }},
      {"/api/plx/plugins", "", [&] { return outcome_text(run(c.fetch_registry_plugins())); }},
      {"/api/plx/plugins/sample", "",
       [&] { return outcome_text(run(c.fetch_plugin_detail("sample"))); }},
      {"/api/plx/core/0.9.0/beta/download", "",
       [&] {
         return outcome_text(
             run(c.download_package(c.core_download_url("0.9.0", "beta"), dir_.path() / "h")));
       }},
      {"/api/plx/plugins/sample/1.0.0/stable/download", "",
       [&] {
         return outcome_text(run(c.download_package(
             c.plugin_download_url("sample", "1.0.0", "stable"), dir_.path() / "p")));
       }},
  };
  // Pins the beginning of the constant alone, with the program's name and version. The loop then
  // compares the header that was sent with the whole constant, so a change of version has to be
  // made here as well.
  EXPECT_TRUE(registry_user_agent.starts_with("Plenicast/0.8.19 contact-> "))
      << registry_user_agent;
  for (const auto& op : cases) {
    SCOPED_TRACE(op.target);
    // The log grows through the whole test, so each case counts from its own starting point.
    // Exactly one more entry is allowed, which also catches a retry or an additional request.
    const std::size_t before = registry_.requests().size();
    EXPECT_EQ(op.run(), "ok");
    // Keeps a local copy of the log, so that the reference r taken from it below stays valid for
    // the remaining checks.
    const auto requests = registry_.requests();
    // ASSERT and not EXPECT: with a wrong count, back() would show the request of another case, or
    // be undefined on an empty log.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, op.target);
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.header("user-agent"), registry_user_agent);
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("current-version"), op.current_version);
    // An absent header reads as an empty string, as with current-version. The client must not
    // offer any compression, so this expects no accept-encoding at all.
    EXPECT_EQ(r.header("accept-encoding"), "");
    EXPECT_TRUE(r.body.empty());
  }
  // The two downloads have different contents and destinations, so these checks also show that the
  // host and plugin addresses were not mixed up and that the body reached the file unchanged.
  EXPECT_EQ(read_file(dir_.path() / "h"), "host package");
  EXPECT_EQ(read_file(dir_.path() / "p"), "plugin package");
}

// Status and body are the same in all cases, so the Content-Type alone decides. Parameters after
// the type are accepted, as in "application/json; charset=utf-8", but the comparison minds letter
// case: "APPLICATION/JSON" counts as a failure, as does a missing header.
TEST_F(RegistryClientTest, OnlyA404WithAJsonContentTypeMeansNoUpdate) {
  const std::string not_found =
      "HTTP request failed: HTTP status client error (404 Not Found) for url (" +
      url("/api/plx/core/latest/beta") + ")";
  const struct {
    std::optional<std::string> content_type;
    std::string outcome;  // "none" or the failure's text
  } cases[] = {
      {"application/json", "none"}, {"application/json; charset=utf-8", "none"},
      {"text/html", not_found},     {"APPLICATION/JSON", not_found},
      {std::nullopt, not_found},
  };
  const auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content_type.value_or("(none)"));
    registry_.answer_at("/api/plx/core/latest/beta",
                        Answer::with_body(404, k.content_type, R"({"error":"none"})"));
    const auto result = run(c.check_core_update("0.8.19"));
    // Separates three outcomes: a failure, a success without a value and a success with one. The
    // text "an update" matches none of the expected outcomes, so an offer made up from a 404 fails
    // the case.
    EXPECT_EQ(result ? (result->has_value() ? "an update" : "none") : result.error().message(),
              k.outcome);
  }
}

// An equal or older offer is no update, but 0.8.19+build.1 is one for 0.8.19, because build parts
// take part in the order. An offer that isn't a full version fails instead of passing as "none".
TEST_F(RegistryClientTest, TheUpdateCheckOrdersTheOfferBySemanticVersion) {
  const struct {
    std::string offered;
    std::string outcome;  // "none", "update" or the start of the failure's text
  } cases[] = {
      {"0.8.19", "none"},
      {"0.8.18", "none"},
      {"0.8.19+build.1", "update"},
      {"0.8.20", "update"},
      {"0.9", "Failed to parse version: "},
      {"v0.9.0", "Failed to parse version: "},
  };
  const auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.offered);
    // Puts the offered version into an otherwise fixed record, replacing the one of the previous
    // case. The uploadedAt value "t" is no date, and the check still succeeds, so that field is
    // needed as text only.
    registry_.put_file("/api/plx/core/latest/beta",
                       R"({"version":")" + k.offered +
                           R"(","channel":"beta","fileName":"f","sha256":"ab","uploadedAt":"t"})");
    const auto result = run(c.check_core_update("0.8.19"));
    if (!result) {
      // Compares the beginning only, since the parser's own explanation follows the prefix. The
      // continue below is needed because the result holds no value to look into after a failure.
      EXPECT_TRUE(result.error().message().starts_with(k.outcome)) << result.error().message();
      EXPECT_NE(k.outcome, "none");
      continue;
    }
    EXPECT_EQ(result->has_value() ? "update" : "none", k.outcome);
    if (result->has_value()) {
      // The first dereference opens the result, the arrow then the optional inside it. The version
      // has to come back exactly as offered, build part included.
      EXPECT_EQ((*result)->version, k.offered);
    }
  }
}

// The prefix tells the kind of failure, and it depends on the operation: a constraints body that
// breaks off or isn't JSON gives "Failed to parse JSON", the same fault in a plugin list gives
// "HTTP request failed", and a refused download gives "Invalid URL" with the status and the start
// of the body.
TEST_F(RegistryClientTest, FailuresCarryTheirKindsTexts) {
  // Counts through the digits instead of repeating one character, so that an excerpt taken from
  // the wrong place would differ from the expected first 200 characters.
  const std::string thousand = [] {
    std::string text;
    for (int i = 0; text.size() < 1000; ++i) text += std::to_string(i % 10);
    return text;
  }();
  // 300 letters of two bytes each, 600 bytes in all. The excerpt keeps 200 characters, which is
  // 400 bytes; a limit counted in bytes would keep 100 letters, and one at an odd byte would split
  // a letter.
  std::string e_acute;
  for (int i = 0; i < 300; ++i) e_acute += "\xC3\xA9";
  // The standard phrase for 503 is Service Unavailable. Sending another one shows that the text
  // quotes what the server sent; with 555 and an empty phrase there is nothing to quote, and a
  // placeholder takes its place.
  auto reasoned = Answer::with_body(503, "text/plain", "");
  reasoned.reason = "Gone Fishing";
  auto no_reason = Answer::with_body(555, "text/plain", "");
  no_reason.reason = "";
  // Ends the body after ten bytes, which leaves {"channel" of the constraints and [{"id":"sa of
  // the plugin list. The head has arrived by then, so the failure belongs to the body and not to
  // the sending of the request.
  const auto cut_short = [](std::string record) {
    auto a = Answer::json(std::move(record));
    a.cut_after = 10;
    return a;
  };
  const auto c = client();
  const unsigned short closed = closed_port();

  const struct {
    const char* name;
    // Without a value the case prepares nothing, and answers of earlier cases stay in place. Such
    // a case must therefore ask for a path outside the loop's list, such as the plugin "missing",
    // or use a base URL that never reaches those answers.
    std::optional<Answer> answer;  // for the operation's target
    std::function<std::string()> run;
    std::string text;
  } cases[] = {
      {"a server error", Answer::with_body(500, "text/plain", "down"),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: HTTP status server error (500 Internal Server Error) for url (" +
           url("/api/plx/plugins") + ")"},
      {"the server's reason phrase", reasoned,
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: HTTP status server error (503 Gone Fishing) for url (" +
           url("/api/plx/plugins") + ")"},
      {"a status without a phrase", no_reason,
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: HTTP status server error (555 <unknown status code>) for url (" +
           url("/api/plx/plugins") + ")"},
      {"a status neither success nor error", Answer::status_only(304),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: HTTP status not a success (304 Not Modified) for url (" +
           url("/api/plx/plugins") + ")"},
      {"no such plugin", std::nullopt,
       [&] { return outcome_text(run(c.fetch_plugin_detail("missing"))); },
       "HTTP request failed: HTTP status client error (404 Not Found) for url (" +
           url("/api/plx/plugins/missing") + ")"},
      {"constraints whose body breaks off", cut_short(std::string(constraints_record)),
       [&] { return outcome_text(run(c.fetch_core_constraints("beta"))); },
       "Failed to parse JSON: request or response body error for url (" +
           url("/api/plx/core/beta") + ")"},
      {"a plugin list whose body breaks off", cut_short(std::string(plugin_list)),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: request or response body error for url (" + url("/api/plx/plugins") +
           ")"},
      {"constraints that are not JSON", Answer::json("<html>"),
       [&] { return outcome_text(run(c.fetch_core_constraints("beta"))); },
       "Failed to parse JSON: error decoding response body for url (" + url("/api/plx/core/beta") +
           ")"},
      {"a plugin list that is not JSON", Answer::json("<html>"),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: error decoding response body for url (" + url("/api/plx/plugins") +
           ")"},
      {"a plugin list item without description",
       Answer::json(R"([{"id":"a","name":"A","channels":{}}])"),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: error decoding response body for url (" + url("/api/plx/plugins") +
           ")"},
      {"a plugin detail with a repeated key",
       Answer::json(R"({"id":"a","id":"a","name":"A","versions":[]})"),
       [&] { return outcome_text(run(c.fetch_plugin_detail("a"))); },
       "HTTP request failed: error decoding response body for url (" + url("/api/plx/plugins/a") +
           ")"},
      {"an update record with a wrong type",
       Answer::json(R"({"version":"1.0.0","channel":"b","fileName":"f",)"
                    R"("sha256":"a","uploadedAt":5})"),
       [&] { return outcome_text(run(c.check_core_update("0.8.19"))); },
       "HTTP request failed: error decoding response body for url (" +
           url("/api/plx/core/latest/beta") + ")"},
      {"a redirect to http", Answer::redirect(302, registry_.http_origin() + "/api/plx/plugins"),
       [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       "HTTP request failed: error following redirect for url (" + url("/api/plx/plugins") + ")"},
      {"a base URL over http", std::nullopt,
       [&] { return outcome_text(run(client(registry_.http_origin()).fetch_registry_plugins())); },
       "HTTP request failed: builder error for url (" + registry_.http_origin() +
           "/api/plx/plugins)"},
      {"nothing listening", std::nullopt,
       [&] {
         // The temporary client lives until the end of the full expression, and run() finishes
         // inside it, so the coroutine doesn't outlast the client it was started from.
         return outcome_text(
             run(client("https://127.0.0.1:" + std::to_string(closed)).fetch_registry_plugins()));
       },
       "HTTP request failed: error sending request for url (https://127.0.0.1:" +
           std::to_string(closed) + "/api/plx/plugins)"},
      {"a refused download", Answer::with_body(404, "text/plain", thousand),
       [&] { return outcome_text(run(c.download_package(url("/refused"), dir_.path() / "r"))); },
       "Invalid URL: HTTP 404 Not Found: " + thousand.substr(0, 200)},
      {"a refused download counts characters",
       Answer::with_body(403, "text/plain; charset=utf-8", e_acute),
       [&] { return outcome_text(run(c.download_package(url("/refused"), dir_.path() / "r"))); },
       "Invalid URL: HTTP 403 Forbidden: " + e_acute.substr(0, 400)},
      {"a download into a file's place", Answer::with_body(200, "application/octet-stream", "x"),
       [&] {
         // Puts a regular file where the destination needs a folder. The failure then comes from
         // the file system, and the text has to say so with "IO error" although the registry would
         // have answered 200.
         fixtures::write_file(dir_.path() / "file", "x");
         return outcome_text(
             run(c.download_package(url("/refused"), dir_.path() / "file" / "pkg")));
       },
       "IO error: Not a directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Installs the answer at each of these targets, so that a case doesn't have to name the one
    // its operation asks for. A new operation with another path needs its target added here.
    for (const char* target : {"/api/plx/plugins", "/api/plx/core/beta",
                               "/api/plx/core/latest/beta", "/api/plx/plugins/a", "/refused"}) {
      if (k.answer) registry_.answer_at(target, *k.answer);
    }
    EXPECT_EQ(k.run(), k.text);
  }
}

TEST_F(RegistryClientTest, ARecordAnswerAboveTheCapFails) {
  // An opening bracket, as many spaces as the limit allows bytes, and a closing bracket: two bytes
  // too many, yet a valid empty JSON list. Only the size can make it fail.
  registry_.answer_at("/api/plx/plugins",
                      Answer::json("[" + std::string(record_body_limit, ' ') + "]"));
  EXPECT_EQ(outcome_text(run(client().fetch_registry_plugins())),
            "HTTP request failed: request or response body error for url (" +
                url("/api/plx/plugins") + ")");
}

TEST_F(RegistryClientTest, AnswersThatTrickleEndAtTheirLimits) {
  // Two bytes every 100 ms never look idle; each answer would take 20 s to arrive
  // whole. Records have a total limit, packages a minimum rate; both are the
  // client's own limits, so even the constraints fail as Http.
  const auto trickling = [](std::string_view record, const char* type) {
    // Pads in front to 400 bytes in all. JSON allows white space before a value, so the records
    // stay valid and can fail by time alone. A record longer than 400 bytes would make the
    // unsigned subtraction wrap around.
    auto a =
        Answer::with_body(200, type, std::string(400 - record.size(), ' ') + std::string(record));
    a.drip_bytes = 2;
    a.drip_interval = 100ms;
    return a;
  };
  registry_.answer_at("/api/plx/core/latest/beta", trickling(update_record, "application/json"));
  registry_.answer_at("/api/plx/core/beta", trickling(constraints_record, "application/json"));
  registry_.answer_at("/api/plx/plugins", trickling(plugin_list, "application/json"));
  registry_.answer_at("/pkg", trickling("package", "application/octet-stream"));
  // Data comes every 100 ms, so the idle limit of one second is not what ends these answers. The
  // records run into their total limit after a second, and the package arrives at about 20 bytes a
  // second against a minimum of 4096.
  const auto c = build_registry_client(registry_.origin(), std::string(registry_user_agent),
                                       {.idle_timeout = 1s,
                                        .record_total_timeout = 1s,
                                        .package_minimum_rate = {4096, 1s},
                                        .ca_file = registry_.ca_file()});
  // One text fits all four cases, because the head arrives in time and the body is what gets cut
  // off. For the constraints this differs from a body broken off by the server, which is reported
  // as a JSON failure.
  const auto body_error = [&](std::string_view path) {
    return "HTTP request failed: request or response body error for url (" + url(path) + ")";
  };
  const struct {
    const char* name;
    std::function<std::string()> run;
    std::string text;
  } cases[] = {
      {"the update check", [&] { return outcome_text(run(c.check_core_update("0.8.19"))); },
       body_error("/api/plx/core/latest/beta")},
      {"the constraints", [&] { return outcome_text(run(c.fetch_core_constraints("beta"))); },
       body_error("/api/plx/core/beta")},
      {"the plugin list", [&] { return outcome_text(run(c.fetch_registry_plugins())); },
       body_error("/api/plx/plugins")},
      {"a package",
       [&] { return outcome_text(run(c.download_package(url("/pkg"), dir_.path() / "pkg"))); },
       body_error("/pkg")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.run(), k.text);
  }
}

TEST_F(RegistryClientTest, DownloadsStreamIntoTheFileOrFailAsHttp) {
  const std::string package(300'000, 'p');
  auto unannounced = Answer::with_body(200, "application/octet-stream", package);
  unannounced.announce_length = false;
  auto cut = Answer::with_body(200, "application/octet-stream", package);
  // The server stops after 100,000 of 300,000 bytes. The part received so far stays in the
  // destination, so a file that exists there is no sign of a complete download; the outcome has to
  // be checked.
  cut.cut_after = 100'000;
  auto slow_body = Answer::with_body(200, "application/octet-stream", package);
  slow_body.delay_before_body = 3s;
  // Copies the stalling answer and moves its three seconds from the body to the head, so the
  // body's delay has to be set back to zero. The failure changes from a body error to an error
  // sending the request.
  auto slow_head = slow_body;
  slow_head.delay_before_body = 0s;
  slow_head.delay_before_head = 3s;
  const std::string failure_of_body =
      "HTTP request failed: request or response body error for url (" + url("/pkg") + ")";
  const struct {
    const char* name;
    Answer answer;
    // Relative to the scratch folder. The folders in "a/b/c/pkg" don't exist beforehand and have
    // to be created by the download. The stalling cases have names of their own, so that what they
    // leave behind isn't confused with an earlier file.
    std::filesystem::path dest;
    std::string outcome;
    // After a stall in the body the file exists but is empty, while a stall before the head leaves
    // no file at all, written "(none)". The destination is thus opened only once an answer has
    // begun.
    std::string file;  // what the file holds afterwards
    bool stalls = false;  // ended by the short idle limit
  } cases[] = {
      {"announced", Answer::with_body(200, "application/octet-stream", package), "a/b/c/pkg", "ok",
       package},
      {"without Content-Length", unannounced, "pkg", "ok", package},
      {"an empty body", Answer::with_body(200, "application/octet-stream", ""), "pkg", "ok", ""},
      {"cut short", cut, "pkg", failure_of_body, package.substr(0, 100'000)},
      {"a server that stalls in the body", slow_body, "stalled", failure_of_body, "", true},
      {"a server that stalls before answering", slow_head, "never",
       "HTTP request failed: error sending request for url (" + url("/pkg") + ")", "(none)", true},
  };
  const auto c = client();
  // Gives up after one idle second, well before the three-second delays end. The other cases keep
  // the patient client, so that a slow machine doesn't fail them.
  const auto impatient = build_registry_client(registry_.origin(), std::string(registry_user_agent),
                                               {.idle_timeout = 1s, .ca_file = registry_.ca_file()});
  // Longer than the 300,000-byte package on purpose: writing over it without truncating would
  // leave 100,000 old bytes at the end, and the comparison would show them.
  fixtures::write_file(dir_.path() / "pkg",
                       std::string(400'000, 'o'));  // an older file is replaced
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    registry_.answer_at("/pkg", k.answer);
    const auto dest = dir_.path() / k.dest;
    EXPECT_EQ(outcome_text(run((k.stalls ? impatient : c).download_package(url("/pkg"), dest))), k.outcome);
    EXPECT_EQ(std::filesystem::exists(dest) ? read_file(dest) : "(none)", k.file);
  }
}

TEST_F(RegistryClientTest, TheDigestIgnoresLetterCaseButNothingElse) {
  fixtures::write_file(dir_.path() / "empty", "");
  fixtures::write_file(dir_.path() / "abc", "abc");
  std::string upper(abc_sha256);
  // The cast to unsigned char is required, since toupper is undefined for negative values other
  // than EOF and char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const struct {
    const char* file;
    // Repeated in the mismatch text exactly as given, with its letter case and any trailing space
    // or line break, while the computed digest appears in lower case. Nothing is trimmed before
    // the comparison, so a digest read with its line end doesn't match.
    std::string expected;
    std::string outcome;
  } cases[] = {
      {"empty", std::string(empty_sha256), "ok"},
      {"abc", std::string(abc_sha256), "ok"},
      {"abc", upper, "ok"},
      {"abc", upper + "\n",
       "Checksum mismatch: expected " + upper + "\n, got " + std::string(abc_sha256)},
      {"abc", std::string(abc_sha256) + " ",
       "Checksum mismatch: expected " + std::string(abc_sha256) + " , got " +
           std::string(abc_sha256)},
      {"empty", std::string(abc_sha256),
       "Checksum mismatch: expected " + std::string(abc_sha256) + ", got " +
           std::string(empty_sha256)},
      {"missing", std::string(abc_sha256), "IO error: No such file or directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " " + k.expected);
    // The check is a plain function and not a coroutine, so it is called without run(). A file
    // that can't be opened is an IO error and not a mismatch, as the case "missing" shows.
    EXPECT_EQ(outcome_text(verify_package_checksum(dir_.path() / k.file, k.expected)), k.outcome);
  }
  // More than one block of the hash's reads.
  fixtures::write_file(dir_.path() / "long", std::string(20'000, 'a'));
  EXPECT_EQ(outcome_text(verify_package_checksum(
                dir_.path() / "long",
                "cc17faaad36649c4603dda4d8ff97cb149722af0bcac0746305a2134ad2d0b97")),
            "ok");
}

TEST_F(RegistryClientTest, IdsVersionsAndChannelsStayOnePathSegment) {
  const auto c = client();
  // Holds characters that would end or split a path segment, a percent sign that must become %25
  // exactly once, and a plus and a space that have to stay distinct as %2B and %20.
  const std::string tricky = "a?b#c/d%e+f g";
  const std::string encoded = "a%3Fb%23c%2Fd%25e%2Bf%20g";
  // A segment made up of dots alone is encoded, since ".." would otherwise mean the parent folder,
  // while the dot inside "1.0/2" stays as it is.
  EXPECT_EQ(c.plugin_download_url(tricky, "1.0/2", ".."),
            registry_.origin() + "/api/plx/plugins/" + encoded + "/1.0%2F2/%2E%2E/download");
  EXPECT_EQ(c.core_download_url("0.9.0", "beta?x=1"),
            registry_.origin() + "/api/plx/core/0.9.0/beta%3Fx%3D1/download");
  (void)run(c.fetch_plugin_detail(tricky));
  (void)run(c.fetch_plugin_detail(".."));
  (void)run(c.fetch_core_constraints("be/ta"));
  (void)run(c.download_package(c.plugin_download_url(tricky, "1.0.0", "."), dir_.path() / "pkg"));
  std::vector<std::string> targets;
  for (const auto& r : registry_.requests()) targets.push_back(r.target);
  // Checks the targets as the registry received them, in the order of the four calls; building the
  // two addresses above sent nothing. The results of the calls are dropped because no answers were
  // prepared and the paths alone matter.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/api/plx/plugins/" + encoded, "/api/plx/plugins/%2E%2E",
                                      "/api/plx/core/be%2Fta",
                                      "/api/plx/plugins/" + encoded + "/1.0.0/%2E/download"}));
}

}  // namespace
}  // namespace plx::updater
