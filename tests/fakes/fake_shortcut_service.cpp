/*
 * Fakes global shortcuts with an ordered list of chord text and handler under one mutex. Every
 * call is logged, register_chord() validates with the parser and may fail as fail_registration()
 * scripted, unregister() removes by parsed chord, and press() and release() look up the exact
 * registered text and run its handler.
 */
#include "fakes/fake_shortcut_service.h"

#include <algorithm>

namespace vusk::fakes {

std::expected<void, std::string> FakeShortcutService::unregister_all() {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("unregister_all");
    m_registered.clear();
    return {};
}

std::expected<void, std::string> FakeShortcutService::register_chord(std::string_view chord,
                                                                     platform::ShortcutHandler handler) {
    std::lock_guard lock(m_mutex);
    // Logged before parsing, so rejected and failing registrations still appear in calls(). A
    // parse error returns without using up a scripted failure.
    m_calls.push_back("register " + std::string(chord));
    auto parsed = parse(chord);
    if (!parsed) return std::unexpected(parsed.error());
    // Failures are keyed by exact chord text; once times reaches 0 the entry stays but
    // registrations succeed. Duplicate registrations are kept as separate entries.
    if (auto failure = m_failures.find(std::string(chord)); failure != m_failures.end() && failure->second.times > 0) {
        --failure->second.times;
        return std::unexpected(failure->second.error);
    }
    m_registered.emplace_back(std::string(chord), std::move(handler));
    return {};
}

std::expected<void, std::string> FakeShortcutService::unregister(const platform::ParsedChord& chord) {
    std::lock_guard lock(m_mutex);
    const std::string form = platform::registration_form(chord);
    m_calls.push_back("unregister " + form);
    // Matching compares parsed chords, so every entry that parses to the same chord is removed,
    // whatever its spelling.
    std::erase_if(m_registered, [&](const auto& entry) { return parse(entry.first) == chord; });
    return {};
}

void FakeShortcutService::fail_registration(std::string chord, std::string error, int times) {
    std::lock_guard lock(m_mutex);
    m_failures[std::move(chord)] = Failure{std::move(error), times};
}

std::vector<std::string> FakeShortcutService::registered() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> forms;
    for (const auto& entry : m_registered) forms.push_back(entry.first);
    return forms;
}

std::vector<std::string> FakeShortcutService::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool FakeShortcutService::deliver(const std::string& chord, platform::ShortcutState state) {
    // Like the real service, the handler runs under the table lock.
    std::lock_guard lock(m_mutex);
    auto it =
        std::find_if(m_registered.begin(), m_registered.end(), [&](const auto& entry) { return entry.first == chord; });
    if (it == m_registered.end()) return false;
    // A handler that calls back into this service deadlocks, since m_mutex is not recursive; with
    // duplicate registrations only the first entry's handler runs.
    it->second(state);
    return true;
}

bool FakeShortcutService::press(const std::string& chord) { return deliver(chord, platform::ShortcutState::Pressed); }

bool FakeShortcutService::release(const std::string& chord) {
    return deliver(chord, platform::ShortcutState::Released);
}

}  // namespace vusk::fakes
