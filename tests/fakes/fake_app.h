#pragma once

#include "core/app.h"
#include "fakes/fake_shell.h"

namespace vusk::fakes {

// Platform services that do nothing, for tests that never reach them.
class NullAudioInput final : public platform::AudioInput {};

class NullShortcutService final : public platform::ShortcutService {};

class NullKeyboardFactory final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::Keyboard>, std::string> create() override;
};

class NullHttpClient final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override;
};

// An application handle over a FakeShell and a FakeCursor, with fresh session state.
struct FakeApp {
    FakeShell shell;
    FakeCursor cursor;
    NullAudioInput audio;
    NullKeyboardFactory keyboards;
    NullHttpClient http;
    NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};
    // Background threads that the code under test asked for; not started.
    std::vector<std::function<void()>> background;

    FakeApp() {
        app.start_background = [this](std::function<void()> body) { background.push_back(std::move(body)); };
    }

    std::shared_ptr<FakeWindow> hud() { return shell.fake_window("hud"); }
};

}  // namespace vusk::fakes
