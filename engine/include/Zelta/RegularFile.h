#pragma once

// A name the program opens is whatever another program put there: a pipe, a
// socket, a device, a folder, a link to nothing, a file of many gigabytes or
// one the user may not read. Every open of such a name goes through here:
// it never waits (a pipe's open would wait for a writer for ever), keeps
// only a regular file, bounds what is taken, and says why it refused.
//
// Header-only, so that the package reader, which is compiled into the game
// program apart from the engine, opens its files by the same rule.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Zelta/Allocation.h"

namespace Zelta {

// The largest file the engine's files address: their sizes and positions
// are 32-bit, and 0xFFFFFFFF answers a failure.
constexpr uint64_t kLargestFile = 0xFFFFFFFEu;
// No bound but the system's own.
constexpr uint64_t kAnyFileSize = UINT64_MAX;

// A count of bytes as it is said: 17,179,869,184.
inline std::string GroupedNumber(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// What info is when it is no regular file of at most most bytes; empty when
// it is one.
inline std::string RegularFileProblem(const struct stat& info, uint64_t most)
{
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (S_ISFIFO(info.st_mode)) return "it is a pipe";
    if (S_ISSOCK(info.st_mode)) return "it is a socket";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "it is a device";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > most)
        return "it is " + GroupedNumber(static_cast<uint64_t>(info.st_size)) + " bytes: larger than the " +
               GroupedNumber(most) + " bytes that are read of it";
    return std::string();
}

// A regular file opened by its name, or why there is none; closes what it
// holds.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept { *this = std::move(other); }
    RegularFile& operator=(RegularFile&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
            m_size = other.m_size;
            m_error = other.m_error;
            m_absent = other.m_absent;
            m_why = std::move(other.m_why);
        }
        return *this;
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile() { Reset(); }

    // Opens path with flags (O_CLOEXEC and O_NONBLOCK are added; on a
    // regular file the latter changes nothing) and keeps it only when it is
    // a regular file of at most most bytes. On failure errno is the
    // system's reason (EINVAL for a file of another kind, EFBIG for one too
    // large).
    static RegularFile Open(const char* path, int flags, uint64_t most, mode_t mode = 0)
    {
        RegularFile file;
        const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
        if (fd < 0) {
            file.Refuse(errno);
            struct stat info;
            // Only nothing at all at the name is no file: a link to nothing
            // is a link, and what the system could not open (a socket) is
            // said as what it is.
            if (file.m_error == ENOENT && ::lstat(path, &info) == 0) {
                file.m_why = S_ISLNK(info.st_mode) ? "it is a link to nothing" : std::strerror(ENOENT);
            } else if (file.m_error == ENOENT) {
                file.m_absent = true;
            } else if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
                file.m_why = RegularFileProblem(info, kAnyFileSize);
            }
            errno = file.m_error;
            return file;
        }
        file.Adopt(fd, most);
        return file;
    }

    // Takes over the open descriptor fd, kept only when it is a regular
    // file of at most most bytes (closed otherwise).
    static RegularFile FromDescriptor(int fd, uint64_t most)
    {
        RegularFile file;
        file.Adopt(fd, most);
        return file;
    }

    int Get() const { return m_fd; }
    // The descriptor is the caller's from now on.
    int Release() { return std::exchange(m_fd, -1); }
    // The size when it was opened.
    uint64_t Size() const { return m_size; }
    // Nothing at all is at the name (not even a link).
    bool Absent() const { return m_absent; }
    // errno of the failure.
    int Error() const { return m_error; }
    // Why it was refused, as it is said after a name: "it is a pipe",
    // "Permission denied".
    const std::string& Why() const { return m_why; }

    // Reads the whole file into out (padding zero bytes after it); the
    // memory is asked for once, for the size the system gave, so a file
    // larger than the memory left is refused, never the end of the game.
    // False with Why() set on failure; a file that shrank meanwhile gives
    // what it has.
    [[nodiscard]] bool ReadAll(std::vector<uint8_t>& out, size_t padding = 0)
    {
        out.clear();
        if (m_fd < 0) return false;
        if (!TryAllocate([&] { out.resize(static_cast<size_t>(m_size) + padding); })) {
            out = std::vector<uint8_t>();
            m_why = "there is no memory for its " + GroupedNumber(m_size) + " bytes";
            return false;
        }
        size_t have = 0;
        while (have < m_size) {
            const ssize_t got = ::pread(m_fd, out.data() + have, static_cast<size_t>(m_size) - have,
                                        static_cast<off_t>(have));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                out = std::vector<uint8_t>();
                m_why = std::strerror(errno);
                return false;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
        }
        out.resize(have + padding);
        return true;
    }

private:
    void Reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    void Refuse(int error)
    {
        m_error = error;
        m_why = std::strerror(error);
    }
    void Adopt(int fd, uint64_t most)
    {
        if (fd < 0) {
            Refuse(EBADF);
            return;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            Refuse(errno);
            ::close(fd);
            return;
        }
        m_why = RegularFileProblem(info, most);
        if (!m_why.empty()) {
            m_error = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
            ::close(fd);
            errno = m_error;
            return;
        }
        m_fd = fd;
        m_size = static_cast<uint64_t>(info.st_size);
    }

    int m_fd = -1;
    uint64_t m_size = 0;
    int m_error = 0;
    bool m_absent = false;
    std::string m_why;
};

}  // namespace Zelta
