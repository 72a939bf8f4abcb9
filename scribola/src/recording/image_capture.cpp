#include "plx/scribola/recording/image_capture.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "log_target.hpp"
#include "plx/logging/log.hpp"

namespace plx::scribola {

namespace http = platform::http;

namespace {

void add_parts(const common::RichText& text, std::vector<std::string>& out, std::set<std::string>& seen) {
  for (const auto& part : text)
    if (const auto* image = std::get_if<common::ImagePart>(&part))
      if (seen.insert(image->url).second) out.push_back(image->url);
}

bool private_v4(const boost::asio::ip::address_v4& a) {
  const auto b = a.to_bytes();
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

// Takes the answer's head before any body byte: a failed status or a media
// type that is not an image stops the exchange at once; a body over the cap
// stops it when the cap is passed.
class ImageSink final : public http::BodySink {
 public:
  bool start(const http::ResponseHead& head) override {
    if (!head.is_success()) return false;
    media_type = image_media_type(head);
    if (!media_type.starts_with("image/")) {
      not_an_image = true;
      return false;
    }
    return true;
  }
  bool write(std::string_view chunk) override {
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
  if (address.is_v4()) return !private_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return image_address_allowed(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6),
                                                      allow_loopback);
  const auto b = v6.to_bytes();
  const bool unique_local = (b[0] & 0xFE) == 0xFC;
  return !(v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || unique_local);
}

http::ClientOptions image_client_options(bool allow_loopback) {
  http::ClientOptions options;
  options.schemes = http::Schemes::http_and_https;
  options.max_redirects = kImageMaxRedirects;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(10);
  options.environment_proxy = false;
  // One slow image server must not hold back the images of later batches.
  options.parallel_transfers = kImageParallelTransfers;
  options.check_address = [allow_loopback](const boost::asio::ip::address& a) {
    return image_address_allowed(a, allow_loopback);
  };
  return options;
}

std::string image_media_type(const http::ResponseHead& head) {
  const auto value = head.header("Content-Type");
  if (!value) return "image/png";
  if (!std::ranges::all_of(*value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); })) return "image/png";
  std::string_view type(*value);
  type = type.substr(0, type.find(';'));
  constexpr std::string_view blank = " \t";
  const auto first = type.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  type = type.substr(first, type.find_last_not_of(blank) - first + 1);
  return std::string(type);
}

boost::asio::awaitable<void> download_images(std::shared_ptr<http::HttpClient> client, std::shared_ptr<AppState> state,
                                             std::vector<std::string> urls) {
  for (auto& url : urls) {
    auto sink = std::make_shared<ImageSink>();
    http::Request request;
    request.url = url;
    auto outcome = co_await client->send(std::move(request), sink);
    if (!outcome) {
      const auto& error = outcome.error();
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
    state->pending_images.with([&](std::vector<ImageRow>& waiting) { waiting.push_back(std::move(row)); });
  }
}

}  // namespace plx::scribola
