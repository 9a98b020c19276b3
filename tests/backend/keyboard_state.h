#pragma once

// What a typing must leave as it found it: the key map, the modifier map and Num Lock.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>

namespace vusk::testing {

// The key and modifier maps of the server in DISPLAY, as xmodmap prints them. An xmodmap that is
// missing or fails fails the calling test: two empty dumps would compare equal and check nothing.
inline std::string key_map_dump() {
    std::string out;
    FILE* pipe = popen("xmodmap -pke && xmodmap -pm", "r");
    if (!pipe) {
        ADD_FAILURE() << "could not start a shell for xmodmap";
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 || out.empty()) {
        ADD_FAILURE() << "xmodmap -pke && xmodmap -pm ended with status "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : status)
                      << " (127: not installed; scripts/setup installs x11-xserver-utils)";
    }
    return out;
}

inline bool num_lock_on(Display* display) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const KeyCode key = XKeysymToKeycode(display, XK_Num_Lock);
    XkbDescPtr xkb = XkbGetMap(display, XkbModifierMapMask, XkbUseCoreKbd);
    const unsigned mask = xkb && key ? xkb->map->modmap[key] : 0;
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return mask != 0 && (state.locked_mods & mask) == mask;
}

inline bool any_key_down(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    for (char byte : keys)
        if (byte) return true;
    return false;
}

}  // namespace vusk::testing
