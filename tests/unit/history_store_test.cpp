/*
 * Exercises the encrypted history file behind history_list, append_history_entry, save_history,
 * load_history and history_clear, using a fakes::FakeApp config folder and the session secret held
 * in app.state. The file is checked as a 12-byte nonce, the ciphertext and a 16-byte tag around
 * the encode_history bytes, keyed by derive_history_key(secret). PBKDF2 is interposed so the tests
 * can count key derivations. The tests pin each failure's message, that a failed append leaves the
 * file untouched, the 500-entry cap, concurrent appends and clears, and round trips with an
 * external Python script.
 */
#include "voice/history_store.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_app.h"
#include "voice/history_format.h"

// Counts the key derivations of the code under test on their way to the library.
static std::atomic<int> pbkdf2_calls{0};
// A definition in the executable comes before libcrypto's in symbol lookup, so the calls land
// here; RTLD_NEXT then finds the library's own function after this one.
extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                                 const EVP_MD* digest, int keylen, unsigned char* out) {
    using Real = int (*)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int, unsigned char*);
    // Resolved once through a thread-safe static initialization; the counter is atomic because
    // appends derive keys on several threads.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    ++pbkdf2_calls;
    return real(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}

using namespace vusk;
using namespace vusk::voice;

namespace {

using Bytes = std::vector<uint8_t>;

HistoryEntry entry(int n) {
    // Multiples of 0.5 are exact doubles, so entries compare equal after a round trip.
    return {std::to_string(n), "transcript " + std::to_string(n), "2024-06-10T06:13:20.5+00:00", n * 0.5,
            static_cast<uint64_t>(n)};
}

std::vector<HistoryEntry> entries(int first, int last) {
    std::vector<HistoryEntry> out;
    for (int n = first; n <= last; ++n) out.push_back(entry(n));
    return out;
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as empty bytes.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(success)") : result.error();
}

std::vector<HistoryEntry> parse_list(const std::string& json) {
    std::vector<HistoryEntry> out;
    for (const auto& e : nlohmann::json::parse(json))
        out.push_back({e.at("id"), e.at("text"), e.at("createdAt"), e.at("durationSecs"), e.at("wordCount")});
    return out;
}

// Also sets none, which the session's own setter never does.
void set_secret(core::App& app, std::optional<std::string> secret) {
    // Takes the mutex that guards the secret, so a change made while another thread appends does
    // not race with the app's reads.
    std::lock_guard lock(app.state.session_secret_mutex);
    app.state.SESSION_SECRET = std::move(secret);
}

class HistoryStore : public ::testing::Test {
protected:
    // Every test starts with "user-1" as its secret.
    HistoryStore() { set_session_secret("user-1"); }

    void set_session_secret(std::optional<std::string> secret) { set_secret(app, std::move(secret)); }

    std::filesystem::path dir() { return fake.config_dir(); }
    std::filesystem::path file() { return dir() / "history.bin"; }
    std::vector<HistoryEntry> listed() {
        auto json = history_list(app);
        EXPECT_TRUE(json) << json.error();
        return json ? parse_list(*json) : std::vector<HistoryEntry>{};
    }
    std::string list_error() {
        auto json = history_list(app);
        // Expects a failure; on success it returns an empty string, which matches no expected
        // message.
        EXPECT_FALSE(json) << *json;
        return json ? "" : json.error();
    }

    fakes::FakeApp fake;
    core::App& app = fake.app;
};

TEST_F(HistoryStore, MissingFileListsEmptyAndCreatesOnlyTheFolder) {
    EXPECT_EQ(history_list(app).value_or("error"), "[]");
    EXPECT_TRUE(std::filesystem::is_directory(dir()));
    // Listing with no file creates the folder but writes nothing into it.
    EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(HistoryStore, AppendsAndListsOldestFirst) {
    ASSERT_TRUE(append_history_entry(app, {"10", "first \"one\"\n", "2024-01-01T00:00:00+00:00", 1.5, 2}));
    ASSERT_TRUE(append_history_entry(app, {"11", "second", "2024-01-01T00:00:01.250+00:00", 3.0, 1}));
    EXPECT_EQ(history_list(app).value_or("error"),
              R"([{"id":"10","text":"first \"one\"\n","createdAt":"2024-01-01T00:00:00+00:00",)"
              R"("durationSecs":1.5,"wordCount":2},)"
              R"({"id":"11","text":"second","createdAt":"2024-01-01T00:00:01.250+00:00",)"
              R"("durationSecs":3.0,"wordCount":1}])");
    // Only the user can read the folder and the file.
    using std::filesystem::perms;
    // The folder is 0700 and the file 0600.
    EXPECT_EQ(std::filesystem::status(dir()).permissions(), perms::owner_all);
    EXPECT_EQ(std::filesystem::status(file()).permissions(), perms::owner_read | perms::owner_write);
}

TEST_F(HistoryStore, AnAppendDerivesTheKeyOnceForItsLoadAndItsSave) {
    ASSERT_TRUE(append_history_entry(app, entry(1)));  // no file yet: the save alone needs the key
    pbkdf2_calls = 0;
    ASSERT_TRUE(append_history_entry(app, entry(2)));
    // The append's load and save share one derivation, and the listing below needs one more.
    EXPECT_EQ(pbkdf2_calls, 1);
    EXPECT_EQ(listed(), entries(1, 2));
    EXPECT_EQ(pbkdf2_calls, 2);
}

TEST_F(HistoryStore, FileIsNonceCiphertextTagWithAFreshNonceEverySave) {
    auto list = entries(1, 3);
    ASSERT_TRUE(save_history(app, list));
    Bytes first = read_bytes(file());
    ASSERT_TRUE(save_history(app, list));
    Bytes second = read_bytes(file());

    auto plaintext = encode_history(list);
    ASSERT_TRUE(plaintext);
    // For example, three entries give 12 bytes of nonce plus the plaintext length plus 16 bytes of
    // tag.
    ASSERT_EQ(first.size(), 12 + plaintext->size() + 16);
    // Two saves of the same list start with different nonces.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    auto key = derive_history_key("user-1");
    ASSERT_TRUE(key);
    for (const auto& bytes : {first, second}) EXPECT_EQ(open_history(*key, bytes).value_or(Bytes{}), *plaintext);
    EXPECT_EQ(listed(), list);
    // The replacement went through a temporary file; none is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

TEST_F(HistoryStore, ShortFilesByLength) {
    const std::string malformed = "Malformed history file";
    const std::string decrypt = "Failed to decrypt history. Check your session.";
    // From 0 to 11 bytes no nonce fits: an empty file lists as empty and the others are malformed.
    // From 12 bytes up, decryption is tried and fails on the filler, even when there are too few
    // bytes for a whole tag.
    const std::pair<size_t, std::string> cases[] = {{0, ""},       {1, malformed}, {11, malformed},
                                                    {12, decrypt}, {27, decrypt},  {28, decrypt}};
    for (const auto& [size, error] : cases) {
        std::filesystem::create_directories(dir());
        write_bytes(file(), Bytes(size, 0x5A));
        if (error.empty())
            EXPECT_EQ(history_list(app).value_or("error"), "[]") << size;
        else
            EXPECT_EQ(list_error(), error) << size;
    }
}

TEST_F(HistoryStore, AnotherSecretCannotReadOrReplaceTheFile) {
    ASSERT_TRUE(append_history_entry(app, entry(1)));
    Bytes before = read_bytes(file());

    // An empty secret is just as wrong here; appending fails with the same error and leaves the
    // file's bytes unchanged.
    for (const char* other : {"user-2", ""}) {
        set_session_secret(other);
        EXPECT_EQ(list_error(), "Failed to decrypt history. Check your session.");
        auto appended = append_history_entry(app, entry(2));
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error(), "Failed to decrypt history. Check your session.");
        EXPECT_EQ(read_bytes(file()), before);
    }
    set_session_secret("user-1");
    EXPECT_EQ(listed(), entries(1, 1));
}

TEST_F(HistoryStore, EmptySecretIsASecretLikeAnyOther) {
    set_session_secret("");
    ASSERT_TRUE(append_history_entry(app, entry(1)));
    EXPECT_EQ(listed(), entries(1, 1));
    set_session_secret("user-1");
    EXPECT_EQ(list_error(), "Failed to decrypt history. Check your session.");
}

// With no secret an append fails and creates nothing, while listing answers empty even when a file
// exists.
TEST_F(HistoryStore, WithoutSecretListsEmptyAndWritesNothing) {
    set_session_secret(std::nullopt);
    auto appended = append_history_entry(app, entry(1));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), "Not authenticated");
    EXPECT_FALSE(std::filesystem::exists(file()));

    set_session_secret("user-1");
    ASSERT_TRUE(append_history_entry(app, entry(1)));
    Bytes before = read_bytes(file());
    set_session_secret(std::nullopt);
    EXPECT_EQ(history_list(app).value_or("error"), "[]");
    EXPECT_FALSE(append_history_entry(app, entry(2)));
    EXPECT_EQ(read_bytes(file()), before);
}

TEST_F(HistoryStore, UndecodableListIsReportedAndKept) {
    auto key = derive_history_key("user-1");
    ASSERT_TRUE(key);
    auto list = encode_history(entries(1, 2));
    ASSERT_TRUE(list);
    Bytes claims_three = *list;
    // The low byte of the count now claims three entries, though only two follow.
    claims_three[0] = 3;
    Bytes trailing = *list;
    trailing.insert(trailing.end(), {1, 2, 3});

    std::filesystem::create_directories(dir());
    write_bytes(file(), seal_history(*key, trailing).value());
    // Extra bytes after the entries decode without error.
    EXPECT_EQ(listed(), entries(1, 2));

    Bytes broken = seal_history(*key, claims_three).value();
    write_bytes(file(), broken);
    // The decoder's text follows a fixed prefix, and an append refuses to overwrite the
    // undecodable file.
    EXPECT_EQ(list_error(), "Failed to deserialize history: unexpected end of input");
    EXPECT_FALSE(append_history_entry(app, entry(3)));
    EXPECT_EQ(read_bytes(file()), broken);
}

TEST_F(HistoryStore, UnreadableFileGivesTheSystemErrorAndIsKept) {
    std::filesystem::create_directories(file());
    // A directory at the file's path yields the bare system message with no prefix, and the
    // directory survives.
    EXPECT_EQ(list_error(), std::generic_category().message(EISDIR));
    EXPECT_FALSE(append_history_entry(app, entry(1)));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(HistoryStore, KeepsTheNewest500) {
    // The long list is stored in one save; only the appends past it pay for a load and a save.
    ASSERT_TRUE(save_history(app, entries(1, 500)));
    ASSERT_TRUE(append_history_entry(app, entry(501)));
    ASSERT_TRUE(append_history_entry(app, entry(502)));
    // 500 saved plus two appended keep ids 3 to 502: the oldest go first.
    EXPECT_EQ(listed(), entries(3, 502));
}

TEST_F(HistoryStore, ConfigFolderErrors) {
    fake.shell.set_config_dir(std::unexpected(std::string("no home")));
    // Every operation reports the config-folder error with this prefix; history_clear returns
    // nothing and only has to finish.
    EXPECT_EQ(list_error(), "config dir: no home");
    EXPECT_EQ(error_of(append_history_entry(app, entry(1))), "config dir: no home");
    EXPECT_EQ(error_of(save_history(app, {})), "config dir: no home");
    history_clear(app);

    // A file where the folder should be cannot be made into the folder.
    write_bytes(fake.dir.path() / "blocker", {});
    // With a regular file as a parent, folder creation fails and is reported with a "mkdir: "
    // prefix.
    fake.shell.set_config_dir(fake.dir.path() / "blocker" / "com.zorvane.vusk");
    EXPECT_EQ(list_error(), "mkdir: " + std::generic_category().message(ENOTDIR));
    EXPECT_TRUE(error_of(append_history_entry(app, entry(1))).starts_with("mkdir: "));
    history_clear(app);
}

TEST_F(HistoryStore, ClearDeletesTheFileWhoeverWroteIt) {
    history_clear(app);  // no file yet
    ASSERT_TRUE(append_history_entry(app, entry(1)));
    set_session_secret(std::nullopt);
    // Clearing needs no secret, since it deletes without decrypting.
    history_clear(app);
    EXPECT_FALSE(std::filesystem::exists(file()));
    set_session_secret("user-1");
    EXPECT_EQ(history_list(app).value_or("error"), "[]");
    ASSERT_TRUE(append_history_entry(app, entry(2)));
    EXPECT_EQ(listed(), entries(2, 2));
}

TEST_F(HistoryStore, ConcurrentAppendsLoseNothing) {
    // Each append derives the key twice under the lock, so the appends run one after the other:
    // about 13 s for these 200, some 45 s under the thread sanitizer.
    constexpr int per_thread = 100;
    auto appender = [&](int base) {
        for (int i = 0; i < per_thread; ++i)
            if (!append_history_entry(app, entry(base + i))) return false;
        return true;
    };
    auto a = std::async(std::launch::async, appender, 1000);
    auto b = std::async(std::launch::async, appender, 2000);
    for (auto* f : {&a, &b}) {
        // A hung append aborts the run; returning instead would block in the destructors of the
        // std::async futures.
        if (f->wait_for(std::chrono::seconds(100)) != std::future_status::ready) {
            ADD_FAILURE() << "appends hang";
            std::abort();
        }
        EXPECT_TRUE(f->get());
    }
    auto list = listed();
    std::set<std::string> ids;
    for (const auto& e : list) ids.insert(e.id);
    // All 200 distinct ids are present, so no append overwrote another's result.
    EXPECT_EQ(ids.size(), 2u * per_thread);
    // Each thread's entries keep their own order.
    int last_a = 0, last_b = 0;
    for (const auto& e : list) {
        int n = std::stoi(e.id);
        int& last = n < 2000 ? last_a : last_b;
        EXPECT_GT(n, last);
        last = n;
    }
}

TEST_F(HistoryStore, ClearIsNeverUndoneByARunningAppend) {
    // An append spends about half its time deriving the key for the load and half for the save;
    // clears at several moments land before, inside and after it.
    for (int delay_ms : {0, 10, 20, 30, 45, 60}) {
        ASSERT_TRUE(save_history(app, entries(1, 3)));
        auto appending =
            std::async(std::launch::async, [&] { return append_history_entry(app, entry(4)).has_value(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        history_clear(app);
        ASSERT_EQ(appending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(appending.get());
        auto list = listed();
        // Either the clear landed after the append had saved, or the append loaded after the
        // clear; neither entries 1 to 3 nor a merge of both survives.
        EXPECT_TRUE(list.empty() || list == entries(4, 4)) << "after " << delay_ms << " ms: " << list.size();
    }
}

// --- Files shared with an independent implementation of the format -------------------------

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // Each embedded quote becomes close-quote, escaped quote, reopen, so any secret passes to the
    // script as one argument.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0; -1 means
    // popen itself failed.
    return {::pclose(pipe), output};
}

// __FILE__ places the script beside this source as it was compiled.
const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "data" / "history_file.py";

std::string script_command(const std::string& args) {
    // The system interpreter has the Debian cryptography package; another python may come first on PATH.
    return "timeout 60 /usr/bin/python3 " + shell_quote(script.string()) + " " + args;
}

// Covers escapes, multibyte text, an empty text and the largest word count.
const std::vector<HistoryEntry> interop_entries = {
    {"1718000000000", "Hello \"world\" \\ \n\ttab", "2024-06-10T06:13:20.123456700+00:00", 1.5, 4},
    {"1718000000001", "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x8E\xA4", "2024-06-10T06:13:21+00:00", 0.1, 3},
    {"0", "", "1970-01-01T00:00:00+00:00", 0.0, 18446744073709551615ull},
};

// Secrets include the empty one, one longer than the 64-byte HMAC-SHA256 block, and non-ASCII text
// with quotes for shell_quote.
const char* const interop_secrets[] = {"d3b07384-d9a0-4c2b-9f1e-000000000001", "",
                                       "a-secret-longer-than-one-sha256-block-of-sixty-four-bytes-"
                                       "so-hmac-hashes-it-first",
                                       "caf\xC3\xA9 'quoted'"};

TEST_F(HistoryStore, ReadsFilesOfTheIndependentWriter) {
    std::filesystem::create_directories(dir());
    auto json_path = fake.dir.path() / "entries.json";
    // Passing the output through nlohmann's dump hands the script standard JSON.
    std::ofstream(json_path) << nlohmann::json::parse(write_history_json(interop_entries)).dump();
    for (const char* secret : interop_secrets) {
        set_session_secret(secret);
        auto [status, out] = run(script_command("write " + shell_quote(file().string()) + " " + shell_quote(secret) +
                                                " " + shell_quote(json_path.string())));
        ASSERT_EQ(status, 0) << out;
        // load_history must decode each script-written file with the same secret the script used.
        EXPECT_EQ(load_history(app).value_or(std::vector<HistoryEntry>{}), interop_entries) << secret;
    }
}

TEST_F(HistoryStore, WritesFilesTheIndependentReaderReads) {
    for (const char* secret : interop_secrets) {
        set_session_secret(secret);
        ASSERT_TRUE(save_history(app, interop_entries));
        auto [status, out] = run(script_command("read " + shell_quote(file().string()) + " " + shell_quote(secret)));
        ASSERT_EQ(status, 0) << out;
        // The script prints the decrypted list as JSON on stdout.
        EXPECT_EQ(parse_list(out), interop_entries) << secret;
    }
}

}  // namespace
