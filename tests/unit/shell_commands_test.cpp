/*
 * Tests for the gate between page scripts and the shell. check_shell_command matches a command
 * name and a caller against the capability from build_app_context. check_opener_scope limits which
 * URLs may be opened. handle_shell_command checks a command and then runs it against a
 * ShellCommandHost. parse_page_message and encode_page_reply frame the messages. Host records each
 * host call as text, so tests can compare both order and arguments.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "fakes/fake_shell.h"

using namespace vusk;
using namespace vusk::shell;

namespace {

// Answers two fixed window labels and takes its windows from FakeShell. Every other host call
// appends a "|"-joined record, with a leading "-" for removals.
class Host final : public ShellCommandHost {
public:
    fakes::FakeShell shell;
    std::vector<std::string> emitted;
    std::vector<std::string> listens;
    std::vector<std::string> opened;

    std::vector<std::string> window_labels() override { return {"main", "hud"}; }
    std::shared_ptr<Window> window(std::string_view label) override { return shell.window(label); }
    void emit_event(std::string_view target, std::string event, std::string payload) override {
        emitted.push_back(std::string(target) + "|" + event + "|" + payload);
    }
    void add_listener(std::string_view label, std::string_view event, uint64_t id) override {
        listens.push_back(std::string(label) + "|" + std::string(event) + "|" + std::to_string(id));
    }
    void remove_listener(std::string_view label, uint64_t id) override {
        listens.push_back("-" + std::string(label) + "|" + std::to_string(id));
    }
    // Always succeeds, so a refused URL can only come from the scope check.
    std::expected<void, std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
};

const Capability& capability() {
    // A function-local static: the context is built once, on first use, and shared by every test
    // in this file.
    static const AppContext context = app::build_app_context({}, std::nullopt);
    return context.capability;
}

// The bool takes part in the grant match: below, the same label with false is refused.
const Caller main_page{"main", true};

}  // namespace

TEST(Capability, GrantsTheListedCommandsOnly) {
    // The grant count is fixed, so adding or removing a grant in the app context changes this
    // number.
    EXPECT_EQ(capability().granted.size(), 94u);
    struct Case {
        const char* command;
        Caller caller;
        bool provided;
        const char* error;  // nullptr: allowed
    } cases[] = {
        {"plugin:window|show", main_page, true, nullptr},
        {"plugin:event|listen", {"hud", true}, true, nullptr},
        {"plugin:window|set_size", main_page, false, "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:window|set_position", {"hud", true}, false, "Command plugin:window|set_position not allowed by ACL"},
        {"plugin:global-shortcut|register", main_page, false, "Command plugin:global-shortcut|register not allowed by ACL"},
        {"plugin:deep-link|is_registered", main_page, false, "Command plugin:deep-link|is_registered not allowed by ACL"},
        {"plugin:window|show", {"other", true}, true, "Command plugin:window|show not allowed by ACL"},
        {"plugin:window|show", {"main", false}, true, "Command plugin:window|show not allowed by ACL"},
        {"plugin:menu|popup", main_page, false, "Command plugin:menu|popup not found"},
        {"plugin:nope|x", main_page, false, "Command plugin:nope|x not found"},
        {"plugin:window", main_page, false, "Command plugin:window not found"},
        {"window|show", main_page, false, "Command window|show not found"},
    };
    // The two refusal texts separate names the capability knows but does not grant to this caller
    // ("not allowed by ACL") from names it does not know ("not found"). The unknown names include
    // those without the plugin: prefix or the | separator.
    for (const auto& c : cases) {
        auto result = check_shell_command(capability(), c.command, c.caller, c.provided);
        if (!c.error) {
            EXPECT_TRUE(result) << c.command;
        } else {
            ASSERT_FALSE(result) << c.command;
            EXPECT_EQ(result.error(), c.error) << c.command;
        }
    }
}

TEST(Capability, OpenerScope) {
    // Only the lower-case http, https, mailto and tel schemes pass here.
    for (const char* url : {"https://example.com/a?b#c", "http://127.0.0.1:4000/", "mailto:a@b.c", "tel:+123"})
        EXPECT_TRUE(check_opener_scope(capability(), url)) << url;
    using namespace std::string_literals;
    // In-scope prefixes followed by a blank or a control character are refused as a whole.
    for (const std::string& url : {"file:///etc/passwd"s, "javascript:alert(1)"s, "HTTPS://example.com"s, "ftp://x"s,
                                  "zorvane://x"s, ""s, "https://example.com/a b"s, "https://example.com/\n--x"s,
                                  "https://example.com/\r"s, "https://x\t"s, "https://x\0.evil"s, "http://x\x7f"s,
                                  "mailto:a@b.c\xc2\x85"s, " https://x"s}) {
        // Scheme matching is case-sensitive, and a leading space already fails. The s suffix keeps
        // the embedded NUL inside the std::string, where a plain char literal would cut it off.
        auto result = check_opener_scope(capability(), url);
        ASSERT_FALSE(result) << url;
        // The refusal quotes the whole URL as given.
        EXPECT_EQ(result.error(), "Not allowed to open url " + url);
    }
    // Non-ASCII text that is not a control character stays allowed.
    EXPECT_TRUE(check_opener_scope(capability(), "https://example.com/caf\xc3\xa9"));
}

TEST(ShellCommands, WindowAndEventCommands) {
    Host host;
    // Calls default to the main page caller; only listen and unlisten pass the hud label.
    auto run = [&](const char* command, const char* args, Caller caller = main_page) {
        return handle_shell_command(capability(), caller, command, args, host);
    };
    auto labels = run("plugin:window|get_all_windows", "{}");
    EXPECT_TRUE(labels.ok);
    // Replies carry JSON text: a list of labels, a bare boolean or a quoted error string.
    EXPECT_EQ(labels.json, R"(["main","hud"])");
    EXPECT_EQ(run("plugin:window|is_visible", R"({"label":"hud"})").json, "false");
    EXPECT_TRUE(run("plugin:window|show", R"({"label":"hud"})").ok);
    EXPECT_EQ(run("plugin:window|is_visible", R"({"label":"hud"})").json, "true");
    // A missing window gives a reply with error text; the test checks only the JSON.
    EXPECT_EQ(run("plugin:window|hide", R"({"label":"missing"})").json, R"("window not found")");
    // A label of the wrong type, or arguments that are not an object, are refused.
    EXPECT_FALSE(run("plugin:window|show", R"({"label":7})").ok);
    EXPECT_FALSE(run("plugin:window|show", "[]").ok);

    // The listener is keyed by the caller's label and the handler number, which is also the reply.
    // unlisten takes the number back as eventId, and listen without a handler fails.
    EXPECT_EQ(run("plugin:event|listen", R"({"event":"ping","handler":3})", {"hud", true}).json, "3");
    EXPECT_TRUE(run("plugin:event|unlisten", R"({"event":"ping","eventId":3})", {"hud", true}).ok);
    EXPECT_FALSE(run("plugin:event|listen", R"({"event":"ping"})").ok);
    EXPECT_EQ(host.listens, (std::vector<std::string>{"hud|ping|3", "-hud|3"}));

    // Payloads pass on as the page wrote them, non-ASCII included. A missing payload becomes null,
    // and plain emit has an empty target.
    EXPECT_TRUE(run("plugin:event|emit", R"({"event":"ping","payload":{"a":[1,"é"]}})").ok);
    EXPECT_TRUE(run("plugin:event|emit", R"({"event":"bare"})").ok);
    EXPECT_TRUE(run("plugin:event|emit_to", R"({"target":"hud","event":"x","payload":1})").ok);
    EXPECT_EQ(host.emitted, (std::vector<std::string>{"|ping|{\"a\":[1,\"é\"]}", "|bare|null", "hud|x|1"}));
}

TEST(ShellCommands, OpenerChecksItsScope) {
    Host host;
    // The opener command applies check_opener_scope, and a refusal comes back as a JSON string
    // with ok false.
    auto reply = handle_shell_command(capability(), main_page, "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", host);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"("Not allowed to open url file:///etc/passwd")");
    EXPECT_TRUE(handle_shell_command(capability(), main_page, "plugin:opener|open_url", R"({"url":"https://x.org"})", host).ok);
    // Only the allowed URL reached the host.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"https://x.org"}));
}

TEST(PageMessages, ParsingAndReplies) {
    // args_json is the text of the arguments as sent; a message without args gets "{}".
    auto message = parse_page_message(R"({"cmd":"save_settings","args":{"settings":{"autoApply":false}}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "save_settings");
    EXPECT_EQ(message->args_json, R"({"settings":{"autoApply":false}})");
    EXPECT_EQ(parse_page_message(R"({"cmd":"x"})")->args_json, "{}");
    // The message must be a JSON object with a string cmd. Empty, scalar, truncated and list input
    // all fail.
    for (const char* bad : {"", "42", "\"text\"", "{\"args\":{}}", "{\"cmd\":1}", "{\"cmd\":", "[]"})
        EXPECT_FALSE(parse_page_message(bad)) << bad;
    // A success puts the reply's JSON under value, a failure under error.
    EXPECT_EQ(encode_page_reply({true, "null"}), R"({"ok":true,"value":null})");
    EXPECT_EQ(encode_page_reply({false, R"("no")"}), R"({"ok":false,"error":"no"})");
}

TEST(PageMessages, HostileValuesInKeysNobodyReadsAreIgnoredNeverACrash) {
    std::string deep_object;
    // 100,000 levels of nested objects and a list nested a million deep. Together with 1e400,
    // which is beyond a double's range, these fill keys that no command reads.
    for (int i = 0; i < 100'000; ++i) deep_object += R"({"a":)";
    deep_object += "1" + std::string(100'000, '}');
    const std::string deep_list = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    Host host;
    for (const std::string& extra : {std::string("1e400"), deep_object, deep_list}) {
        SCOPED_TRACE(extra.substr(0, 12));
        // In the message itself and inside the arguments: the arguments reach the command as sent.
        const std::string args = R"({"label":"hud","x":)" + extra + "}";
        // The extra value sits in the message before cmd and again inside args, and both must be
        // passed over.
        auto message = parse_page_message(R"({"x":)" + extra + R"(,"cmd":"plugin:window|show","args":)" + args + "}");
        ASSERT_TRUE(message) << message.error();
        EXPECT_EQ(message->command, "plugin:window|show");
        EXPECT_EQ(message->args_json, args);
        // show still finds its label next to the unread key.
        EXPECT_TRUE(handle_shell_command(capability(), main_page, message->command, message->args_json, host).ok);
        // An event's payload goes on as the page wrote it.
        const std::string emit_args = R"({"event":"e","payload":)" + extra + "}";
        EXPECT_TRUE(handle_shell_command(capability(), main_page, "plugin:event|emit", emit_args, host).ok);
        // The payload text reaches the host byte for byte, however deep it is.
        EXPECT_EQ(host.emitted.back(), "|e|" + extra);
    }
    // So is text that is not UTF-8, however deep: nothing of it goes on to a page.
    const std::string bad_payload = R"({"event":"e","payload":{")" "\xF6" R"(":[]}})";
    const size_t emitted = host.emitted.size();
    // A byte that is not valid UTF-8 makes the emit arguments invalid, and nothing is emitted.
    EXPECT_EQ(handle_shell_command(capability(), main_page, "plugin:event|emit", bad_payload, host).json,
              R"("invalid args for command plugin:event|emit")");
    EXPECT_EQ(host.emitted.size(), emitted);
    // The same bytes inside a whole message make the message itself fail.
    EXPECT_EQ(parse_page_message(R"({"cmd":"plugin:event|emit","args":)" + bad_payload + "}"),
              std::unexpected(std::string("invalid message: not a JSON object")));
    // Unclosed nesting is a rejection.
    EXPECT_EQ(parse_page_message(R"({"cmd":"x","args":)" + std::string(1'000'000, '[')),
              std::unexpected(std::string("invalid message: not a JSON object")));
    // Half a million unclosed braces as arguments get the usual invalid-args reply.
    EXPECT_EQ(handle_shell_command(capability(), main_page, "plugin:window|show", std::string(500'000, '{'), host).json,
              R"("invalid args for command plugin:window|show")");
}
