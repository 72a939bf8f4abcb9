#pragma once
// Fixture plugins published on the local test registry: a package (plugin.json
// and the library) and the registry's records for it, written into the
// registry's root folder.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <filesystem>
#include <plx/fixtures/fixture_probe.hpp>
#include <plx/fixtures/scratch.hpp>
#include <plx/fixtures/zip_writer.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace plx::app::testing {

namespace fs = std::filesystem;

inline std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// A package of the fixture library `library` (a file of PLX_FIXTURE_DIR) under the manifest.
inline std::string plugin_package(std::string_view manifest, const fs::path& library) {
  const fs::path scratch = fs::temp_directory_path() / fmt::format("plx-package-{}", ::getpid());
  fixtures::write_stored_zip(scratch,
                             {{"plugin.json", std::string(manifest)},
                              {library.filename().string(), fixtures::read_file(library)}});
  std::string bytes = fixtures::read_file(scratch);
  fs::remove(scratch);
  return bytes;
}

struct PublishedVersion {
  std::string version;
  std::string channel;
  std::string sha256;
  bool is_public = true;
  bool is_deleted = false;
};

// The plugin's detail record at /api/plx/plugins/ID (served as the folder's "index").
inline void publish_detail(const fs::path& root, std::string_view id, std::string_view name,
                           const std::vector<PublishedVersion>& versions) {
  std::string list;
  for (const auto& v : versions) {
    if (!list.empty()) list += ',';
    list += fmt::format(
        R"({{"version":"{}","channel":"{}","fileName":"{}.zip","sha256":"{}","isPublic":{},"isDeleted":{}}})",
        v.version, v.channel, id, v.sha256, v.is_public, v.is_deleted);
  }
  fixtures::write_file(
      root / "api/plx/plugins" / id / "index",
      fmt::format(R"({{"id":"{}","name":"{}","description":"about {}","versions":[{}]}})", id, name,
                  id, list));
}

// The package at /api/plx/plugins/ID/VERSION/CHANNEL/download.
inline void publish_package(const fs::path& root, std::string_view id, std::string_view version,
                            std::string_view channel, std::string_view package) {
  fixtures::write_file(root / "api/plx/plugins" / id / version / channel / "download", package);
}

// The echo fixture plugin, version 1.0.0 on "stable": its detail record and its package.
inline void publish_echo(const fs::path& root) {
  const std::string package = plugin_package(
      R"({"id":"echo","name":"Echo","path":"plx_fixture_echo_v2.so","version":"1.0.0","channel":"stable"})",
      fixtures::fixture_path("plx_fixture_echo_v2"));
  publish_detail(root, "echo", "Echo", {{"1.0.0", "stable", sha256_hex(package)}});
  publish_package(root, "echo", "1.0.0", "stable", package);
}

// The registry's plugin list at /api/plx/plugins (a JSON array text).
inline void publish_list(const fs::path& root, std::string_view list) {
  fixtures::write_file(root / "api/plx/plugins" / "index", list);
}

}  // namespace plx::app::testing
