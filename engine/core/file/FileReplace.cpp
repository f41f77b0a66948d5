#include "Zelta/FileReplace.h"
#include "Zelta/FileManager.h"
#include "Zelta/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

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

// The most the record of a run's folders grows to, and the most of one a
// start reads: room for 256 folders at the longest path the system takes,
// and thousands of usual ones. Whatever is at the record's name may be a
// damaged or forged file of any size.
constexpr off_t kRecordLimit = off_t{1} << 20;

// The steps in which room is set aside for a pending file, and the most
// that is ever asked for.
constexpr uint64_t kReserveStep = uint64_t{1} << 16;
constexpr uint64_t kLargestReserve = static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - kReserveStep;

// Opens what is at path with flags as every name another program can reach
// is opened, and never through a link: -1 unless it is a regular file.
int OpenRegularFile(const char* path, int flags, mode_t mode = 0)
{
    return RegularFile::Open(path, flags | O_NOFOLLOW, kAnyFileSize, mode).Release();
}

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

// True when the open file in has no byte at offset; errno kept.
bool SourceEndsAt(int in, off_t offset)
{
    const int error = errno;
    char byte;
    ssize_t got;
    while (Retry(got = pread(in, &byte, 1, offset))) {
    }
    errno = error;
    return got == 0;
}

}  // namespace

// The kernel copies where it can (sharing the extents on file systems that
// allow it), else the bytes pass through here. Never more than most bytes
// are read: a file another program grows meanwhile is taken up to there.
bool CopyFileBytes(int in, int out, uint64_t most)
{
    off_t offset = 0;
    const auto left = [&](size_t step) {
        return static_cast<size_t>(std::min<uint64_t>(step, most - static_cast<uint64_t>(offset)));
    };
    for (;;) {
        if (left(1) == 0) return true;
        loff_t from = offset, to = offset;
        const ssize_t moved = copy_file_range(in, &from, out, &to, left(size_t{1} << 30), 0);
        if (moved == 0) return true;
        if (moved > 0) {
            offset += moved;
            continue;
        }
        if (errno == EINTR) continue;
        // A copy asked to go on at the file size the process may write is
        // refused there before the system looks for the source's end: a
        // source that ends exactly at that size is copied whole.
        if (errno == EFBIG && SourceEndsAt(in, offset)) return true;
        // Only a copy the system does not offer here goes the long way; a
        // full disk is a failure either way.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    char buffer[65536];
    for (;;) {
        if (left(1) == 0) return true;
        const ssize_t got = pread(in, buffer, left(sizeof buffer), offset);
        if (Retry(got)) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer + done, static_cast<size_t>(got - done), offset + done);
            if (Retry(put)) continue;
            if (put <= 0) return false;
            done += put;
        }
        offset += got;
    }
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the name in folder (a path when folder is AT_FDCWD) still names
// the open file fd, and not a file someone put in its place.
bool NamesOpenFile(int folder, const char* name, int fd)
{
    struct stat named, open;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 && SameFile(named, open);
}

// True when fd is a duplicate of the descriptor ours, sharing its open
// file, not merely a descriptor of the same file: only then does moving the
// position of one move the other's. Both positions are left as they were.
bool SharesOpenFile(int ours, int fd)
{
    struct stat a, b;
    if (fstat(ours, &a) != 0 || fstat(fd, &b) != 0 || !SameFile(a, b)) return false;
    const off_t kept = lseek(ours, 0, SEEK_CUR);
    const off_t theirs = lseek(fd, 0, SEEK_CUR);
    if (kept < 0 || theirs < 0) return false;
    // Anywhere fd's position is not.
    const off_t probe = theirs + 1;
    if (lseek(ours, probe, SEEK_SET) != probe) return false;
    const bool shared = lseek(fd, 0, SEEK_CUR) == probe;
    lseek(ours, kept, SEEK_SET);
    return shared;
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
void SyncFolder(int folder)
{
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncFile(fd);
    close(fd);
}

// Whether the next start's search of the save folder (save, given as
// RecordReplacementFolders made it absolute) reaches folder, an absolute
// path: one of its own folders, at most kLeftoverSearchDepth below it,
// reached without a link.
bool SearchedAtStart(const std::string& save, const std::string& folder)
{
    if (folder.compare(0, save.size(), save) != 0) return false;
    if (folder.size() > save.size() && folder[save.size()] != '/') return false;
    std::string at = save;
    int depth = 0;
    for (size_t start = save.size() + 1; start < folder.size() + 1;) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == ".." || ++depth > kLeftoverSearchDepth) return false;
        at += "/" + name;
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

// Removes the leftovers in the folders the open record fd lists (each folder
// alone); how many.
int ClearFoldersListedIn(int fd);

// The record RecordReplacementFolders keeps: where this run makes pending
// files, so that the next start finds what a kill leaves wherever it lies.
class FolderRecord {
public:
    ~FolderRecord()
    {
        // The run ends in order: whatever it made is gone or goes now.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd < 0) return;
        if (NamesOpenFile(AT_FDCWD, m_path.c_str(), m_fd)) unlink(m_path.c_str());
        close(m_fd);
    }

    void Start(const std::string& folder)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_path = folder + "/" + kReplacementRecordName;
        m_told = false;
    }

    // Lists the folder of target, made absolute, before a pending file is
    // made there. A folder that cannot be listed gets its file all the
    // same: the save matters more than what a kill might leave.
    void Note(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_path.empty()) return;
        std::string folder = FolderOf(target);
        if (folder[0] != '/') {
            char* current = getcwd(nullptr, 0);
            if (!current) return;
            folder = std::string(current) + "/" + folder;
            free(current);
        }
        if (m_listed.count(folder)) return;
        // The name and its end: a folder's name may hold any byte but this.
        const std::string entry = folder + '\0';
        struct stat info;
        const bool open = Open();
        const bool sized = open && fstat(m_fd, &info) == 0;
        const int lookError = errno;
        const bool room = sized && info.st_size + static_cast<off_t>(entry.size()) <= kRecordLimit;
        if (room && WriteAll(m_fd, entry.data(), entry.size()) && SyncFile(m_fd)) {
            m_listed.insert(folder);
            return;
        }
        const int writeError = errno;
        // A name the failed write cut short is taken back: the next one
        // would otherwise be read as its end.
        if (room) (void)!ftruncate(m_fd, info.st_size);
        if (!m_told) {
            m_told = true;
            const std::string why = m_heldByAnother ? "another copy of the game that is running holds it"
                                    : !sized        ? std::strerror(lookError)
                                    : !room         ? "the list is full"
                                                    : std::string("it cannot be written: ") + std::strerror(writeError);
            // The next start clears the save folder's tree without a list.
            const char* kept = SearchedAtStart(FolderOf(m_path), folder)
                                   ? "a file a kill leaves there is removed at the next start all the same, which "
                                     "searches the save folder's tree"
                                   : "a file a kill leaves there is not removed at the next start";
            std::fprintf(stderr, "Zelta: %s is not listed in %s (%s): %s\n", folder.c_str(), m_path.c_str(),
                         why.c_str(), kept);
        }
    }

private:
    // Makes the record, or takes the one this run made: held for the run,
    // so no cleanup takes it for a leftover.
    bool Open()
    {
        if (m_fd >= 0 && NamesOpenFile(AT_FDCWD, m_path.c_str(), m_fd)) return true;
        if (m_fd >= 0) close(m_fd);
        // Another record under that name is listed again in the new one.
        m_listed.clear();
        m_heldByAnother = false;
        m_fd = OpenRegularFile(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
        if (m_fd < 0) return false;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            // A record no run holds is a killed run's, made after this run
            // started (a copy of the game killed meanwhile): its folders
            // are cleared before this run's orderly end removes the record
            // with their names in it. The names stay until then, so a kill
            // now leaves them for the next start.
            struct stat info;
            if (fstat(m_fd, &info) == 0 && info.st_size > 0) ClearFoldersListedIn(m_fd);
            return true;
        }
        m_heldByAnother = errno == EWOULDBLOCK;
        close(m_fd);
        m_fd = -1;
        return false;
    }

    std::mutex m_lock;
    std::string m_path;
    int m_fd = -1;
    std::set<std::string> m_listed;
    // A folder left out is said once a run.
    bool m_told = false;
    // The record could not be taken: another running copy holds it.
    bool m_heldByAnother = false;
};

FolderRecord& folderRecord()
{
    static FolderRecord record;
    return record;
}

// The open folder target lies in, where its pending file is made and moved
// from: named by a path no longer than target's, so a file at the longest
// path the system takes has room for its pending name beside it. -1 with
// the system's reason in errno.
int OpenFolderOf(const std::string& target)
{
    return open(target.find('/') == std::string::npos ? "." : FolderOf(target).c_str(),
                O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Makes an empty file in the open folder under a name no file has (the
// create fails on any existing name, so a game's own file is never taken
// over), beside target, readable and writable by its owner and by nobody
// mode does not allow. Its name, with fd open for reading and writing and
// locked; nothing on failure.
std::optional<std::string> MakePendingBeside(int folder, const std::string& target, mode_t mode, int& fd)
{
    static std::atomic<unsigned> serial{0};
    // The replaced file's name, cut at a character's start so that the
    // pending name stays within the system's limit.
    const std::string name = NameOf(target);
    size_t keep = std::min(name.size(), kNameLimit - kSuffixLength);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    const std::string stem = name.substr(0, keep) + kMark;
    folderRecord().Note(target);
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char digits[kDigits + 1];
        std::snprintf(digits, sizeof digits, "%08x%04x", static_cast<unsigned>(random()),
                      (static_cast<unsigned>(getpid()) + serial++) & 0xFFFFu);
        const std::string pending = stem + digits + kEnding;
        fd = openat(folder, pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, (mode & 0666) | 0600);
        if (fd < 0) {
            if (errno != EEXIST) return std::nullopt;
            continue;
        }
        // Locked at once, as a leftover never is. A cleanup of another run
        // that came between the create and the lock has the file or removed
        // it already: then it is that cleanup's, and another name is taken.
        // A system without locks keeps what it can.
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!taken && NamesOpenFile(folder, pending.c_str(), fd)) return pending;
        close(fd);
        fd = -1;
    }
    return std::nullopt;
}

// The path shown for a pending file: what the system would call it, when it
// is not too long to be named that way.
std::string PendingPathOf(const std::string& target, const std::string& pendingName)
{
    return target.find('/') == std::string::npos ? pendingName : FolderOf(target) + "/" + pendingName;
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
    // Fixed now, every link on the way followed: the publish lands here,
    // whatever another program points a link on the way at meanwhile.
    const WalkedPath walked = WalkDiskPath(DiskPath(disk), true);
    if (walked.refusal) {
        errno = walked.refusal;
        return -1;
    }
    const std::string& target = walked.path.Text();
    struct stat info;
    const bool exists = lstat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return -1;
    if (exists && !S_ISREG(info.st_mode)) return -1;
    // A file the user may not write is not replaced either: its folder's
    // rights would allow the move, the file's own do not.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return -1;

    int ownSource = -1;
    if (sourceIsTarget && exists) {
        ownSource = OpenRegularFile(target.c_str(), O_RDONLY);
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

    const int folder = OpenFolderOf(target);
    if (folder < 0) {
        if (ownSource >= 0) close(ownSource);
        return -1;
    }
    int fd = -1;
    const std::optional<std::string> pending = MakePendingBeside(folder, target, m_keepMode ? m_mode : 0666, fd);
    bool ok = pending.has_value();
    if (ok && sourceFd >= 0) ok = CopyFileBytes(sourceFd, fd);
    if (ok && copy) {
        // Whole on the disk before it can take the path.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        futimens(fd, times);
        ok = SyncFile(fd);
    }
    const int error = errno;
    if (ownSource >= 0) close(ownSource);
    if (!ok) {
        // Removed while still held, so nobody else ever has it.
        if (pending) unlinkat(folder, pending->c_str(), 0);
        if (fd >= 0) close(fd);
        close(folder);
        // Why it failed, for the caller to say.
        errno = error;
        return -1;
    }
    m_target = target;
    m_folder = folder;
    m_pendingName = *pending;
    m_pending = PendingPathOf(m_target, m_pendingName);
    m_fd = fd;
    m_reserved = 0;
    return 0;
}

int CFileReplacement::Renew()
{
    if (m_target.empty()) return -1;
    if (!m_pending.empty() && m_writerFd < 0 && NamesOpenFile(m_folder, m_pendingName.c_str(), m_fd)) return 0;
    RemovePending();
    Release();
    m_pending.clear();
    if (!ReopenFolder()) return -1;
    int fd = -1;
    const std::optional<std::string> pending = MakePendingBeside(m_folder, m_target, m_keepMode ? m_mode : 0666, fd);
    if (!pending) return -1;
    m_pendingName = *pending;
    m_pending = PendingPathOf(m_target, m_pendingName);
    m_fd = fd;
    m_reserved = 0;
    return 0;
}

int CFileReplacement::WriterDescriptor()
{
    if (m_pending.empty() || m_writerFd >= 0) return -1;
    // The same open file: the writer holds the lock along with us.
    m_writerFd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    return m_writerFd;
}

int CFileReplacement::Reserve(uint64_t size)
{
    if (m_pending.empty()) {
        errno = EBADF;
        return -1;
    }
    // Never more is set aside than the process may write, so a size within
    // what was set aside is within that limit too. Past it the writing
    // would fail however much room there is, and room set aside does not
    // ask for it on every file system (tmpfs refuses it, ext4 gives it): the
    // limit is asked here, the same on every one.
    if (size <= m_reserved) return 0;
    rlimit limit;
    const uint64_t most = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? std::min<uint64_t>(limit.rlim_cur, kLargestReserve)
                              : kLargestReserve;
    if (size > most) {
        errno = EFBIG;
        return -1;
    }
    // In steps, so that a save written a word at a time asks the system
    // once a step; where a whole step does not fit, exactly what is asked.
    const auto setAside = [this](uint64_t bytes) {
        int result;
        while ((result = fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
        }
        return result == 0;
    };
    const uint64_t step = std::min((size + kReserveStep - 1) / kReserveStep * kReserveStep, most);
    if (setAside(step)) {
        m_reserved = step;
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS && step != size && setAside(size)) {
        m_reserved = size;
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    // Nothing can be set aside on this file system: the writing tells, up
    // to the limit, which is asked again past it.
    m_reserved = most;
    return 0;
}

void CFileReplacement::GiveKept() const
{
    if (m_keepOwner) (void)!fchown(m_fd, m_uid, m_gid);
    if (m_keepMode) (void)!fchmod(m_fd, m_mode);
}

int CFileReplacement::Publish(bool overwrite)
{
    if (m_pending.empty()) return -1;
    // Whole and on the disk by now: shared before it takes the path, as a
    // reader refuses a file whose writer holds it alone, and another run
    // that looks for the file right then must not be told it is missing.
    // Held all the same, so no cleanup takes it meanwhile.
    flock(m_fd, LOCK_SH);
    // What takes the path is what this writer wrote: had the pending file
    // been removed and another made under its name, that one stays put.
    if (!NamesOpenFile(m_folder, m_pendingName.c_str(), m_fd)) return -1;
    // Room set aside past what was written is given back (cutting a file
    // to its own size frees what lies past its end). The cut changes no
    // byte: the file keeps the time its writer gave it.
    struct stat written;
    if (m_reserved > 0 && fstat(m_fd, &written) == 0 && ftruncate(m_fd, written.st_size) == 0) {
        const timespec times[2] = {written.st_atim, written.st_mtim};
        (void)futimens(m_fd, times);
    }
    // Given only now: bits that keep its owner from writing would have kept
    // the writer from opening it.
    GiveKept();
    const char* from = m_pendingName.c_str();
    const char* to = m_target.c_str();
    int moved;
    if (overwrite) {
        moved = renameat(m_folder, from, AT_FDCWD, to);
    } else {
        // The check and the move are one step where the system allows it.
        moved = renameat2(m_folder, from, AT_FDCWD, to, RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = linkat(m_folder, from, AT_FDCWD, to, 0);
            if (moved == 0) unlinkat(m_folder, from, 0);
        }
    }
    if (moved != 0) return -1;
    SyncFolder(m_folder);
    // The writer's descriptor still names the file; it only reads there
    // from now on.
    m_pending.clear();
    m_published = true;
    return 0;
}

int CFileReplacement::Continue()
{
    if (!m_published || m_writerFd < 0) return -1;
    // The descriptor redirected below must still be the one the writer was
    // given: a writer that closed it lets its number go to whatever opens a
    // file next, the published file itself included.
    if (!SharesOpenFile(m_fd, m_writerFd)) return -1;
    if (!ReopenFolder()) return -1;
    int fd = -1;
    const std::optional<std::string> copy = MakePendingBeside(m_folder, m_target, m_keepMode ? m_mode : 0666, fd);
    if (!copy) return -1;
    // Not synced: the copy is the writer's own until it is published, and
    // is put on the disk then.
    if (!CopyFileBytes(m_fd, fd) || dup3(fd, m_writerFd, O_CLOEXEC) < 0) {
        unlinkat(m_folder, copy->c_str(), 0);
        close(fd);
        return -1;
    }
    close(m_fd);
    m_fd = fd;
    m_reserved = 0;
    m_pendingName = *copy;
    m_pending = PendingPathOf(m_target, m_pendingName);
    m_published = false;
    return 0;
}

bool CFileReplacement::ReopenFolder()
{
    // The folder as its path names it now: the one held may have been
    // removed (and another made in its place) by another program.
    const int folder = OpenFolderOf(m_target);
    if (folder < 0) return false;
    if (m_folder >= 0) close(m_folder);
    m_folder = folder;
    return true;
}

void CFileReplacement::Release()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_writerFd = -1;
    m_reserved = 0;
    m_published = false;
}

// The name the open file fd has now, when another program moved it (with
// its folder, say): what the system says it has open there. Nothing when it
// was removed or cannot be told.
static std::optional<std::string> NameNowOf(int fd)
{
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link || link[0] != '/') return std::nullopt;
    return std::string(link, static_cast<size_t>(n));
}

void CFileReplacement::RemovePending()
{
    // Only the file this replacement made: a file someone put under its
    // name is theirs. One that went elsewhere with its folder is removed
    // where it is now, if it still has a name of the kind only pending files
    // have: no one else would clear it, as it is no killed writer's leftover
    // in the folder where the next start looks.
    if (m_pending.empty()) return;
    if (NamesOpenFile(m_folder, m_pendingName.c_str(), m_fd)) {
        unlinkat(m_folder, m_pendingName.c_str(), 0);
    } else if (const std::optional<std::string> now = m_fd >= 0 ? NameNowOf(m_fd) : std::nullopt;
               now && IsReplacementName(NameOf(*now)) && NamesOpenFile(AT_FDCWD, now->c_str(), m_fd)) {
        unlink(now->c_str());
    }
}

void CFileReplacement::Discard()
{
    RemovePending();
    Release();
    if (m_folder >= 0) close(m_folder);
    m_folder = -1;
    m_pending.clear();
    m_pendingName.clear();
    m_target.clear();
}

int ReplaceFileContent(const std::string& disk, const void* bytes, size_t size)
{
    CFileReplacement replacement;
    if (replacement.Begin(disk) < 0) return -1;
    const int fd = replacement.WriterDescriptor();
    const bool ok = fd >= 0 && (size == 0 || WriteAll(fd, bytes, size)) && SyncFile(fd) && replacement.Publish() == 0;
    const int error = errno;
    if (fd >= 0) close(fd);
    replacement.Discard();
    errno = error;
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

namespace {

// Removes the file name in folder when it is a leftover: a regular file
// that no writer holds.
bool RemoveIfLeftover(int folder, const char* name)
{
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // A file some writer still holds is being written, not left over.
    const bool removed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         unlinkat(folder, name, 0) == 0;
    close(fd);
    return removed;
}

bool IsFolderEntry(int folder, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info;
    return fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Clears the open folder fd (which it takes over) and the folders below it,
// depth being how far below the first one it lies.
void RemoveLeftoversIn(int fd, int depth, int& removed)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    const int folder = dirfd(dir);
    std::vector<std::string> below;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (IsFolderEntry(folder, *entry)) {
            if (depth < kLeftoverSearchDepth) below.push_back(name);
        } else if (IsReplacementName(name) && RemoveIfLeftover(folder, name.c_str())) {
            ++removed;
        }
    }
    for (const std::string& name : below) {
        // Never through a link: what it names may lie outside the tree.
        const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) RemoveLeftoversIn(next, depth + 1, removed);
    }
    closedir(dir);
}

// The folders the open record fd lists: no more of it is read than a run
// writes.
std::vector<std::string> ListedFolders(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0) return {};
    std::string text(static_cast<size_t>(std::min(info.st_size, kRecordLimit)), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = pread(fd, text.data() + have, text.size() - have, static_cast<off_t>(have));
        if (Retry(got)) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    text.resize(have);
    // Each name ends with a zero byte: one cut short by the kill is no
    // folder of the run's.
    std::set<std::string> folders;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        if (end > start) folders.insert(text.substr(start, end - start));
    return {folders.begin(), folders.end()};
}

int ClearFoldersListedIn(int fd)
{
    int removed = 0;
    // Each folder alone: its folders below were listed themselves when a
    // file was made there.
    for (const std::string& listed : ListedFolders(fd)) {
        const int folder = open(listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) RemoveLeftoversIn(folder, kLeftoverSearchDepth, removed);
    }
    return removed;
}

// The record a killed run left in a folder, held while the folders it lists
// are cleared and removed only then: a start killed in between leaves it
// for the next one. What is at its name may be anything another program put
// there; only a regular file no run holds is read, and no more of it than a
// run writes.
class RecordLeft {
public:
    explicit RecordLeft(const std::string& folder) : m_path(folder + "/" + kReplacementRecordName)
    {
        m_fd = OpenRegularFile(m_path.c_str(), O_RDONLY);
        if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RecordLeft()
    {
        if (m_fd >= 0) close(m_fd);
    }
    RecordLeft(const RecordLeft&) = delete;
    RecordLeft& operator=(const RecordLeft&) = delete;

    // Clears the folders it lists; how many leftovers went.
    int Clear() const { return m_fd < 0 ? 0 : ClearFoldersListedIn(m_fd); }

    void Remove()
    {
        if (m_fd >= 0 && NamesOpenFile(AT_FDCWD, m_path.c_str(), m_fd)) unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// The folder given, without the slashes that end it; an empty one is the
// folder the program works in (a save folder of "file:///" is the game's).
std::string FolderGiven(const std::string& folder)
{
    std::string at = folder;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    return at.empty() ? "." : at;
}

}  // namespace

void RecordReplacementFolders(const std::string& folder)
{
    std::string at = FolderGiven(folder);
    // Where the run started, whatever folder it works in later.
    if (at[0] != '/') {
        char* current = getcwd(nullptr, 0);
        if (!current) return;
        at = std::string(current) + "/" + at;
        free(current);
    }
    folderRecord().Start(at);
}

int RemoveLeftoverReplacements(const std::string& folder)
{
    const std::string at = FolderGiven(folder);
    int removed = 0;
    RecordLeft record(at);
    removed += record.Clear();
    const int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) RemoveLeftoversIn(fd, 0, removed);
    record.Remove();
    return removed;
}

}  // namespace Zelta
