/*
 * Tests for the settings store, run through the FakeApp the fixture holds: reading, saving, the
 * exact bytes of settings.json and the error texts. get_settings reads and parses the file and
 * turns blank hotkeys and a blank wake phrase into defaults. load_settings_or_default and
 * get_hud_hotkey fall back to defaults on any error. save_settings checks chords with an optional
 * validator, writes the record as given and then emits settings_updated. The fixture helpers touch
 * the file directly, so each test can plant bytes before a call and inspect the bytes after it.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/fake_app.h"

namespace vusk {
namespace {

using core::AppSettings;
namespace fs = std::filesystem;

class SettingsStore : public ::testing::Test {
protected:
    fs::path file() const { return f.config_dir() / "settings.json"; }
    // Creates the folder first so the stream can open before any store call has made it. Binary
    // mode keeps the bytes exactly as given, so the byte-for-byte comparisons hold.
    void write_file(const std::string& bytes) {
        fs::create_directories(f.config_dir());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string read_file() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // directory_iterator gives no set order, so tests compare this list only when it holds a
        // single name.
        for (const auto& e : fs::directory_iterator(f.config_dir())) names.push_back(e.path().filename().string());
        return names;
    }
    fakes::FakeApp f;
};

TEST_F(SettingsStore, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
    // Besides answering defaults, a read with no file must create the config folder but must not
    // write settings.json.
    EXPECT_EQ(core::get_settings(f.app), AppSettings{});
    EXPECT_TRUE(fs::is_directory(f.config_dir()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, DefaultFileBytes) {
    const std::string expected =
        "{\n"
        "  \"apiBaseUrl\": \"http://127.0.0.1:4000\",\n"
        "  \"pushToTalkHotkey\": \"Ctrl+Shift+Period\",\n"
        "  \"handsFreeHotkey\": \"Ctrl+Alt+F\",\n"
        "  \"autoApply\": true,\n"
        "  \"handsFreeEnabled\": true,\n"
        "  \"voiceWakeEnabled\": false,\n"
        "  \"overlayEnabled\": true,\n"
        "  \"wakePhrase\": \"hey zorvane\",\n"
        "  \"wakeHotkey\": \"Ctrl+Alt+A\"\n"
        "}";
    // The third argument is the HotkeyValidator; {} passes an empty one.
    ASSERT_TRUE(core::save_settings(f.app, core::default_settings(), {}));
    // The file is indented with two spaces, keeps this fixed field order and has no trailing
    // newline.
    EXPECT_EQ(read_file(), expected);
    // Only the user can read the folder and the file.
    EXPECT_EQ(fs::status(f.config_dir()).permissions(), fs::perms::owner_all);
    // The folder may carry only owner bits (0700) and the file only owner read and write (0600).
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // settings_json is the compact one-line form, with the same field order as the file.
    EXPECT_EQ(core::settings_json(core::default_settings()),
              R"({"apiBaseUrl":"http://127.0.0.1:4000","pushToTalkHotkey":"Ctrl+Shift+Period",)"
              R"("handsFreeHotkey":"Ctrl+Alt+F","autoApply":true,"handsFreeEnabled":true,"voiceWakeEnabled":false,)"
              R"("overlayEnabled":true,"wakePhrase":"hey zorvane","wakeHotkey":"Ctrl+Alt+A"})");
    // get_hud_hotkey reads back the file just saved and keeps only the three fields the HUD needs,
    // in this order.
    EXPECT_EQ(core::hud_hotkeys_json(core::get_hud_hotkey(f.app)),
              R"({"pushToTalkHotkey":"Ctrl+Shift+Period","handsFreeHotkey":"Ctrl+Alt+F","handsFreeEnabled":true})");
}

TEST_F(SettingsStore, FailedReadsReportAndNeverTouchTheFile) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    // The empty and leading-bytes cases fail in the parser, with line and column. The invalid
    // UTF-8 case is refused while reading, before any parsing, which is why it has the "read
    // settings" prefix.
    const std::vector<Case> cases = {
        {"", "parse settings: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "parse settings: expected value at line 1 column 1"},
        {"{\"wakePhrase\": \"caf\xE9\"}", "read settings: stream did not contain valid UTF-8"},
        {R"({"apiBaseUrl":"https://x","autoApply":"yes"})",
         R"(parse settings: invalid type: string "yes", expected a boolean at line 1 column 43)"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the previous bytes, so no case depends on another.
        write_file(c.bytes);
        EXPECT_EQ(core::get_settings(f.app).error(), c.error);
        // One bad field makes the whole file count as absent, not only that field.
        EXPECT_EQ(core::load_settings_or_default(f.app), AppSettings{});
        EXPECT_EQ(core::get_hud_hotkey(f.app), core::hud_hotkeys_of(AppSettings{}));
        // None of the three readers rewrites or repairs a bad file.
        EXPECT_EQ(read_file(), c.bytes);
    }
}

TEST_F(SettingsStore, FolderAndFileErrors) {
    // With a directory at the file's path, both reading and writing fail at the file itself.
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_TRUE(core::get_settings(f.app).error().starts_with("read settings: ")) << core::get_settings(f.app).error();
    auto write = core::save_settings(f.app, AppSettings{}, {});
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().starts_with("write settings: ")) << write.error();
    // A failed save emits no settings_updated event.
    EXPECT_TRUE(f.shell.events().empty());
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});  // no temporary file left behind

    // When the shell cannot resolve the config folder, its message is passed on after the "resolve
    // app config dir: " prefix, for reads and saves alike.
    f.shell.set_config_dir(std::unexpected(std::string("no home folder")));
    EXPECT_EQ(core::get_settings(f.app).error(), "resolve app config dir: no home folder");
    EXPECT_EQ(core::save_settings(f.app, AppSettings{}, {}).error(), "resolve app config dir: no home folder");
    EXPECT_EQ(core::load_settings_or_default(f.app), AppSettings{});

    // A regular file used as a path component makes folder creation fail, and get_settings reports
    // this with its own prefix.
    std::ofstream(f.dir.path() / "plain") << "x";
    f.shell.set_config_dir(f.dir.path() / "plain" / "com.zorvane.vusk");
    EXPECT_TRUE(core::get_settings(f.app).error().starts_with("create config dir: "));
}

TEST_F(SettingsStore, BlankValuesReadAsDefaultsOthersStayExact) {
    // Only hotkeys and wakePhrase made of whitespace, including the escaped character and the tab,
    // become defaults. An empty apiBaseUrl stays empty, spaces around a real chord stay, and a
    // missing key such as handsFreeEnabled takes its default.
    write_file(R"({"apiBaseUrl":"","pushToTalkHotkey":"   ","handsFreeHotkey":" Ctrl+Alt+H ",)"
               R"("wakeHotkey":"\u3000","wakePhrase":"\t","autoApply":false})");
    auto s = core::get_settings(f.app);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->apiBaseUrl, "");
    EXPECT_EQ(s->pushToTalkHotkey, "Ctrl+Shift+Period");
    EXPECT_EQ(s->handsFreeHotkey, " Ctrl+Alt+H ");
    EXPECT_EQ(s->wakeHotkey, "Ctrl+Alt+A");
    EXPECT_EQ(s->wakePhrase, "hey zorvane");
    EXPECT_FALSE(s->autoApply);
    EXPECT_TRUE(s->handsFreeEnabled);
}

TEST_F(SettingsStore, SaveWritesTheRecordAsReceivedAndSendsTheEvent) {
    write_file("not json");  // a bad file is simply replaced
    AppSettings s;
    s.pushToTalkHotkey = "";
    s.handsFreeHotkey = " Ctrl+Alt+F ";
    s.handsFreeEnabled = false;
    // The quote and the newline check that escaping in the written file round-trips.
    s.wakePhrase = "say \"hi\"\n";
    ASSERT_TRUE(core::save_settings(f.app, s, {}));

    // The blank pushToTalkHotkey is written as "", and parse_settings_json gives back the record
    // unchanged. Only get_settings swaps the blank for the default.
    EXPECT_EQ(read_file(), core::settings_file_text(s));
    EXPECT_NE(read_file().find("\"pushToTalkHotkey\": \"\",\n"), std::string::npos);
    EXPECT_EQ(core::parse_settings_json(read_file()), s);
    EXPECT_EQ(core::get_settings(f.app)->pushToTalkHotkey, "Ctrl+Shift+Period");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

    auto events = f.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "settings_updated");
    // The payload lists its three keys alphabetically, unlike the order of hud_hotkeys_json, and
    // carries the values as saved, blank and spaces included.
    EXPECT_EQ(events[0].payload_json,
              R"({"handsFreeEnabled":false,"handsFreeHotkey":" Ctrl+Alt+F ","pushToTalkHotkey":""})");

    // An event that cannot be delivered does not fail the save.
    f.shell.set_emit_error("no windows");
    // The save reports success and the file is written even though emitting fails.
    EXPECT_TRUE(core::save_settings(f.app, AppSettings{}, {}));
    EXPECT_EQ(core::get_settings(f.app), AppSettings{});
}

TEST_F(SettingsStore, SaveChecksChordsInOrderAndStopsAtTheFirstBadOne) {
    std::vector<std::string> checked;
    // Records every chord it is asked about, so the test sees both the order of the checks and
    // where they stop.
    core::HotkeyValidator validator = [&](std::string_view chord) -> std::expected<void, std::string> {
        checked.emplace_back(chord);
        if (chord.starts_with("bad")) return std::unexpected("rejected " + std::string(chord));
        return {};
    };
    write_file("{}");

    AppSettings s;
    s.pushToTalkHotkey = " \xC2\xA0 ";  // blank: not checked
    s.wakeHotkey = " bad-wake ";
    s.handsFreeHotkey = "bad-hands";
    // Each chord reaches the validator trimmed. The error is the row's label, a colon and the
    // validator's text. With push-to-talk blank, wake is checked before hands-free and the save
    // stops there.
    EXPECT_EQ(core::save_settings(f.app, s, validator).error(), "Wake: rejected bad-wake");
    EXPECT_EQ(checked, std::vector<std::string>{"bad-wake"});

    checked.clear();
    s.pushToTalkHotkey = "bad-ptt";
    // Once push-to-talk is non-blank it is checked first. The check order is therefore
    // push-to-talk, wake, hands-free, which differs from the registration order in the shortcut
    // tests.
    EXPECT_EQ(core::save_settings(f.app, s, validator).error(), "Push-to-talk: rejected bad-ptt");
    EXPECT_EQ(checked, std::vector<std::string>{"bad-ptt"});

    s.pushToTalkHotkey = "ok";
    s.wakeHotkey = "ok";
    EXPECT_EQ(core::save_settings(f.app, s, validator).error(), "Hands-free: rejected bad-hands");

    // No rejected save writes the file or emits an event.
    EXPECT_EQ(read_file(), "{}");
    EXPECT_TRUE(f.shell.events().empty());
}

}  // namespace
}  // namespace vusk
