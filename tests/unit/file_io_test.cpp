/*
 * Checks support::create_private_directories, replace_file_atomically and read_file inside a fresh
 * mkdtemp folder for each test, which TearDown removes. The cases cover permission modes under a
 * zero umask, replacing files reached through symlinks, and removing temporaries left by an
 * interrupted earlier replace.
 */
#include "support/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vusk {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the buffer must be writable, and it then holds the
        // created folder's name.
        char name[] = "/tmp/vusk-file-io-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        // lstat reports a symlink's own mode rather than its target's; 0xFFFF can never equal a
        // masked mode, so it marks a missing path.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A failed read shows up as the marker text in the failure output instead of an empty string.
    static std::string read(const fs::path& path) { return support::read_file(path).value_or("<unreadable>"); }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path m_dir;
};

TEST_F(FileIo, NewFoldersAndFilesAreTheOwnersAloneWhatExistsKeepsItsMode) {
    // A permissive umask must not widen anything.
    const mode_t old_umask = ::umask(0);
    const fs::path made = m_dir / "a" / "b" / "c";
    ASSERT_TRUE(support::create_private_directories(made));
    // A second call on an existing path still succeeds.
    ASSERT_TRUE(support::create_private_directories(made));
    ::chmod(m_dir.c_str(), 0755);
    for (const auto& folder : {m_dir / "a", m_dir / "a" / "b", made}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(m_dir), 0755u);

    ASSERT_TRUE(support::replace_file_atomically(made / "new", "x"));
    EXPECT_EQ(mode_of(made / "new"), 0600u);
    write(made / "shared", "old");
    ::chmod((made / "shared").c_str(), 0640);
    // An existing file keeps its 0640 mode after being replaced, while a new file gets 0600 even
    // though the umask is 0.
    ASSERT_TRUE(support::replace_file_atomically(made / "shared", "new"));
    EXPECT_EQ(mode_of(made / "shared"), 0640u);
    EXPECT_EQ(read(made / "shared"), "new");
    ::umask(old_umask);

    write(m_dir / "plain", "");
    auto under_a_file = support::create_private_directories(m_dir / "plain" / "x");
    ASSERT_FALSE(under_a_file);
    // A regular file along the path fails with not_a_directory, compared through std::error_code.
    EXPECT_EQ(under_a_file.error(), std::errc::not_a_directory);
}

TEST_F(FileIo, ASymlinkedFileHasItsTargetReplacedAndStaysALink) {
    fs::create_directory(m_dir / "real");
    write(m_dir / "real" / "settings.json", "old");
    fs::create_symlink("real/settings.json", m_dir / "settings.json");
    // A link to a file that does not exist yet creates that file.
    fs::create_symlink(m_dir / "real" / "later.bin", m_dir / "later.bin");
    // A link to a link.
    fs::create_symlink("settings.json", m_dir / "again.json");

    ASSERT_TRUE(support::replace_file_atomically(m_dir / "settings.json", "new"));
    ASSERT_TRUE(support::replace_file_atomically(m_dir / "later.bin", "made"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "settings.json"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "later.bin"));
    EXPECT_EQ(read(m_dir / "real" / "settings.json"), "new");
    EXPECT_EQ(read(m_dir / "real" / "later.bin"), "made");
    ASSERT_TRUE(support::replace_file_atomically(m_dir / "again.json", "newer"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "again.json"));
    EXPECT_EQ(read(m_dir / "real" / "settings.json"), "newer");

    fs::create_symlink("loop", m_dir / "loop");
    // A link pointing at itself fails instead of looping.
    EXPECT_FALSE(support::replace_file_atomically(m_dir / "loop", "x"));
}

TEST_F(FileIo, TemporariesOfAnEarlierReplaceThatWasCutShortAreRemoved) {
    // What a kill during a write leaves, beside files that only look alike.
    const std::set<std::string> others = {"history.bin.tmp-1",    ".history.bin.tmp-",       ".history.bin.tmp-12a",
                                          ".settings.json.tmp-5", ".history.bin.tmp-9.keep", "history.bin"};
    for (const auto& name : others) write(m_dir / name, "keep");
    // Only a dot, the target's name, ".tmp-" and digits alone count as leftovers; a long digit
    // suffix still matches.
    for (const char* name : {".history.bin.tmp-1", ".history.bin.tmp-4294967295"}) write(m_dir / name, "stale");
    fs::create_directory(m_dir / ".history.bin.tmp-7");

    ASSERT_TRUE(support::replace_file_atomically(m_dir / "history.bin", "fresh"));
    auto expected = others;
    expected.insert(".history.bin.tmp-7");  // not a file this code writes
    // Both stale files are gone, every look-alike is kept, and no temporary from this replace
    // remains.
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(read(m_dir / "history.bin"), "fresh");
}

}  // namespace
}  // namespace vusk
