/*
 * Answers requests for the page from assets embedded in brotli-compressed form. serve_asset strips
 * the origin and query from the address, decodes the path, finds the asset by binary search and
 * decompresses it anew for each request. An address that matches nothing gives 404, and an asset
 * that fails to decompress gives 500.
 */
#include "plx/platform/shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <optional>

namespace plx::platform::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "a%20b" becomes "a b". A percent sign without two hex digits after it makes the whole text
// invalid.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, "%41" has size
        // 3 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

AssetResponse not_found() { return {404, "text/plain; charset=utf-8", "Not found"}; }

}  // namespace

// The binary search needs the assets sorted by path in the order of string_view comparison; in an
// unsorted table existing entries could be missed.
const EmbeddedAsset* PageAssets::find(std::string_view path) const noexcept {
    const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                     [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room available and comes back as the bytes written, which must equal the
    // recorded size exactly.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return std::unexpected("damaged page asset " + std::string(asset.path));
    }
    return out;
}

AssetResponse serve_asset(const PageAssets& page, std::string_view uri, std::string_view start_page) {
    const std::string prefix = std::string(page_origin) + "/";
    if (!uri.starts_with(prefix)) return not_found();
    std::string_view rest = uri.substr(prefix.size());
    // The query is cut off before decoding, so an encoded "%3F" remains part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));

    auto path = percent_decode(rest);
    if (!path) return not_found();
    if (path->empty()) path = std::string(start_page);
    // Source maps are refused even when embedded. The test follows decoding, so an encoded
    // spelling is caught too.
    if (path->ends_with(".map")) return not_found();

    const EmbeddedAsset* asset = page.find(*path);
    if (asset == nullptr) return not_found();
    auto body = decompress(*asset);
    if (!body) return {500, "text/plain; charset=utf-8", body.error()};
    return {200, std::string(asset->mime_type), std::move(*body)};
}

}  // namespace plx::platform::shell
