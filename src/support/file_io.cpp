#include "support/file_io.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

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
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::random_device random;
    std::filesystem::path temp;
    int raw = -1;
    // A fresh name each try; O_EXCL refuses to reuse a file that is already there.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(random()));
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) return std::unexpected(last_error());
    Fd fd(raw);
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(error);
    };
    if (!write_all(fd.get(), bytes)) return fail(last_error());
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (!fd.close()) return fail(last_error());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
    // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace vusk::support
