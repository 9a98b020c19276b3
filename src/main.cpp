// The process entry and composition root: builds the Linux backends and hands them to `run`.

#include "app/run.h"
#include "core/app.h"
#include "platform/curl/curl_http_client.h"
#include "platform/curl/curl_stream_connector.h"
#include "platform/portaudio/portaudio_input.h"
#include "platform/x11/x11_cursor.h"
#include "platform/x11/x11_shortcut_service.h"
#include "platform/x11/xtest_keyboard.h"
#include "shell/asset_table.h"
#include "shell/gtk/gtk_shell.h"

#ifdef VUSK_TEST_CONTROL
#include "shell/gtk/test_control.h"
#endif

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    vusk::shell::gtk::GtkShell shell(argc, argv);
    vusk::platform::x11::X11Cursor cursor;
    vusk::platform::portaudio::PortAudioInput audio;
    vusk::platform::x11::XTestKeyboardFactory keyboards;
    auto http = vusk::platform::curl::CurlHttpClient::create();
    if (!http) {
        std::fprintf(stderr, "%s\n", http.error().c_str());
        return 101;
    }
    // The shortcut service reads its key events on the main loop, so it comes after the shell.
    auto shortcuts = vusk::platform::x11::X11ShortcutService::create();
    if (!shortcuts) {
        std::fprintf(stderr, "global shortcuts: %s\n", shortcuts.error().c_str());
        return 101;
    }
    vusk::platform::curl::CurlStreamConnector streams;
    vusk::core::App app{shell, audio, keyboards, **http, **shortcuts, cursor, &streams};
#ifdef VUSK_TEST_CONTROL
    vusk::shell::gtk::install_test_control(shell);
#endif
    const int code =
        vusk::app::run(app, shell, vusk::shell::embedded_assets(), vusk::shell::embedded_default_window_icon());
    // The follow thread, the wake-word listener and any session thread are never joined and may
    // still use `app`, the shell and the services above: the process ends here without destroying
    // them (and without running the static destructors under the threads' feet). It never ends
    // inside an audio device scan, though (see `hold_for_exit`), nor leaves the keyboard with a
    // typing's remapped keys, held modifiers or switched locks.
    using namespace std::chrono_literals;
    (void)keyboards.end_for_exit(2s);
    (void)audio.hold_for_exit(5s);
    std::fflush(nullptr);
    std::_Exit(code);
}
