#pragma once

// Whole-file reads and atomic replacement. Safe from any thread; the functions take no locks.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vusk::support {

// The whole content of a file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates `path` and its missing parents, each new one readable by its owner alone (0700).
// Folders that exist already keep their mode; an existing folder is no error.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path);

// Replaces the file's content with `bytes` in one step: the bytes go to a new file in the same
// folder, reach the disk, and the new file is then renamed over the old one, so that a reader on
// another thread, or a crash, never meets half a file. The file is created if absent, readable by
// its owner alone (0600); a file that is there keeps its mode. When `path` is a symbolic link, the
// file it points to is replaced and the link stays. Temporary files of an earlier replace of the
// same file that never finished (the process was killed) are removed first. On failure the old
// file is left as it was. Replaces of one file must not run at the same time.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vusk::support
