#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace vusk::support {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now so that the caller sees the error of the close.
    bool close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The file a path names once symbolic links are followed: a link's target, relative to the link's
// folder when it is relative, and so on, for as many links as the system itself would follow. A
// path that is no link (or does not exist) is its own target.
std::expected<std::filesystem::path, std::error_code> link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(std::error_code(ELOOP, std::system_category()));
}

// The name of a temporary file for `name`: ".{name}.tmp-{digits}".
constexpr std::string_view TEMP_MARK = ".tmp-";

bool is_temp_of(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + std::string(TEMP_MARK);
    if (entry.size() <= prefix.size() || !entry.starts_with(prefix)) return false;
    return std::all_of(entry.begin() + static_cast<ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Removes what a replace that was cut short left of itself; other files are not touched.
void remove_stale_temps(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (is_temp_of(it->path().filename().string(), name) && it->is_regular_file(type_ec) &&
            !it->is_symlink(type_ec))
            stale.push_back(it->path());
    }
    for (const auto& path : stale) std::filesystem::remove(path, ec);
}

}  // namespace

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
    if (path.has_relative_path() && path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_private_directories(path.parent_path()); !parent) return parent;
    }
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return std::unexpected(last_error());
    // Made by someone else meanwhile, or something else stands there.
    if (std::filesystem::is_directory(path, ec)) return {};
    return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path,
                                                             std::string_view bytes) {
    auto target = link_target(path);
    if (!target) return std::unexpected(target.error());
    const auto folder = target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
    const std::string name = target->filename().string();
    remove_stale_temps(folder, name);

    // The mode the file has now, or the owner's alone for a new one.
    mode_t mode = 0600;
    if (struct stat existing{}; ::stat(target->c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::random_device random;
    std::filesystem::path temp;
    int raw = -1;
    // A fresh name each try; O_EXCL refuses to reuse a file that is already there.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = folder / ("." + name + std::string(TEMP_MARK) + std::to_string(random()));
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) return std::unexpected(last_error());
    Fd fd(raw);
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(error);
    };
    // Set explicitly: the mode given to open() is narrowed by the umask.
    if (::fchmod(fd.get(), mode) != 0) return fail(last_error());
    if (!write_all(fd.get(), bytes)) return fail(last_error());
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (!fd.close()) return fail(last_error());
    if (::rename(temp.c_str(), target->c_str()) != 0) return fail(last_error());
    // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace vusk::support
