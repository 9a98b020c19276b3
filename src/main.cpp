// The process entry and composition root: builds the Linux backends and hands them to `run`.

#include "app/run.h"
#include "core/app.h"
#include "platform/curl/curl_http_client.h"
#include "platform/portaudio/portaudio_input.h"
#include "platform/x11/x11_cursor.h"
#include "shell/asset_table.h"
#include "shell/gtk/gtk_shell.h"

#ifdef VUSK_TEST_CONTROL
#include "shell/gtk/test_control.h"
#endif

#include <cstdio>

namespace {

// Stand-ins for the services that are not part of this build yet: every use fails plainly.
class NoKeyboards final : public vusk::platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<vusk::platform::Keyboard>, std::string> create() override {
        return std::unexpected("keyboard input is not available");
    }
};

}  // namespace

int main(int argc, char** argv) {
    vusk::shell::gtk::GtkShell shell(argc, argv);
    vusk::platform::x11::X11Cursor cursor;
    vusk::platform::portaudio::PortAudioInput audio;
    NoKeyboards keyboards;
    auto http = vusk::platform::curl::CurlHttpClient::create();
    if (!http) {
        std::fprintf(stderr, "%s\n", http.error().c_str());
        return 101;
    }
    vusk::platform::ShortcutService shortcuts;
    vusk::core::App app{shell, audio, keyboards, **http, shortcuts, cursor};
#ifdef VUSK_TEST_CONTROL
    vusk::shell::gtk::install_test_control(shell);
#endif
    return vusk::app::run(app, shell, vusk::shell::embedded_assets(), vusk::shell::embedded_default_window_icon());
}
