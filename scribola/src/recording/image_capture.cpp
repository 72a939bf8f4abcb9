/*
 * Finds the image URLs in a comment batch, downloads them and queues the results as rows in the
 * state's pending_images. collect_image_urls gives each URL once, and download_images fetches them
 * one after another through a client built with image_client_options. Two checks limit what is
 * fetched: image_address_allowed judges the address, and ImageSink judges the status, media type
 * and size while the answer arrives. A failed image is logged and skipped, and the rest go on.
 */
#include "plx/scribola/recording/image_capture.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "log_target.hpp"
#include "plx/logging/log.hpp"

namespace plx::scribola {

namespace http = platform::http;
namespace ip = boost::asio::ip;

namespace {

// The caller passes its own seen set, so a URL already found as an avatar or badge is not added
// again from a text.
void add_parts(const common::RichText& text, std::vector<std::string>& out, std::set<std::string>& seen) {
  for (const auto& part : text)
    if (const auto* image = std::get_if<common::ImagePart>(&part))
      if (seen.insert(image->url).second) out.push_back(image->url);
}

// Parses prefixes written as text. The make_network functions throw on a malformed one, so a
// typing error in a list shows at its first use.
template <class Network>
std::vector<Network> networks(std::initializer_list<const char*> texts) {
  std::vector<Network> out;
  for (const char* text : texts) {
    if constexpr (std::is_same_v<Network, ip::network_v4>) out.push_back(ip::make_network_v4(text));
    else out.push_back(ip::make_network_v6(text));
  }
  return out;
}

template <class Network, class Address>
bool in_network(const Address& address, const Network& network) {
  return Network(address, network.prefix_length()).network() == network.network();
}

// Nothing on the public internet answers from these: "this network",
// private, shared (carrier-grade NAT), loopback, link-local, protocol
// assignments, documentation, the retired 6to4 relay anycast block (whatever
// answers there is whichever relay is nearest), benchmarking, multicast, and
// the reserved block with the broadcast address.
bool refused_v4(const ip::address_v4& address) {
  // Static, so the texts are parsed on the first call only; the language makes that first run
  // exclusive between threads.
  static const auto ranges = networks<ip::network_v4>(
      {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24",
       "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
       "224.0.0.0/4", "240.0.0.0/4"});
  return std::ranges::any_of(ranges, [&](const auto& range) { return in_network(address, range); });
}

// The unspecified and loopback addresses with the deprecated IPv4-compatible
// form, local-use translation, discard, Teredo (whose relay reaches an
// address the check never sees), benchmarking, the retired ORCHID
// identifiers, documentation, segment routing identifiers, unique-local,
// link-local, site-local and multicast.
bool refused_v6(const ip::address_v6& address) {
  static const auto ranges = networks<ip::network_v6>(
      {"::/96", "64:ff9b:1::/48", "100::/64", "2001::/32", "2001:2::/48", "2001:10::/28", "2001:db8::/32", "3fff::/20",
       "5f00::/16", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"});
  return std::ranges::any_of(ranges, [&](const auto& range) { return in_network(address, range); });
}

// The IPv4 address an IPv6 one leads to: mapped (::ffff:a.b.c.d), translated
// (::ffff:0:a.b.c.d), through the NAT64 prefix (64:ff9b::a.b.c.d) or 6to4
// (2002:aabb:ccdd::).
std::optional<ip::address_v4> embedded_v4(const ip::address_v6& address) {
  struct Form {
    ip::network_v6 prefix;
    // Where the four IPv4 bytes begin among the 16 of the IPv6 address: the last four for the /96
    // forms, right after the 16-bit prefix for 6to4.
    std::size_t first_byte;
  };
  static const Form forms[] = {{ip::make_network_v6("::ffff:0:0/96"), 12},
                               {ip::make_network_v6("::ffff:0:0:0/96"), 12},
                               {ip::make_network_v6("64:ff9b::/96"), 12},
                               {ip::make_network_v6("2002::/16"), 2}};
  const auto bytes = address.to_bytes();
  for (const auto& form : forms)
    if (in_network(address, form.prefix)) {
      const auto at = form.first_byte;
      return ip::address_v4(ip::address_v4::bytes_type{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]});
    }
  return std::nullopt;
}

// Takes the answer's head before any body byte: a failed status or a media
// type that is not an image stops the exchange at once; a body over the cap
// stops it when the cap is passed.
class ImageSink final : public http::BodySink {
 public:
  bool start(const http::ResponseHead& head) override {
    if (!head.is_success()) return false;
    media_type = image_media_type(head);
    if (!is_image_media_type(media_type)) {
      // A failed status returns false as well; this flag lets download_images tell the two apart
      // and log the right reason.
      not_an_image = true;
      return false;
    }
    return true;
  }
  bool write(std::string_view chunk) override {
    // body never grows past the cap, so the subtraction cannot wrap, while adding the sizes could.
    // A body of exactly the cap is still accepted.
    if (chunk.size() > kImageBodyCap - body.size()) {
      over_cap = true;
      return false;
    }
    body.append(chunk);
    return true;
  }

  std::string media_type;
  std::string body;
  bool not_an_image = false;
  bool over_cap = false;
};

}  // namespace

// Keeps the order of first appearance: for each message the avatar, the badges, the images in the
// display name, then those in the text. The set only answers whether a URL was seen; the vector
// holds the order. Content other than TextContent adds nothing.
std::vector<std::string> collect_image_urls(const common::PlxEnvelope& batch) {
  std::vector<std::string> urls;
  std::set<std::string> seen;
  auto add = [&](const std::string& url) {
    if (seen.insert(url).second) urls.push_back(url);
  };
  for (const auto& message : batch.messages) {
    if (message.sender.avatar_url) add(*message.sender.avatar_url);
    for (const auto& badge : message.sender.badges)
      if (badge.image_url) add(*badge.image_url);
    add_parts(message.sender.display_name, urls, seen);
    if (const auto* text = std::get_if<common::TextContent>(&message.content)) add_parts(text->text, urls, seen);
  }
  return urls;
}

bool image_address_allowed(const boost::asio::ip::address& address, bool allow_loopback) {
  if (allow_loopback && address.is_loopback()) return true;
  if (address.is_v4()) return !refused_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (const auto v4 = embedded_v4(v6)) return image_address_allowed(ip::address(*v4), allow_loopback);
  return !refused_v6(v6);
}

http::ClientOptions image_client_options(bool allow_loopback) {
  http::ClientOptions options;
  options.schemes = http::Schemes::http_and_https;
  options.max_redirects = kImageMaxRedirects;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(10);
  // Through a proxy this process would connect to the proxy and not to the image server, so the
  // address check below could not judge the server.
  options.environment_proxy = false;
  // One slow image server must not hold back the images of later batches.
  options.parallel_transfers = kImageParallelTransfers;
  // Captures the flag by value, because the function is kept in the options after this call has
  // returned.
  options.check_address = [allow_loopback](const boost::asio::ip::address& a) {
    return image_address_allowed(a, allow_loopback);
  };
  return options;
}

// Media types are case-insensitive: "IMAGE/PNG" names an image too.
bool is_image_media_type(std::string_view type) {
  constexpr std::string_view kImage = "image/";
  constexpr std::size_t kLongestSubtype = 127;
  // Refuses a bare "image/" too, so the subtype below has at least one character and front() is
  // valid.
  if (type.size() <= kImage.size() || type.size() - kImage.size() > kLongestSubtype) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (!std::ranges::equal(type.substr(0, kImage.size()), kImage, {}, lower)) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  const std::string_view subtype = type.substr(kImage.size());
  // The first character must be a letter or digit, later ones may also be one of the listed signs:
  // "svg+xml" passes, "+xml" does not.
  return alnum(subtype.front()) && std::ranges::all_of(subtype, [&](char c) {
           return alnum(c) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
         });
}

// Reduces the Content-Type to the bare type: " image/png ; q=1" is cut at the semicolon, then
// trimmed to "image/png". The letter case stays as sent. A missing header, or one with characters
// outside tab and printable ASCII, counts as image/png, so such an answer passes the type check.
std::string image_media_type(const http::ResponseHead& head) {
  const auto value = head.header("Content-Type");
  if (!value) return "image/png";
  if (!std::ranges::all_of(*value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); })) return "image/png";
  std::string_view type(*value);
  type = type.substr(0, type.find(';'));
  constexpr std::string_view blank = " \t";
  const auto first = type.find_first_not_of(blank);
  // A header with nothing before the semicolon gives an empty type, which is_image_media_type
  // refuses; it does not fall back to PNG.
  if (first == std::string_view::npos) return {};
  type = type.substr(first, type.find_last_not_of(blank) - first + 1);
  return std::string(type);
}

// The parameters are taken by value, so the coroutine owns them while it is suspended in a
// download.
boost::asio::awaitable<void> download_images(std::shared_ptr<http::HttpClient> client, std::shared_ptr<AppState> state,
                                             std::vector<std::string> urls) {
  for (auto& url : urls) {
    auto sink = std::make_shared<ImageSink>();
    http::Request request;
    // Copied, not moved: the log lines and the finished row still need the URL.
    request.url = url;
    auto outcome = co_await client->send(std::move(request), sink);
    if (!outcome) {
      const auto& error = outcome.error();
      // The sink's own flags are tested first, since a stop by the sink can mean a wrong type, a
      // passed cap or a failed status. What is left of the refused heads is the failed status,
      // whose number is logged.
      const bool refused_head = error.kind == http::Error::Kind::sink_stopped && error.head;
      if (sink->not_an_image) {
        PLX_WARN(kLogTarget, "画像ダウンロード失敗", plx::log::field("error", "not an image"),
                 plx::log::field("content_type", sink->media_type), plx::log::field("url", url));
      } else if (sink->over_cap) {
        PLX_WARN(kLogTarget, "画像ボディ読み取り失敗", plx::log::field("error", "body over 10 MiB"),
                 plx::log::field("url", url));
      } else if (refused_head && !error.head->is_success()) {
        PLX_WARN(kLogTarget, "画像ダウンロード失敗", plx::log::field("status", error.head->status),
                 plx::log::field("url", url));
      } else if (error.kind == http::Error::Kind::transfer ||
                 (error.kind == http::Error::Kind::timeout && error.head && error.head->is_success())) {
        // A timeout counts as a body failure only if a successful head had already come; without
        // one it falls to the last branch, as a failed download.
        PLX_WARN(kLogTarget, "画像ボディ読み取り失敗", plx::log::field("error", error.text), plx::log::field("url", url));
      } else {
        PLX_WARN(kLogTarget, "画像ダウンロード失敗", plx::log::field("error", error.text), plx::log::field("url", url));
      }
      continue;
    }
    if (!outcome->is_success()) {  // a redirect answer that was not followed
      PLX_WARN(kLogTarget, "画像ダウンロード失敗", plx::log::field("status", outcome->status),
               plx::log::field("url", url));
      continue;
    }
    ImageRow row;
    row.url = std::move(url);
    row.mime_type = std::move(sink->media_type);
    row.data.resize(sink->body.size());
    std::memcpy(row.data.data(), sink->body.data(), sink->body.size());
    // The bytes are copied before this point, so the list is held only for the push. Each image is
    // handed over as soon as it is complete and does not wait for the later URLs.
    state->pending_images.with([&](std::vector<ImageRow>& waiting) { waiting.push_back(std::move(row)); });
  }
}

}  // namespace plx::scribola
