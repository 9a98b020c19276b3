/*
 * Fakes keyboard creation and typing: create() hands out a Board bound to the factory, and each
 * Board's type_text() appends the text and its start time to the factory's two parallel lists
 * under the factory's mutex, or fails with the scripted type error without recording anything.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace vusk::fakes {

// A keyboard simulator that records what it was asked to type. Thread-safe.
class FakeKeyboardFactory final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::Keyboard>, std::string> create() override {
        std::lock_guard lock(m_mutex);
        // A scripted create error takes precedence, and no Board is made while it is set.
        if (m_create_error) return std::unexpected(*m_create_error);
        return std::make_unique<Board>(*this);
    }

    std::vector<std::string> typed() const {
        std::lock_guard lock(m_mutex);
        return m_typed;
    }
    // When each successful type_text call began, in the order of typed().
    std::vector<std::chrono::steady_clock::time_point> typed_at() const {
        std::lock_guard lock(m_mutex);
        return m_typed_at;
    }
    void set_create_error(std::optional<std::string> error) {
        std::lock_guard lock(m_mutex);
        m_create_error = std::move(error);
    }
    void set_type_error(std::optional<std::string> error) {
        std::lock_guard lock(m_mutex);
        m_type_error = std::move(error);
    }

private:
    class Board final : public platform::Keyboard {
    public:
        // The Board keeps a reference, so the factory has to outlive every Board it created.
        explicit Board(FakeKeyboardFactory& owner) : m_owner(owner) {}
        std::expected<void, std::string> type_text(std::string_view text) override {
            // Read before locking, so the time marks when the call began even if it then waited
            // for the mutex.
            const auto called = std::chrono::steady_clock::now();
            std::lock_guard lock(m_owner.m_mutex);
            if (m_owner.m_type_error) return std::unexpected(*m_owner.m_type_error);
            m_owner.m_typed.emplace_back(text);
            m_owner.m_typed_at.push_back(called);
            return {};
        }

    private:
        FakeKeyboardFactory& m_owner;
    };

    mutable std::mutex m_mutex;
    std::vector<std::string> m_typed;
    std::vector<std::chrono::steady_clock::time_point> m_typed_at;
    std::optional<std::string> m_create_error, m_type_error;
};

}  // namespace vusk::fakes
