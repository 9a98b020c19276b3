#pragma once

// Texts for the typing tests and benchmarks.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/utf8.h"

namespace vusk::testing {

using support::append_utf8;

// Characters that are not printable ASCII (no US key types them), counted once each.
inline size_t distinct_non_ascii(const std::u32string& text) {
    std::set<char32_t> seen;
    for (char32_t c : text)
        if (c > 0x7E) seen.insert(c);
    return seen.size();
}

inline std::string to_utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// A dictation of `length` characters in paragraphs of English, German, French, Russian, Greek,
// Chinese and Japanese, with emoji, punctuation, tabs and line breaks: several hundred distinct
// characters that a US layout lacks, each script's letters used the way prose uses them
// (lower-case words, a capital at the start of a sentence). The same every run.
inline std::u32string mixed_dictation(size_t length) {
    uint32_t seed = 12345;
    auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    auto range = [](char32_t first, char32_t last) {
        std::u32string chars;
        for (char32_t c = first; c <= last; ++c) chars += c;
        return chars;
    };
    struct Script {
        std::u32string lower, upper;
        bool spaced = true;
    };
    const std::u32string latin = range(U'a', U'z');
    std::vector<Script> scripts = {
        {latin, range(U'A', U'Z')},
        {latin + U"äöüßäöü", U"ÄÖÜABDEGKMSW"},
        {latin + U"éèêàçùâîôûëïœé", U"ÉÈÀÇÔLMPS"},
        {range(U'а', U'я') + U"ё", range(U'А', U'Я')},
        {range(U'α', U'ω') + U"άέήίόύώ", range(U'Α', U'Ρ') + range(U'Σ', U'Ω')},
        {{}, {}, false},  // Chinese: a window of characters that moves on with every paragraph
        {range(U'ぁ', U'ゖ') + range(U'ァ', U'ヺ'), {}, false},
    };
    const std::u32string emoji =
        U"😀😂🙂😉😍🤔👍👏🙏🎉🔥✨💡📌✅❌⭐🌍🚀🍕☕🎵📷💬🕐⚡🌧🌞"
        U"🐍"
        U"🦊";
    const std::u32string marks = U"“”—…«»€£½°";
    char32_t cjk_base = 0x4E00;

    std::u32string text;
    for (size_t paragraph = 0; text.size() < length; ++paragraph) {
        Script script = scripts[paragraph % scripts.size()];
        if (script.lower.empty()) {
            script.lower = range(cjk_base, cjk_base + 34);
            cjk_base += 28;
        }
        for (int sentence = 0; sentence < 4 && text.size() < length; ++sentence) {
            const uint32_t words = 4 + next(8);
            for (uint32_t w = 0; w < words; ++w) {
                const uint32_t letters = 1 + next(script.spaced ? 7 : 4);
                for (uint32_t l = 0; l < letters; ++l) {
                    const bool capital = w == 0 && l == 0 && !script.upper.empty();
                    const std::u32string& pool = capital ? script.upper : script.lower;
                    text += pool[next(static_cast<uint32_t>(pool.size()))];
                }
                if (next(14) == 0) text += emoji[next(static_cast<uint32_t>(emoji.size()))];
                if (next(20) == 0) text += marks[next(static_cast<uint32_t>(marks.size()))];
                if (script.spaced || next(3) == 0) text += next(25) == 0 ? U'\t' : U' ';
            }
            text += script.spaced ? U". " : U"。";
        }
        text += U'\n';
    }
    text.resize(length);
    return text;
}

// English prose of `length` characters with tabs and line breaks: every character is on a US key,
// so nothing in it needs a remap. The same every run.
inline std::u32string latin_dictation(size_t length) {
    uint32_t seed = 777;
    auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    const std::u32string punctuation = U",;:!?-'()";
    std::u32string text;
    while (text.size() < length) {
        const uint32_t words = 5 + next(10);
        for (uint32_t w = 0; w < words; ++w) {
            const uint32_t letters = 1 + next(9);
            for (uint32_t l = 0; l < letters; ++l)
                text += static_cast<char32_t>((w == 0 && l == 0 ? U'A' : U'a') + next(26));
            if (next(12) == 0) text += punctuation[next(static_cast<uint32_t>(punctuation.size()))];
            text += next(30) == 0 ? U'\t' : U' ';
        }
        text += next(4) == 0 ? U".\n" : U". ";
    }
    text.resize(length);
    return text;
}

}  // namespace vusk::testing
