#include "Zelta/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <random>

namespace Zelta {

namespace {

// ".~", twelve hexadecimal digits, ".tmp": a pattern no game gives its own
// files by chance (a "NAME.tmp" of the game's never matches), so leftovers
// can be told apart and removed.
constexpr size_t kDigits = 12;
constexpr const char kMark[] = ".~";
constexpr const char kEnding[] = ".tmp";
constexpr size_t kSuffixLength = sizeof kMark - 1 + kDigits + sizeof kEnding - 1;
constexpr size_t kNameLimit = NAME_MAX;

bool Retry(ssize_t result) { return result < 0 && errno == EINTR; }

bool SyncFile(int fd)
{
    int result;
    while ((result = fsync(fd)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

bool WriteAll(int fd, const void* data, size_t n)
{
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n);
        if (Retry(put)) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Every byte of in, from its start whatever its position, appended to out.
bool CopyBytes(int in, int out)
{
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(in, buffer, sizeof buffer, offset);
        if (Retry(got)) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
        offset += got;
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A move is kept by the folder: without this a power loss can bring back
// the old name's file. A system that cannot sync folders keeps what it can.
void SyncFolderOf(const std::string& path)
{
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncFile(fd);
    close(fd);
}

// The file path finally names when its last part is a link (or a chain of
// them); the path itself when it is no link. Nothing for a loop.
std::optional<std::string> FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0) return path;
        if (static_cast<size_t>(n) >= sizeof link) return std::nullopt;
        const std::string to(link, static_cast<size_t>(n));
        path = to[0] == '/' || path.find('/') == std::string::npos ? to : FolderOf(path) + "/" + to;
    }
    return std::nullopt;
}

// Makes an empty file beside target under a name no file has (the create
// fails on any existing name, so a game's own file is never taken over),
// readable and writable by its owner and by nobody mode does not allow.
// Its path, with fd open for reading and writing; nothing on failure.
std::optional<std::string> MakePendingBeside(const std::string& target, mode_t mode, int& fd)
{
    static std::atomic<unsigned> serial{0};
    // The replaced file's name, cut at a character's start so that the
    // pending name stays within the system's limit.
    const std::string name = NameOf(target);
    size_t keep = std::min(name.size(), kNameLimit - kSuffixLength);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    const std::string folder = target.find('/') == std::string::npos ? std::string() : FolderOf(target) + "/";
    const std::string stem = folder + name.substr(0, keep) + kMark;
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char digits[kDigits + 1];
        std::snprintf(digits, sizeof digits, "%08x%04x", static_cast<unsigned>(random()),
                      (static_cast<unsigned>(getpid()) + serial++) & 0xFFFFu);
        const std::string path = stem + digits + kEnding;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, (mode & 0666) | 0600);
        if (fd >= 0) return path;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int CFileReplacement::Begin(const std::string& disk) { return Prepare(disk, -1, false); }

int CFileReplacement::BeginUpdate(const std::string& disk) { return Prepare(disk, -1, true); }

int CFileReplacement::BeginCopy(const std::string& disk, int sourceFd)
{
    return sourceFd < 0 ? -1 : Prepare(disk, sourceFd, false);
}

int CFileReplacement::Prepare(const std::string& disk, int sourceFd, bool sourceIsTarget)
{
    Discard();
    if (disk.empty()) return -1;
    const std::optional<std::string> target = FollowLinks(disk);
    if (!target) return -1;
    struct stat info;
    const bool exists = lstat(target->c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return -1;
    if (exists && !S_ISREG(info.st_mode)) return -1;
    // A file the user may not write is not replaced either: its folder's
    // rights would allow the move, the file's own do not.
    if (exists && faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return -1;

    int ownSource = -1;
    if (sourceIsTarget && exists) {
        ownSource = open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (ownSource < 0) return -1;
        sourceFd = ownSource;
    }
    // What the file is stays: a copy takes the source's permission bits
    // (and times), a replacement the replaced file's owner and bits.
    struct stat source;
    const bool copy = ownSource < 0 && sourceFd >= 0;
    if (copy && fstat(sourceFd, &source) != 0) return -1;
    m_keepOwner = exists && (info.st_uid != geteuid() || info.st_gid != getegid());
    m_keepMode = exists || copy;
    m_uid = exists ? info.st_uid : 0;
    m_gid = exists ? info.st_gid : 0;
    m_mode = (copy ? source.st_mode : exists ? info.st_mode : 0) & 07777;

    int fd = -1;
    const std::optional<std::string> pending = MakePendingBeside(*target, m_keepMode ? m_mode : 0666, fd);
    bool ok = pending.has_value();
    if (ok && sourceFd >= 0) ok = CopyBytes(sourceFd, fd);
    if (ok && copy) {
        // Whole on the disk before it can take the path.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        futimens(fd, times);
        ok = SyncFile(fd);
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ownSource >= 0) close(ownSource);
    if (!ok) {
        if (pending) unlink(pending->c_str());
        return -1;
    }
    m_target = *target;
    m_pending = *pending;
    return 0;
}

void CFileReplacement::GiveKept(int fd) const
{
    if (m_keepOwner) (void)!fchown(fd, m_uid, m_gid);
    if (m_keepMode) (void)!fchmod(fd, m_mode);
}

int CFileReplacement::Publish(bool overwrite)
{
    if (m_pending.empty()) return -1;
    // Given only now: bits that keep its owner from writing would have kept
    // the writer from opening it.
    if (const int fd = open(m_pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        GiveKept(fd);
        close(fd);
    }
    int moved;
    if (overwrite) {
        moved = std::rename(m_pending.c_str(), m_target.c_str());
    } else {
        // The check and the move are one step where the system allows it.
        moved = renameat2(AT_FDCWD, m_pending.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = link(m_pending.c_str(), m_target.c_str());
            if (moved == 0) unlink(m_pending.c_str());
        }
    }
    if (moved != 0) return -1;
    SyncFolderOf(m_target);
    m_pending.clear();
    m_target.clear();
    return 0;
}

int CFileReplacement::PublishCopy()
{
    if (m_pending.empty()) return -1;
    const int in = open(m_pending.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int fd = -1;
    const std::optional<std::string> copy = MakePendingBeside(m_target, m_keepMode ? m_mode : 0666, fd);
    // Held while it is moved, as a writer holds its file: nobody opens it
    // before it has its place.
    bool ok = copy && flock(fd, LOCK_EX) == 0;
    if (ok) {
        GiveKept(fd);
        ok = CopyBytes(in, fd) && SyncFile(fd) && std::rename(copy->c_str(), m_target.c_str()) == 0;
    }
    if (ok) SyncFolderOf(m_target);
    if (fd >= 0) close(fd);
    close(in);
    if (!ok && copy) unlink(copy->c_str());
    return ok ? 0 : -1;
}

void CFileReplacement::Discard()
{
    if (!m_pending.empty()) unlink(m_pending.c_str());
    m_pending.clear();
    m_target.clear();
}

int ReplaceFileContent(const std::string& disk, const void* bytes, size_t size)
{
    CFileReplacement replacement;
    if (replacement.Begin(disk) < 0) return -1;
    const int fd = open(replacement.PendingPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool ok = flock(fd, LOCK_EX) == 0 && (size == 0 || WriteAll(fd, bytes, size)) && SyncFile(fd) &&
                    replacement.Publish() == 0;
    close(fd);
    return ok ? 0 : -1;
}

bool IsReplacementName(const std::string& fileName)
{
    const size_t n = fileName.size();
    if (n <= kSuffixLength) return false;
    const size_t digits = n - kSuffixLength + sizeof kMark - 1;
    if (fileName.compare(n - kSuffixLength, sizeof kMark - 1, kMark) != 0 ||
        fileName.compare(n - (sizeof kEnding - 1), std::string::npos, kEnding) != 0)
        return false;
    for (size_t i = digits; i < digits + kDigits; ++i) {
        const char c = fileName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

int RemoveLeftoverReplacements(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    const int dirFd = dirfd(dir);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsReplacementName(entry->d_name)) continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        // A file some writer still holds is being written, not left over.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}

}  // namespace Zelta
