// The wake phrase match, and the wake-word listener against a fake clock, a scripted clip recorder
// and a scripted backend.

#include "voice/wake_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/settings_store.h"
#include "fakes/fake_app.h"
#include "voice/recording_session.h"

using namespace std::chrono_literals;
using namespace vusk;
using voice::match_wake_phrase;
using voice::normalize_wake_text;

TEST(WakePhrase, Normalize) {
    struct Case {
        std::string text, normalized;
    } cases[] = {
        {"Hey, Zorvane!", "hey zorvane"},
        {"Hey-Zorvane", "heyzorvane"},       // dropped without a gap
        {"Héy zorvane", "hy zorvane"},       // accented letters go
        {"\xC4\xB0STANBUL", "istanbul"},     // İ lower-cases to i and a combining dot
        {"\u212AELVIN", "kelvin"},           // the Kelvin sign lower-cases to ASCII k
        {"\xEF\xBC\xA8\xEF\xBD\x85y", "y"},  // fullwidth letters are not ASCII
        {"  hey\t\tzorvane \r\n\f  2 ", "hey zorvane 2"},
        {"hey\vzorvane", "heyzorvane"},        // vertical tab is not a separator
        {"hey\xC2\xA0zorvane", "heyzorvane"},  // nor is a no-break space
        {"...!?", ""},
        {"", ""},
        {" \t\n ", ""},
        {"ZORVANE 2026", "zorvane 2026"},
        {"\xCE\xA3\xCE\xA3 abc", "abc"},  // Greek stays non-ASCII after lower-casing
        {"a\xFF\xC3 b\xE2\x82", "a b"},   // ill-formed bytes are dropped
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_wake_text(c.text), c.normalized) << c.text;
}

TEST(WakePhrase, Match) {
    struct Case {
        std::string phrase, transcript;
        bool match;
    } cases[] = {
        {"hey zorvane", "Hey, Zorvane!", true},
        {"hey zorvane", "hey zorvan.", true},   // through the short form
        {"hey zorvan", "hey zorvane", true},    // a plain substring
        {"hey zorvan", "they zorvanes", true},  // no word boundaries
        {"hey zorvan", "Hey, Zorvane!", true},
        {"hey zorvane", "Hey-Zorvane", false},
        {"hey zorvane", "Héy zorvane", false},
        {"hey zorvane", "okay so HEY\n\tZORVANE what's up", true},
        {"zorvane 2", "zorvan 2", true},
        {"zorvan 2", "zorvane 2", true},
        {"zorvane zorvane", "zorvan zorvan", true},  // every occurrence is replaced
        {"hey zorvane", "hey zorva", false},
        {"hey zorvane", "", false},
        {"hello there", "HELLO THERE", true},
        {"hello there", "hello", false},  // no product word: no alternative
        {"", "anything", false},
        {"   ", "", false},
        {"?!", "?!", false},
        {"Hey, ZORVANE", "hey zorvane", true},  // the phrase is normalised too
        {"hey \xC4\xB0ris", "HEY IRIS", true},
        {"\u212Aey", "key", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_wake_phrase(c.transcript, c.phrase), c.match) << c.phrase << " / " << c.transcript;
}

TEST(WakePhrase, LongAndHostileTranscripts) {
    // Several mebibytes of mixed scripts, split across the lower-casing's internal pieces, with the
    // phrase only at the very end.
    std::string noise;
    while (noise.size() < (3u << 20)) noise += "Grüße мир 你好 🎤 \xC4\xB0 \xCE\xA3 ";
    EXPECT_FALSE(match_wake_phrase(noise, "hey zorvane"));
    EXPECT_TRUE(match_wake_phrase(noise + "Hey, Zorvane!", "hey zorvane"));
    std::string bad(3u << 20, '\xF0');
    EXPECT_EQ(normalize_wake_text(bad), "");
    // A four-byte character right where a piece would end is kept whole.
    std::string aligned(1u << 20, 'a');
    aligned.replace(aligned.size() - 2, 2, "\xF0\x9F\x8E\xA4K");
    EXPECT_EQ(normalize_wake_text(aligned), std::string((1u << 20) - 2, 'a') + "k");
}

namespace {

// The listener's clock: every sleep and every clip moves it on; nothing takes real time.
struct FakeClock {
    std::chrono::nanoseconds now{0};
    std::vector<std::chrono::nanoseconds> sleeps;
};

// One scripted backend answer; `during` runs while the request is in flight.
struct Answer {
    std::expected<platform::HttpResponse, platform::HttpError> result;
    std::function<void()> during = {};
};

Answer transcript(std::string text) { return {platform::HttpResponse{200, R"({"transcript":")" + text + R"("})"}}; }

class ScriptedHttp final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override {
        Answer answer = transcript("nothing to see");
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            }
        }
        if (answer.during) answer.during();
        return answer.result;
    }
    void queue(Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    std::vector<platform::HttpRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<platform::HttpRequest> m_requests;
};

std::string header(const platform::HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return "<none>";
}

struct Fixture {
    fakes::TempDir dir;
    fakes::FakeShell shell{dir.path()};
    fakes::FakeCursor cursor;
    fakes::FakeAudioInput audio;
    fakes::NullKeyboardFactory keyboards;
    ScriptedHttp http;
    fakes::NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};
    std::vector<std::function<void()>> threads;  // session threads asked for; never started

    FakeClock clock;
    std::vector<std::chrono::nanoseconds> clips;  // when each clip began
    std::deque<std::expected<voice::WavBytes, std::string>> clip_results;
    std::function<void()> during_clip;
    voice::WakeListener listener{app, hooks()};

    Fixture() {
        app.start_thread = [this](std::function<void()> body) { threads.push_back(std::move(body)); };
        app.state.AUTHENTICATED = true;
        core::set_access_token(app.state, "token-1");
        save([](core::AppSettings& s) { s.voiceWakeEnabled = true; });
    }

    voice::WakeListenerHooks hooks() {
        return {
            [this](std::chrono::nanoseconds d) {
                clock.sleeps.push_back(d);
                clock.now += d;
            },
            [this](core::App&, uint32_t seconds) -> std::expected<voice::WavBytes, std::string> {
                EXPECT_EQ(seconds, 2u);
                clips.push_back(clock.now);
                clock.now += std::chrono::seconds(seconds);
                if (during_clip) during_clip();
                if (clip_results.empty()) return voice::encode_wav(std::vector<int16_t>(3200, 100), 16000);
                auto result = std::move(clip_results.front());
                clip_results.pop_front();
                return result;
            },
        };
    }

    void save(const std::function<void(core::AppSettings&)>& change) {
        auto settings = core::default_settings();
        change(settings);
        ASSERT_TRUE(core::save_settings(app, settings, {}));
        shell.clear_events();
    }
    std::filesystem::path settings_path() { return *core::resolve_settings_path(app); }

    // Passes until `done` holds, at most `limit` of them.
    bool pass_until(const std::function<bool()>& done, int limit = 1000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            listener.pass();
        }
        return done();
    }
    std::vector<std::chrono::nanoseconds> sleeps_of(const std::function<void()>& action) {
        clock.sleeps.clear();
        action();
        return clock.sleeps;
    }
    bool session_running() {
        std::lock_guard lock(app.state.active_session_mutex);
        return app.state.ACTIVE_SESSION != nullptr;
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : shell.events()) out.emplace_back(e.name, e.payload_json);
        return out;
    }
};

using Events = std::vector<std::pair<std::string, std::string>>;
using Sleeps = std::vector<std::chrono::nanoseconds>;

}  // namespace

TEST(WakeListener, HeardPhraseAnnouncesAWakeAndStartsAConversation) {
    Fixture f;
    f.http.queue(transcript("Hey, Zorvane!"));
    EXPECT_EQ(f.sleeps_of([&] { f.listener.pass(); }), (Sleeps{4s}));

    EXPECT_EQ(f.events(), (Events{{"wake", R"({"source":"voice"})"},
                                  {"listening_started", R"({"mode":"conversation"})"},
                                  {"listening_phase", R"({"phase":"user"})"}}));
    EXPECT_TRUE(f.session_running());
    EXPECT_EQ(f.threads.size(), 1u);
    EXPECT_EQ(f.listener.cooldown(), 12s);
    ASSERT_EQ(f.http.requests().size(), 1u);
    EXPECT_EQ(f.http.requests()[0].url, "http://127.0.0.1:4000/transcribe");
    EXPECT_EQ(header(f.http.requests()[0], "Authorization"), "Bearer token-1");

    // The clip after a match starts 16 s after the transcript came back: the pause, then the
    // cool-down in 200 ms steps. The listener goes on listening during the conversation.
    const auto heard_at = f.clips[0] + 2s;
    ASSERT_TRUE(f.pass_until([&] { return f.clips.size() == 2; }));
    EXPECT_EQ(f.clips[1] - heard_at, 16s);
    EXPECT_EQ(f.listener.cooldown(), 0s);
}

TEST(WakeListener, RefusedConversationStartIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
    } cases[] = {
        {"a dictation runs", [](Fixture& f) { (void)voice::start_recording(f.app, "push-to-talk"); }},
        // Signing out during the transcription: the attempt finishes, the start says "Not authenticated".
        {"signed out meanwhile",
         [](Fixture& f) {
             f.http.queue({transcript("hey zorvane").result, [&f] { f.app.state.AUTHENTICATED = false; }});
         }},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.arrange(f);
        const bool was_running = f.session_running();
        f.shell.clear_events();
        f.http.queue(transcript("hey zorvane"));
        f.listener.pass();
        EXPECT_EQ(f.events(), (Events{{"wake", R"({"source":"voice"})"}})) << c.name;
        EXPECT_EQ(f.session_running(), was_running) << c.name;
        EXPECT_EQ(f.listener.cooldown(), 12s) << c.name;
    }
}

TEST(WakeListener, SignedOutItWaitsAndTheCooldownKeeps) {
    Fixture f;
    f.app.state.AUTHENTICATED = false;
    EXPECT_EQ(f.sleeps_of([&] {
        for (int i = 0; i < 3; ++i) f.listener.pass();
    }),
              (Sleeps{2s, 2s, 2s}));
    EXPECT_TRUE(f.clips.empty());

    f.app.state.AUTHENTICATED = true;
    f.http.queue(transcript("hey zorvane"));
    f.listener.pass();
    for (int i = 0; i < 10; ++i) f.listener.pass();  // 2 s of the cool-down spent
    EXPECT_EQ(f.listener.cooldown(), 10s);

    f.app.state.AUTHENTICATED = false;
    EXPECT_EQ(f.sleeps_of([&] {
        for (int i = 0; i < 50; ++i) f.listener.pass();
    }),
              Sleeps(50, 2s));
    EXPECT_EQ(f.listener.cooldown(), 10s);
    EXPECT_EQ(f.clips.size(), 1u);

    f.app.state.AUTHENTICATED = true;
    auto expected = Sleeps(50, 200ms);
    expected.push_back(4s);  // the pause after the next clip
    EXPECT_EQ(f.sleeps_of([&] { ASSERT_TRUE(f.pass_until([&] { return f.clips.size() == 2; })); }), expected);
}

TEST(WakeListener, WithVoiceWakeOffItRereadsTheSettingsEverySecond) {
    Fixture f;
    std::filesystem::remove(f.settings_path());  // the defaults: voice wake off
    EXPECT_EQ(f.sleeps_of([&] {
        for (int i = 0; i < 3; ++i) f.listener.pass();
    }),
              (Sleeps{1s, 1s, 1s}));
    f.save([](core::AppSettings& s) { s.voiceWakeEnabled = false; });
    f.listener.pass();
    EXPECT_TRUE(f.clips.empty());
    EXPECT_TRUE(f.http.requests().empty());

    f.save([](core::AppSettings& s) { s.voiceWakeEnabled = true; });
    EXPECT_EQ(f.sleeps_of([&] { f.listener.pass(); }), (Sleeps{4s}));
    EXPECT_EQ(f.clips.size(), 1u);
}

TEST(WakeListener, FailedAttemptsAreDroppedSilently) {
    using platform::HttpError;
    using platform::HttpErrorKind;
    using platform::HttpResponse;
    struct Case {
        const char* name;
        std::optional<std::string> clip_error;
        Answer answer;
    } cases[] = {
        {"no microphone", "no input device", {}},
        {"refused connection", {}, {std::unexpected(HttpError{HttpErrorKind::send, "Couldn't connect to server"})}},
        {"no client", {}, {std::unexpected(HttpError{HttpErrorKind::setup, "out of handles"})}},
        {"server error", {}, {HttpResponse{500, "hey zorvane"}}},
        {"unauthorised", {}, {HttpResponse{401, R"({"transcript":"hey zorvane"})"}}},
        {"garbage", {}, {HttpResponse{200, "\x01\xFF<html>hey zorvane"}}},
        {"wrong type", {}, {HttpResponse{200, R"({"transcript":["hey zorvane"]})"}}},
        {"truncated", {}, {HttpResponse{200, R"({"transcript":"hey zorv)"}}},
        {"broken off", {}, {HttpResponse{200, std::unexpected(std::string("connection reset"))}}},
    };
    for (auto& c : cases) {
        Fixture f;
        if (c.clip_error)
            f.clip_results.push_back(std::unexpected(*c.clip_error));
        else
            f.http.queue(std::move(c.answer));
        EXPECT_EQ(f.sleeps_of([&] { f.listener.pass(); }), (Sleeps{4s})) << c.name;
        EXPECT_TRUE(f.events().empty()) << c.name;
        EXPECT_EQ(f.listener.cooldown(), 0s) << c.name;
        EXPECT_EQ(f.http.requests().size(), c.clip_error ? 0u : 1u) << c.name;

        // The next attempt follows right after the pause and can hear the phrase.
        f.http.queue(transcript("hey zorvane"));
        f.listener.pass();
        EXPECT_EQ(f.clips.size(), 2u) << c.name;
        EXPECT_EQ(f.listener.cooldown(), 12s) << c.name;
    }
}

TEST(WakeListener, SettingsAndTokenAreCopiedForEachAttempt) {
    Fixture f;
    // Changes made while the clip records reach the next attempt only; the token is copied after
    // the clip, so a new token is used at once.
    f.during_clip = [&] {
        f.save([](core::AppSettings& s) {
            s.voiceWakeEnabled = true;
            s.wakePhrase = "open sesame";
            s.apiBaseUrl = "http://127.0.0.1:4999//";
        });
        core::set_access_token(f.app.state, "token-2");
    };
    f.http.queue(transcript("open sesame"));
    f.listener.pass();
    EXPECT_TRUE(f.events().empty());  // still listening for "hey zorvane"
    f.during_clip = [&] { core::set_access_token(f.app.state, ""); };
    f.http.queue(transcript("Open, sesame!"));
    f.listener.pass();

    const auto requests = f.http.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "http://127.0.0.1:4000/transcribe");
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer token-2");
    EXPECT_EQ(requests[1].url, "http://127.0.0.1:4999/transcribe");
    EXPECT_EQ(header(requests[1], "Authorization"), "<none>");
    EXPECT_EQ(f.events().front(), (std::pair<std::string, std::string>{"wake", R"({"source":"voice"})"}));
}

TEST(WakeListener, AnyTranscriptIsJustText) {
    std::string long_text;
    while (long_text.size() < (2u << 20)) long_text += "Grüße мир 你好 🎤 ";
    struct Case {
        std::string body;
        bool wake;
    } cases[] = {
        {R"({"transcript":""})", false},
        {R"({"transcript":"   \n"})", false},
        {R"(["hey zorvane"])", true},
        {R"({"transcript":"\u0000hey\u0000zorvane"})", false},
        {R"({"transcript":"\ud83c\udfa4 HEY ZORVAN \ud83c\udfa4"})", true},
        {R"({"transcript":"\u0130\u0307\u212a"})", false},
        {R"({"transcript":"مرحبا hey zorvane שלום"})", true},
        {R"({"transcript":")" + long_text + R"("})", false},
        {R"({"transcript":")" + long_text + R"(hey zorvane"})", true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.http.queue({platform::HttpResponse{200, c.body}});
        f.listener.pass();
        EXPECT_EQ(!f.events().empty(), c.wake) << c.body.substr(0, 80);
    }
}

TEST(WakeListener, SettingsRewrittenWhileReadGiveTheDefaultsOrTheNewSettings) {
    Fixture f;
    const auto path = f.settings_path();
    std::atomic<bool> stop{false};
    // One writer replaces the file as the store does; the other overwrites it in place, so a
    // reader can meet it empty or cut short.
    std::thread atomic_writer([&] {
        for (int i = 0; !stop; ++i) {
            auto s = core::default_settings();
            s.voiceWakeEnabled = true;
            s.wakePhrase = i % 2 ? "hey zorvane" : "open sesame";
            (void)core::save_settings(f.app, s, {});
        }
    });
    std::thread torn_writer([&] {
        auto s = core::default_settings();
        s.voiceWakeEnabled = true;
        const std::string text = core::settings_file_text(s);
        while (!stop) {
            std::ofstream out(path, std::ios::trunc);
            for (char c : text) out.put(c).flush();
        }
    });
    size_t attempts = 0;
    for (int pass = 0; pass < 2000; ++pass) {
        const auto before = f.clips.size();
        f.listener.pass();
        attempts += f.clips.size() - before;
    }
    stop = true;
    atomic_writer.join();
    torn_writer.join();
    EXPECT_GT(attempts, 0u);
    // Either voice wake was off (the defaults, from a torn file) or an attempt was made.
    for (const auto& sleep : f.clock.sleeps) EXPECT_TRUE(sleep == 1s || sleep == 4s);
}

TEST(WakeListener, SpawnStartsOneThreadAndStopsTheProgramWhenItCannot) {
    fakes::FakeApp f;
    voice::spawn_wake_listener(f.app);
    EXPECT_EQ(f.background.size(), 1u);

    // The child runs this test again and leaves by exit(), past every destructor: its folders go
    // in one that this process removes.
    fakes::TempDir child_folders;
    const char* tmpdir = std::getenv("TMPDIR");
    const std::optional<std::string> saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("TMPDIR", child_folders.path().c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            f.app.start_thread = [](std::function<void()>) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            };
            voice::spawn_wake_listener(f.app);
        },
        testing::ExitedWithCode(101), "failed to spawn thread");
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
