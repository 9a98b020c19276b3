// Recording sessions and the dictation pipeline against a scripted microphone, keyboard and backend.

#include "voice/recording_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

#include "core/settings_store.h"
#include "fakes/fake_app.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_keyboard.h"
#include "voice/dictation_pipeline.h"
#include "voice/history_store.h"

using namespace std::chrono_literals;
using namespace vusk;
using fakes::FakeBlock;

namespace {

// A backend whose answers wait until the test lets them go, so a test can act while a
// transcription is in flight.
class GatedHttp final : public platform::HttpClient {
public:
    // Records the request and wakes any waiters, then blocks until the gate is open. The answer is
    // read after the wait, so a request blocked behind a closed gate gets whatever answer is set
    // when the gate opens.
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override {
        std::unique_lock lock(m_mutex);
        m_requests.push_back(request);
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open; });
        return m_answer;
    }
    // Passing open = false closes the gate, so every later send blocks until the gate is reopened.
    void set_answer(std::expected<platform::HttpResponse, platform::HttpError> answer, bool open = true) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
        m_open = open;
        m_cv.notify_all();
    }
    // Reopens the gate with the current answer and releases every blocked send.
    void open() { set_answer(m_answer, true); }
    // Waits up to ten seconds for at least n requests in total. It returns false on timeout, so a
    // test fails instead of hanging.
    bool wait_for_requests(size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_requests.size() >= n; });
    }
    // Returns a copy taken under the lock, which the test can read while session threads keep
    // sending.
    std::vector<platform::HttpRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<platform::HttpRequest> m_requests;
    // Default answer: status 200 with a transcript of two words.
    std::expected<platform::HttpResponse, platform::HttpError> m_answer = platform::HttpResponse{200, R"({"transcript":"hello world"})"};
    // Open by default, so every request is answered at once unless a test closes the gate.
    bool m_open = true;
};

std::string header(const platform::HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return "<none>";
}

// Builds an App over fakes and the gated backend, already signed in, with a microphone that never
// runs dry. Member order matters: app is constructed from the members declared above it and is
// destroyed before them.
struct Fixture {
    fakes::TempDir dir;
    fakes::FakeShell shell{dir.path()};
    fakes::FakeCursor cursor;
    fakes::FakeAudioInput audio;
    fakes::FakeKeyboardFactory keyboards;
    GatedHttp http;
    fakes::NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};
    std::mutex threads_mutex;
    std::vector<std::thread> threads;  // the session threads, joined before the fakes go

    Fixture() {
        // Session threads are collected instead of run detached, so the destructor can join them
        // before the fakes they use are destroyed.
        app.start_thread = [this](std::function<void()> body) {
            std::lock_guard lock(threads_mutex);
            threads.emplace_back(std::move(body));
        };
        // 10 ms blocks of a 48 kHz microphone, for ever.
        audio.set_config(platform::InputConfig{1, 48000, platform::SampleFormat::I16});
        // 48000 samples a second times 10 ms gives 480 samples per block, which is real-time rate.
        // The source never returns nullopt, so a capture ends only when it is stopped or reaches
        // its cap.
        audio.set_source([](uint64_t) -> std::optional<FakeBlock> { return std::vector<int16_t>(480, 1000); }, 10ms);
        // A session secret and an access token are set, so starts are allowed, requests carry
        // "Bearer token-1" and dictations are stored.
        app.state.AUTHENTICATED = true;
        core::set_session_secret(app.state, "user-1");
        core::set_access_token(app.state, "token-1");
    }

    ~Fixture() {
        (void)voice::stop_recording(app);
        std::vector<std::thread> running;
        {
            std::lock_guard lock(threads_mutex);
            // Threads are swapped out under the lock and joined outside it. Joining while holding
            // threads_mutex would block any thread still calling start_thread.
            running.swap(threads);
        }
        for (auto& thread : running) thread.join();
    }

    // Saves default settings with one change, then clears the events the save emitted so that
    // tests see only the events of what follows.
    void save(const std::function<void(core::AppSettings&)>& change) {
        auto settings = core::default_settings();
        change(settings);
        ASSERT_TRUE(core::save_settings(app, settings, {}));
        shell.clear_events();
    }

    // Reads ACTIVE_SESSION under the mutex that guards it. Idle means the slot is free, which can
    // happen while a pipeline is still transcribing.
    bool idle() {
        std::lock_guard lock(app.state.active_session_mutex);
        return !app.state.ACTIVE_SESSION;
    }
    // Every session over and every pipeline done (the last event of each has gone out).
    bool wait_idle() {
        // Polls for up to about ten seconds, then waits a further 50 ms because the slot frees
        // before the pipeline's last event goes out.
        for (int i = 0; i < 1000 && !idle(); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        return idle();
    }
    // Lets the capture gather enough audio that the dictation is long enough.
    void capture_some() {
        ASSERT_TRUE(audio.wait_until_running());
        // Waits for 20 more blocks, about 200 ms of audio, and gives up after 500 polls of 5 ms,
        // about 2.5 seconds.
        const uint64_t start = audio.blocks_delivered();
        for (int i = 0; i < 500 && audio.blocks_delivered() < start + 20; ++i) std::this_thread::sleep_for(5ms);
    }
    std::vector<std::string> names() const { return shell.event_names(); }
    // A failed load reads as an empty history.
    std::vector<voice::HistoryEntry> history() {
        auto entries = voice::load_history(app);
        return entries ? *entries : std::vector<voice::HistoryEntry>{};
    }
};

std::string payload_of(const fakes::FakeShell& shell, std::string_view name) {
    for (const auto& e : shell.events())
        if (e.name == name) return e.payload_json;
    return "<none>";
}

}  // namespace

TEST(RecordingSession, PushToTalkFromPressToTypedText) {
    Fixture f;
    ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
    // Showing the HUD is the first call made on it.
    EXPECT_EQ(f.shell.fake_window("hud")->calls().front(), "show");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"listening_started", "listening_phase"}));
    EXPECT_EQ(payload_of(f.shell, "listening_started"), R"({"mode":"push-to-talk"})");
    EXPECT_EQ(payload_of(f.shell, "listening_phase"), R"({"phase":"user"})");

    f.capture_some();
    // Transcription, typing and storing then run on the session thread, which is why the test
    // waits for the final event and for idle.
    ASSERT_TRUE(voice::stop_recording(f.app));
    ASSERT_TRUE(f.shell.wait_for_event("transcript_final"));
    ASSERT_TRUE(f.wait_idle());

    EXPECT_EQ(f.names(), (std::vector<std::string>{"listening_started", "listening_phase", "listening_stopped",
                                                   "transcript_final"}));
    EXPECT_EQ(payload_of(f.shell, "listening_stopped"), "{}");
    EXPECT_EQ(payload_of(f.shell, "transcript_final"), R"({"text":"hello world"})");

    auto requests = f.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request goes to the transcribe endpoint on the default local base URL, with the access
    // token as a Bearer credential and the audio sent as WAV.
    EXPECT_EQ(requests[0].url, "http://127.0.0.1:4000/transcribe");
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer token-1");
    EXPECT_EQ(header(requests[0], "Content-Type"), "audio/wav");
    EXPECT_EQ(f.keyboards.typed(), (std::vector<std::string>{"hello world"}));

    auto history = f.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "hello world");
    // "hello world" counts as two words. The duration bounds are loose because the length of a
    // capture depends on thread scheduling.
    EXPECT_EQ(history[0].wordCount, 2u);
    EXPECT_GT(history[0].durationSecs, 0.1);
    EXPECT_LT(history[0].durationSecs, 5.0);
    // Nobody is signed in as far as the HUD is concerned after AUTHENTICATED... it is: shown again.
    EXPECT_TRUE(f.shell.fake_window("hud")->visible());
}

// Both start paths check sign-in before the session slot, and a refusal emits no events.
TEST(RecordingSession, StartRefusals) {
    Fixture f;
    f.app.state.AUTHENTICATED = false;
    f.app.state.CANCELLED = true;
    // Unary plus turns each captureless lambda into a function pointer, so both fit in one
    // initializer list.
    for (auto start : {+[](core::App& a) { return voice::start_recording(a, "push-to-talk"); },
                       +[](core::App& a) { return voice::start_conversation_capture(a); }}) {
        auto refused = start(f.app);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Not authenticated");
    }
    EXPECT_TRUE(f.app.state.CANCELLED) << "a refused start leaves CANCELLED alone";
    EXPECT_TRUE(f.names().empty());

    f.app.state.AUTHENTICATED = true;
    // hud_start_recording takes the slot, so both starts now fail because a recording is already
    // active.
    ASSERT_TRUE(voice::hud_start_recording(f.app));
    f.shell.clear_events();
    for (auto start : {+[](core::App& a) { return voice::start_recording(a, "push-to-talk"); },
                       +[](core::App& a) { return voice::start_conversation_capture(a); }}) {
        auto refused = start(f.app);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "recording is already active");
    }
    EXPECT_TRUE(f.names().empty());
    f.capture_some();
    // Cancelling drops the capture, so no request or typing follows before the fixture is
    // destroyed.
    ASSERT_TRUE(voice::cancel_recording(f.app));
}

// Whatever start_thread throws, start_recording returns it as an error, emits error and
// listening_stopped after the start events, and frees the slot.
TEST(RecordingSession, ASessionThreadThatCannotStartEndsTheSessionWhateverWasThrown) {
    struct Case {
        std::function<void()> fail;
        std::string why;
    };
    // Each why is the text the messages must carry: the exception's what() text, or "unknown
    // error" when the thrown value is not a standard exception.
    const std::vector<Case> cases = {
        {[] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         "thread: Resource temporarily unavailable"},
        {[] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {[] { throw 42; }, "unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fixture f;
        // Kept so the real thread starter can be restored after the failing start.
        auto start_thread = f.app.start_thread;
        // The body is never run, so no session thread exists for this start.
        f.app.start_thread = [&](std::function<void()>) { c.fail(); };
        auto refused = voice::start_recording(f.app, "push-to-talk");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "cannot start the recording thread: " + c.why);
        EXPECT_EQ(f.names(),
                  (std::vector<std::string>{"listening_started", "listening_phase", "error", "listening_stopped"}));
        // The event message carries the "mic:" prefix, while the returned error says the thread
        // could not start.
        EXPECT_EQ(payload_of(f.shell, "error"), R"({"message":"mic: )" + c.why + R"("})");
        EXPECT_TRUE(f.idle());
        // The slot is free again for the next start.
        f.app.start_thread = start_thread;
        // A start with the real starter succeeds, proving that the failed start released the slot.
        EXPECT_TRUE(voice::start_conversation_capture(f.app));
    }
}

// A stop without a session fails, and so does a stop after a session has ended.
TEST(RecordingSession, StopTwiceThenNoSession) {
    Fixture f;
    auto none = voice::stop_recording(f.app);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no active recording session");

    ASSERT_TRUE(voice::start_recording(f.app, "hud-click"));
    f.capture_some();
    EXPECT_TRUE(voice::stop_recording(f.app));
    // A second stop on a live session still succeeds, but listening_stopped is emitted only once,
    // as counted below.
    EXPECT_TRUE(voice::stop_recording(f.app));
    ASSERT_TRUE(f.shell.wait_for_event("transcript_final"));
    ASSERT_TRUE(f.wait_idle());
    size_t stopped = 0;
    for (const auto& name : f.names()) stopped += name == "listening_stopped";
    EXPECT_EQ(stopped, 1u);
    EXPECT_FALSE(voice::stop_recording(f.app));
}

TEST(RecordingSession, CancelDuringCaptureDropsTheDictation) {
    Fixture f;
    ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
    f.capture_some();
    // Cancelling during capture means no request is sent, nothing is typed and nothing is stored;
    // only listening_stopped follows the start events.
    ASSERT_TRUE(voice::cancel_recording(f.app));
    ASSERT_TRUE(f.shell.wait_for_event("listening_stopped"));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"listening_started", "listening_phase", "listening_stopped"}));
    EXPECT_TRUE(f.http.requests().empty());
    EXPECT_TRUE(f.keyboards.typed().empty());
    EXPECT_TRUE(f.history().empty());

    // The next dictation is not touched by that cancel.
    ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
    f.capture_some();
    ASSERT_TRUE(voice::stop_recording(f.app));
    // A later dictation still reaches transcript_final, so the cancel did not carry over.
    EXPECT_TRUE(f.shell.wait_for_event("transcript_final"));
}

TEST(RecordingSession, CancelAfterTheReadChangesNothing) {
    Fixture f;
    // The gate is closed, so the transcription request blocks once the session is past its cancel
    // check.
    f.http.set_answer(platform::HttpResponse{200, R"({"transcript":"kept"})"}, false);
    ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
    f.capture_some();
    ASSERT_TRUE(voice::stop_recording(f.app));
    ASSERT_TRUE(f.http.wait_for_requests(1));  // transcribing: the cancel flag has been read
    // By this point the slot is already free, so the cancel finds no session and the held
    // dictation goes on.
    auto late = voice::cancel_recording(f.app);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "no active recording session");
    f.http.open();
    ASSERT_TRUE(f.shell.wait_for_event("transcript_final"));
    f.wait_idle();
    // The held answer is still typed and stored after the gate opens.
    EXPECT_EQ(f.keyboards.typed(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(f.history().size(), 1u);
}

TEST(RecordingSession, TwoPipelinesAtOnceBothStored) {
    Fixture f;
    // Each dictation's request is held while the next one starts, so the two pipelines overlap;
    // both transcripts must be stored once the gate opens.
    f.http.set_answer(platform::HttpResponse{200, R"({"transcript":"same"})"}, false);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk")) << i;
        f.capture_some();
        ASSERT_TRUE(voice::stop_recording(f.app));
        ASSERT_TRUE(f.http.wait_for_requests(size_t(i) + 1));
        ASSERT_TRUE(f.wait_idle());  // the slot is free while the first is still being transcribed
    }
    f.http.open();
    // Waits until two transcript_final events have arrived.
    ASSERT_TRUE(f.shell.wait_for_event("transcript_final", 2));
    f.wait_idle();
    EXPECT_EQ(f.history().size(), 2u);
}

TEST(RecordingSession, CaptureEndsByItselfAtTheCap) {
    Fixture f;
    // Ten times faster than real time: the sample cap, not how the fake's thread is scheduled on a busy
    // machine, decides how much a capture that runs to its limit holds.
    f.audio.set_source([](uint64_t) -> std::optional<FakeBlock> { return std::vector<int16_t>(480, 1000); }, 1ms);
    // run_recording is called directly on this thread, so the flag is put into ACTIVE_SESSION by
    // hand; idle() then turns true only once run_recording releases the slot.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(f.app.state.active_session_mutex);
        f.app.state.ACTIVE_SESSION = flag;
    }
    voice::run_recording(f.app, flag, "push-to-talk", 1);
    EXPECT_TRUE(flag->load()) << "nobody stopped it";
    EXPECT_TRUE(f.idle());
    // No start events appear, because the start functions were bypassed.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"listening_stopped", "transcript_final"}));
    ASSERT_EQ(f.history().size(), 1u);
    // With the last argument 1, the stored duration comes out near 1.0 s. Blocks of 480 samples
    // every 1 ms run ten times faster than real time, so the sample cap, not scheduling, fixes the
    // duration to within 0.05 s.
    EXPECT_NEAR(f.history()[0].durationSecs, 1.0, 0.05);
}

// Without a device, a single error precedes listening_stopped. A dictation prefixes it "mic:" and
// a conversation prefixes it "mic stream:".
TEST(RecordingSession, FailedCaptureGivesOneErrorBeforeTheStop) {
    Fixture f;
    f.audio.set_no_device();
    ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
    ASSERT_TRUE(f.shell.wait_for_event("listening_stopped"));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"listening_started", "listening_phase", "error", "listening_stopped"}));
    EXPECT_EQ(payload_of(f.shell, "error"), R"({"message":"mic: No microphone found"})");

    f.shell.clear_events();
    ASSERT_TRUE(voice::start_conversation_capture(f.app));
    ASSERT_TRUE(f.shell.wait_for_event("listening_stopped"));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(payload_of(f.shell, "error"), R"({"message":"mic stream: No microphone found"})");
}

// A conversation sends audio_chunk events instead of a transcription request and does not touch
// CANCELLED.
TEST(RecordingSession, ConversationStreamsChunksUntilStopped) {
    Fixture f;
    f.app.state.CANCELLED = true;
    ASSERT_TRUE(voice::start_conversation_capture(f.app));
    EXPECT_TRUE(f.app.state.CANCELLED) << "conversations leave CANCELLED alone";
    EXPECT_EQ(payload_of(f.shell, "listening_started"), R"({"mode":"conversation"})");
    // At least two chunks must arrive before the stop.
    ASSERT_TRUE(f.shell.wait_for_event("audio_chunk", 2));
    ASSERT_TRUE(voice::stop_recording(f.app));
    ASSERT_TRUE(f.shell.wait_for_event("listening_stopped"));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_TRUE(f.http.requests().empty());
    // listening_stopped comes last, so no chunk is emitted after it.
    EXPECT_EQ(f.names().back(), "listening_stopped");
}

// toggle_hands_free returns true when it starts a session and false when it stops one. With the
// overlay off, the HUD is shown while listening and hidden at the end.
TEST(RecordingSession, HandsFreeToggleAndOverlaySetting) {
    Fixture f;
    f.save([](core::AppSettings& s) { s.overlayEnabled = false; });
    EXPECT_TRUE(voice::toggle_hands_free(f.app)) << "started";
    EXPECT_EQ(payload_of(f.shell, "listening_started"), R"({"mode":"hands-free"})");
    EXPECT_TRUE(f.shell.fake_window("hud")->visible());
    f.capture_some();
    EXPECT_FALSE(voice::toggle_hands_free(f.app)) << "stops it, starts nothing";
    ASSERT_TRUE(f.shell.wait_for_event("transcript_final"));
    f.wait_idle();
    EXPECT_FALSE(f.shell.fake_window("hud")->visible()) << "hidden at the end with the overlay off";
}

// For every way a session ends, the HUD's call log must show focus returned before any hide, and
// with the overlay off a hide must follow the return.
TEST(RecordingSession, EverySessionEndGivesTheKeyboardBackBeforeAnyHide) {
    struct Case {
        const char* name;
        bool overlay;
        std::function<void(Fixture&)> run;
    } cases[] = {
        {"a dictation stopped, overlay on", true,
         [](Fixture& f) {
             ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
             f.capture_some();
             ASSERT_TRUE(voice::stop_recording(f.app));
         }},
        {"a dictation cancelled, overlay off", false,
         [](Fixture& f) {
             ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
             f.capture_some();
             // Setting CANCELLED before the stop makes the stop drop the dictation.
             f.app.state.CANCELLED = true;
             ASSERT_TRUE(voice::stop_recording(f.app));
         }},
        {"a failed capture, overlay off", false,
         [](Fixture& f) {
             f.audio.set_no_device();
             ASSERT_TRUE(voice::start_recording(f.app, "push-to-talk"));
         }},
        {"a conversation, overlay on", true,
         [](Fixture& f) {
             ASSERT_TRUE(voice::start_conversation_capture(f.app));
             ASSERT_TRUE(f.shell.wait_for_event("audio_chunk"));
             ASSERT_TRUE(voice::stop_recording(f.app));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.save([&](core::AppSettings& s) { s.overlayEnabled = c.overlay; });
        auto hud = f.shell.fake_window("hud");
        // Calls made during setup are cleared, so only calls from the session are checked.
        hud->clear_calls();
        c.run(f);
        ASSERT_TRUE(f.shell.wait_for_event("listening_stopped"));
        ASSERT_TRUE(f.wait_idle());
        const auto calls = hud->calls();
        const auto returned = std::find(calls.begin(), calls.end(), "return focus");
        ASSERT_NE(returned, calls.end());
        // Searching for a hide only up to the return-focus entry finds one if a hide came first.
        EXPECT_EQ(std::find(calls.begin(), returned, "hide"), returned) << "returned before any hide";
        if (!c.overlay) {
            EXPECT_NE(std::find(returned, calls.end(), "hide"), calls.end());
        }
    }
}

// finish_recording runs the pipeline on this thread over 44 zero bytes, so events, typing and
// history can be checked as soon as it returns. A blank or empty transcript emits nothing and
// stores nothing; any other text is typed exactly as received, control characters included.
TEST(DictationPipeline, TranscriptOutcomes) {
    struct Case {
        const char* name;
        std::string answer;
        std::function<void(Fixture&)> arrange;
        std::vector<std::string> events;
        std::vector<std::string> typed;
        size_t stored;
    } cases[] = {
        {"blank transcript", R"({"transcript":" \n\t "})", {}, {}, {}, 0},
        {"empty transcript", R"({"transcript":""})", {}, {}, {}, 0},
        {"kept as received", R"({"transcript":" two  words\n"})", {}, {"transcript_final"}, {" two  words\n"}, 1},
        {"auto apply off", R"({"transcript":"x"})",
         [](Fixture& f) { f.save([](core::AppSettings& s) { s.autoApply = false; }); }, {"transcript_final"}, {}, 1},
        {"no session secret", R"({"transcript":"x"})",
         [](Fixture& f) { f.app.state.SESSION_SECRET.reset(); }, {"transcript_final"}, {"x"}, 0},
        {"typing fails", R"({"transcript":"x"})",
         [](Fixture& f) { f.keyboards.set_type_error("no focus"); }, {"transcript_final"}, {}, 1},
        {"control characters", std::string(R"({"transcript":"a\u0000b\u0007"})"), {}, {"transcript_final"},
         {std::string("a\0b\a", 4)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.arrange) c.arrange(f);
        f.http.set_answer(platform::HttpResponse{200, c.answer});
        voice::finish_recording(f.app, std::vector<uint8_t>(44, 0));
        EXPECT_EQ(f.names(), c.events);
        EXPECT_EQ(f.keyboards.typed(), c.typed);
        auto history = voice::load_history(f.app);
        EXPECT_EQ(history ? history->size() : 0u, c.stored);
        // When nothing is stored, the history file is never created.
        if (c.stored == 0) {
            EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "com.zorvane.vusk" / "history.bin"));
        }
    }
}

// A non-2xx answer becomes one error event carrying the status, reason phrase and body. An empty
// access token means no Authorization header is sent at all.
TEST(DictationPipeline, TranscriptionFailureIsOneError) {
    Fixture f;
    f.http.set_answer(platform::HttpResponse{503, "down"});
    core::set_access_token(f.app.state, "");
    voice::finish_recording(f.app, std::vector<uint8_t>(44, 0));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(payload_of(f.shell, "error"), R"({"message":"transcribe 503 Service Unavailable: down"})");
    EXPECT_EQ(header(f.http.requests().at(0), "Authorization"), "<none>");
    EXPECT_TRUE(f.keyboards.typed().empty());
}

// Empty text succeeds without typing anything. Errors are prefixed by stage: "keyboard inject"
// when typing fails and "keyboard init" when the keyboard cannot be created.
TEST(DictationPipeline, InjectText) {
    Fixture f;
    EXPECT_TRUE(voice::inject_text(f.app, ""));
    EXPECT_TRUE(f.keyboards.typed().empty()) << "nothing is typed for the empty text";
    f.keyboards.set_type_error("bad keysym");
    EXPECT_EQ(voice::inject_text(f.app, "x").error(), "keyboard inject: bad keysym");
    f.keyboards.set_create_error("no display");
    EXPECT_EQ(voice::inject_text(f.app, "x").error(), "keyboard init: no display");
}

TEST(DictationPipeline, WordsAndEntries) {
    struct Case {
        std::string text;
        uint64_t words;
    } cases[] = {{"", 0},
                 {"one", 1},
                 {"two   words\n", 2},
                 {"\t lead and trail \r\n", 3},
                 {"no\u00A0break", 2},
                 {"ideographic\u3000space", 2},
                 {"em\u2003space\u2028line", 3},
                 {"日本語のテキスト", 1},
                 {"zero\u200Bwidth", 1},
                 {"bad\xFF byte", 2}};
    // count_words splits on Unicode white space, including no-break, ideographic and em spaces and
    // the line separator, but not on zero-width space. A run without white space, including an
    // invalid byte, counts as one word.
    for (const auto& c : cases) EXPECT_EQ(voice::count_words(c.text), c.words) << c.text;

    auto entry = voice::make_history_entry("a b", 1.5);
    EXPECT_EQ(entry.text, "a b");
    EXPECT_EQ(entry.wordCount, 2u);
    EXPECT_EQ(entry.durationSecs, 1.5);
    EXPECT_FALSE(entry.id.empty());
    // The creation time ends with a +00:00 offset, so it is written in UTC.
    EXPECT_TRUE(entry.createdAt.ends_with("+00:00"));
}
