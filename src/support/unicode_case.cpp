#include "support/unicode_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace vusk::support {

namespace {

// ICU counts in 32-bit lengths; longer texts go through in pieces that end on a code point
// boundary. The only context the default lower-casing looks at is a final sigma's, which is
// mapped as if its word ended at a piece boundary.
constexpr size_t PIECE_BYTES = 1 << 20;

size_t piece_end(std::string_view text, size_t from) {
    if (text.size() - from <= PIECE_BYTES) return text.size();
    size_t end = from + PIECE_BYTES;
    // Back up over at most three continuation bytes to the start of the code point they belong to.
    for (int i = 0; i < 3 && end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    return end;
}

void append_lowercase(std::string_view piece, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // UTF-8 never takes fewer code units than UTF-16 for the same text.
    std::vector<UChar> utf16(piece.size() + 1);
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, piece.data(),
                         static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return;

    std::vector<UChar> lower(static_cast<size_t>(length) + 16);
    int32_t lower_length = 0;
    for (int tries = 0; tries < 2; ++tries) {
        status = U_ZERO_ERROR;
        lower_length =
            u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length, "", &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        lower.resize(static_cast<size_t>(lower_length) + 1);
    }
    if (U_FAILURE(status)) return;

    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &bytes, lower.data(), lower_length, 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + at, bytes, nullptr, lower.data(), lower_length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) out.resize(at);
}

}  // namespace

std::string lowercase_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t from = 0; from < text.size();) {
        const size_t end = piece_end(text, from);
        append_lowercase(text.substr(from, end - from), out);
        from = end;
    }
    return out;
}

}  // namespace vusk::support
