// A chord text as a user, the settings file or a page could write it goes through the display-form
// normaliser and the registration-form parser. What the normaliser gives is a fixed point of it;
// what the parser accepts survives its own writer; and the check save_settings runs agrees with
// the two steps it is made of.

#include <cstdint>
#include <string>

#include "core/hotkeys.h"
#include "fuzz_input.h"
#include "platform/chord_parser.h"

using namespace vusk;

namespace {

// The modifiers a registration form names before its key.
platform::ChordModifiers named_modifiers(std::string_view form) {
    platform::ChordModifiers modifiers;
    for (;;) {
        const size_t plus = form.find('+');
        if (plus == form.npos) return modifiers;
        const std::string_view word = form.substr(0, plus);
        if (word == "ctrl")
            modifiers.ctrl = true;
        else if (word == "alt")
            modifiers.alt = true;
        else if (word == "shift")
            modifiers.shift = true;
        else if (word == "super")
            modifiers.super = true;
        else
            fuzz::fail("a registration form has a part that is not a modifier before its key");
        form.remove_prefix(plus + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view chord = fuzz::as_text(data, size);

    auto parsed = platform::parse_chord(chord);
    if (parsed) {
        const std::string form = platform::registration_form(*parsed);
        auto again = platform::parse_chord(form);
        fuzz::check(again && *again == *parsed, "a parsed chord does not survive its registration form");
        fuzz::check(platform::registration_form(*again) == form, "registration form is not stable");
        auto key = platform::parse_chord_key(parsed->key);
        fuzz::check(key && *key == parsed->key, "a parsed key is not a key of its own");
    } else {
        fuzz::check(!parsed.error().empty(), "parse error without a text");
    }

    auto normalized = core::normalize_hotkey(chord);
    const auto validated = core::validate_hotkey(chord, platform::parse_chord);
    if (!normalized) {
        fuzz::check(!validated && validated.error() == normalized.error(), "validation hides the normaliser's error");
        return 0;
    }
    auto twice = core::normalize_hotkey(*normalized);
    fuzz::check(twice && *twice == *normalized, "normalising a registration form changes it");

    auto registered = platform::parse_chord(*normalized);
    fuzz::check(validated.has_value() == registered.has_value(), "validation disagrees with the parser");
    if (registered) {
        fuzz::check(registered->modifiers == named_modifiers(*normalized), "the parser reads other modifiers");
    } else {
        fuzz::check(validated.error() == "invalid hotkey " + *normalized + ": " + registered.error(),
                    "validation error is not the parser's");
    }
    return 0;
}
