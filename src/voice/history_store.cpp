/*
 * Keeps the dictation history as one encrypted file. Saving encodes the entries to bytes, seals
 * them with AES-256-GCM under a key derived from the session secret, and replaces the file whole;
 * loading runs the same path backwards. Each public call builds an OperationKey from the session
 * secret, read once at its start. It then calls load_with or save_with, which derive the key only
 * when they reach the cipher. An append holds the history mutex across its load and save, and
 * clear takes the same mutex.
 */
#include "voice/history_store.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "support/file_io.h"
#include "voice/history_format.h"

namespace vusk::voice {

namespace {

// open_history gives the same decrypt text for every failure: a file too short, a wrong key or a
// changed byte.
constexpr std::string_view MALFORMED = "Malformed history file";
constexpr std::string_view DECRYPT_FAILED = "Failed to decrypt history. Check your session.";
constexpr std::string_view ENCRYPTION_FAILED = "Encryption failed";
constexpr std::string_view NOT_AUTHENTICATED = "Not authenticated";

// Frees the OpenSSL context when the unique_ptr goes, so every early return in seal and open
// releases it.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::optional<std::string> session_secret(core::App& app) { return core::get_session_secret(app.state); }

// Views the characters as bytes without copying; the span is valid only while the string it views
// lives.
std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// OpenSSL takes lengths as int, so larger sizes are refused before any cast could truncate them.
bool fits_int(size_t size) { return size <= static_cast<size_t>(std::numeric_limits<int>::max()); }

}  // namespace

// The folder is created on every call, so a first save has somewhere to write. Errors carry a
// "config dir: " or "mkdir: " prefix.
std::expected<std::filesystem::path, std::string> resolve_history_path(core::App& app) {
    auto dir = app.shell.app_config_dir();
    if (!dir) return std::unexpected("config dir: " + dir.error());
    if (auto made = support::create_private_directories(*dir); !made)
        return std::unexpected("mkdir: " + made.error().message());
    return *dir / "history.bin";
}

// The same secret always gives the same key, which is what lets a later load open a file an
// earlier save wrote.
std::expected<HistoryKey, std::string> derive_history_key(std::string_view secret) {
    HistoryKey key{};
    if (!fits_int(secret.size())) return std::unexpected(std::string("secret too long"));
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(HISTORY_KEY_SALT.data()),
                          static_cast<int>(HISTORY_KEY_SALT.size()), static_cast<int>(KDF_ITERATIONS), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1)
        return std::unexpected(std::string("key derivation failed"));
    return key;
}

std::expected<std::vector<uint8_t>, std::string> seal_history(const HistoryKey& key,
                                                              std::span<const uint8_t> plaintext) {
    auto failed = [] { return std::unexpected(std::string(ENCRYPTION_FAILED)); };
    if (!fits_int(plaintext.size())) return failed();
    // The nonce goes first and serves directly as the IV. For example, a 100-byte plaintext gives
    // 12 + 100 + 16 = 128 bytes.
    std::vector<uint8_t> out(HISTORY_NONCE_SIZE + plaintext.size() + HISTORY_TAG_SIZE);
    if (RAND_bytes(out.data(), static_cast<int>(HISTORY_NONCE_SIZE)) != 1) return failed();

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1) return failed();
    uint8_t* ciphertext = out.data() + HISTORY_NONCE_SIZE;
    // An empty plaintext skips the update and still yields a nonce and a tag: 28 bytes.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), ciphertext, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return failed();
    int final_length = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + length, &final_length) != 1) return failed();
    // The tag is written at plaintext.size() past the ciphertext start, so update and final must
    // together have produced exactly that many bytes.
    if (static_cast<size_t>(length) + static_cast<size_t>(final_length) != plaintext.size()) return failed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(HISTORY_TAG_SIZE),
                            ciphertext + plaintext.size()) != 1)
        return failed();
    return out;
}

std::expected<std::vector<uint8_t>, std::string> open_history(const HistoryKey& key, std::span<const uint8_t> file) {
    auto failed = [] { return std::unexpected(std::string(DECRYPT_FAILED)); };
    // 28 bytes, nonce plus tag, is the least a sealed file can hold.
    if (file.size() < HISTORY_NONCE_SIZE + HISTORY_TAG_SIZE) return failed();
    auto nonce = file.first(HISTORY_NONCE_SIZE);
    // For a 128-byte file: nonce at bytes 0–11, ciphertext at 12–111 (100 bytes), tag at 112–127.
    auto ciphertext = file.subspan(HISTORY_NONCE_SIZE, file.size() - HISTORY_NONCE_SIZE - HISTORY_TAG_SIZE);
    auto tag = file.last(HISTORY_TAG_SIZE);
    if (!fits_int(ciphertext.size())) return failed();

    std::vector<uint8_t> plaintext(ciphertext.size());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return failed();
    if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, ciphertext.data(),
                                                 static_cast<int>(ciphertext.size())) != 1)
        return failed();
    // The library takes the expected tag through a non-const pointer but only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(HISTORY_TAG_SIZE),
                            const_cast<uint8_t*>(tag.data())) != 1)
        return failed();
    int final_length = 0;
    // Final is where the tag is checked; when it fails, the bytes already decrypted are dropped
    // with the vector.
    if (EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + length, &final_length) != 1) return failed();
    return plaintext;
}

namespace {

// The history key of one operation, derived when it is first needed and then reused: an append
// decrypts and encrypts under the same secret and salt, so one derivation serves both. It lives
// for one call only; nothing keeps a key between calls.
//
// Load and save take the secret from their caller so that an append reads it once, before its
// lock: the secret's guard is never taken inside the history's, and a sign-in that lands during an
// append cannot make it save one user's entries under another user's key.
class OperationKey {
public:
    explicit OperationKey(std::optional<std::string> secret) : m_secret(std::move(secret)) {}
    bool has_secret() const { return m_secret.has_value(); }
    // Derives on the first call and caches the result, a failure included, so one operation never
    // derives twice. It needs has_secret() to be true, which load_with and save_with check first.
    const std::expected<HistoryKey, std::string>& get() {
        if (!m_key) m_key = derive_history_key(*m_secret);
        return *m_key;
    }

private:
    std::optional<std::string> m_secret;
    std::optional<std::expected<HistoryKey, std::string>> m_key;
};

std::expected<std::vector<HistoryEntry>, std::string> load_with(core::App& app, OperationKey& key) {
    auto path = resolve_history_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    auto status = std::filesystem::status(*path, ec);
    // A missing file, or one whose status cannot be read, is an empty history rather than an
    // error.
    if (ec || !std::filesystem::exists(status)) return std::vector<HistoryEntry>{};
    auto file = support::read_file(*path);
    if (!file) return std::unexpected(file.error().message());
    if (file->empty()) return std::vector<HistoryEntry>{};
    // Never signed in: the file is someone's, but there is no key to try.
    if (!key.has_secret()) return std::vector<HistoryEntry>{};
    // This runs after the secret check, so without a secret even a short file loads as empty. A
    // file of 12–27 bytes passes here and fails in open_history as a decryption failure.
    if (file->size() < HISTORY_NONCE_SIZE) return std::unexpected(std::string(MALFORMED));
    const auto& derived = key.get();
    if (!derived) return std::unexpected(std::string(DECRYPT_FAILED));
    auto plaintext = open_history(*derived, as_bytes(*file));
    if (!plaintext) return std::unexpected(plaintext.error());
    auto entries = decode_history(*plaintext);
    if (!entries) return std::unexpected("Failed to deserialize history: " + entries.error());
    return entries;
}

std::expected<void, std::string> save_with(core::App& app, OperationKey& key, std::span<const HistoryEntry> entries) {
    // Checked before the path is resolved, so without a secret nothing is created or written.
    if (!key.has_secret()) return std::unexpected(std::string(NOT_AUTHENTICATED));
    auto path = resolve_history_path(app);
    if (!path) return std::unexpected(path.error());
    auto plaintext = encode_history(entries);
    if (!plaintext) return std::unexpected("Failed to serialize history: " + plaintext.error());
    const auto& derived = key.get();
    if (!derived) return std::unexpected(std::string(ENCRYPTION_FAILED));
    auto sealed = seal_history(*derived, *plaintext);
    if (!sealed) return std::unexpected(sealed.error());
    // The sealed vector is handed over as a string_view of its bytes, replacing the file in one
    // call.
    auto written = support::replace_file_atomically(
        *path, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    if (!written) return std::unexpected(written.error().message());
    return {};
}

}  // namespace

// Neither load nor save takes the history mutex; only append and clear do.
std::expected<std::vector<HistoryEntry>, std::string> load_history(core::App& app) {
    OperationKey key(session_secret(app));
    return load_with(app, key);
}

std::expected<void, std::string> save_history(core::App& app, std::span<const HistoryEntry> entries) {
    OperationKey key(session_secret(app));
    return save_with(app, key, entries);
}

std::expected<void, std::string> append_history_entry(core::App& app, HistoryEntry entry) {
    OperationKey key(session_secret(app));
    // Held across load and save: two dictations finishing together must not both start from the
    // same old list, and a clear must not be undone by an append that loaded before it.
    std::lock_guard lock(app.state.history_mutex);
    // Load and save share one OperationKey, so one derivation serves both. A failed load returns
    // before the save, leaving the file untouched.
    auto entries = load_with(app, key);
    if (!entries) return std::unexpected(entries.error());
    entries->push_back(std::move(entry));
    // Drops the oldest entries from the front: 500 stored plus 1 gives 501, so the first one is
    // erased.
    if (entries->size() > HISTORY_LIMIT)
        entries->erase(entries->begin(), entries->begin() + static_cast<ptrdiff_t>(entries->size() - HISTORY_LIMIT));
    return save_with(app, key, *entries);
}

std::expected<std::string, std::string> history_list(core::App& app) {
    auto entries = load_history(app);
    if (!entries) return std::unexpected(entries.error());
    return write_history_json(*entries);
}

// Taking the mutex makes a clear wait for an append in progress. Path and remove errors are
// dropped, and a missing file is not an error.
void history_clear(core::App& app) {
    std::lock_guard lock(app.state.history_mutex);
    auto path = resolve_history_path(app);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace vusk::voice
