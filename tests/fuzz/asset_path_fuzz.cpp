// Any request path from a web view against a small table of the web UI's kinds of files. Every
// request is answered with a file of the table, byte for byte, with the type of its kind; a path
// that names a file, as it stands or percent-encoded in any letter case, gets that file; and the
// decoder never grows its input or changes text without escapes.

#include <brotli/encode.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/asset_table.h"

using namespace vusk;

namespace {

struct File {
    std::string path, content, type;
};

const std::vector<File> files = {
    {"/index.html", "<!doctype html><title>main</title>", "text/html"},
    {"/hud.html", "<!doctype html><title>hud</title>", "text/html"},
    {"/docs/index.html", "<!doctype html><title>docs</title>", "text/html"},
    {"/assets/index-qN0.js", "export const main = 1;", "text/javascript"},
    {"/assets/supabase-CZ.css", "body { margin: 0 }", "text/css"},
    {"/assets/icon-9T.jpg", std::string("\xFF\xD8\xFF\xE0 jpeg", 9), "image/jpeg"},
    {"/assets/caf\xC3\xA9 menu.html", "<!doctype html><title>cafe</title>", "text/html"},
};

std::vector<std::vector<unsigned char>> compress_all() {
    std::vector<std::vector<unsigned char>> out;
    for (const auto& file : files) {
        std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(file.content.size()));
        size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_MIN_WINDOW_BITS, BROTLI_MODE_GENERIC,
                                   file.content.size(), reinterpret_cast<const uint8_t*>(file.content.data()),
                                   &packed_size, packed.data()))
            fuzz::fail("brotli encoder");
        packed.resize(packed_size);
        out.push_back(std::move(packed));
    }
    return out;
}

const std::vector<shell::EmbeddedAsset>& table() {
    static const auto packed = compress_all();
    static const auto assets = [] {
        std::vector<shell::EmbeddedAsset> out;
        for (size_t i = 0; i < files.size(); ++i) out.push_back({files[i].path, packed[i]});
        return out;
    }();
    return assets;
}

const File& served_file(std::string_view request) {
    auto served = shell::serve_asset(table(), request);
    fuzz::check(served.has_value(), "a request got no file although the table has index.html");
    for (const auto& file : files) {
        if (file.path != served->path) continue;
        fuzz::check(served->bytes == file.content, "served bytes differ from the file");
        fuzz::check(served->content_type == file.type, "served with the wrong content type");
        return file;
    }
    fuzz::fail("served a path that is not in the table");
}

// Every byte as %XX, the hex digits' letter case taken from `cases`.
std::string percent_encode(std::string_view text, std::string_view cases) {
    static constexpr char upper[] = "0123456789ABCDEF", lower[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* digits = !cases.empty() && (cases[i % cases.size()] & 1) ? lower : upper;
        const auto byte = static_cast<unsigned char>(text[i]);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view request = fuzz::as_text(data, size);

    const std::string decoded = shell::percent_decode(request);
    fuzz::check(decoded.size() <= request.size(), "decoding made the path longer");
    if (request.find('%') == request.npos) fuzz::check(decoded == request, "decoding changed a path without escapes");
    fuzz::check(shell::percent_decode(percent_encode(request, request)) == request, "an encoded path decodes wrong");

    served_file(request);

    // A file's own path, as it stands, with a trailing "/" or percent-encoded, gets that file.
    const File& pick = files[size % files.size()];
    fuzz::check(served_file(pick.path).path == pick.path, "a file's own path gets another file");
    fuzz::check(served_file(pick.path + "/").path == pick.path, "a trailing / loses the file");
    fuzz::check(served_file("/" + percent_encode(pick.path.substr(1), request)).path == pick.path,
                "a percent-encoded path gets another file");
    return 0;
}
