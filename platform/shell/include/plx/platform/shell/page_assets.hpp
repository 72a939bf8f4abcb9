#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plx::platform::shell {

// One file of a compiled-in page, brotli-compressed at build time.
struct EmbeddedAsset {
    std::string_view path;       // relative to the page folder, '/' separated
    std::string_view mime_type;
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t size;            // uncompressed
};

// The asset table of a page, sorted by path.
struct PageAssets {
    std::span<const EmbeddedAsset> assets;

    const EmbeddedAsset* find(std::string_view path) const noexcept;
};

// The page that plx_embed_page() compiled into this program.
const PageAssets& embedded_page();

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// What the page's URI scheme answers for one request.
struct AssetResponse {
    int status;             // 200, 404, or 500 for an asset that does not decompress
    std::string mime_type;
    std::string body;
};

// Scheme, host and start page of the compiled-in page: "plx://app/index.html".
inline constexpr std::string_view page_scheme = "plx";
inline constexpr std::string_view page_origin = "plx://app";

// Answers a request for `uri` from `page`: "plx://app/" alone means
// `start_page`; query and fragment are ignored; unknown paths, other hosts
// and source maps (*.map) answer 404.
AssetResponse serve_asset(const PageAssets& page, std::string_view uri, std::string_view start_page);

}  // namespace plx::platform::shell
