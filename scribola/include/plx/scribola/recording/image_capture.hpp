#pragma once
// Capture of the images a recorded comment batch shows: its avatars, badges
// and inline images, fetched one after another and left in the state's
// pending_images for the next flush tick to store.
//
// The addresses come from whoever sent the batch, so the fetch is held to
// rules of its own: http and https only (redirects too, at most 5), straight
// to the server (no proxy from the environment), never to an address of a
// private or other special-purpose range, at most 10 MiB of body, and only
// answers whose Content-Type, when present, names an image (in any case).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "plx/common/model/envelope.hpp"
#include "plx/platform/http/client.hpp"
#include "plx/scribola/app_state.hpp"

namespace plx::scribola {

inline constexpr std::size_t kImageBodyCap = 10 * 1024 * 1024;
inline constexpr int kImageMaxRedirects = 5;
// Downloads of different batches that run at the same time; more wait.
inline constexpr std::size_t kImageParallelTransfers = 6;

// The batch's image addresses, each once, in order of first occurrence: per
// message the avatar, the badges' images, the images of the display name and
// those of a text content. Taken as they stand, the empty text included.
std::vector<std::string> collect_image_urls(const common::PlxEnvelope& batch);

// Whether an image may be fetched from this address: not from the private,
// shared, loopback, link-local, documentation, benchmarking, multicast or
// reserved ranges, nor from an IPv6 form that leads to one of them.
// allow_loopback (only ever set by builds made for tests) lets 127.0.0.0/8
// and ::1 through.
bool image_address_allowed(const boost::asio::ip::address& address, bool allow_loopback = false);

// The client options of the program's image client.
platform::http::ClientOptions image_client_options(bool allow_loopback = false);

// The stored media type of an answer: the Content-Type cut before ";" and
// trimmed; "image/png" when there is none or it holds other than visible
// ASCII and tabs.
std::string image_media_type(const platform::http::ResponseHead& head);

// Whether a media type names an image: "image/" (letter case aside) and a
// subtype of token characters. Capture stores only such answers, and the
// replay inlines only such stored images, so a type that is none never
// reaches a data URL.
bool is_image_media_type(std::string_view type);

// Fetches each address in order and appends an ImageRow per image received;
// failures are logged as warnings and skipped.
boost::asio::awaitable<void> download_images(std::shared_ptr<platform::http::HttpClient> client,
                                             std::shared_ptr<AppState> state, std::vector<std::string> urls);

}  // namespace plx::scribola
