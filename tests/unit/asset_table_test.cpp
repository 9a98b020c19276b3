/*
 * Checks how serve_asset maps request paths onto a table of brotli-compressed embedded files,
 * along with the helpers content_type_for and percent_decode. Each test builds a Fixture from
 * plain (path, contents) pairs. The Fixture compresses the contents and lays out EmbeddedAsset
 * entries that point into its own storage, so it must outlive every lookup made on its table. A
 * lookup returns the served path, the content type and the decompressed bytes, or nothing.
 */
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vusk::shell;

namespace {

// Compresses at quality 5 into a buffer of the encoder's worst-case size plus slack; the call
// overwrites size with the number of bytes actually written, and the resize keeps only those.
std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

struct Fixture {
    std::vector<std::string> paths;
    std::vector<std::string> compressed;
    std::vector<EmbeddedAsset> table;
    explicit Fixture(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, data] : files) {
            paths.push_back(path);
            compressed.push_back(brotli(data));
        }
        // The table is built only after both vectors have stopped growing, because its entries
        // point into paths and compressed and any push_back may reallocate them.
        for (size_t i = 0; i < files.size(); ++i)
            table.push_back({paths[i], {reinterpret_cast<const unsigned char*>(compressed[i].data()),
                                              compressed[i].size()}});
    }
};

// content_type_for recognises these leading bytes, so the type comes from the contents rather than
// from the extension.
const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF-data";

}  // namespace

TEST(AssetTable, LooksUpInTheSpecifiedOrder) {
    Fixture f({{"/index.html", "<main>"},
               {"/hud.html", "<hud>"},
               {"/assets/app-1.js", "js"},
               {"/assets/style-1.css", "css"},
               {"/assets/icon-1.jpg", jpeg},
               {"/docs/index.html", "<docs>"},
               {"/a b.css", "spaced"}});
    // Each case gives a request, the table path expected to answer it and its content type. Bare
    // and slash-ended names gain .html or /index.html, and escapes are decoded before lookup.
    // Anything unmatched falls back to /index.html, including a malformed escape and a decoded ../
    // path.
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/hud", "/hud.html", "text/html"},
        {"/hud/", "/hud.html", "text/html"},
        {"/hud.html", "/hud.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
        {"/assets/style-1.css", "/assets/style-1.css", "text/css"},
        {"/assets/icon-1.jpg", "/assets/icon-1.jpg", "image/jpeg"},
        {"/assets/missing.png", "/index.html", "text/html"},
        {"/%68ud", "/hud.html", "text/html"},
        {"/a%20b.css", "/a b.css", "text/css"},
        {"/%zz", "/index.html", "text/html"},
        {"/..%2f..%2fetc%2fpasswd", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(f.table, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
    }
    // The bytes come back decompressed and equal the Fixture input.
    EXPECT_EQ(serve_asset(f.table, "/hud")->bytes, "<hud>");
    EXPECT_EQ(serve_asset(f.table, "/assets/icon-1.jpg")->bytes, jpeg);
}

TEST(AssetTable, JpegIsRecognisedFromItsBytesWhateverItsName) {
    EXPECT_EQ(content_type_for("/logo.bin", jpeg), "image/jpeg");
    EXPECT_EQ(content_type_for("/x.html", "<html>"), "text/html");
}

TEST(AssetTable, WithoutTheMainPageNothingIsServed) {
    Fixture f(std::vector<std::pair<std::string, std::string>>{{"/hud.html", "<hud>"}});
    // Unmatched requests fall back to /index.html, so without that entry the lookup yields
    // nothing, while an exact match still works.
    EXPECT_FALSE(serve_asset(f.table, "/nothing"));
    EXPECT_TRUE(serve_asset(f.table, "/hud"));
}

TEST(AssetTable, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
    // An escape without two hex digits after the percent sign is copied through unchanged.
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%g1"), "%g1");
    EXPECT_EQ(percent_decode("100%25"), "100%");
}
