#pragma once

#include "core/app.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_shell.h"

namespace vusk::fakes {

// Platform services that do nothing, for tests that never reach them.
class NullShortcutService final : public platform::ShortcutService {
public:
    std::expected<void, std::string> unregister_all() override { return {}; }
    std::expected<void, std::string> register_chord(std::string_view, platform::ShortcutHandler) override { return {}; }
    std::expected<void, std::string> unregister(const platform::ParsedChord&) override { return {}; }
};

class NullKeyboardFactory final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::Keyboard>, std::string> create() override;
};

class NullHttpClient final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override;
};

// An application handle over a FakeShell, a FakeCursor and a FakeAudioInput, with fresh session
// state. The configuration folder lies in a temporary folder of its own.
struct FakeApp {
    TempDir dir;
    FakeShell shell{dir.path()};
    FakeCursor cursor;
    FakeAudioInput audio;
    NullKeyboardFactory keyboards;
    NullHttpClient http;
    NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};
    // Threads the code under test asked for (background and session threads); never started.
    std::vector<std::function<void()>> background;

    FakeApp() {
        app.start_thread = [this](std::function<void()> body) { background.push_back(std::move(body)); };
    }

    std::shared_ptr<FakeWindow> hud() { return shell.fake_window("hud"); }
    std::filesystem::path config_dir() const { return dir.path() / "com.zorvane.vusk"; }
};

}  // namespace vusk::fakes
