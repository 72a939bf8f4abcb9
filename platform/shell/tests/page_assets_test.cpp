#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "plx/platform/shell/opener.hpp"
#include "plx/platform/shell/page_assets.hpp"

namespace shell = plx::platform::shell;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings as they are for the byte comparison. A file that cannot be opened
// reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works in both directions: the loop finds files missing from the page, and the final count finds
// assets with no file behind them.
TEST(EmbeddedPage, HoldsEveryFileOfThePageFolderIntact) {
    const auto& page = shell::embedded_page();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(PLX_TEST_PAGE_DIR)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Assets are looked up by their path relative to the folder, with forward slashes on every
        // platform.
        const std::string rel = entry.path().lexically_relative(PLX_TEST_PAGE_DIR).generic_string();
        const auto* asset = page.find(rel);
        ASSERT_NE(asset, nullptr) << rel;
        // Compression may add a few bytes to tiny or incompressible files, so the limit is the
        // original size plus a small margin: an empty file may take up to 15 bytes.
        EXPECT_LT(asset->brotli_size, asset->size + 16) << rel;
        auto body = shell::decompress(*asset);
        ASSERT_TRUE(body.has_value()) << body.error();
        EXPECT_EQ(*body, read_file(entry.path())) << rel;
    }
    EXPECT_EQ(page.assets.size(), files);
}

TEST(EmbeddedPage, SchemeAnswersByPath) {
    struct Case { const char* uri; int status; const char* mime; const char* file; };
    const Case cases[] = {
        {"plx://app/index.html", 200, "text/html; charset=utf-8", "index.html"},
        {"plx://app/", 200, "text/html; charset=utf-8", "index.html"},
        {"plx://app/app.js?v=3#top", 200, "text/javascript; charset=utf-8", "app.js"},
        {"plx://app/app%2Ejs", 200, "text/javascript; charset=utf-8", "app.js"},
        {"plx://app/style.css", 200, "text/css; charset=utf-8", "style.css"},
        {"plx://app/app.js.map", 404, nullptr, nullptr},  // source maps are never served
        {"plx://app/missing.js", 404, nullptr, nullptr},
        {"plx://app/../index.html", 404, nullptr, nullptr},
        {"plx://app/%zz", 404, nullptr, nullptr},
        {"plx://other/index.html", 404, nullptr, nullptr},
        {"file:///etc/passwd", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto answer = shell::serve_asset(shell::embedded_page(), c.uri, "index.html");
        EXPECT_EQ(answer.status, c.status);
        // Refused addresses have no file in the table, so only their status is checked.
        if (c.file) {
            EXPECT_EQ(answer.mime_type, c.mime);
            EXPECT_EQ(answer.body, read_file(fs::path(PLX_TEST_PAGE_DIR) / c.file));
        }
    }
}

TEST(EmbeddedPage, DamagedAssetIsAnErrorNotGarbage) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    const shell::EmbeddedAsset asset{"x.js", "text/javascript", junk, sizeof junk, 10};
    EXPECT_FALSE(shell::decompress(asset).has_value());
}

TEST(Opener, OnlyWebMailAndPhoneLinksLeaveTheApp) {
    struct Case { const char* url; bool openable; };
    const Case cases[] = {
        {"https://example.com/live", true}, {"HTTP://example.com", true}, {"mailto:a@example.com", true},
        {"tel:+81-3-0000-0000", true},     {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"plx://app/index.html", false},   {"https://", false},           {"https://example.com/\nx", false},
        {"ssh://host", false},             {"", false},                   {"mailto:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_openable_url(c.url), c.openable) << c.url;
}

}  // namespace
