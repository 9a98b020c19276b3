/*
 * Checks the JSON decoder against the settings record and a one-field record, and pins the exact
 * error text, including the line and column of each failure. json::decode takes a record
 * descriptor, a Source, and for settings the default values that fill any field the input omits.
 * The Source sets the error style: Document errors carry positions and reject repeated keys, while
 * Value errors have no position and keep the last repeated key. The file also covers find_member,
 * which returns a member's raw text, along with the scalar decoders, the writer's quoting and
 * layout, and the UTF-8 helpers. Every case compares whole strings, so a change to message wording
 * or column counting fails here.
 */
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "support/json_writer.h"
#include "support/utf8.h"

namespace vusk {
namespace {

namespace json = support::json;
using core::AppSettings;

// Pairs an input text with the exact message that decoding it must produce.
struct ErrorCase {
    std::string text;
    std::string error;
};

// Decodes the text as AppSettings over default_settings() and folds the result into one string:
// success reads "<ok>" and failure reads its message. A case that wrongly succeeds then still
// prints what it got.
std::string settings_error(const std::string& text, json::Source source = json::Source::Document) {
    auto r = json::decode(text, core::kAppSettingsRecord, source, core::default_settings());
    return r ? std::string("<ok>") : r.error();
}

TEST(JsonReader, SettingsDocumentErrorsNameWhatAndWhere) {
    // A leading byte-order mark is not skipped and counts as an unexpected value. For numbers, -0
    // and an integer one past the u64 maximum are classed as floating point, while 1e400 overflows
    // and gets an error of its own.
    const std::vector<ErrorCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"(["a","b","c",true,true,false,true,"w","k","extra"])", "trailing characters at line 1 column 43"},
        {"{\"apiBaseUrl\":\"a\",\n\"apiBaseUrl\":\"b\"}", "duplicate field `apiBaseUrl` at line 2 column 12"},
        {R"({"autoApply":"x"})", R"(invalid type: string "x", expected a boolean at line 1 column 16)"},
        {R"({"wakePhrase":null})", "invalid type: null, expected a string at line 1 column 18"},
        {R"({"apiBaseUrl":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
        {R"({"apiBaseUrl":true})", "invalid type: boolean `true`, expected a string at line 1 column 18"},
        {R"({"autoApply":1.5})", "invalid type: floating point `1.5`, expected a boolean at line 1 column 16"},
        {R"({"autoApply":-5})", "invalid type: integer `-5`, expected a boolean at line 1 column 15"},
        {R"({"autoApply":-0})", "invalid type: floating point `-0.0`, expected a boolean at line 1 column 15"},
        {R"({"autoApply":1e300})", "invalid type: floating point `1e300`, expected a boolean at line 1 column 18"},
        {R"({"autoApply":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected a boolean at line 1 column 33"},
        {R"({"autoApply":{}})", "invalid type: map, expected a boolean at line 1 column 13"},
        {R"({"autoApply":[1]})", "invalid type: sequence, expected a boolean at line 1 column 13"},
        {R"({"autoApply":tru})", "expected ident at line 1 column 17"},
        {R"({"autoApply":x})", "expected value at line 1 column 14"},
        {R"({"autoApply":1e400})", "number out of range at line 1 column 18"},
        {R"("x")", R"(invalid type: string "x", expected struct AppSettings at line 1 column 3)"},
        {"null", "invalid type: null, expected struct AppSettings at line 1 column 4"},
        {"7", "invalid type: integer `7`, expected struct AppSettings at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {R"({"autoApply":false,})", "trailing comma at line 1 column 20"},
        {R"(["a",])", "trailing comma at line 1 column 6"},
        {R"({"autoApply" false})", "expected `:` at line 1 column 14"},
        {R"({"autoApply":false "x":1})", "expected `,` or `}` at line 1 column 20"},
        {R"({"autoApply":false)", "EOF while parsing an object at line 1 column 18"},
        {R"(["a")", "EOF while parsing a list at line 1 column 4"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"apiBaseUrl":"a\qb"})", "invalid escape at line 1 column 18"},
        {R"({"apiBaseUrl":"a\u12G4"})", "invalid escape at line 1 column 21"},
        {"{\"apiBaseUrl\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
        {R"({"apiBaseUrl":"\ud83d"})", "unexpected end of hex escape at line 1 column 22"},
        {R"({"apiBaseUrl":"\ude00"})", "lone leading surrogate in hex escape at line 1 column 21"},
        {R"({"apiBaseUrl":"ab)", "EOF while parsing a string at line 1 column 17"},
        {"{\"apiBaseUrl\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 18"},
        // Values of unknown keys are skipped, but their syntax is still checked.
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":[1,]})", "expected value at line 1 column 9"},
        {R"({"x":{"y" 1}})", "expected `:` at line 1 column 11"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":"a)", "EOF while parsing a string at line 1 column 7"},
    };
    // The streamed text names the failing case, since every case shares this one expectation.
    for (const auto& c : cases) EXPECT_EQ(settings_error(c.text), c.error) << c.text;
}

// Every string is checked, also those in values that are only skipped or handed on as text: the
// message points just past the string's closing quote, as for a string that is decoded.
TEST(JsonReader, InvalidUtf8IsRefusedAtAnyDepth) {
    // Columns count bytes, not code points. In the cut-short case the string opens at byte 11 and
    // its three bytes fill 12 to 14, so the closing quote and the error sit at column 15.
    const std::vector<ErrorCase> cases = {
        {"{\"x\":{\"\xF6\":[]}}", "invalid unicode code point at line 1 column 9"},          // nested key
        {"{\"x\":{\"y\":\"a\xF6\"}}", "invalid unicode code point at line 1 column 14"},    // nested value
        {"{\"x\":[1,\"\xF6\"]}", "invalid unicode code point at line 1 column 11"},          // array element
        {"{\"x\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 9"},          // overlong
        {"{\"x\":[\"\xED\xA0\x80\"]}", "invalid unicode code point at line 1 column 11"},   // surrogate
        {"{\"x\":{\"y\":\"\xF0\x9F\x98\"}}", "invalid unicode code point at line 1 column 15"},  // cut short
        {"{\"x\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 11"},  // above U+10FFFF
        {"{\"x\":\"\xC3\\n\xA9\"}", "invalid unicode code point at line 1 column 11"},   // split by an escape
        {"{\"x\":\"\\n\xBF\"}", "invalid unicode code point at line 1 column 10"},       // stray continuation
    };
    // Folds a find_member result the same way settings_error does, so both paths can be compared
    // with one expected message.
    auto member_error = [](std::string_view text, std::string_view key) {
        auto r = json::find_member(text, key);
        return r ? std::string("<ok>") : r.error();
    };
    // Both paths must give identical messages. find_member must therefore validate every string,
    // even though "y" is never a top-level member and the bad bytes may lie in a value it only
    // skips.
    for (const auto& c : cases) {
        EXPECT_EQ(settings_error(c.text), c.error) << c.text;
        // The page's own path: a member found by key, with the bad text in its value or beside it.
        EXPECT_EQ(member_error(c.text, "x"), c.error) << c.text;
        EXPECT_EQ(member_error(c.text, "y"), c.error) << c.text;
    }
    // Well-formed text beyond ASCII still passes as it is.
    EXPECT_EQ(json::find_member("{\"x\":{\"\xC3\xA9\":[\"\xF0\x9F\x98\x80\"]}}", "x").value(),
              "{\"\xC3\xA9\":[\"\xF0\x9F\x98\x80\"]}");
}

TEST(JsonReader, SettingsFromObjectOrArray) {
    // Empty inputs must decode to this value, so the test relies on default_settings() equalling a
    // default-constructed AppSettings.
    AppSettings defaults;
    auto decode = [](std::string_view text) {
        return json::decode(text, core::kAppSettingsRecord, json::Source::Document, core::default_settings());
    };
    // An empty array or object sets no field, so every value comes from the defaults passed in.
    EXPECT_EQ(decode("[]"), defaults);
    EXPECT_EQ(decode(" \t\r\n{}\n"), defaults);

    // The array form fills fields in declaration order. One element sets only apiBaseUrl, and
    // every later field keeps its default.
    auto one = decode(R"(["https://api.example"])");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->apiBaseUrl, "https://api.example");
    EXPECT_EQ(one->wakeHotkey, defaults.wakeHotkey);

    // Nine elements set every field, in the same order as the AppSettings aggregate initializer.
    auto nine = decode(R"(["u","p","h",false,false,true,false,"w","k"])");
    ASSERT_TRUE(nine);
    EXPECT_EQ(*nine, (AppSettings{"u", "p", "h", false, false, true, false, "w", "k"}));

    // Unknown keys are skipped with any value, nested ones too; keys are case-sensitive.
    auto skipped =
        decode(R"({"x":{"y":[1,{"z":null},-2.5e3,"\ud800"]},"AutoApply":false,"voiceWakeEnabled":true,"w":[]})");
    // "AutoApply" differs only in case, so it is skipped and autoApply keeps its default of true.
    // The lone surrogate escape inside the skipped value is accepted, whereas in a decoded string
    // it fails.
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->autoApply);
    EXPECT_TRUE(skipped->voiceWakeEnabled);

    // Whatever the skipped value is: a number beyond any float, or nesting far deeper than a
    // recursive reader's stack would allow.
    for (const std::string& extra : {std::string("1e400"), std::string("-1e99999999999999999999"),
                                     std::string(200'000, '[') + std::string(200'000, ']'), [] {
                                         std::string deep;
                                         for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
                                         return deep + "1" + std::string(100'000, '}');
                                     }()}) {
        // The odd value comes first, so reading autoApply after it proves that skipping resumed at
        // the right byte.
        auto odd = decode("{\"x\":" + extra + ",\"autoApply\":false}");
        ASSERT_TRUE(odd) << odd.error();
        EXPECT_FALSE(odd->autoApply);
    }

    auto escaped = decode(R"({"wakePhrase":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","auto\u0041pply":false})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->wakePhrase, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FALSE(escaped->autoApply);
}

// In the array form a Value surplus is counted rather than pointed at: eleven elements against
// nine fields reports length 11.
TEST(JsonReader, ValueSourceHasNoPositionsAndCountsSurplusElements) {
    const std::vector<ErrorCase> cases = {
        {R"(["a","b","c",true,true,false,true,"w","k","extra",null])",
         "invalid length 11, expected fewer elements in array"},
        {R"("x")", R"(invalid type: string "x", expected struct AppSettings)"},
        {"null", "invalid type: null, expected struct AppSettings"},
        {R"({"autoApply":"x"})", R"(invalid type: string "x", expected a boolean)"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_error(c.text, json::Source::Value), c.error) << c.text;

    // An already parsed object keeps the last of a repeated key.
    auto repeated = json::decode(R"({"autoApply":"x","apiBaseUrl":"a","autoApply":false,"apiBaseUrl":"b"})",
                                 core::kAppSettingsRecord, json::Source::Value, core::default_settings());
    ASSERT_TRUE(repeated);
    EXPECT_FALSE(repeated->autoApply);
    EXPECT_EQ(repeated->apiBaseUrl, "b");
}

// A one-field record for testing a required field without defaults.
struct Body {
    std::string transcript;
};
// The record name appears in error messages. Marking transcript Required means decode needs no
// defaults here and fails when the field is absent.
const json::Record<Body, 1> kBody{"TranscribeBody",
                                  {json::field<&Body::transcript>("transcript", json::Presence::Required)}};

TEST(JsonReader, RequiredFieldRecord) {
    auto decode = [](std::string_view text) {
        auto r = json::decode(text, kBody, json::Source::Document);
        return r ? "=" + r->transcript : r.error();
    };
    // A "transcript" key nested in another member's value is skipped, not taken for the top-level
    // field.
    EXPECT_EQ(decode(R"({"other":{"transcript":1},"transcript":"hi"})"), "=hi");
    // String values are kept unchanged, including leading and trailing spaces.
    EXPECT_EQ(decode(R"([" hi "])"), "= hi ");
    EXPECT_EQ(decode("{}"), "missing field `transcript` at line 1 column 2");
    // An empty array reports its length against the one element the record needs.
    EXPECT_EQ(decode("[]"), "invalid length 0, expected struct TranscribeBody with 1 element at line 1 column 2");
    // The surplus second element is reported at column 6, where its opening quote stands.
    EXPECT_EQ(decode(R"(["a","b"])"), "trailing characters at line 1 column 6");
    // With Source::Document a repeated key is an error, unlike the Value case above.
    EXPECT_EQ(decode(R"({"transcript":"a","transcript":"b"})"), "duplicate field `transcript` at line 1 column 30");
    EXPECT_EQ(decode(R"({"transcript":2})"), "invalid type: integer `2`, expected a string at line 1 column 15");
    EXPECT_EQ(decode(""), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonReader, Numbers) {
    // decode_value reads a single scalar. An integer literal is accepted as a double.
    EXPECT_EQ(json::decode_value<double>("-2.5e-3", json::Source::Document), -2.5e-3);
    EXPECT_EQ(json::decode_value<double>("7", json::Source::Document), 7.0);
    EXPECT_EQ(json::decode_value<uint64_t>("18446744073709551615", json::Source::Document), UINT64_MAX);
    // A negative integer is a wrong value for u64, while a fraction is a wrong type.
    EXPECT_EQ(json::decode_value<uint64_t>("-1", json::Source::Document).error(),
              "invalid value: integer `-1`, expected u64 at line 1 column 2");
    EXPECT_EQ(json::decode_value<uint64_t>("0.5", json::Source::Document).error(),
              "invalid type: floating point `0.5`, expected u64 at line 1 column 3");
    // A dot with no digit after it runs out of input, so this fails as EOF rather than as an
    // invalid number.
    EXPECT_EQ(json::decode_value<double>("1.", json::Source::Document).error(),
              "EOF while parsing a value at line 1 column 2");
    EXPECT_EQ(json::decode_value<double>("1e+x", json::Source::Document).error(), "invalid number at line 1 column 4");
    // Underflow rounds to zero instead of failing, whereas 1e400 overflows to an error.
    EXPECT_EQ(json::decode_value<double>("1e-400", json::Source::Document), 0.0);
}

// find_member returns raw member text trimmed of outer whitespace, and for a repeated key the last
// occurrence. It returns nullopt when the key is absent or the top level is not an object, and an
// error only for malformed text.
TEST(JsonReader, FindMember) {
    EXPECT_EQ(json::find_member(R"({"a":1,"b": [1, {"c":2}] ,"a":"x"})", "b").value(), "[1, {\"c\":2}]");
    EXPECT_EQ(json::find_member(R"({"a":1,"a":"x"})", "a").value(), "\"x\"");
    EXPECT_EQ(json::find_member(R"({"a":1})", "b").value(), std::nullopt);
    EXPECT_EQ(json::find_member(R"([1])", "a").value(), std::nullopt);
    EXPECT_FALSE(json::find_member(R"({"a":)", "a"));
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
    EXPECT_EQ(json::quote("\"\\\b\f\n\r\t\x01\x1f\x7f \xC3\xA9/"), R"("\"\\\b\f\n\r\t\u0001\u001f)"
                                                                   "\x7f \xC3\xA9/\"");
    json::ObjectWriter pretty(json::Layout::Pretty);
    // An empty pretty object prints as {} with nothing between the braces.
    EXPECT_EQ(std::move(pretty).finish(), "{}");
    json::ObjectWriter compact(json::Layout::Compact);
    compact.add("n", uint64_t{3});
    // A double keeps a fractional part and prints as 3.0, so it reads back as floating point,
    // while the uint64_t prints as 3.
    compact.add("f", 3.0);
    compact.add("b", false);
    EXPECT_EQ(std::move(compact).finish(), R"({"n":3,"f":3.0,"b":false})");
}

TEST(Utf8, WhiteSpaceAndValidity) {
    // Trimming removes Unicode white space beyond ASCII at both ends. code_points returns nullopt
    // when a sequence is cut short at the end.
    EXPECT_EQ(support::trim_unicode_white_space("\xE3\x80\x80 Ctrl+A\xC2\xA0\t"), "Ctrl+A");
    EXPECT_TRUE(support::is_blank(" \t\xE2\x80\x83\xE2\x80\xA8\n"));
    EXPECT_FALSE(support::is_blank("\xE2\x80\x8B"));       // zero width space is not white space
    EXPECT_FALSE(support::is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(support::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(support::is_valid_utf8("\xF0\x9F\x98"));  // cut short
    EXPECT_TRUE(support::is_valid_utf8("\xF0\x9F\x98\x80 ok"));
    EXPECT_EQ(support::code_points("a\xC3\xA9\xF0\x9F\x98\x80"), U"a\u00E9\U0001F600");
    EXPECT_EQ(support::code_points("ab\xC3"), std::nullopt);
}

}  // namespace
}  // namespace vusk
