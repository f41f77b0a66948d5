#include "app/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/File.h"
#include "Zelta/FileManager.h"
#include "Zelta/FileReplace.h"
#include "Zelta/Random.h"
#include "Zelta/ReadFully.h"
#include "Zelta/RegularFile.h"
#include "app/AppServices.h"

namespace Ostrel {

struct PendingContent {
    // The name every spelling of the path shares (where a write through it
    // lands), the path written (walked as the system walks it, a link at its
    // end kept), and the path as the game spelt it, which messages name.
    std::string key;
    std::string disk;
    std::string shown;
    // The bytes, which only this program holds until they take the path: a
    // crash or a kill leaves the old file.
    int bytes = -1;
    // Where the content is written when it takes the path, made at its first
    // opening: its making is the proof that it may (the path names a plain
    // file the user may write, or nothing, and a file can be made beside it).
    Zelta::CFileReplacement beside;
    int writers = 0;
    uint64_t stamp = 0;
    // Takes the path as its compressed container.
    bool compressed = false;
    // Differs from the file at the path: written, or opened for writing.
    bool changed = false;
    bool keptBack = false;
    // A write failed, or a writer abandoned it: what the streams wrote is
    // not all there.
    bool failed = false;
    // Why a write could not be stored was said: once for a content.
    bool unstoredSaid = false;
    // Still its path's content: not deleted, not let go of.
    bool current = true;
    // The plain file of the stream that keeps transfers of this content in
    // memory (null when none does).
    Zelta::CFile* holder = nullptr;
    // While a callback of a save runs: the save's stream, the bytes no
    // write may reach, and the first thing done that the save cannot stand.
    const CFile* guardedBy = nullptr;
    uint64_t guardFrom = 0;
    uint64_t guardTo = 0;
    CFile::GuardBreach breach;

    PendingContent() = default;
    PendingContent(const PendingContent&) = delete;
    PendingContent& operator=(const PendingContent&) = delete;
    ~PendingContent()
    {
        if (bytes >= 0) ::close(bytes);
    }
    // Reading the path finds this instead of the file on disk.
    bool pending() const { return changed && !keptBack && !failed; }
    bool guarded() const { return guardedBy != nullptr; }
    // Notes what a callback of the save did, when it is the first thing.
    void noteBreach(std::string did)
    {
        if (guarded() && breach.wroteAt < 0 && breach.did.empty()) breach.did = std::move(did);
    }
};

namespace {

uint64_t (*g_saveClock)() = nullptr;
std::atomic<bool> g_keepTransfers{true};

// Streams that read on other threads (models, tables) look the contents up
// too. Recursive: a walk over the writing streams lets them be kept back.
std::recursive_mutex g_lock;
std::map<std::string, std::shared_ptr<PendingContent>> g_contents;
std::vector<CFile*> g_writingStreams;

using Guard = std::lock_guard<std::recursive_mutex>;

uint64_t newStamp() { return g_saveClock ? g_saveClock() : 0; }

Zelta::IFileManager* applicationFileManager()
{
    Zelta::ICore* core = appCore();
    return core ? core->PeekFileManager() : nullptr;
}

using Walked = Zelta::WalkedPath;

// The name every spelling of a disk path shares: where a write through it
// lands. Empty where the system refuses the path.
std::string claimKey(const Zelta::DiskPath& disk) { return Zelta::WalkDiskPath(disk, true).path.Text(); }

// The disk path a writer of the path writes, before it is walked. The
// engine's files name disk paths with folder macros, whose spelling rules
// apply here, once (a package entry is never written); a plain file takes
// its path as it is. Nothing for a path no writer may open.
std::optional<Zelta::DiskPath> writtenDiskPath(const char* path)
{
    if (!path) return std::nullopt;
    if (!applicationFileManager()) return Zelta::DiskPath(path);
    if (!Zelta::IsDiskPath(path)) return std::nullopt;
    return Zelta::SpelledDiskPath(path);
}

// The disk path the file manager's file functions (time, move, copy,
// delete, making a folder) act on, whatever the spelling: a name without a
// folder macro is a path relative to the game folder, as one after
// "file:///" is. The spelling rules applied once, then walked, its last
// part kept.
Walked actedOnDiskPath(const char* path) { return Zelta::WalkDiskPath(Zelta::SpelledDiskPath(path), false); }

// Where the content lands now: the path fixed when it was opened (or moved
// there), walked as it stands now, as its publish reaches it. A folder on
// the way that another program moved and linked back at its old name is
// followed, so the content is found where it will land.
std::string landingNow(const PendingContent& content) { return claimKey(Zelta::DiskPath(content.key)); }

// The path the content is written at (a link at its end kept), as it
// stands now.
std::string writtenAtNow(const PendingContent& content)
{
    return Zelta::WalkDiskPath(Zelta::DiskPath(content.disk), false).path.Text();
}

// The content of the file at the disk path: the one that lands where a
// write through it lands; null when nobody writes it.
std::shared_ptr<PendingContent> contentOnDisk(const Zelta::DiskPath& disk)
{
    if (g_contents.empty()) return nullptr;
    const std::string landing = claimKey(disk);
    if (landing.empty()) return nullptr;
    if (const auto found = g_contents.find(landing); found != g_contents.end()) return found->second;
    for (const auto& [key, content] : g_contents)
        if (landingNow(*content) == landing) return content;
    return nullptr;
}

// The content a stream opened on path reads or writes; null when nobody
// writes it.
std::shared_ptr<PendingContent> contentAt(const char* path)
{
    const std::optional<Zelta::DiskPath> disk = writtenDiskPath(path);
    return disk ? contentOnDisk(*disk) : nullptr;
}

// True when path lies inside folder, at any depth, or with orAt is folder
// itself. A slash at the end of either changes nothing.
bool within(std::string path, std::string folder, bool orAt)
{
    for (std::string* name : {&path, &folder})
        while (name->size() > 1 && name->back() == '/') name->pop_back();
    if (folder.empty()) return false;
    if (path == folder) return orAt;
    if (folder.back() != '/') folder += '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Where a path being written lies from the path at disk.
enum class Written {
    // Inside the folder at disk, at any depth.
    Inside,
    // At disk itself, or at a folder on the way to it.
    AtOrAbove,
};

// The content being written that lies where asked from the walked path at
// disk, by where it lands or by the path it is written at (a link on the way
// counts either way); null when none does. A folder with a path being
// written inside, moved or deleted, would take along the file written
// beside that path, and a folder made at a path being written would take
// the place of its file: either way the content could never take its path
// at its end.
const PendingContent* pathBeingWritten(const Zelta::DiskPath& disk, Written where)
{
    const auto meets = [where](const std::string& written, const std::string& at) {
        return where == Written::Inside ? within(written, at, false) : within(at, written, true);
    };
    const std::string landing = claimKey(disk);
    for (const auto& [key, content] : g_contents)
        if (meets(landingNow(*content), landing) || meets(writtenAtNow(*content), disk.Text())) return content.get();
    return nullptr;
}

const PendingContent* writtenInside(const Zelta::DiskPath& disk) { return pathBeingWritten(disk, Written::Inside); }

// A file function that refuses because a save is being written at, inside
// or below the path at disk (as spelt: shown) says so, naming both: the
// game is answered -1 and would otherwise never learn why.
int refuseForSave(const std::string& call, const std::string& shown, const Zelta::DiskPath& walked,
                  const PendingContent& content)
{
    const std::string landing = claimKey(walked), lands = landingNow(content), writtenAt = writtenAtNow(content);
    const std::string& disk = walked.Text();
    const char* where = lands == landing || writtenAt == disk                                ? "at"
                        : within(lands, landing, false) || within(writtenAt, disk, false) ? "inside"
                                                                                          : "on the way to";
    std::fprintf(stderr, "quillmere_Trial: %s answers -1: the file \"%s\" is being written %s \"%s\"\n", call.c_str(),
                 content.shown.c_str(), where, shown.c_str());
    return -1;
}

// A file function (call) that would change the content of a save whose
// callback runs, or take its path away: refused (answer), said, and noted
// for the save as `did`.
int refuseForGuard(const std::string& call, int answer, PendingContent& content, std::string did)
{
    std::fprintf(stderr, "quillmere_Trial: %s answers %d: a state is being saved into the file \"%s\", and a "
                         "callback of that save is running\n",
                 call.c_str(), answer, content.shown.c_str());
    content.noteBreach(std::move(did));
    return answer;
}

// Why nothing can be put at the walked disk path, error being what the
// system said when it failed: the causes a player can put right first. The
// path is named as spelt (shown).
std::string whyNotWritable(const std::string& disk, const std::string& shown, int error)
{
    const std::filesystem::path path(disk), spelt(shown);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "its folder \"" + (spelt.has_parent_path() ? spelt.parent_path().string() : ".") + "\" does not exist";
    if (stat(disk.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "a folder is at its path";
    if (stat(disk.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return "something that is not a file (a pipe, a socket or a device) is at its path";
    return error ? std::strerror(error) : "the system refused it";
}

// The failures of a write itself: the disk full, the user's quota used up,
// the file size the process may write passed, the disk failing.
bool writeFailure(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO; }

// A file function whose file could not be written says why, once, naming
// the call and its answer: the game is answered as before, and would
// otherwise never learn that its copy or picture is not there.
void sayUnwritten(const std::string& call, const char* answer, const char* what, int error, const std::string& kept)
{
    std::fprintf(stderr, "quillmere_Trial: %s answers %s: %s cannot be written: %s; %s\n", call.c_str(), answer,
                 what, std::strerror(error), kept.c_str());
}

int newBytes() { return memfd_create("pending file", MFD_CLOEXEC); }

// A content whose write cannot be stored keeps its path's old file from
// now on, and says why once.
void sayUnstored(PendingContent& content, const std::string& why)
{
    content.failed = true;
    if (content.unstoredSaid) return;
    content.unstoredSaid = true;
    std::fprintf(stderr, "quillmere_Trial: a write to the file \"%s\" cannot be stored: %s; the path keeps what it "
                         "held\n",
                 content.shown.c_str(), why.c_str());
}

// The bytes become what the streams wrote: what the stream that keeps
// transfers kept goes to them, before anything else reads, writes or
// measures them. A kept write has its room set aside before it answers,
// so this does not fail short of a fault; if it does, the content is not
// what the streams were told and never takes its path.
void settle(PendingContent& content)
{
    if (!content.holder) return;
    if (!content.holder->Settle()) sayUnstored(content, std::strerror(errno));
    content.holder = nullptr;
}

// The most a content holds: it is held in memory until it takes its path,
// so a file opened for update is taken in only up to this, and a write
// that would take a content past it is refused, as the reading side would
// refuse what it wrote.
constexpr uint64_t kLargestContent = uint64_t{256} << 20;

// Why the content cannot grow to end bytes; nothing when it may. The room
// its file will take on the disk is set aside beside its path now, before
// the write that needs it answers: a disk that fills fails that write, not
// the publish at the end, which the script never hears of.
std::optional<std::string> noRoomFor(PendingContent& content, uint64_t end)
{
    if (end > kLargestContent)
        return "it would hold " + std::to_string(end) + " bytes, more than the " + std::to_string(kLargestContent) +
               " (256 MiB) a file the game writes may hold";
    // A compressed content's container may be a little larger than its
    // bytes (bytes that do not compress).
    const uint64_t need = content.compressed ? end + end / 128 + 4096 : end;
    // Nothing is pending beside a path whose folder refused it when the
    // content moved there: the publish makes the file, and tells.
    if (content.beside.PendingPath().empty() || content.beside.Reserve(need) == 0) return std::nullopt;
    return "the disk cannot take its " + std::to_string(need) + " bytes: " + std::strerror(errno);
}

// True when the content may grow to end bytes, else it keeps its path's
// old file from now on, and why is said (once for the content).
bool keepsRoom(PendingContent& content, uint64_t end)
{
    const std::optional<std::string> why = noRoomFor(content, end);
    if (why) sayUnstored(content, *why);
    return !why;
}

uint64_t bytesHeld(PendingContent& content)
{
    settle(content);
    struct stat info;
    return fstat(content.bytes, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Every byte of the open file in, written through out from where it stands.
bool writeAllOf(int in, Zelta::IFile& out)
{
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(in, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        if (out.Write(buffer, static_cast<int>(got)) != got) return false;
        at += got;
    }
}

// Writes into the empty open file fd what a file at the content's path holds
// with it: its bytes, or for a compressed content its finished container.
bool renderInto(const PendingContent& content, int fd)
{
    if (!content.compressed) return Zelta::CopyFileBytes(content.bytes, fd);
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    Zelta::IFile* container = Zelta::OpenFileDescriptor(own, content.disk.c_str(), Zelta::FILE_OPEN_WRITE, 1);
    if (!container) return false;
    const bool written = writeAllOf(content.bytes, *container);
    const bool closed = container->Close() == 0;
    container->Release();
    return written && closed;
}

// The open file to takes the times of the open file from: a file made from
// another is dated when that one was last written, not when it was made.
// False when from cannot tell its times.
bool takeTimesOf(int from, int to)
{
    struct stat info;
    if (fstat(from, &info) != 0) return false;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(to, times);
    return true;
}

// A file of its own with what reading the path finds now, last written when
// the content was; -1 on failure.
int snapshot(PendingContent& content)
{
    settle(content);
    const int fd = newBytes();
    if (fd < 0 || !renderInto(content, fd) || !takeTimesOf(content.bytes, fd)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// The content becomes what the file at its path holds (nothing when there
// is none), with room for it on the disk; nothing, or why it cannot.
std::optional<std::string> loadFromDisk(PendingContent& content)
{
    const std::string cannotRead = "the file at its path cannot be read: ";
    settle(content);
    if (ftruncate(content.bytes, 0) != 0) return cannotRead + std::strerror(errno);
    Zelta::RegularFile in = Zelta::RegularFile::Open(content.disk.c_str(), O_RDONLY, Zelta::kAnyFileSize);
    if (in.Get() < 0) return in.Error() == ENOENT ? std::nullopt : std::optional<std::string>(cannotRead + in.Why());
    std::optional<std::string> why;
    if (in.Size() > kLargestContent) {
        // Taken in whole, it would be held in memory: never past the bound.
        why = "the file at its path is " + std::to_string(in.Size()) + " bytes, more than the " +
              std::to_string(kLargestContent) + " (256 MiB) a file the game writes may hold";
    } else if (!(why = noRoomFor(content, in.Size())) &&
               // Up to the size checked: what another program adds
               // meanwhile is never read, however far it grows.
               !Zelta::CopyFileBytes(in.Get(), content.bytes, in.Size())) {
        why = std::string("there is no memory to take in the file at its path: ") + std::strerror(errno);
    }
    return why;
}

// The content becomes the bytes of the open file from, in place: its
// streams write on in them, with room for them on the disk.
bool replaceBytes(PendingContent& content, int from)
{
    settle(content);
    // No more than one byte past what a content may hold is read: that byte
    // tells that the file is too large.
    return ftruncate(content.bytes, 0) == 0 && Zelta::CopyFileBytes(from, content.bytes, kLargestContent + 1) &&
           keepsRoom(content, bytesHeld(content));
}

// The bytes become the file the content makes: a compressed content's
// container, from now on written as plain bytes (as one file would be).
bool becomeContainer(PendingContent& content)
{
    const int fd = snapshot(content);
    // Dated as what was written: nothing the game wrote changed.
    const bool done = fd >= 0 && replaceBytes(content, fd) && takeTimesOf(fd, content.bytes);
    if (fd >= 0) ::close(fd);
    if (done) content.compressed = false;
    return done;
}

bool syncFile(int fd)
{
    int result;
    while ((result = fsync(fd)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// Puts the content in its file's place: 0, or -1 with the old file kept.
// Written into the file made beside its path, which then takes the path.
int publish(PendingContent& content)
{
    settle(content);
    // What was kept could not all be written back (the file size the
    // process may write lowered since it answered): the old file stays.
    if (content.failed) return -1;
    errno = 0;
    // That file is written only while it bears the name it was made under.
    // Another program may have removed it (a cleaner of temporary files, its
    // folder removed and made again) or renamed it, and an earlier try may
    // have filled it: the content is all here, and is written anew beside
    // the path fixed when it was opened, never walked again, so what is at
    // that path now (a link put there since included) is replaced, as the
    // first publish would replace it. A content whose folder refused a file
    // when it moved there makes its first one now.
    const bool begun = content.beside.Target().empty() ? content.beside.Begin(content.disk) == 0
                                                       : content.beside.Renew() == 0;
    const int fd = begun ? content.beside.WriterDescriptor() : -1;
    bool done = fd >= 0 && renderInto(content, fd);
    // The file at the path is dated when the content was last written (as
    // one file written there would be), not when it took the path.
    if (done) takeTimesOf(content.bytes, fd);
    done = done && syncFile(fd);
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (done) {
        done = content.beside.Publish() == 0;
        error = errno;
    }
    if (done) content.beside.Discard();
    if (!done) {
        // Nothing else tells the player that the game's file was lost.
        std::fprintf(stderr, "quillmere_Trial: the file \"%s\" the game wrote cannot take its path: %s; the path "
                             "keeps what it held\n",
                     content.shown.c_str(), whyNotWritable(content.disk, content.shown, error).c_str());
        return -1;
    }
    content.changed = false;
    return 0;
}

// The permission bits a copy of what reading the content's path finds
// takes: those of the file that is there or is to be made there.
mode_t modeOf(const PendingContent& content)
{
    struct stat info;
    if (stat(content.disk.c_str(), &info) == 0 || stat(content.beside.PendingPath().c_str(), &info) == 0)
        return info.st_mode & 07777;
    return 0644;
}

// The content becomes what the open file from holds, as one file would
// when something else is put at its path: the streams go on writing it.
// Short of memory for it, the file is still what was put there, and the
// content may not take its place.
void becomeFile(PendingContent& content, int from)
{
    content.compressed = content.changed = content.keptBack = false;
    content.failed = !replaceBytes(content, from);
}

struct WildcardMatch {
    std::shared_ptr<PendingContent> content;  // null: the file on disk
    Zelta::DiskPath disk;
};

// The file the pattern (the last part of a name, as SpelledWildcard gives it)
// finds in the walked folder, where a pending content is among what it
// matches: the first by name of the files reading the folder finds (the
// pending contents under the names their paths lead to, and the files on
// disk), as the file manager's search takes the first by name; each name
// finds what the plain name would, so a link to a pending content finds it.
// Nothing when no pending content matches: the file manager's search alone
// finds the same.
std::optional<WildcardMatch> firstMatchAmongPending(const Zelta::DiskPath& walkedFolder, const std::string& pattern)
{
    const std::string& folder = walkedFolder.Text();
    // The files written beside the paths being written are no file of the
    // game's, whatever their names match.
    const auto matches = [&](const std::string& name) {
        return name != "." && name != ".." && !Zelta::IsReplacementName(name) &&
               Zelta::WildcardMatches(pattern, name);
    };
    const std::string folderKey = claimKey(walkedFolder);
    std::map<std::string, WildcardMatch> found;
    for (const auto& [key, content] : g_contents) {
        if (!content->pending()) continue;
        const std::filesystem::path lands(landingNow(*content));
        const std::string name = lands.filename().string();
        const std::string parent = lands.has_parent_path() ? lands.parent_path().string() : ".";
        if (matches(name) && claimKey(Zelta::DiskPath(parent)) == folderKey)
            found[name] = {content, Zelta::DiskPath(folder + "/" + name)};
    }
    bool pendingFound = !found.empty();
    if (DIR* entries = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            struct stat info;
            const std::string at = folder + "/" + name;
            if (!matches(name) || found.count(name)) continue;
            // Only a link leads elsewhere than its own name, where the
            // contents were looked for above.
            const bool link = entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN &&
                                                           lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
            std::shared_ptr<PendingContent> content = link ? contentOnDisk(Zelta::DiskPath(at)) : nullptr;
            if (content && content->pending()) {
                found[name] = {std::move(content), Zelta::DiskPath(at)};
                pendingFound = true;
            } else if (stat(at.c_str(), &info) == 0) {
                found[name] = {nullptr, Zelta::DiskPath(at)};
            }
        }
        closedir(entries);
    }
    if (!pendingFound) return std::nullopt;
    return found.begin()->second;
}

}  // namespace

void setStreamsKeepTransfers(bool keep) { g_keepTransfers = keep; }

void setSaveClock(uint64_t (*now)())
{
    Guard guard(g_lock);
    g_saveClock = now;
}

CFile::CFile(const char* path)
{
    openReader(path, Zelta::FILE_OPEN_READ, 0);
}

CFile::~CFile()
{
    close();
}

int CFile::openReader(const char* path, int mode, int compressed)
{
    m_readsAhead = g_keepTransfers;
    Zelta::IFileManager* files = applicationFileManager();
    int fd = -1;
    {
        Guard guard(g_lock);
        const std::shared_ptr<PendingContent> content = contentAt(path);
        if (content && content->pending() && (fd = snapshot(*content)) < 0) return -1;
    }
    if (fd >= 0 && files) {
        m_engineFile = Zelta::OpenFileDescriptor(fd, path, mode, compressed);
        return m_engineFile && m_engineFile->IsOpened() ? 0 : -1;
    }
    if (files) {
        // A file on the disk is read where the walk of its name leads, as a
        // content being written there is found.
        if (path && Zelta::IsDiskPath(path)) {
            const Walked walked = actedOnDiskPath(path);
            if (walked.refusal) return -1;
            m_engineFile = files->OpenDiskFile(walked.path, mode, compressed);
        } else {
            m_engineFile = files->Open(path, 0, mode, compressed);
        }
        return m_engineFile && m_engineFile->IsOpened() ? 0 : -1;
    }
    m_plainFile = new Zelta::CFile();
    if (fd >= 0) return m_plainFile->OpenDescriptor(fd, path, static_cast<Zelta::eFileOpenMode>(mode));
    return path ? m_plainFile->Open(path, static_cast<Zelta::eFileOpenMode>(mode)) : -1;
}

int CFile::open(const char* path, int /*reserved*/, int mode, int compressed)
{
    close();
    if (!path) return -1;
    if (mode != Zelta::FILE_OPEN_WRITE && mode != Zelta::FILE_OPEN_READWRITE) return openReader(path, mode, compressed);
    const std::optional<Zelta::DiskPath> disk = writtenDiskPath(path);
    if (!disk) {
        // A game whose saves all fail this way would lose them without a word.
        std::fprintf(stderr, "quillmere_Trial: the file \"%s\" cannot be opened for writing: a name without file:///, "
                             "<APPDATA> or <TEMP> names an entry of a package, and packages are read-only\n",
                     path);
        return -1;
    }
    const bool throughEngine = applicationFileManager() != nullptr;
    // A compressed file is written from its start, never updated.
    if (compressed && mode == Zelta::FILE_OPEN_READWRITE && throughEngine) {
        std::fprintf(stderr, "quillmere_Trial: the file \"%s\" cannot be opened for reading and writing compressed: "
                             "a compressed file is written from its start (open it for writing)\n",
                     path);
        return -1;
    }

    const auto refuse = [path](const std::string& why) {
        std::fprintf(stderr, "quillmere_Trial: the file \"%s\" cannot be opened for writing: %s\n", path, why.c_str());
        return -1;
    };
    // A name that ends in a slash names a folder, never a file to write: the
    // system says so once it has walked what comes before the slash.
    std::string spelt = disk->Text();
    const bool folderNamed = spelt.size() > 1 && spelt.back() == '/';
    while (spelt.size() > 1 && spelt.back() == '/') spelt.pop_back();
    Guard guard(g_lock);
    const Walked walked = Zelta::WalkDiskPath(Zelta::DiskPath(spelt), false);
    const Walked landing = walked.refusal ? walked : Zelta::WalkDiskPath(walked.path, true);
    if (const int refusal = landing.refusal ? landing.refusal : folderNamed ? EISDIR : 0)
        return refuse(std::strerror(refusal));
    const std::string& key = landing.path.Text();
    std::shared_ptr<PendingContent> content = contentOnDisk(walked.path);
    // An opening for writing would empty what the save wrote, one for
    // update would rewrite a compressed one.
    if (content && content->guarded()) {
        content->noteBreach(std::string("opened \"") + path + "\" for " +
                            (mode == Zelta::FILE_OPEN_WRITE ? "writing" : "reading and writing"));
        return refuse("a state is being saved into it, and a callback of that save is running");
    }
    if (!content) {
        content = std::make_shared<PendingContent>();
        content->key = key;
        content->disk = walked.path.Text();
        content->shown = disk->Text();
        content->bytes = newBytes();
        if (content->bytes < 0) return refuse(std::string("its content has no room: ") + std::strerror(errno));
        if (content->beside.Begin(content->disk) < 0) return refuse(whyNotWritable(content->disk, content->shown, errno));
        if (mode == Zelta::FILE_OPEN_READWRITE)
            if (const std::optional<std::string> why = loadFromDisk(*content)) return refuse(*why);
    }
    // Its own position in the content; an opening for writing empties it.
    settle(*content);
    m_plainFile = new Zelta::CFile();
    const int fd = fcntl(content->bytes, F_DUPFD_CLOEXEC, 0);
    if (m_plainFile->OpenDescriptor(fd, path, static_cast<Zelta::eFileOpenMode>(mode)) != 0) {
        close();
        return -1;
    }
    if (g_keepTransfers) m_plainFile->KeepTransfers();
    g_contents.emplace(content->key, content);
    ++content->writers;
    m_content = content;
    g_writingStreams.push_back(this);
    if (mode == Zelta::FILE_OPEN_WRITE) {
        content->compressed = compressed && throughEngine;
        content->changed = true;
        content->keptBack = false;
        content->failed = content->unstoredSaid = false;
    } else {
        // An update starts from what reading the path finds.
        const bool reload = content->changed && !content->pending();
        const std::optional<std::string> why = reload ? loadFromDisk(*content) : std::nullopt;
        if (why || (content->compressed && !becomeContainer(*content))) {
            content->failed = true;
            close();
            return why ? refuse(*why) : -1;
        }
        if (reload) content->changed = content->keptBack = content->failed = content->unstoredSaid = false;
    }
    content->stamp = newStamp();
    return 0;
}

int CFile::close()
{
    m_ahead.reset();
    m_aheadAt = m_aheadLength = 0;
    if (m_content) {
        Guard guard(g_lock);
        if (m_content->holder == m_plainFile) settle(*m_content);
    }
    if (m_engineFile) {
        m_engineFile->Close();
        m_engineFile->Release();
        m_engineFile = nullptr;
    }
    delete m_plainFile;
    m_plainFile = nullptr;
    int result = 0;
    if (m_content) {
        Guard guard(g_lock);
        std::erase(g_writingStreams, this);
        PendingContent& content = *m_content;
        if (--content.writers == 0 && content.current) {
            g_contents.erase(content.key);
            content.current = false;
            if (content.changed) result = content.pending() ? publish(content) : -1;
        }
        if (content.writers == 0) content.beside.Discard();
        m_content.reset();
    }
    return result;
}

uint64_t CFile::lastStamp() const
{
    Guard guard(g_lock);
    return m_content ? m_content->stamp : 0;
}

void CFile::keepBack()
{
    Guard guard(g_lock);
    if (m_content) m_content->keptBack = true;
}

void CFile::abandon()
{
    Guard guard(g_lock);
    if (m_content) m_content->failed = true;
}

void CFile::completeAll()
{
    Guard guard(g_lock);
    for (auto& [key, content] : g_contents)
        if (content->pending()) publish(*content);
}

void forEachWritingStream(const std::function<void(CFile&)>& f)
{
    Guard guard(g_lock);
    for (size_t i = 0; i < g_writingStreams.size(); ++i) f(*g_writingStreams[i]);
}

int CFile::isOpened()
{
    if (m_engineFile) return m_engineFile->IsOpened();
    return m_plainFile ? m_plainFile->IsOpened() : 0;
}

std::unique_lock<std::recursive_mutex> CFile::holdContent()
{
    if (!m_content || !m_plainFile) return {};
    std::unique_lock<std::recursive_mutex> lock(g_lock);
    if (m_content->holder != m_plainFile) {
        settle(*m_content);
        m_content->holder = m_plainFile;
    }
    return lock;
}

unsigned CFile::readBelow(void* buffer, unsigned n)
{
    // Whole, up to the end of the file, however few bytes one read of the
    // engine's file gives: the readers of fields and tables take a short
    // answer for a damaged file.
    if (m_engineFile) return Zelta::ReadFully(m_engineFile, buffer, n);
    return m_plainFile ? m_plainFile->Read(buffer, n) : 0;
}

unsigned CFile::readAhead(void* buffer, unsigned n)
{
    constexpr unsigned kAhead = Zelta::CFile::kBlockBytes;
    auto* out = static_cast<char*>(buffer);
    unsigned done = 0;
    while (done < n) {
        if (unreadAhead() > 0) {
            const unsigned take = std::min(n - done, unreadAhead());
            std::memcpy(out + done, m_ahead.get() + m_aheadAt, take);
            m_aheadAt += take;
            done += take;
            continue;
        }
        if (!m_ahead && n - done < kAhead) m_ahead.reset(new (std::nothrow) char[kAhead]);
        if (!m_ahead || n - done >= kAhead) return done + readBelow(out + done, n - done);
        m_aheadAt = 0;
        m_aheadLength = readBelow(m_ahead.get(), kAhead);
        if (m_aheadLength == 0) break;
    }
    return done;
}

void CFile::handBack()
{
    if (unreadAhead() > 0) {
        const unsigned position = getFilePosition();
        if (m_engineFile) m_engineFile->SeekStart(static_cast<int>(position));
        else if (m_plainFile) m_plainFile->SeekStart(static_cast<int>(position));
    }
    m_aheadAt = m_aheadLength = 0;
}

unsigned CFile::read(void* buffer, unsigned n)
{
    if (!m_engineFile && !m_plainFile) return 0;
    if (!m_content) return m_readsAhead ? readAhead(buffer, n) : readBelow(buffer, n);
    const auto held = holdContent();
    return m_plainFile->Read(buffer, n);
}

unsigned CFile::write(const void* buffer, unsigned n)
{
    handBack();
    Guard guard(g_lock);
    const auto held = holdContent();
    const uint64_t at = m_content && m_plainFile ? m_plainFile->GetFilePosition() : 0;
    int written = 0;
    // A content's write answers only once its bytes have room on the disk.
    const bool stored =
        !m_content || !m_plainFile || keepsRoom(*m_content, uint64_t{m_plainFile->GetFilePosition()} + n);
    if (!stored) written = 0;
    else if (m_engineFile) written = m_engineFile->Write(buffer, static_cast<int>(n));
    else if (m_plainFile) written = m_plainFile->Write(buffer, n);
    const unsigned result = written > 0 ? static_cast<unsigned>(written) : 0;
    // The room was had, and the system refused all the same (the file size
    // the process may write lowered since, memory for the content).
    if (m_content && stored && result != n) sayUnstored(*m_content, std::strerror(errno));
    if (m_content) {
        // A write takes the content back from a keepBack().
        m_content->stamp = newStamp();
        m_content->changed = true;
        m_content->keptBack = false;
        if (result != n) m_content->failed = true;
        CFile::GuardBreach& breach = m_content->breach;
        if (m_content->guarded() && breach.wroteAt < 0 && breach.did.empty() && at < m_content->guardTo &&
            at + result > m_content->guardFrom)
            breach.wroteAt = static_cast<int64_t>(std::max(at, m_content->guardFrom));
    }
    return result;
}

void CFile::guardWrites(uint64_t from, uint64_t to)
{
    Guard guard(g_lock);
    if (!m_content) return;
    m_content->guardedBy = this;
    m_content->guardFrom = from;
    m_content->guardTo = to;
    m_content->breach = GuardBreach();
}

CFile::GuardBreach CFile::endGuard()
{
    Guard guard(g_lock);
    if (!m_content) return GuardBreach();
    m_content->guardedBy = nullptr;
    m_content->guardFrom = m_content->guardTo = 0;
    return std::exchange(m_content->breach, GuardBreach());
}

void CFile::letGo()
{
    Guard guard(g_lock);
    if (m_content && m_content->guardedBy == this)
        m_content->noteBreach("let go of the file object the state is saved through (opened it again or dropped it)");
}

unsigned CFile::getFileSize()
{
    const auto held = holdContent();
    if (m_engineFile) return m_engineFile->GetFileSize();
    return m_plainFile ? m_plainFile->GetFileSize() : 0;
}

bool CFile::writesCompressed() const
{
    Guard guard(g_lock);
    return m_plainFile && m_content && m_content->compressed;
}

unsigned CFile::moveWithinWritten(int64_t target)
{
    const unsigned size = m_plainFile->GetFileSize();
    if (size == 0xFFFFFFFFu || target < 0) return 0xFFFFFFFFu;
    return m_plainFile->SeekStart(static_cast<int>(std::min<int64_t>(target, size)));
}

unsigned CFile::seekStart(int offset)
{
    handBack();
    const auto held = holdContent();
    if (writesCompressed()) return moveWithinWritten(offset);
    if (m_engineFile) return m_engineFile->SeekStart(offset);
    return m_plainFile ? m_plainFile->SeekStart(offset) : 0;
}

unsigned CFile::seekEnd(int offset)
{
    handBack();
    const auto held = holdContent();
    if (writesCompressed()) return moveWithinWritten(int64_t(m_plainFile->GetFileSize()) - offset);
    if (m_engineFile) return m_engineFile->SeekEnd(offset);
    return m_plainFile ? m_plainFile->SeekEnd(offset) : 0;
}

unsigned CFile::seek(int offset)
{
    handBack();
    const auto held = holdContent();
    if (writesCompressed()) return moveWithinWritten(int64_t(m_plainFile->GetFilePosition()) + offset);
    if (m_engineFile) return m_engineFile->Seek(offset);
    return m_plainFile ? m_plainFile->Seek(offset) : 0;
}

unsigned CFile::getFilePosition()
{
    // A reader's file stands after what was read ahead.
    if (m_engineFile) return m_engineFile->GetFilePosition() - unreadAhead();
    return m_plainFile ? m_plainFile->GetFilePosition() - unreadAhead() : 0;
}

int CFile::flush()
{
    const auto held = holdContent();
    if (m_engineFile) return m_engineFile->Flush();
    return m_plainFile ? m_plainFile->Flush() : -1;
}

void* CFile::getLoadData()
{
    const auto held = holdContent();
    if (m_engineFile) return m_engineFile->GetLoadData();
    return m_plainFile ? m_plainFile->GetLoadData() : nullptr;
}

bool CFile::write32(const void* word)
{
    return write(word, 4) == 4;
}

bool CFile::read32(void* word)
{
    return read(word, 4) == 4;
}

int pathExists(Zelta::IFileManager& files, const char* path)
{
    {
        Guard guard(g_lock);
        const std::shared_ptr<PendingContent> content = contentAt(path);
        if (content && content->pending()) return 1;
    }
    // A file on the disk is looked for where the walk of its name leads, as
    // a content being written is.
    Zelta::IFile* file = nullptr;
    if (path && Zelta::IsDiskPath(path)) {
        const Walked walked = actedOnDiskPath(path);
        if (walked.refusal) return 0;
        file = files.OpenDiskFile(walked.path, Zelta::FILE_OPEN_READ, 0);
    } else {
        file = files.Open(path, 0, Zelta::FILE_OPEN_READ, 0);
    }
    if (!file) return 0;
    const int opened = file->IsOpened();
    file->Release();
    return opened;
}

int pathTime(Zelta::IFileManager& files, const char* path, Zelta::DateTime* out)
{
    if (!path || !*path) return files.GetFileTime(path, out);
    // A wildcard acts in the last part the script wrote, and only there.
    const std::optional<Zelta::SpelledPattern> wildcard = Zelta::SpelledWildcard(path);
    const Walked walked = wildcard ? Zelta::WalkDiskPath(wildcard->folder, true)
                                   : Zelta::WalkDiskPath(Zelta::SpelledDiskPath(path), false);
    if (walked.refusal) return 0;
    Zelta::DiskPath found = walked.path;
    {
        Guard guard(g_lock);
        std::shared_ptr<PendingContent> content = wildcard ? nullptr : contentOnDisk(walked.path);
        const std::optional<WildcardMatch> match =
            wildcard ? firstMatchAmongPending(walked.path, wildcard->pattern) : std::nullopt;
        if (match) {
            content = match->content;
            found = match->disk;
        }
        if (content && content->pending()) {
            // Written when its last write reached it.
            settle(*content);
            return Zelta::GetDescriptorTime(content->bytes, out);
        }
        if (wildcard && !match) return files.GetDiskFileTime(walked.path, wildcard->pattern.c_str(), out);
    }
    return files.GetDiskFileTime(found, nullptr, out);
}

int deletePath(Zelta::IFileManager& files, const char* path)
{
    if (!path || !*path) return files.DeleteFile(path);
    Guard guard(g_lock);
    const Walked walked = actedOnDiskPath(path);
    if (walked.refusal) return -1;
    const Zelta::DiskPath& disk = walked.path;
    // A link to a folder with a path being written inside stays, as such a
    // folder stays when moved.
    if (const PendingContent* inside = writtenInside(disk))
        return refuseForSave("FileDelete(\"" + std::string(path) + "\")", path, disk, *inside);
    const std::shared_ptr<PendingContent> content = contentOnDisk(disk);
    if (!content) return files.DeleteDiskFile(disk);
    struct stat info;
    const bool onDisk = lstat(disk.c_str(), &info) == 0;
    // A link is deleted, not the file it names, whose streams go on.
    if (onDisk && S_ISLNK(info.st_mode)) return files.DeleteDiskFile(disk);
    if (content->guarded())
        return refuseForGuard("FileDelete(\"" + std::string(path) + "\")", -1, *content,
                              "deleted \"" + std::string(path) + "\"");
    if (onDisk ? files.DeleteDiskFile(disk) != 0 : !content->pending()) return -1;
    g_contents.erase(content->key);
    content->current = false;
    // Nothing takes the path at the end: the file beside it goes now.
    content->beside.Discard();
    return 0;
}

int copyPath(Zelta::IFileManager& files, const char* from, const char* to, bool failIfExists)
{
    if (!from || !to || !*from || !*to) return 0;
    Guard guard(g_lock);
    const Walked fromWalked = actedOnDiskPath(from), toWalked = actedOnDiskPath(to);
    if (fromWalked.refusal || toWalked.refusal) return 0;
    const Zelta::DiskPath &fromDisk = fromWalked.path, &toDisk = toWalked.path;
    const std::string call = "FileCopy(\"" + std::string(from) + "\", \"" + to + "\")";
    const std::string kept = "\"" + std::string(to) + "\" keeps what it held";
    std::shared_ptr<PendingContent> source = contentOnDisk(fromDisk);
    if (source && !source->pending()) source = nullptr;
    const std::shared_ptr<PendingContent> target = contentOnDisk(toDisk);
    if (target && target->guarded())
        return refuseForGuard(call, 0, *target, "copied \"" + std::string(from) + "\" onto \"" + to + "\"");
    if (!source && !target) {
        errno = 0;
        if (files.CopyDiskFile(fromDisk, toDisk, failIfExists) == 1) return 1;
        if (writeFailure(errno)) sayUnwritten(call, "0", "the copy", errno, kept);
        return 0;
    }
    struct stat info;
    const bool targetThere = (target && target->pending()) || stat(toDisk.c_str(), &info) == 0;
    if (claimKey(fromDisk) == claimKey(toDisk) || (failIfExists && targetThere)) return 0;

    int in = -1;
    uint64_t size = Zelta::kAnyFileSize;
    if (source) {
        in = snapshot(*source);
        if (in >= 0) fchmod(in, modeOf(*source));
    } else {
        // A copy onto a content is held in memory as the content is: a file
        // larger than a content may hold is refused before a byte of it is
        // read, and no more of it is read than the size checked.
        Zelta::RegularFile file = Zelta::RegularFile::Open(fromDisk.c_str(), O_RDONLY, Zelta::kAnyFileSize);
        if (target && file.Get() >= 0 && file.Size() > kLargestContent) {
            std::fprintf(stderr, "quillmere_Trial: %s answers 0: \"%s\" is %s bytes, more than the %s (256 MiB) a "
                                 "file the game writes may hold, and \"%s\" is being written; %s\n",
                         call.c_str(), from, std::to_string(file.Size()).c_str(),
                         std::to_string(kLargestContent).c_str(), to, kept.c_str());
            return 0;
        }
        size = file.Size();
        in = file.Release();
    }
    if (in < 0) {
        // A path being written whose bytes cannot be taken (past the file
        // size the process may write) is said as a copy that cannot be.
        if (source && writeFailure(errno)) sayUnwritten(call, "0", "the copy", errno, kept);
        return 0;
    }
    // A content being written becomes the copy, as one file would: the
    // copy is what the path holds now, and the streams go on writing it.
    // What is put on the disk is that very copy, with the source's
    // permission bits and times.
    struct stat attributes;
    int copied = target ? newBytes() : -1;
    errno = 0;
    bool done = !target || (copied >= 0 && Zelta::CopyFileBytes(in, copied, size) && fstat(in, &attributes) == 0 &&
                            fchmod(copied, attributes.st_mode & 07777) == 0 && takeTimesOf(in, copied));
    Zelta::CFileReplacement copy;
    done = done && copy.BeginCopy(toDisk.Text(), target ? copied : in) == 0 && copy.Publish(!failIfExists) == 0;
    const int error = errno;
    ::close(in);
    if (done && target) becomeFile(*target, copied);
    if (copied >= 0) ::close(copied);
    if (!done && writeFailure(error)) sayUnwritten(call, "0", "the copy", error, kept);
    return done ? 1 : 0;
}

int createFolder(Zelta::IFileManager& files, const char* path)
{
    if (!path || !*path) return files.CreateDirectory(path);
    Guard guard(g_lock);
    const Walked walked = actedOnDiskPath(path);
    if (walked.refusal) return -1;
    if (const PendingContent* content = pathBeingWritten(walked.path, Written::AtOrAbove))
        return refuseForSave("createDirectory(\"" + std::string(path) + "\")", path, walked.path, *content);
    return files.CreateDiskDirectory(walked.path);
}

int movePath(Zelta::IFileManager& files, const char* from, const char* to)
{
    if (!from || !to) return -1;
    if (!*from || !*to) return files.MoveFile(from, to);
    Guard guard(g_lock);
    const Walked fromWalked = actedOnDiskPath(from), toWalked = actedOnDiskPath(to);
    if (fromWalked.refusal || toWalked.refusal) return -1;
    const Zelta::DiskPath &fromDisk = fromWalked.path, &toDisk = toWalked.path;
    const std::string call = "FileMove(\"" + std::string(from) + "\", \"" + to + "\")";
    // A folder with a path being written inside stays where it is, and
    // nothing takes its place: the streams' contents could not take their
    // paths at their end.
    if (const PendingContent* inside = writtenInside(fromDisk)) return refuseForSave(call, from, fromDisk, *inside);
    if (const PendingContent* inside = writtenInside(toDisk)) return refuseForSave(call, to, toDisk, *inside);
    const std::shared_ptr<PendingContent> source = contentOnDisk(fromDisk);
    const std::shared_ptr<PendingContent> target = contentOnDisk(toDisk);
    const std::string stays = "\"" + std::string(from) + "\" stays where it was";
    // Across file systems a move is a copy: one the disk cannot hold says so.
    const auto moveOnDisk = [&] {
        errno = 0;
        if (files.MoveDiskFile(fromDisk, toDisk) == 0) return 0;
        if (writeFailure(errno)) sayUnwritten(call, "-1", "the file at its new path", errno, stays);
        return -1;
    };
    if (!source && !target) return moveOnDisk();
    if (target && target->guarded())
        return refuseForGuard(call, -1, *target, "moved \"" + std::string(from) + "\" onto \"" + to + "\"");
    if (target) return refuseForSave(call, to, toDisk, *target);
    struct stat info;
    const bool onDisk = lstat(fromDisk.c_str(), &info) == 0;
    // A link moves, not the file it names, whose streams go on.
    if (onDisk && S_ISLNK(info.st_mode)) return moveOnDisk();
    if (source->guarded())
        return refuseForGuard(call, -1, *source, "moved \"" + std::string(from) + "\" to \"" + to + "\"");
    if (!source->pending()) {
        // Reading the path finds the old file: that moves.
        if (moveOnDisk() != 0) return -1;
    } else {
        // What was written is put at the new path at once, never over a
        // file there; then the old file goes, or the move is taken back.
        if (claimKey(fromDisk) == claimKey(toDisk) || lstat(toDisk.c_str(), &info) == 0) return -1;
        const int in = snapshot(*source);
        if (in < 0) return -1;
        fchmod(in, modeOf(*source));
        Zelta::CFileReplacement moved;
        errno = 0;
        const bool placed = moved.BeginCopy(toDisk.Text(), in) == 0 && moved.Publish(false) == 0;
        const int error = errno;
        ::close(in);
        if (!placed) {
            if (writeFailure(error)) sayUnwritten(call, "-1", "the file at its new path", error, stays);
            return -1;
        }
        if (onDisk && files.DeleteDiskFile(fromDisk) != 0) {
            unlink(toDisk.c_str());
            return -1;
        }
        source->changed = false;
    }
    // The content is the new path's from now on: its streams write on there.
    g_contents.erase(source->key);
    source->key = claimKey(toDisk);
    source->disk = toDisk.Text();
    source->shown = Zelta::SpelledDiskPath(to).Text();
    source->beside.Discard();
    // Made again when the content takes the path, should the folder refuse
    // it now; else with room for what was written, as at every write.
    if (source->beside.Begin(source->disk) == 0) keepsRoom(*source, bytesHeld(*source));
    g_contents.emplace(source->key, source);
    return 0;
}

int writeWholeFile(const char* path, const std::function<int(const Zelta::DiskPath&)>& write, const std::string& call,
                   const char* what)
{
    if (!path || !*path || !Zelta::IsDiskPath(path)) return -1;
    const Walked walked = actedOnDiskPath(path);
    if (walked.refusal) return -1;
    const Zelta::DiskPath& disk = walked.path;
    {
        Guard guard(g_lock);
        if (const std::shared_ptr<PendingContent> content = contentOnDisk(disk); content && content->guarded())
            return refuseForGuard("a write of a whole file at \"" + std::string(path) + "\"", -1, *content,
                                  "wrote a whole file (a picture) at \"" + std::string(path) + "\"");
    }
    // Written without the lock: the streams reading on other threads need
    // not wait for a picture to be encoded.
    errno = 0;
    const int written = write(disk);
    if (written != 0 && writeFailure(errno)) sayUnwritten(call, "-1", what, errno, "the path keeps what it held");
    Guard guard(g_lock);
    const std::shared_ptr<PendingContent> content = contentOnDisk(disk);
    if (written != 0 || !content) return written;
    Zelta::RegularFile in = Zelta::RegularFile::Open(disk.c_str(), O_RDONLY, Zelta::kAnyFileSize);
    if (in.Get() < 0) return -1;
    becomeFile(*content, in.Get());
    return 0;
}

unsigned CFile::remaining()
{
    const unsigned size = getFileSize();
    const unsigned position = getFilePosition();
    if (size == 0xFFFFFFFFu || position >= size) return 0;
    return size - position;
}

int writeString(CFile& stream, const std::string& text)
{
    const uint32_t n = static_cast<uint32_t>(text.size()) + 1;
    stream.write32(&n);
    stream.write(text.c_str(), n);
    return 1;
}

int readString(CFile& stream, std::string& out, uint32_t endOffset)
{
    out.clear();
    uint32_t n = 0;
    if (!stream.read32(&n)) return 0;
    // The length comes from a file: it may not reach past what is there.
    uint32_t available = stream.remaining();
    if (endOffset != UINT32_MAX) {
        const uint32_t position = stream.getFilePosition();
        const uint32_t inBlock = endOffset > position ? endOffset - position : 0;
        if (inBlock < available) available = inBlock;
    }
    if (n > available) return 0;
    // A stored length of 0 (never written: even "" stores its terminator)
    // reads as the empty text.
    if (n == 0) return 1;
    std::vector<char> buffer(n, '\0');
    if (stream.read(buffer.data(), n) != n) return 0;
    out.assign(buffer.data(), strnlen(buffer.data(), n));
    return 1;
}

int writeRandomState(CFile& stream, Zelta::CRandom& random)
{
    const uint32_t index = static_cast<uint32_t>(random.GetMersenneTwisterCount());
    stream.write32(&index);
    const unsigned size = random.GetMersenneTwisterSize();
    stream.write32(&size);
    std::vector<uint8_t> state(size);
    if (!random.GetMersenneTwister(state.data(), size)) return 0;
    stream.write(state.data(), size);
    return 1;
}

int readRandomState(CFile& stream, Zelta::CRandom& random)
{
    int32_t index = 0;
    uint32_t size = 0;
    if (!stream.read32(&index) || !stream.read32(&size)) return 0;
    // The writer stores an index the generator holds: anything else, or a
    // state of another size, is damage, and the generator stays as it was.
    if (index < 0 || index > Zelta::CRandom::kStateWords || size != random.GetMersenneTwisterSize()) return 0;
    std::vector<uint8_t> state(size);
    if (stream.read(state.data(), size) != size) return 0;
    if (!random.SetMersenneTwister(state.data(), size)) return 0;
    random.SetMersenneTwisterCount(index);
    return 1;
}

SaveBlockWriter::SaveBlockWriter(CFile& stream) : m_stream(stream), m_start(stream.getFilePosition())
{
    m_stream.write32(&m_start);
}

bool SaveBlockWriter::writeTagged(const void* data, unsigned n)
{
    return writeTag() && m_stream.write(data, n) == n;
}

bool SaveBlockWriter::writeTag()
{
    const uint32_t tag = m_stream.getFilePosition();
    return m_stream.write32(&tag);
}

void SaveBlockWriter::finish()
{
    if (m_finished) return;
    m_finished = true;
    const uint32_t end = m_stream.getFilePosition();
    m_stream.seekStart(static_cast<int>(m_start));
    m_stream.write32(&end);
    m_stream.seekStart(static_cast<int>(end));
}

SaveBlockReader::SaveBlockReader(CFile& stream) : m_stream(stream), m_enclosing(stream.m_readingBlock)
{
    const uint64_t payload = static_cast<uint64_t>(m_stream.getFilePosition()) + 4;
    // An end past the stream's end cannot even be skipped to: whatever
    // follows would be read from the wrong place.
    if (!m_stream.read32(&m_end) || m_end > payload + m_stream.remaining()) {
        m_end = m_stream.getFilePosition();
        m_finished = true;
        return;
    }
    // No block ends before its payload starts; a block inside another ends
    // within it, or the outer block's reader could not take back what this
    // one's owner restored from beyond its end. Such a block is skipped.
    m_ok = m_end >= payload && !(m_enclosing && m_end > m_enclosing->m_end);
    if (m_ok) m_stream.m_readingBlock = this;
}

uint32_t SaveBlockReader::left()
{
    const uint32_t position = m_stream.getFilePosition();
    const uint32_t inBlock = m_end > position ? m_end - position : 0;
    // The end word comes from the same file as the counts sized by it: only
    // the bytes the stream really holds can back a list.
    return std::min(inBlock, m_stream.remaining());
}

bool SaveBlockReader::read(void* data, unsigned n)
{
    return require(m_ok && n <= left() && m_stream.read(data, n) == n);
}

bool SaveBlockReader::readTagged(void* data, unsigned n)
{
    return readTag() && read(data, n);
}

bool SaveBlockReader::readTag()
{
    const uint32_t expected = m_stream.getFilePosition();
    uint32_t tag = 0;
    return read32(&tag) && require(tag == expected);
}

bool SaveBlockReader::readCount(uint32_t& count, uint32_t elementBytes)
{
    return read32(&count) && require(count <= left() / std::max<uint32_t>(elementBytes, 1));
}

bool SaveBlockReader::readString(std::string& out)
{
    if (!m_ok) {
        out.clear();
        return false;
    }
    return require(Ostrel::readString(m_stream, out, m_end) == 1);
}

bool SaveBlockReader::require(bool partOk)
{
    if (!partOk) m_ok = false;
    return partOk;
}

bool SaveBlockReader::finish()
{
    if (m_finished) return m_ok;
    m_finished = true;
    // Blocks still open inside this one are given up with it.
    for (SaveBlockReader* open = m_stream.m_readingBlock; open; open = open->m_enclosing) {
        if (open != this) continue;
        m_stream.m_readingBlock = m_enclosing;
        break;
    }
    // A payload that ran past the end took bytes of whatever follows.
    if (m_stream.getFilePosition() > m_end) m_ok = false;
    if (m_stream.getFilePosition() != m_end) {
        m_stream.seekStart(static_cast<int>(m_end));
        if (m_stream.getFilePosition() != m_end) m_ok = false;
    }
    return m_ok;
}

}  // namespace Ostrel
