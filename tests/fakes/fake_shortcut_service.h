#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shortcut_service.h"

namespace vusk::fakes {

// A shortcut service without a desktop: it records every call, keeps the registered chords and lets
// a test press and release them. Chords are parsed with the real chord parser.
class FakeShortcutService final : public platform::ShortcutService {
public:
    std::expected<void, std::string> unregister_all() override;
    std::expected<void, std::string> register_chord(std::string_view chord, platform::ShortcutHandler handler) override;
    std::expected<void, std::string> unregister(const platform::ParsedChord& chord) override;

    // Test side.
    // The next `times` registrations of `chord` fail with this error text.
    void fail_registration(std::string chord, std::string error, int times = 1);
    std::vector<std::string> registered() const;  // registration forms, in registration order
    std::vector<std::string> calls() const;       // "unregister_all", "register ctrl+KeyA", "unregister ctrl+KeyA"
    // Calls the handler of a registered chord as the service would; false when the chord is not registered.
    bool press(const std::string& chord);
    bool release(const std::string& chord);

private:
    struct Failure {
        std::string error;
        int times = 0;
    };
    bool deliver(const std::string& chord, platform::ShortcutState state);

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, platform::ShortcutHandler>> m_registered;
    std::map<std::string, Failure> m_failures;
    std::vector<std::string> m_calls;
};

}  // namespace vusk::fakes
