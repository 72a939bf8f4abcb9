/*
 * Sends the registry's requests and turns the answers into records, files or an `UpdaterError`.
 * The record operations share one path: `get_record` sends the GET and collects the body in a
 * `RecordSink`, a reader from records.hpp decodes it, and `decoded` maps a bad record to the
 * caller's error kind. `download_package` uses the second HTTP client and streams into a
 * `PackageFileSink`. Both paths look at the answer's head before the transfer's own error, because
 * a status that is not a success explains more than the stop that followed it.
 */
#include "plx/updater/registry_client.hpp"

#include <stdexcept>

#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>
#include <plx/platform/http/client.hpp>

#include "http_description.hpp"
#include "package_file_sink.hpp"
#include "plx/updater/semantic_version.hpp"

namespace plx::updater {

namespace http = platform::http;
using log::field;

const std::string_view registry_base_url = PLX_REGISTRY_BASE_URL;

namespace {
const std::string user_agent_text = common::user_agent_text(PLX_HOST_VERSION, PLX_REGISTRY_CONTACT);
}
// A view into the string above, which has to stay defined first: within one source file,
// initialisation follows the order of definition.
const std::string_view registry_user_agent = user_agent_text;

namespace {

// Keeps a record answer in memory up to the cap; the body of any other status
// is not read (its head tells all that is needed).
class RecordSink final : public http::BodySink {
 public:
  // Returning false for a refusal stops the transfer; `get_record` then works from the head alone.
  bool start(const http::ResponseHead& head) override { return head.is_success(); }
  bool write(std::string_view chunk) override {
    // Compares with the room left instead of adding the sizes. `body` never exceeds the cap, so
    // the subtraction cannot wrap: with 16777000 bytes held, a chunk of 216 still fits and one of
    // 217 is refused whole.
    if (chunk.size() > record_body_limit - body.size()) {
      over_cap = true;
      return false;
    }
    body.append(chunk);
    return true;
  }
  std::string body;
  bool over_cap = false;
};

bool is_valid_header_text(std::string_view text) {
  for (const char c : text)
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  return true;
}

// The server's way of saying that no update is offered.
bool is_no_update_answer(const http::ResponseHead& head) {
  if (head.status != 404) return false;
  const auto type = head.header("Content-Type");
  // A search, not an equality, so "application/json; charset=utf-8" counts too.
  return type && is_valid_header_text(*type) && type->find("application/json") != std::string::npos;
}

UpdaterError http_error(std::string description) {
  return UpdaterError{UpdaterError::Kind::Http, std::move(description)};
}

template <class T>
Result<T> decoded(common::CodecResult<T> read, const std::string& url, UpdaterError::Kind kind) {
  if (read) return std::move(*read);
  // The codec's own error is dropped here; the failure names only the address.
  return std::unexpected(UpdaterError{kind, describe_http(HttpFault::decode, url)});
}

}  // namespace

struct RegistryClient::Body {
  // Taken from the answer's head and not from the request, so a decode failure names the address
  // the answer reports.
  std::string url;
  std::string text;
  bool no_update = false;  // the update check's 404 with JSON; the body was not read
};

RegistryClient::RegistryClient(std::string base_url, std::shared_ptr<http::HttpClient> records,
                               std::shared_ptr<http::HttpClient> packages)
    : base_url_(std::move(base_url)),
      records_(std::move(records)),
      packages_(std::move(packages)) {}

RegistryClient build_registry_client(std::string base_url, std::string user_agent,
                                     RegistryClientOptions options) {
  // A line break would end the header early, so control characters other than the tab are refused
  // before any client is made.
  for (const char c : user_agent)
    if ((c < ' ' && c != '\t') || c == 127)
      throw std::runtime_error("Failed to create HTTP client");
  http::ClientOptions http_options;
  http_options.schemes = http::Schemes::https_only;
  http_options.max_redirects = 10;
  http_options.connect_timeout = options.connect_timeout;
  http_options.idle_timeout = options.idle_timeout;
  http_options.user_agent = std::move(user_agent);
  http_options.ca_file = std::move(options.ca_file);
  // A record is small: its whole answer has a time limit. A package may be large:
  // it may take as long as it needs, but not at a rate no working link falls to.
  http::ClientOptions record_options = http_options;
  record_options.total_timeout = options.record_total_timeout;
  // Moves the shared options away, so the copy for the records has to be taken before this.
  http::ClientOptions package_options = std::move(http_options);
  package_options.minimum_rate = options.package_minimum_rate;
  return RegistryClient(std::move(base_url),
                        std::make_shared<http::HttpClient>(std::move(record_options)),
                        std::make_shared<http::HttpClient>(std::move(package_options)));
}

std::string encode_path_segment(std::string_view text) {
  // Dots pass unchanged below, as "1.2.0" needs, so the two texts that mean a folder step in a
  // path are handled on their own.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, because a byte from 0x80 up could be negative as a char and give a negative index
    // into `hex`. "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// `path` is appended as it stands, so callers encode its variable parts first. A given
// `current_version` does two things: it is sent as a header, and it lets a 404 with JSON count as
// "no update" instead of a failure.
boost::asio::awaitable<Result<RegistryClient::Body>> RegistryClient::get_record(
    std::string path, std::optional<std::string> current_version,
    UpdaterError::Kind body_kind) const {
  http::Request request;
  request.url = base_url_ + path;
  if (current_version) request.headers.emplace_back("Current-Version", *current_version);
  // Copied before the request is moved into `send`; it names the address when no head arrived.
  const std::string url = request.url;
  auto sink = std::make_shared<RecordSink>();
  auto sending = records_->send(std::move(request), sink);
  auto outcome = co_await std::move(sending);
  // The head can arrive with a finished answer or inside the error of a transfer that stopped
  // later. The pointer refers into `outcome`, which lives until the coroutine ends.
  const http::ResponseHead* head = outcome                ? &*outcome
                                   : outcome.error().head ? &*outcome.error().head
                                                          : nullptr;
  // Has to come before the check of `outcome`: `RecordSink` refuses the body of such an answer, so
  // the stop it causes would otherwise hide the status.
  if (head != nullptr && !head->is_success()) {
    if (current_version && is_no_update_answer(*head)) co_return Body{head->url, {}, true};
    co_return std::unexpected(http_error(describe_status(*head)));
  }
  if (!outcome) {
    const http::Error& e = outcome.error();
    // An answer over the cap is described as a body fault, whatever kind the client gave the stop.
    const HttpFault fault = sink->over_cap ? HttpFault::body : fault_of(e);
    // A body that broke off is the caller's body failure; the client's own limits
    // (the cap, the time-outs) stay failures of the request.
    const bool broke_off = e.kind == http::Error::Kind::transfer;
    co_return std::unexpected(
        UpdaterError{broke_off ? body_kind : UpdaterError::Kind::Http,
                     describe_http(fault, head != nullptr ? head->url : url)});
  }
  co_return Body{outcome->url, std::move(sink->body), false};
}

boost::asio::awaitable<Result<std::optional<PlxUpdateInfo>>> RegistryClient::check_core_update(
    std::string current_version) const {
  // Kept because `current_version` is moved into `get_record`, while the comparison needs it after
  // the answer.
  const std::string running = current_version;
  // The path is fixed on `beta`; the running version travels only in the header.
  auto getting =
      get_record("/api/plx/core/latest/beta", std::move(current_version), UpdaterError::Kind::Http);
  auto body = co_await std::move(getting);
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (body->no_update) co_return std::nullopt;
  auto info = decoded(read_plx_update_info(body->text), body->url, UpdaterError::Kind::Http);
  if (!info) co_return std::unexpected(std::move(info.error()));
  const auto newer = offer_is_newer(running, info->version);
  if (!newer)
    co_return std::unexpected(UpdaterError{UpdaterError::Kind::Version, newer.error().text});
  // An offer that is equal or older counts as no update. Running 1.2.0-beta.1, an offered 1.2.0 is
  // returned; running 1.2.0, the same offer gives none.
  if (!*newer) co_return std::nullopt;
  co_return std::move(*info);
}

boost::asio::awaitable<Result<CoreConstraintInfo>> RegistryClient::fetch_core_constraints(
    std::string channel) const {
  // The one operation that reports a body it cannot read or decode as Json.
  auto getting = get_record("/api/plx/core/" + encode_path_segment(channel), std::nullopt,
                            UpdaterError::Kind::Json);
  auto body = co_await std::move(getting);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decoded(read_core_constraint_info(body->text), body->url, UpdaterError::Kind::Json);
}

boost::asio::awaitable<Result<std::vector<PluginListItem>>> RegistryClient::fetch_registry_plugins()
    const {
  // No version is passed, so a 404 with JSON is an Http failure here, not an empty list.
  auto getting = get_record("/api/plx/plugins", std::nullopt, UpdaterError::Kind::Http);
  auto body = co_await std::move(getting);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decoded(read_plugin_list(body->text), body->url, UpdaterError::Kind::Http);
}

boost::asio::awaitable<Result<PluginDetail>> RegistryClient::fetch_plugin_detail(
    std::string id) const {
  // Encoding keeps the id in one segment: "a/b" is asked for as "a%2Fb".
  auto getting = get_record("/api/plx/plugins/" + encode_path_segment(id), std::nullopt,
                            UpdaterError::Kind::Http);
  auto body = co_await std::move(getting);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decoded(read_plugin_detail(body->text), body->url, UpdaterError::Kind::Http);
}

std::string RegistryClient::core_download_url(std::string_view version,
                                              std::string_view channel) const {
  // Version before channel. A "+" is encoded as well: 1.2.0+5 on beta ends in
  // "/1.2.0%2B5/beta/download".
  return base_url_ + "/api/plx/core/" + encode_path_segment(version) + "/" +
         encode_path_segment(channel) + "/download";
}

std::string RegistryClient::plugin_download_url(std::string_view id, std::string_view version,
                                                std::string_view channel) const {
  // `url` is expected to be complete, as these two builders return it; `download_package` adds
  // nothing to it.
  return base_url_ + "/api/plx/plugins/" + encode_path_segment(id) + "/" +
         encode_path_segment(version) + "/" + encode_path_segment(channel) + "/download";
}

boost::asio::awaitable<Result<void>> RegistryClient::download_package(
    std::string url, std::filesystem::path dest) const {
  PLX_INFO(updater_target, "ダウンロード開始", field("url", url), field("dest", debug_path(dest)));
  auto sink = std::make_shared<PackageFileSink>(url, dest);
  http::Request request;
  request.url = url;
  auto sending = packages_->send(std::move(request), sink);
  auto outcome = co_await std::move(sending);
  // Checked first: a failed file step stops the transfer from this side, and the client's error
  // would only tell of the stop, not of the full disk or missing right behind it.
  if (sink->io_error())
    co_return std::unexpected(UpdaterError{UpdaterError::Kind::Io, *sink->io_error()});
  const http::ResponseHead* head = outcome                ? &*outcome
                                   : outcome.error().head ? &*outcome.error().head
                                                          : nullptr;
  if (head != nullptr && !head->is_success()) {
    // A stopped sink means that the refusal's body passed the sink's limit, so its kept start is
    // still good for the text. After any other error the body counts as unreadable, and a
    // placeholder takes its place.
    const bool body_read = outcome || outcome.error().kind == http::Error::Kind::sink_stopped;
    co_return std::unexpected(refused_download(
        url, *head, body_read ? std::optional(sink->refusal_body()) : std::nullopt));
  }
  // What remains is a failed transfer without a refusal, such as a lost connection or a rate below
  // the minimum; the part already written stays in `dest`.
  if (!outcome)
    co_return std::unexpected(http_error(describe_http(fault_of(outcome.error()), url)));
  PLX_INFO(updater_target, "ダウンロード完了", field("downloaded", sink->downloaded()),
           field("dest", debug_path(dest)));
  co_return Result<void>{};
}

}  // namespace plx::updater
