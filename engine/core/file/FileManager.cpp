#include "core/file/FileManagerObject.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "Zelta/FileReplace.h"
#include "Zelta/RegularFile.h"
#include "Zelta/TextCodec.h"
#include "core/file/ContainerFactories.h"
#include "core/file/PathRules.h"
#include "platform/Clock.h"
#include "platform/SystemInfo.h"

extern char** environ;

namespace Zelta {

namespace {

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Copies the bytes, permissions and times of the regular file from over to
// the way every file the player owns is replaced: written beside, on the
// disk, then moved into place, so a full disk or a crash keeps what was
// there. Refuses (false, to untouched) a from that is the very file to names
// under another spelling (a "./", a linked folder, a hard link).
bool CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists)
{
    const RegularFile file = RegularFile::Open(from.c_str(), O_RDONLY, kAnyFileSize);
    const int in = file.Get();
    if (in < 0) return false;
    struct stat source, target;
    bool ok = fstat(in, &source) == 0;
    if (ok && stat(to.c_str(), &target) == 0)
        ok = !failIfExists && !(target.st_dev == source.st_dev && target.st_ino == source.st_ino);
    CFileReplacement copy;
    const bool copied = ok && copy.BeginCopy(to, in) == 0 && copy.Publish(!failIfExists) == 0;
    // Why it failed stays for the caller to say (a full disk).
    const int error = errno;
    copy.Discard();
    errno = error;
    return copied;
}

// The first entry of folder by name that pattern matches (WildcardMatches); entries are taken in name order so the answer is stable. The
// files written beside files being replaced are the engine's own, never the
// caller's, and match nothing.
bool FindFirst(const std::string& folder, const std::string& pattern, struct stat* info)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || IsReplacementName(name)) continue;
        if (WildcardMatches(pattern, name)) matches.push_back(name);
    }
    closedir(dir);
    std::sort(matches.begin(), matches.end());
    for (const std::string& name : matches) {
        if (stat((folder + "/" + name).c_str(), info) == 0) return true;
    }
    return false;
}

bool IsWebAddress(const std::string& address)
{
    return address.find("http://") != std::string::npos || address.find("https://") != std::string::npos;
}

FileContainerFactories g_containerFactories;

// What an open loose file gives: itself, or the compressed container over
// it (written, or read when its container is sound). Null on failure.
IFile* OpenContainer(const Ref<CFileObject>& loose, int mode, int compressed)
{
    if (!compressed) return Ref<CFileObject>(loose).Detach();
    if (mode == FILE_OPEN_WRITE) {
        if (!g_containerFactories.compressWriter) return nullptr;
        return g_containerFactories.compressWriter(loose.Get());
    }
    if (!g_containerFactories.compressReader) return nullptr;
    IFile* reader = g_containerFactories.compressReader(loose.Get());
    if (!reader) return nullptr;
    if (!loose->IsOpened()) {
        // The container was bad; the reader closed the loose file.
        reader->Release();
        return nullptr;
    }
    return reader;
}

}  // namespace

void SetFileContainerFactories(const FileContainerFactories& factories)
{
    g_containerFactories = factories;
}

const FileContainerFactories& GetFileContainerFactories()
{
    return g_containerFactories;
}

struct CFileManager::LaunchedPrograms {
    std::mutex lock;
    std::condition_variable reaped;
    int running = 0;
};

CFileManager::CFileManager()
    : m_nullFile(Ref<CFileNullObject>::Adopt(new CFileNullObject())), m_launched(std::make_shared<LaunchedPrograms>())
{
    if (g_containerFactories.packageArchive) {
        if (IArchive* archive = g_containerFactories.packageArchive(this)) RegisterArchive(kArchiveKindPackage, archive);
    }
}

CFileManager::~CFileManager()
{
    m_archives.clear();
    m_nullFile.Reset();
    // Never waits: an opener may run as long as the browser it started. Its
    // reaper goes on waiting for it.
}

void CFileManager::RegisterArchive(int kind, IArchive* archive)
{
    if (!archive) return;
    m_archives[kind] = Ref<IArchive>::Adopt(archive);
}

IFile* CFileManager::NullFile()
{
    m_nullFile->AddRef();
    return m_nullFile.Get();
}

void CFileManager::Tick()
{
    for (auto& [kind, archive] : m_archives) archive->Tick();
}

void CFileManager::WaitForLaunchedPrograms()
{
    std::unique_lock<std::mutex> guard(m_launched->lock);
    m_launched->reaped.wait(guard, [this] { return m_launched->running == 0; });
}

void CFileManager::ExpandPath(std::wstring& path) { FilePaths::ExpandPath(path); }

void CFileManager::ExpandPath(std::string& path) { FilePaths::ExpandPath(path); }

int CFileManager::SetByteTable(const unsigned char table[256])
{
    if (!table) return -1;
    std::copy(table, table + 256, m_byteTable);
    for (int i = 0; i < 256; ++i) m_inverseByteTable[table[i]] = static_cast<unsigned char>(i);
    return 0;
}

int CFileManager::Mount(const char* path, const void* key, const int* keyLength)
{
    if (!path || m_archives.empty()) return -1;
    for (auto& [kind, archive] : m_archives) {
        if (!archive->IsArchiveName(path)) continue;
        if (archive->Open(path, key, keyLength) < 0) continue;
        if (std::find(m_mounted.begin(), m_mounted.end(), path) == m_mounted.end()) m_mounted.emplace_back(path);
        return 0;
    }
    return -1;
}

int CFileManager::Unmount(const char* path)
{
    if (!path) return -1;
    for (auto& [kind, archive] : m_archives) {
        if (!archive->IsArchiveName(path)) continue;
        if (archive->Close(path) < 0) continue;
        std::erase(m_mounted, std::string(path));
        return 0;
    }
    return -1;
}

int CFileManager::IsMounted(const char* path)
{
    if (!path) return 0;
    return std::find(m_mounted.begin(), m_mounted.end(), path) != m_mounted.end() ? 1 : 0;
}

IFile* CFileManager::Open(const char* path, int /*reserved*/, int mode, int compressed)
{
    if (!path) return NullFile();
    if (!FilePaths::IsPlainPath(path)) return OpenDiskFile(SpelledDiskPath(path), mode, compressed);
    // Package entries only: a plain path never reaches the disk, and
    // packages are read-only.
    if (compressed || mode != FILE_OPEN_READ) return NullFile();
    std::string expanded = path;
    FilePaths::ExpandPath(expanded);
    for (auto& [kind, archive] : m_archives) {
        if (IFile* file = archive->OpenFile(expanded.c_str(), 1)) return file;
    }
    return NullFile();
}

IFile* CFileManager::OpenDiskFile(const DiskPath& path, int mode, int compressed)
{
    if (compressed && mode == FILE_OPEN_READWRITE) return NullFile();
    auto loose = Ref<CFileObject>::Adopt(new CFileObject(this));
    if (loose->OpenDisk(path, mode) < 0) return NullFile();
    IFile* file = OpenContainer(loose, mode, compressed);
    return file ? file : NullFile();
}

IFile* OpenFileDescriptor(int fd, const char* name, int mode, int compressed)
{
    if (compressed && mode == FILE_OPEN_READWRITE) {
        close(fd);
        return nullptr;
    }
    auto loose = Ref<CFileObject>::Adopt(new CFileObject(nullptr));
    if (loose->OpenDescriptor(fd, name ? name : "", mode) < 0) return nullptr;
    return OpenContainer(loose, mode, compressed);
}

int GetDescriptorTime(int fd, DateTime* out)
{
    struct stat info;
    if (fstat(fd, &info) != 0) return 0;
    if (out) *out = Platform::LocalDateTime(info.st_mtim);
    return 1;
}

int CFileManager::CreateDirectory(const char* path)
{
    if (!path || !*path) return -1;
    return CreateDiskDirectory(SpelledDiskPath(path));
}

int CFileManager::CreateDiskDirectory(const DiskPath& path) { return FilePaths::CreateDirectoryTree(path.Text()); }

int CFileManager::DeleteFile(const char* path)
{
    if (!path || !*path) return -1;
    return DeleteDiskFile(SpelledDiskPath(path));
}

int CFileManager::DeleteDiskFile(const DiskPath& path)
{
    const std::string& target = path.Text();
    if (target.empty()) return -1;
    struct stat info;
    // Files only; a directory is not deleted by this.
    if (lstat(target.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
    return unlink(target.c_str()) == 0 ? 0 : -1;
}

int CFileManager::MoveFile(const char* from, const char* to)
{
    if (!from || !to || !*from || !*to) return -1;
    return MoveDiskFile(SpelledDiskPath(from), SpelledDiskPath(to));
}

int CFileManager::MoveDiskFile(const DiskPath& from, const DiskPath& to)
{
    const std::string &source = from.Text(), &target = to.Text();
    if (source.empty() || target.empty() || source == target) return -1;
    if (!Exists(source)) return -1;

    // An existing target makes the move fail; the check and the move are one
    // step where the system allows it.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return -1;
    if (errno == EINVAL || errno == ENOSYS) {
        if (Exists(target)) return -1;
        if (rename(source.c_str(), target.c_str()) == 0) return 0;
    }
    if (errno == EXDEV) {
        // Another file system: copy, then remove the original.
        struct stat info;
        if (lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
        if (!CopyRegularFile(source, target, true)) return -1;
        if (unlink(source.c_str()) != 0) {
            unlink(target.c_str());
            return -1;
        }
        return 0;
    }
    return -1;
}

int CFileManager::CopyFile(const char* from, const char* to, const int* failIfExists)
{
    if (!from || !to || !*from || !*to) return 0;
    // Without an answer, keep what is there.
    const bool keepExisting = failIfExists ? *failIfExists != 0 : true;
    return CopyDiskFile(SpelledDiskPath(from), SpelledDiskPath(to), keepExisting);
}

int CFileManager::CopyDiskFile(const DiskPath& from, const DiskPath& to, bool failIfExists)
{
    const std::string &source = from.Text(), &target = to.Text();
    if (source.empty() || target.empty() || source == target) return 0;
    return CopyRegularFile(source, target, failIfExists) ? 1 : 0;
}

IArchive* CFileManager::GetArchive(int kind)
{
    auto found = m_archives.find(kind);
    return found == m_archives.end() ? nullptr : found->second.Get();
}

int CFileManager::OpenURL(const char* address)
{
    // An address that starts like an option would be read as one.
    if (!address || !*address || address[0] == '-') return -1;
    if (IsWebAddress(address)) return StartOpener(address);
    return OpenDiskAddress(SpelledDiskPath(address));
}

int CFileManager::OpenDiskAddress(const DiskPath& path)
{
    if (path.empty()) return -1;
    // A path taken from its folder goes as "./path": the opener would read
    // "-x" as an option and "a:b" as an address, not as the names they are.
    return StartOpener(path.Text()[0] == '/' ? path.Text() : "./" + path.Text());
}

int CFileManager::StartOpener(const std::string& address)
{
    // Straight to the program with an argument vector: the address is never
    // seen by a shell.
    std::string program = m_urlOpener, target = address;
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        // The player pressed a button and nothing opened: say why.
        std::fprintf(stderr, "Zelta: \"%s\" cannot be opened: %s: %s\n", target.c_str(), program.c_str(),
                     std::strerror(error));
        return -1;
    }
    // Reaped as soon as it ends, whatever runs meanwhile: an opener that
    // fails at once would otherwise stay a zombie while nothing ticks (the
    // launcher's dialog is open before the game's frames begin).
    {
        std::lock_guard<std::mutex> guard(m_launched->lock);
        ++m_launched->running;
    }
    try {
        std::thread([launched = m_launched, pid] {
            Platform::AllowEveryProcessor();
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> guard(launched->lock);
            --launched->running;
            launched->reaped.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the opener is not waited for (an opener may run
        // as long as the browser it started); the system reaps it at exit.
        std::lock_guard<std::mutex> guard(m_launched->lock);
        --m_launched->running;
    }
    return 0;
}

int CFileManager::GetFileTime(const char* path, DateTime* out)
{
    if (!path || !*path) return -1;
    // A wildcard acts in the last part of what was written only.
    if (const std::optional<SpelledPattern> wildcard = SpelledWildcard(path))
        return GetDiskFileTime(wildcard->folder, wildcard->pattern.c_str(), out);
    return GetDiskFileTime(SpelledDiskPath(path), nullptr, out);
}

int CFileManager::GetDiskFileTime(const DiskPath& path, const char* pattern, DateTime* out)
{
    if (path.empty()) return 0;
    struct stat info;
    if (!(pattern ? FindFirst(path.Text(), pattern, &info) : stat(path.c_str(), &info) == 0)) return 0;
    if (!out) return 1;

    *out = Platform::LocalDateTime(info.st_mtim);
    return 1;
}

}  // namespace Zelta
