#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace vusk::shell {

// One file of the web UI, stored compressed with Brotli, keyed by its path from the origin's root.
struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> brotli;
};

// Defined by the generated source of the build (the web UI and the default window icon).
std::span<const EmbeddedAsset> embedded_assets();
std::optional<Icon> embedded_default_window_icon();

struct ServedAsset {
    std::string path;          // the table key that was served
    std::string content_type;
    std::string bytes;         // decompressed
};

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text);

// Answers a page request: the trailing "/" dropped, percent-decoded, then the path itself, the path
// with ".html", the path with "/index.html", and "index.html", in that order. The file is
// decompressed on every request. Fails only when none of them is in the table or a file is corrupt.
std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// "text/html", "text/javascript", "text/css" by extension; JPEG recognised from its bytes.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace vusk::shell
