/*
 * Pins the binary history encoding and its JSON rendering. Inputs are built by hand with
 * little-endian 64-bit helpers, which lets the tests reach exact truncations and bad UTF-8.
 * encode_history and decode_history return std::expected, with the error text as the value that is
 * compared. The JSON tests check write_history_json's compact field order and escaping, and check
 * that write_json_double gives the shortest text that nlohmann parses back to the identical bits.
 */
#include "voice/history_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace vusk::voice;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v low byte first in eight bytes; 3 becomes 03 followed by seven zero bytes.
void put_u64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A length prefix and then the raw bytes, with no terminator and no UTF-8 check, so the tests can
// write invalid text.
void put_text(Bytes& out, std::string_view s) {
    put_u64(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}
// Field order is id, text and createdAt as length-prefixed strings, then the duration's raw double
// bits and the word count, each eight bytes.
void put_entry(Bytes& out, std::string_view id, std::string_view text, std::string_view created, double secs,
               uint64_t words) {
    put_text(out, id);
    put_text(out, text);
    put_text(out, created);
    put_u64(out, std::bit_cast<uint64_t>(secs));
    put_u64(out, words);
}

}  // namespace

TEST(HistoryFormat, EncodesTheDocumentedByteLayout) {
    std::vector<HistoryEntry> entries{{"17", "h\xC3\xA9", "", 1.5, 3}};
    // An empty createdAt is just a zero length with no bytes following it.
    Bytes expected = {1, 0, 0, 0, 0, 0, 0,    0,                      // count
                      2, 0, 0, 0, 0, 0, 0,    0,    '1', '7',         // id
                      3, 0, 0, 0, 0, 0, 0,    0,    'h', 0xC3, 0xA9,  // text
                      0, 0, 0, 0, 0, 0, 0,    0,                      // createdAt
                      0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                   // 1.5
                      3, 0, 0, 0, 0, 0, 0,    0};                     // wordCount
    auto encoded = encode_history(entries);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, expected);
    // The buffer must be sized up front and never grown past its content.
    EXPECT_EQ(encoded->capacity(), expected.size()) << "the writer sizes its buffer exactly";
}

TEST(HistoryFormat, RoundTripsEntriesAndIgnoresTrailingBytes) {
    const std::vector<std::vector<HistoryEntry>> cases = {
        {},
        {{"", "", "", 0.0, 0}},
        {{"1718000000000", "Hello \"world\"\n\\", "2024-06-10T06:13:20.123456700+00:00", 2.25, 2},
         {"1718000000001", "\xF0\x9F\x8E\xA4 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", "2024-06-10T06:13:21+00:00", -0.0,
          std::numeric_limits<uint64_t>::max()}},
    };
    for (const auto& entries : cases) {
        auto encoded = encode_history(entries);
        ASSERT_TRUE(encoded) << encoded.error();
        // Bytes after the last counted entry are not an error; decoding stops once count entries
        // are read.
        encoded->insert(encoded->end(), {'j', 'u', 'n', 'k'});
        auto decoded = decode_history(*encoded);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, entries);
    }
}

TEST(HistoryFormat, RefusesBrokenLists) {
    const std::string eof = "unexpected end of input";
    const std::string utf8 = "invalid UTF-8 in text";
    // Writes a count and then whatever fill adds, so the claimed count and the real content can
    // disagree.
    auto list = [](uint64_t count, auto fill) {
        Bytes b;
        put_u64(b, count);
        fill(b);
        return b;
    };
    auto nothing = [](Bytes&) {};
    auto one = [](Bytes& b) { put_entry(b, "1", "a", "t", 1.0, 1); };
    auto with_text = [&](std::string_view text) {
        return list(1, [=](Bytes& b) { put_entry(b, "1", text, "t", 1.0, 1); });
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Every kind of truncation, including a maximal count or string length, gives the same
    // end-of-input text rather than any other failure.
    std::vector<Case> cases = {
        {"empty", {}, eof},
        {"short count", Bytes(7, 0), eof},
        {"count without entries", list(1, nothing), eof},
        {"claims more than it holds", list(2, one), eof},
        {"huge count", list(std::numeric_limits<uint64_t>::max(), one), eof},
        {"length past the end",
         list(1,
              [](Bytes& b) {
                  put_u64(b, 5);
                  b.insert(b.end(), {'a', 'b'});
              }),
         eof},
        {"huge length", list(1, [](Bytes& b) { put_u64(b, std::numeric_limits<uint64_t>::max()); }), eof},
        {"cut in a number",
         list(1,
              [](Bytes& b) {
                  // The commas only sequence the three calls.
                  put_text(b, "1"), put_text(b, "a"), put_text(b, "t");
                  b.insert(b.end(), {0, 0, 0, 0});
              }),
         eof},
        {"no word count",
         list(1,
              [](Bytes& b) {
                  put_text(b, "1"), put_text(b, "a"), put_text(b, "t");
                  put_u64(b, 0);
              }),
         eof},
        {"overlong", with_text("\xC0\x80"), utf8},
        {"surrogate", with_text("\xED\xA0\x80"), utf8},
        {"above U+10FFFF", with_text("\xF4\x90\x80\x80"), utf8},
        {"lone continuation", with_text("a\x80"), utf8},
        {"cut sequence", with_text("\xE2\x82"), utf8},
        {"bad id", list(1, [](Bytes& b) { put_entry(b, "\xFF", "a", "t", 1.0, 1); }), utf8},
    };
    for (const auto& c : cases) {
        auto decoded = decode_history(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
}

TEST(HistoryFormat, EncoderRefusesTextsTheDecoderWouldRefuse) {
    // A lone high byte that starts no valid sequence makes encoding fail, so no file the decoder
    // would refuse is ever written.
    std::vector<HistoryEntry> entries{{"1", "caf\xE9", "t", 1.0, 1}};
    auto encoded = encode_history(entries);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), "invalid UTF-8 in text");
}

TEST(HistoryJson, WritesCompactObjectsInFieldOrder) {
    EXPECT_EQ(write_history_json({}), "[]");
    std::vector<HistoryEntry> entries{
        {"1", "say \"hi\"\\\n\t\x01 \xC3\xA9", "2024-01-01T00:00:00+00:00", 1.5, 2},
        {"2", "", "x", 3.0, std::numeric_limits<uint64_t>::max()},
    };
    EXPECT_EQ(write_history_json(entries),
              R"([{"id":"1","text":"say \"hi\"\\\n\t\u0001 )"
              "\xC3\xA9"
              R"(","createdAt":"2024-01-01T00:00:00+00:00","durationSecs":1.5,"wordCount":2},)"
              R"({"id":"2","text":"","createdAt":"x","durationSecs":3.0,"wordCount":18446744073709551615}])");
}

TEST(HistoryJson, WritesDurationsAsShortestRoundTripNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation is used from 1e-6 up to below 1e21, exponent form outside that range;
    // integral values gain ".0" and non-finite values become null.
    const Case cases[] = {
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {300.0, "300.0"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string text = write_json_double(c.value);
        EXPECT_EQ(text, c.text);
        // null is not a number, so there is nothing to parse back.
        if (!std::isfinite(c.value)) continue;
        // Any JSON reader gets the very same double back, sign of zero included.
        auto parsed = nlohmann::json::parse(text);
        ASSERT_TRUE(parsed.is_number_float()) << text;
        // Comparing bits tells -0.0 apart from 0.0, which operator== would treat as equal.
        EXPECT_EQ(std::bit_cast<uint64_t>(parsed.get<double>()), std::bit_cast<uint64_t>(c.value)) << text;
    }
}
