#include "platform/x11/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/x11_error_trap.h"
#include "platform/x11/xtest_keyboard_client.h"
#include "support/utf8.h"

namespace vusk::platform::x11 {

std::optional<TypingTurns::Turn> TypingTurns::wait() {
    std::unique_lock lock(m_mutex);
    const uint64_t ticket = m_next_ticket++;
    m_changed.wait(lock, [&] { return m_serving == ticket || ending(); });
    // Ending is for good: no later ticket is served either.
    if (ending()) return std::nullopt;
    m_serving_one = true;
    return Turn(*this);
}

void TypingTurns::finish() {
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
        m_serving_one = false;
    }
    m_changed.notify_all();
}

bool TypingTurns::end(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    m_ending.store(true, std::memory_order_relaxed);
    m_changed.notify_all();
    return m_changed.wait_for(lock, wait, [&] { return !m_serving_one; });
}

namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Latin-1 characters have keysyms equal to their code points; every other character has the
// Unicode keysym.
KeySym keysym_for_char(char32_t cp) {
    if (cp < 0x100) return cp;
    return 0x01000000 + cp;
}

using KeyBits = std::bitset<256>;

KeyBits key_bits(const char (&keys)[32]) {
    KeyBits bits;
    for (size_t code = 0; code < bits.size(); ++code)
        if (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) bits.set(code);
    return bits;
}

// The keys held on the keyboards other than XTest's own: what the user's hands hold, as far as
// the server knows (XQueryKeymap reports the sum of every keyboard).
KeyBits keys_held_by_hand(Display* display) {
    KeyBits held;
    XErrorTrap trap(display);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    for (int i = 0; i < count; ++i) {
        const XDeviceInfo& info = devices[i];
        if (info.use != IsXExtensionKeyboard || !info.name || std::strstr(info.name, "XTEST")) continue;
        XDevice* device = XOpenDevice(display, info.id);
        if (!device) continue;
        if (XDeviceState* state = XQueryDeviceState(display, device)) {
            XInputClass* item = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (item->c_class == KeyClass) held |= key_bits(reinterpret_cast<XKeyState*>(item)->keys);
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    if (devices) XFreeDeviceList(devices);
    trap.sync();
    return held;
}

// Held keys and the Caps and Shift locks would change what the keys we send give (Ctrl+letters
// become shortcuts, Caps Lock turns remapped letters into capitals), so for the time of the typing
// the held keys are released through XTest and the locks unlocked. Afterwards the locks are set
// again and the keys pressed again that are still held: every key held through XTest (another
// program's key press), and the keys held by hand that the user has not let go meanwhile.
class UserKeyState {
public:
    explicit UserKeyState(Display* display) : m_display(display) {
        char keys[32];
        XQueryKeymap(m_display, keys);
        m_held = key_bits(keys);
        if (m_held.any()) {
            m_by_hand = keys_held_by_hand(m_display) & m_held;
            m_modifiers = modifier_keys();
        }
        // Other keys first, so the client never sees them without their modifiers meanwhile.
        for (bool modifiers : {false, true})
            for (size_t code = 0; code < m_held.size(); ++code)
                if (m_held.test(code) && m_modifiers.test(code) == modifiers)
                    XTestFakeKeyEvent(m_display, static_cast<unsigned>(code), False, CurrentTime);
        XkbStateRec state{};
        if (XkbGetState(m_display, XkbUseCoreKbd, &state) == Success) {
            m_locked = state.locked_mods & (ShiftMask | LockMask);
            if (m_locked) XkbLockModifiers(m_display, XkbUseCoreKbd, m_locked, 0);
            if (state.latched_mods) XkbLatchModifiers(m_display, XkbUseCoreKbd, state.latched_mods, 0);
        }
        XSync(m_display, False);
    }

    ~UserKeyState() {
        if (m_locked) XkbLockModifiers(m_display, XkbUseCoreKbd, m_locked, m_locked);
        const KeyBits still_by_hand = m_by_hand.any() ? keys_held_by_hand(m_display) : KeyBits{};
        for (bool modifiers : {true, false})
            for (size_t code = 0; code < m_held.size(); ++code)
                if (m_held.test(code) && m_modifiers.test(code) == modifiers &&
                    (!m_by_hand.test(code) || still_by_hand.test(code)))
                    XTestFakeKeyEvent(m_display, static_cast<unsigned>(code), True, CurrentTime);
        XSync(m_display, False);
    }

    UserKeyState(const UserKeyState&) = delete;
    UserKeyState& operator=(const UserKeyState&) = delete;

private:
    KeyBits modifier_keys() {
        KeyBits keys;
        if (XModifierKeymap* map = XGetModifierMapping(m_display)) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i)
                if (map->modifiermap[i] != 0) keys.set(map->modifiermap[i]);
            XFreeModifiermap(map);
        }
        return keys;
    }

    Display* m_display;
    KeyBits m_held, m_by_hand, m_modifiers;
    unsigned m_locked = 0;
};

// The most characters sent before the typer waits for the client to read them: well below the
// few thousand unread key events a client may keep (Emacs keeps 4,095), and enough that the wait
// costs a fast client little.
constexpr size_t stretch_strokes = 1000;

struct KeyStroke {
    KeyCode keycode;
    bool shift;
    bool level3 = false;
    // Whether Num Lock must be on for the stroke; unset where it does not matter.
    std::optional<bool> num_lock;
    bool on_spare = false;
};

// A character given to a level of a spare key code: bit 0 of the level is Shift, bit 1 the
// third-level key, bit 2 Num Lock.
struct Mapping {
    KeyCode keycode;
    size_t level;
    KeySym keysym;
};

// One batch of typing: the spare key code levels mapped before it, then its key strokes.
struct Batch {
    std::vector<Mapping> mappings;
    std::vector<KeyStroke> strokes;
};

struct XkbDescDeleter {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

class Typist {
public:
    Typist(Display* display, const TypingTurns& turns) : m_display(display), m_turns(turns) {}

    std::expected<void, std::string> type(const std::vector<KeySym>& keysyms) {
        UserKeyState user(m_display);
        if (auto loaded = load_layout(); !loaded) return loaded;
        auto batches = plan(keysyms);
        if (!batches) return std::unexpected(batches.error());
        pair_batches(*batches);

        const bool remaps = std::ranges::any_of(*batches, [](const Batch& b) { return !b.mappings.empty(); });
        FocusedClient client(m_display);
        bool mapped = true, cut = false, unconfirmed = false, stopped = false;
        size_t since_check = 0, typed = 0;
        auto caught_up = [&] {
            XFlush(m_display);
            since_check = 0;
            return client.catch_up() != ReadSign::NoSign;
        };
        for (size_t i = 0; i < batches->size() && mapped && !cut && !stopped; ++i) {
            const Batch& batch = (*batches)[i];
            // A spare code gets another character only once the client has read the keys that
            // used the one before, whatever it gives as a sign.
            if (i > 0 && !caught_up()) {
                stopped = true;
                break;
            }
            if (!batch.mappings.empty() && !(mapped = remap(batch.mappings))) break;
            for (const KeyStroke& stroke : batch.strokes) {
                // The program is ending: the keyboard is put back as for the end of the text.
                if ((cut = m_turns.ending())) break;
                if (since_check == stretch_strokes && !caught_up()) unconfirmed = true;
                send(stroke);
                ++since_check;
                ++typed;
            }
            hold(false, false);
            XFlush(m_display);
        }
        lock_num_lock(m_user_num_lock);
        // Also when the program is ending: clearing the spare codes gives their keys a meaning too.
        if (!caught_up()) unconfirmed = true;
        if (remaps) clear_spares();
        XSync(m_display, False);
        // The server refuses a map that no longer fits its keyboard (the layout was changed while
        // we typed); the rest of the text is not typed then.
        if (!mapped) return std::unexpected("the keyboard map changed while typing");
        if (cut) return std::unexpected("the program is ending");
        if (stopped)
            return std::unexpected("the focused window gave no sign of reading its keys: " + std::to_string(typed) +
                                   " of " + std::to_string(keysyms.size()) + " characters were typed");
        if (unconfirmed) return std::unexpected("the focused window did not confirm that it read the text");
        return {};
    }

private:
    std::expected<void, std::string> load_layout() {
        m_xkb.reset(XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd));
        if (!m_xkb) return std::unexpected("cannot read the keyboard map");
        XkbStateRec state{};
        if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success)
            return std::unexpected("cannot read the keyboard state");

        // What each key gives now, with and without Shift, in the active group and with the locks
        // that are left on (Num Lock). A key that gives another symbol with Num Lock switched (the
        // keypad) is typed with Num Lock as the user has it.
        const KeyCode num_lock_key = XKeysymToKeycode(m_display, XK_Num_Lock);
        const unsigned num_lock = m_num_lock_mod = num_lock_key != 0 ? m_xkb->map->modmap[num_lock_key] : 0u;
        m_user_num_lock = num_lock != 0 && (state.locked_mods & num_lock) == num_lock;
        auto translate = [&](KeyCode code, unsigned mods) {
            unsigned consumed = 0;
            KeySym keysym = NoSymbol;
            if (!XkbTranslateKeyCode(m_xkb.get(), code, XkbBuildCoreState(mods, state.group), &consumed, &keysym))
                return KeySym{NoSymbol};
            return keysym;
        };
        for (int keycode = m_xkb->min_key_code; keycode <= m_xkb->max_key_code; ++keycode) {
            const auto code = static_cast<KeyCode>(keycode);
            if (XkbKeyNumGroups(m_xkb.get(), code) == 0) {
                m_spares.push_back(code);
                continue;
            }
            for (bool shift : {false, true}) {
                const unsigned mods = (shift ? ShiftMask : 0u) | state.locked_mods;
                const KeySym keysym = translate(code, mods);
                if (keysym == NoSymbol) continue;
                KeyStroke stroke{code, shift, false, std::nullopt};
                if (num_lock != 0 && translate(code, mods ^ num_lock) != keysym)
                    stroke.num_lock = (state.locked_mods & num_lock) != 0;
                m_layout.try_emplace(keysym, stroke);
            }
        }
        m_shift = XKeysymToKeycode(m_display, XK_Shift_L);
        if (m_shift == 0) m_shift = XKeysymToKeycode(m_display, XK_Shift_R);
        // Without a Shift key only the unshifted levels are usable.
        if (m_shift == 0) std::erase_if(m_layout, [](const auto& entry) { return entry.second.shift; });
        m_levels = m_shift == 0 ? 1 : 2;
        if (auto four = find_four_levels()) {
            m_levels = 4;
            m_spare_type = four->first;
            m_level3 = four->second;
        }
        return {};
    }

    // A key type whose third and fourth levels come with the modifier of a key we can press
    // (ISO_Level3_Shift, AltGr on many layouts) lets each spare code carry four characters.
    std::optional<std::pair<int, KeyCode>> find_four_levels() const {
        const KeyCode key = XKeysymToKeycode(m_display, XK_ISO_Level3_Shift);
        if (key == 0 || m_shift == 0) return std::nullopt;
        const unsigned level3 = m_xkb->map->modmap[key];
        // Only a modifier that no application reads as a shortcut.
        if (level3 == 0 || (level3 & (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod4Mask)) != 0)
            return std::nullopt;
        for (int index = 0; index < m_xkb->map->num_types; ++index) {
            const XkbKeyTypeRec& type = m_xkb->map->types[index];
            if (type.num_levels != 4 || type.mods.mask != (ShiftMask | level3)) continue;
            unsigned found = 0;
            for (int e = 0; e < type.map_count; ++e) {
                const XkbKTMapEntryRec& entry = type.map[e];
                if (!entry.active) continue;
                if (entry.mods.mask == ShiftMask && entry.level == 1) found |= 1;
                if (entry.mods.mask == level3 && entry.level == 2) found |= 2;
                if (entry.mods.mask == (ShiftMask | level3) && entry.level == 3) found |= 4;
            }
            if (found == 7) return std::pair{index, key};
        }
        return std::nullopt;
    }

    // Where a key type has four more levels that come with Num Lock, two batches share one remap:
    // the first is typed on the lower four levels with Num Lock off, the second on the upper four
    // with it on. Every remap costs the client a rebuild of its key map (tens of milliseconds in
    // GTK); switching Num Lock costs it little, and happens about once a batch. Num Lock is left
    // as the user had it afterwards.
    void pair_batches(std::vector<Batch>& batches) {
        if (batches.size() < 2 || m_levels != 4) return;
        auto eight = find_eight_levels();
        if (!eight) return;
        m_spare_type = *eight;
        m_num_lock = m_num_lock_mod;
        m_num_lock_on = m_user_num_lock;

        // Each half takes the changes of both batches since it was last typed on.
        auto add = [](Batch& to, const Batch& from, bool upper) {
            for (Mapping mapping : from.mappings) {
                if (upper) mapping.level += 4;
                to.mappings.push_back(mapping);
            }
        };
        auto take_strokes = [](Batch& to, const Batch& from, bool upper) {
            for (KeyStroke stroke : from.strokes) {
                if (stroke.on_spare) stroke.num_lock = upper;
                to.strokes.push_back(stroke);
            }
        };
        std::vector<Batch> paired;
        for (size_t i = 0; i < batches.size(); i += 2) {
            Batch& both = paired.emplace_back();
            if (i > 0) add(both, batches[i - 1], false);
            add(both, batches[i], false);
            take_strokes(both, batches[i], false);
            if (i + 1 < batches.size()) {
                add(both, batches[i], true);
                add(both, batches[i + 1], true);
                take_strokes(both, batches[i + 1], true);
            }
        }
        batches = std::move(paired);
    }

    // A key type whose eight levels come with Shift, the third-level modifier and Num Lock's, and
    // which no other modifier we leave on changes (Caps Lock is off while we type).
    std::optional<int> find_eight_levels() const {
        const unsigned num_lock = m_num_lock_mod;
        const unsigned level3 = m_xkb->map->modmap[m_level3];
        if (num_lock == 0 || (num_lock & (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod4Mask | level3)) != 0)
            return std::nullopt;
        const unsigned used = ShiftMask | level3 | num_lock;
        for (int index = 0; index < m_xkb->map->num_types; ++index) {
            const XkbKeyTypeRec& type = m_xkb->map->types[index];
            if (type.num_levels != 8 || (type.mods.mask & ~(used | LockMask)) != 0 || (type.mods.mask & used) != used)
                continue;
            // As the server and clients read a type: the first active entry for the modifiers.
            auto gives = [&](unsigned level) {
                const unsigned mods =
                    ((level & 1) ? ShiftMask : 0u) | ((level & 2) ? level3 : 0u) | ((level & 4) ? num_lock : 0u);
                for (int e = 0; e < type.map_count; ++e) {
                    const XkbKTMapEntryRec& entry = type.map[e];
                    if (!entry.active || entry.mods.mask != mods) continue;
                    // A preserved Shift reaches the client as pressed, which gives a character all the same.
                    const bool harmless = !type.preserve || (type.preserve[e].mask & ~ShiftMask) == 0;
                    return harmless && entry.level == static_cast<int>(level);
                }
                return level == 0;
            };
            bool all = true;
            for (unsigned level = 0; level < 8; ++level) all = all && gives(level);
            if (all) return index;
        }
        return std::nullopt;
    }

    KeyStroke slot_stroke(size_t slot) const {
        const size_t level = slot % m_levels;
        return {m_spares[slot / m_levels], (level & 1) != 0, (level & 2) != 0, std::nullopt, true};
    }

    // Splits the text where a slot typed earlier in the call has to take another character. The
    // whole text is known, so a slot is taken back from the character needed again latest,
    // preferring slots not typed since the last split, which need no split.
    std::expected<std::vector<Batch>, std::string> plan(const std::vector<KeySym>& keysyms) {
        constexpr size_t never = SIZE_MAX;
        std::vector<size_t> next_use(keysyms.size(), never);
        {
            std::unordered_map<KeySym, size_t> seen;
            for (size_t i = keysyms.size(); i-- > 0;) {
                if (auto later = seen.find(keysyms[i]); later != seen.end()) next_use[i] = later->second;
                seen[keysyms[i]] = i;
            }
        }

        const size_t slots = m_spares.size() * m_levels;
        std::vector<Batch> batches(1);
        std::unordered_map<KeySym, size_t> slot_of;
        std::vector<KeySym> sym_in(slots, NoSymbol);
        std::vector<size_t> batch_used(slots, never), needed_next(slots, never);
        size_t free_slots = 0;

        for (size_t i = 0; i < keysyms.size(); ++i) {
            const KeySym keysym = keysyms[i];
            if (auto direct = m_layout.find(keysym); direct != m_layout.end()) {
                batches.back().strokes.push_back(direct->second);
                continue;
            }
            if (slots == 0) return std::unexpected("no spare key code to type keysym " + std::to_string(keysym));
            size_t slot = never;
            if (auto known = slot_of.find(keysym); known != slot_of.end()) {
                slot = known->second;
            } else {
                if (free_slots < slots) {
                    slot = free_slots++;
                } else {
                    auto pick = [&](bool outside_current_batch) {
                        size_t best = never;
                        for (size_t s = 0; s < slots; ++s) {
                            if (outside_current_batch && batch_used[s] == batches.size() - 1) continue;
                            if (best == never || needed_next[s] > needed_next[best]) best = s;
                        }
                        return best;
                    };
                    slot = pick(true);
                    if (slot == never) {
                        // Every slot was typed in this batch: the client must catch up first.
                        batches.emplace_back();
                        slot = pick(false);
                    }
                    slot_of.erase(sym_in[slot]);
                }
                slot_of[keysym] = slot;
                sym_in[slot] = keysym;
                const KeyStroke stroke = slot_stroke(slot);
                batches.back().mappings.push_back({stroke.keycode, slot % m_levels, keysym});
            }
            batch_used[slot] = batches.size() - 1;
            needed_next[slot] = next_use[i];
            batches.back().strokes.push_back(slot_stroke(slot));
        }
        return batches;
    }

    // Gives the slots their characters in one request: the changed spare codes, and the keys
    // between them as they are.
    bool remap(const std::vector<Mapping>& mappings) {
        int first = 256, last = -1;
        for (const auto& [keycode, level, keysym] : mappings) {
            auto& levels = m_mapped[keycode];
            levels[level] = keysym;
            int types[XkbNumKbdGroups] = {m_spare_type, 0, 0, 0};
            XkbChangeTypesOfKey(m_xkb.get(), keycode, 1, XkbGroup1Mask, types, nullptr);
            KeySym* syms = XkbKeySymsPtr(m_xkb.get(), keycode);
            std::copy_n(levels.begin(), XkbKeyGroupWidth(m_xkb.get(), keycode, 0), syms);
            first = std::min<int>(first, keycode);
            last = std::max<int>(last, keycode);
        }
        return send_key_syms(first, last);
    }

    // Gives the spare codes that this call mapped their empty state back, in one request.
    void clear_spares() {
        if (m_mapped.empty()) return;
        int first = 256, last = -1;
        for (const auto& [keycode, levels] : m_mapped) {
            int types[XkbNumKbdGroups] = {};
            XkbChangeTypesOfKey(m_xkb.get(), keycode, 0, XkbGroup1Mask, types, nullptr);
            first = std::min<int>(first, keycode);
            last = std::max<int>(last, keycode);
        }
        (void)send_key_syms(first, last);
    }

    bool send_key_syms(int first, int last) {
        if (last < first) return true;
        XErrorTrap trap(m_display);
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(first);
        changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
        XkbChangeMap(m_display, m_xkb.get(), &changes);
        return trap.sync() == 0;
    }

    // Modifiers stay down from one stroke to the next that needs them too: every key event is work
    // for the client, which limits how fast it reads a text.
    void send(const KeyStroke& stroke) {
        if (stroke.num_lock) lock_num_lock(*stroke.num_lock);
        hold(stroke.shift, stroke.level3);
        XTestFakeKeyEvent(m_display, stroke.keycode, True, CurrentTime);
        XTestFakeKeyEvent(m_display, stroke.keycode, False, CurrentTime);
    }

    // The third-level key goes down before Shift, as with one stroke at a time: with Shift down,
    // that key may give another symbol on some layouts.
    void hold(bool shift, bool level3) {
        if (m_level3_down && !level3) press(m_level3, m_level3_down = false);
        if (!m_level3_down && level3) {
            if (m_shift_down) press(m_shift, m_shift_down = false);
            press(m_level3, m_level3_down = true);
        }
        if (m_shift_down != shift) press(m_shift, m_shift_down = shift);
    }

    void press(KeyCode key, bool down) { XTestFakeKeyEvent(m_display, key, down ? True : False, CurrentTime); }

    // The server changes the lock in the order of our requests, so the key events sent before and
    // after see it as they should.
    void lock_num_lock(bool on) {
        if (m_num_lock == 0 || m_num_lock_on == on) return;
        XkbLockModifiers(m_display, XkbUseCoreKbd, m_num_lock, on ? m_num_lock : 0);
        m_num_lock_on = on;
    }

    Display* m_display;
    const TypingTurns& m_turns;
    std::unique_ptr<XkbDescRec, XkbDescDeleter> m_xkb;
    std::unordered_map<KeySym, KeyStroke> m_layout;
    std::vector<KeyCode> m_spares;
    // What this call mapped on each spare code it touched, by level.
    std::unordered_map<KeyCode, std::array<KeySym, 8>> m_mapped;
    KeyCode m_shift = 0;
    KeyCode m_level3 = 0;
    bool m_shift_down = false, m_level3_down = false;
    // Slots per spare code, and the key type that gives them.
    size_t m_levels = 1;
    int m_spare_type = XkbTwoLevelIndex;
    // Num Lock's modifier; the same once it gives the upper four of eight levels (0 before), its
    // state now and as the user had it.
    unsigned m_num_lock_mod = 0;
    unsigned m_num_lock = 0;
    bool m_num_lock_on = false, m_user_num_lock = false;
};

}  // namespace

std::expected<std::unique_ptr<XTestKeyboard>, std::string> XTestKeyboard::create(TypingTurns& turns) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected("cannot open the X display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected("the X server has no XTEST extension");
    }
    return std::unique_ptr<XTestKeyboard>(new XTestKeyboard(display, turns));
}

XTestKeyboard::~XTestKeyboard() { XCloseDisplay(m_display); }

std::expected<void, std::string> XTestKeyboard::type_text(std::string_view text) {
    auto chars = support::code_points(text);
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
    const auto turn = m_turns.wait();
    if (!turn) return std::unexpected("the program is ending");
    return Typist(m_display, m_turns).type(keysyms);
}

std::expected<std::unique_ptr<Keyboard>, std::string> XTestKeyboardFactory::create() {
    auto keyboard = XTestKeyboard::create(m_turns);
    if (!keyboard) return std::unexpected(keyboard.error());
    return std::unique_ptr<Keyboard>(std::move(*keyboard));
}

}  // namespace vusk::platform::x11
