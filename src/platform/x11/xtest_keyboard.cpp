#include "platform/x11/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vusk::platform::x11 {

namespace {

// Before a spare key code that was typed in this call is given another character, and before the
// spare key codes are cleared at the end, the receiving clients need to have read the key events
// already sent: many clients look a key code up in the keymap they fetch when they handle the
// mapping notice, so a key event still queued behind a later remap would read the new character.
constexpr auto settle_time = std::chrono::milliseconds(100);

std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t need = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead >> 5) == 0x6) {
            need = 1, cp = lead & 0x1F;
        } else if ((lead >> 4) == 0xE) {
            need = 2, cp = lead & 0x0F;
        } else if ((lead >> 3) == 0x1E) {
            need = 3, cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (need > 0 && i + need >= text.size()) return std::nullopt;
        for (size_t k = 1; k <= need; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Latin-1 characters have keysyms equal to their code points; every other character has the
// Unicode keysym.
KeySym keysym_for_char(char32_t cp) {
    if (cp < 0x100) return cp;
    return 0x01000000 + cp;
}

struct KeyStroke {
    KeyCode keycode;
    bool shift;
};

// One batch of typing: the spare key codes (re)mapped before it, then its key strokes.
struct Chunk {
    std::map<KeyCode, KeySym> mappings;
    std::vector<KeyStroke> strokes;
};

struct XkbDescDeleter {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

class Typist {
public:
    explicit Typist(Display* display) : m_display(display) {}

    std::expected<void, std::string> type(const std::vector<KeySym>& keysyms) {
        if (auto loaded = load_layout(); !loaded) return loaded;
        auto chunks = plan(keysyms);
        if (!chunks) return std::unexpected(chunks.error());

        bool remapped = false;
        for (size_t i = 0; i < chunks->size(); ++i) {
            const Chunk& chunk = (*chunks)[i];
            if (i > 0) settle();
            if (!chunk.mappings.empty()) {
                apply(chunk.mappings);
                remapped = true;
            }
            for (const KeyStroke& stroke : chunk.strokes) send(stroke);
            XFlush(m_display);
        }
        XSync(m_display, False);
        if (remapped) {
            settle();
            std::map<KeyCode, KeySym> cleared;
            for (KeyCode keycode : m_spares) cleared[keycode] = NoSymbol;
            // Only the spare codes this call touched differ from the layout.
            std::erase_if(cleared, [&](const auto& entry) { return !m_touched.contains(entry.first); });
            apply(cleared);
            XSync(m_display, False);
        }
        return {};
    }

private:
    std::expected<void, std::string> load_layout() {
        std::unique_ptr<XkbDescRec, XkbDescDeleter> xkb(XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd));
        if (!xkb) return std::unexpected("cannot read the keyboard map");
        XkbStateRec state{};
        if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success)
            return std::unexpected("cannot read the keyboard state");

        // What each key gives now, with and without Shift, in the active group and with the locked
        // modifiers (Caps Lock, Num Lock) as they are.
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            const auto code = static_cast<KeyCode>(keycode);
            if (XkbKeyNumGroups(xkb.get(), code) == 0) {
                m_spares.push_back(code);
                continue;
            }
            for (bool shift : {false, true}) {
                const unsigned mods = (shift ? ShiftMask : 0u) | state.locked_mods | state.latched_mods;
                unsigned consumed = 0;
                KeySym keysym = NoSymbol;
                if (!XkbTranslateKeyCode(xkb.get(), code, XkbBuildCoreState(mods, state.group), &consumed, &keysym) ||
                    keysym == NoSymbol)
                    continue;
                m_layout.try_emplace(keysym, KeyStroke{code, shift});
            }
        }
        m_shift = XKeysymToKeycode(m_display, XK_Shift_L);
        if (m_shift == 0) m_shift = XKeysymToKeycode(m_display, XK_Shift_R);
        // Without a Shift key only the unshifted levels are usable.
        if (m_shift == 0) std::erase_if(m_layout, [](const auto& entry) { return entry.second.shift; });
        return {};
    }

    // Splits the text where a spare key code typed earlier in the call has to take another
    // character. The whole text is known, so a spare code is taken back from the character needed
    // again latest, preferring codes not typed since the last split, which need no split.
    std::expected<std::vector<Chunk>, std::string> plan(const std::vector<KeySym>& keysyms) {
        constexpr size_t never = SIZE_MAX;
        std::vector<size_t> next_use(keysyms.size(), never);
        {
            std::unordered_map<KeySym, size_t> seen;
            for (size_t i = keysyms.size(); i-- > 0;) {
                if (auto later = seen.find(keysyms[i]); later != seen.end()) next_use[i] = later->second;
                seen[keysyms[i]] = i;
            }
        }

        std::vector<Chunk> chunks(1);
        std::unordered_map<KeySym, KeyCode> slot_of;
        std::unordered_map<KeyCode, KeySym> sym_in;
        std::unordered_map<KeyCode, size_t> chunk_used, needed_next;
        size_t free_spares = 0;

        for (size_t i = 0; i < keysyms.size(); ++i) {
            const KeySym keysym = keysyms[i];
            if (auto direct = m_layout.find(keysym); direct != m_layout.end()) {
                chunks.back().strokes.push_back(direct->second);
                continue;
            }
            if (m_spares.empty()) return std::unexpected("no spare key code to type keysym " + std::to_string(keysym));
            KeyCode keycode = 0;
            if (auto slot = slot_of.find(keysym); slot != slot_of.end()) {
                keycode = slot->second;
            } else {
                if (free_spares < m_spares.size()) {
                    keycode = m_spares[free_spares++];
                } else {
                    auto pick = [&](bool outside_current_chunk) -> KeyCode {
                        KeyCode best = 0;
                        for (KeyCode spare : m_spares) {
                            if (outside_current_chunk && chunk_used[spare] == chunks.size() - 1) continue;
                            if (best == 0 || needed_next[spare] > needed_next[best]) best = spare;
                        }
                        return best;
                    };
                    keycode = pick(true);
                    if (keycode == 0) {
                        // Every spare code was typed in this chunk: the clients must catch up first.
                        chunks.emplace_back();
                        keycode = pick(false);
                    }
                    slot_of.erase(sym_in[keycode]);
                }
                slot_of[keysym] = keycode;
                sym_in[keycode] = keysym;
                chunks.back().mappings[keycode] = keysym;
                m_touched.insert(keycode);
            }
            chunk_used[keycode] = chunks.size() - 1;
            needed_next[keycode] = next_use[i];
            chunks.back().strokes.push_back(KeyStroke{keycode, false});
        }
        return chunks;
    }

    // Maps spare key codes, one request per run of neighbouring codes, so that the clients get as
    // few mapping notices as possible.
    void apply(const std::map<KeyCode, KeySym>& mappings) {
        for (auto it = mappings.begin(); it != mappings.end();) {
            auto end = it;
            std::vector<KeySym> syms;
            int expected = it->first;
            while (end != mappings.end() && end->first == expected) {
                syms.push_back(end->second);
                syms.push_back(end->second);
                ++end;
                ++expected;
            }
            XChangeKeyboardMapping(m_display, it->first, 2, syms.data(), static_cast<int>(syms.size() / 2));
            it = end;
        }
    }

    void send(const KeyStroke& stroke) {
        if (stroke.shift) XTestFakeKeyEvent(m_display, m_shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, stroke.keycode, True, CurrentTime);
        XTestFakeKeyEvent(m_display, stroke.keycode, False, CurrentTime);
        if (stroke.shift) XTestFakeKeyEvent(m_display, m_shift, False, CurrentTime);
    }

    void settle() {
        XSync(m_display, False);
        std::this_thread::sleep_for(settle_time);
    }

    Display* m_display;
    std::unordered_map<KeySym, KeyStroke> m_layout;
    std::vector<KeyCode> m_spares;
    std::set<KeyCode> m_touched;
    KeyCode m_shift = 0;
};

}  // namespace

std::expected<std::unique_ptr<XTestKeyboard>, std::string> XTestKeyboard::create() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected("cannot open the X display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected("the X server has no XTEST extension");
    }
    return std::unique_ptr<XTestKeyboard>(new XTestKeyboard(display));
}

XTestKeyboard::~XTestKeyboard() { XCloseDisplay(m_display); }

std::expected<void, std::string> XTestKeyboard::type_text(std::string_view text) {
    auto chars = decode_utf8(text);
    if (!chars) return std::unexpected("the text is not valid UTF-8");
    std::vector<KeySym> keysyms;
    keysyms.reserve(chars->size());
    for (size_t i = 0; i < chars->size(); ++i) {
        const char32_t cp = (*chars)[i];
        if (cp == 0) return std::unexpected("the text contains a NUL character");
        if (cp == '\t')
            keysyms.push_back(XK_Tab);
        else if (cp == '\n')
            keysyms.push_back(XK_Return);
        else if (cp == '\r') {
            if (i + 1 == chars->size() || (*chars)[i + 1] != '\n') keysyms.push_back(XK_Return);
        } else if (!is_control(cp))
            keysyms.push_back(keysym_for_char(cp));
    }
    if (keysyms.empty()) return {};
    return Typist(m_display).type(keysyms);
}

std::expected<std::unique_ptr<Keyboard>, std::string> XTestKeyboardFactory::create() {
    auto keyboard = XTestKeyboard::create();
    if (!keyboard) return std::unexpected(keyboard.error());
    return std::unique_ptr<Keyboard>(std::move(*keyboard));
}

}  // namespace vusk::platform::x11
