// A real disk of a few hundred kilobytes, for what a nearly full disk does to
// every file on it together (a per-file size limit cannot show two files
// that do not fit side by side). A memory file system of the given size is
// mounted in a mount namespace of its own, held by a child process for as
// long as the object lives, and reached from this process through that
// child's view of the file tree (/proc/PID/root), so the test's own mounts
// stay as they are and nothing outlives the test. Root makes the namespace
// directly; another user makes a user namespace of its own first. Another
// type may be asked for: "ramfs", which sets no room aside and takes no
// size, stands for a disk that cannot set room aside.

#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TestEnvironment.h"

namespace ZeltaTest {

class SmallFileSystem {
public:
    explicit SmallFileSystem(size_t bytes, const char* type = "tmpfs")
    {
        const std::string mountPoint = MakeTempDir("small-disk");
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        // In a user namespace of its own, this user stays who it is: files
        // made on the file system need an owner the namespace knows.
        const std::string userMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
        const std::string groupMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
        int ready[2], hold[2];
        if (mountPoint.empty() || pipe2(ready, O_CLOEXEC) != 0) {
            m_error = "no folder or pipe for the file system";
            return;
        }
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            m_error = "no pipe for the file system";
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            // Only system calls from here: the test may run other threads.
            close(ready[0]);
            close(hold[1]);
            int error = 0;
            if (unshare(CLONE_NEWNS) != 0) {
                if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) error = errno;
                else if (!writeTo("/proc/self/setgroups", "deny") || !writeTo("/proc/self/uid_map", userMap) ||
                         !writeTo("/proc/self/gid_map", groupMap))
                    error = errno;
            }
            // Kept from the namespace this one was copied from.
            if (error == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            if (error == 0 && mount(type, mountPoint.c_str(), type, 0, options.c_str()) != 0) error = errno;
            const unsigned char report = static_cast<unsigned char>(error);
            (void)!write(ready[1], &report, 1);
            // Held until the test lets go (or ends).
            char byte;
            while (error == 0 && read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        unsigned char report = 0xFF;
        ssize_t got;
        while ((got = read(ready[0], &report, 1)) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        if (m_child < 0 || got != 1 || report != 0) {
            m_error = std::string("cannot mount a small file system: ") +
                      (m_child < 0 ? "no child" : got != 1 ? "the child ended" : std::strerror(report));
            return;
        }
        m_path = "/proc/" + std::to_string(m_child) + "/root" + mountPoint;
    }
    ~SmallFileSystem()
    {
        if (m_hold >= 0) close(m_hold);
        if (m_child > 0) {
            while (waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // The file system's root folder; empty when it could not be made.
    const std::string& path() const { return m_path; }
    // Why it could not be made.
    const std::string& error() const { return m_error; }

    // Fills the file system with a file named "filler", leaving free bytes
    // (whole pages) for whatever is written next; false when it cannot.
    bool fillLeaving(size_t free) const
    {
        const std::string filler = m_path + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const char page[4096] = {};
        off_t size = 0;
        for (ssize_t put; (put = write(fd, page, sizeof page)) != 0;) {
            if (put > 0) size += put;
            else if (errno != EINTR) break;
        }
        const bool full = errno == ENOSPC;
        const bool left = full && ftruncate(fd, size > static_cast<off_t>(free) ? size - static_cast<off_t>(free) : 0) == 0;
        close(fd);
        return left;
    }

private:
    // Only system calls: used in the child.
    static bool writeTo(const char* file, const std::string& text)
    {
        const int fd = open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return written;
    }

    pid_t m_child = -1;
    int m_hold = -1;
    std::string m_path;
    std::string m_error;
};

}  // namespace ZeltaTest
