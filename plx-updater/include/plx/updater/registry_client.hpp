#pragma once
// The client of the maker's plugin registry: every request is a GET below the base URL
// with the User-Agent, over https only (redirects included, at most 10 in a row), the
// certificate always verified, no retries. Ids, versions and channels are put into the
// address percent-encoded, each as one path segment. A record answer is read whole (at
// most 16 MiB, within a total limit); a package is streamed into its file as long as it
// keeps up a minimum rate. Logs under "plx::updater".

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <plx/platform/http/client.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "plx/updater/records.hpp"
#include "plx/updater/updater_error.hpp"

namespace plx::updater {

inline constexpr std::string_view updater_target = "plx::updater";

/// The registry server's https origin (no trailing "/"), fixed when the program is built.
extern const std::string_view registry_base_url;
/// "Plenicast/<version> contact-> <contact>".
extern const std::string_view registry_user_agent;

/// A record answer larger than this fails as Http instead of filling memory.
inline constexpr std::size_t record_body_limit = 16 * 1024 * 1024;

struct RegistryClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  /// No byte for this long ends a request (whole seconds).
  std::chrono::seconds idle_timeout{60};
  /// A record answer not read whole within this time fails as Http, so a server
  /// that trickles its answer cannot hold a caller for ever.
  std::chrono::milliseconds record_total_timeout{60'000};
  /// A package download slower than this fails as Http; any working link beats it,
  /// while a large package may take as long as it needs.
  platform::http::MinimumRate package_minimum_rate{4096, std::chrono::seconds(30)};
  /// Trust only this CA instead of the system's store (tests with a registry of their own).
  std::optional<std::filesystem::path> ca_file{};
};

template <class T>
using Result = std::expected<T, UpdaterError>;

class RegistryClient {
 public:
  /// `records` reads the record answers, `packages` downloads packages: each with
  /// the limits of its kind of answer.
  RegistryClient(std::string base_url, std::shared_ptr<platform::http::HttpClient> records,
                 std::shared_ptr<platform::http::HttpClient> packages);

  /// The offered host build when it orders after `current_version`; none when it does
  /// not, or when the server answers 404 with a JSON Content-Type.
  boost::asio::awaitable<Result<std::optional<PlxUpdateInfo>>> check_core_update(
      std::string current_version) const;
  boost::asio::awaitable<Result<CoreConstraintInfo>> fetch_core_constraints(
      std::string channel) const;
  boost::asio::awaitable<Result<std::vector<PluginListItem>>> fetch_registry_plugins() const;
  boost::asio::awaitable<Result<PluginDetail>> fetch_plugin_detail(std::string id) const;

  std::string core_download_url(std::string_view version, std::string_view channel) const;
  std::string plugin_download_url(std::string_view id, std::string_view version,
                                  std::string_view channel) const;

  /// Streams the answer into `dest` (its folders made, an existing file replaced). A
  /// failed download leaves what was written.
  boost::asio::awaitable<Result<void>> download_package(std::string url,
                                                        std::filesystem::path dest) const;

  const std::string& base_url() const { return base_url_; }

 private:
  struct Body;
  /// `body_kind`: the failure's kind when the body breaks off.
  boost::asio::awaitable<Result<Body>> get_record(std::string path,
                                                  std::optional<std::string> current_version,
                                                  UpdaterError::Kind body_kind) const;

  std::string base_url_;
  std::shared_ptr<platform::http::HttpClient> records_;
  std::shared_ptr<platform::http::HttpClient> packages_;
};

/// Throws std::runtime_error("Failed to create HTTP client") when the User-Agent is not
/// a valid header value.
RegistryClient build_registry_client(std::string base_url, std::string user_agent,
                                     RegistryClientOptions options = {});

/// Hashes the file with SHA-256 and compares the lower-case hex digest with `expected`
/// without regard to letter case and without trimming. Blocking file work.
Result<void> verify_package_checksum(const std::filesystem::path& file, std::string_view expected);

/// The text percent-encoded as one path segment: every byte outside A-Z a-z 0-9 "-._~"
/// as %XX, and "." and ".." wholly, so that no text can add, drop or end a segment.
std::string encode_path_segment(std::string_view text);

}  // namespace plx::updater
