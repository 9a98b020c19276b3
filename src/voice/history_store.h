#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "voice/history_entry.h"

namespace vusk::voice {

// The encrypted local history, history.bin in the configuration folder:
//   12-byte nonce | AES-256-GCM ciphertext of the entry list (history_format.h) | 16-byte tag
// under a key derived from SESSION_SECRET. Nothing of it stays in memory between calls.
//
// Every function here is safe from any thread. Appends and clears are serialised with each other
// through `SessionState::history_mutex`, held across the whole load-change-save of an append.

inline constexpr size_t HISTORY_LIMIT = 500;
inline constexpr uint32_t KDF_ITERATIONS = 100'000;
// Fixed for good: a file can only be read with the salt it was written with.
inline constexpr std::string_view HISTORY_KEY_SALT = "zorvane-vusk-history1";
inline constexpr size_t HISTORY_NONCE_SIZE = 12;
inline constexpr size_t HISTORY_TAG_SIZE = 16;

using HistoryKey = std::array<uint8_t, 32>;

// The configuration folder (created with its parents) joined with "history.bin".
std::expected<std::filesystem::path, std::string> resolve_history_path(core::App& app);

// PBKDF2-HMAC-SHA-256 of the secret with the fixed salt. Fails only when the crypto library does.
std::expected<HistoryKey, std::string> derive_history_key(std::string_view secret);

// The whole content of history.bin for a plaintext, with a fresh random nonce.
std::expected<std::vector<uint8_t>, std::string> seal_history(const HistoryKey& key,
                                                              std::span<const uint8_t> plaintext);
// The plaintext of a file's whole content; fails on a wrong key or any changed byte.
std::expected<std::vector<uint8_t>, std::string> open_history(const HistoryKey& key, std::span<const uint8_t> file);

// Oldest first. The empty list when there is no file or no session secret.
std::expected<std::vector<HistoryEntry>, std::string> load_history(core::App& app);
std::expected<void, std::string> save_history(core::App& app, std::span<const HistoryEntry> entries);
// Adds the entry and keeps the newest HISTORY_LIMIT. When the stored history cannot be read,
// decrypted or decoded nothing is written: the file is never replaced by a shorter list.
std::expected<void, std::string> append_history_entry(core::App& app, HistoryEntry entry);

// Command bodies. `history_list` answers the compact JSON array; `history_clear` never fails.
std::expected<std::string, std::string> history_list(core::App& app);
void history_clear(core::App& app);

}  // namespace vusk::voice
