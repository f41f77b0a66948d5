#include "Zelta/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "Zelta/FileManager.h"
#include "Zelta/RegularFile.h"
#include "Zelta/TextCodec.h"
#include "core/file/PathRules.h"

namespace Zelta {

namespace {

constexpr int kOpenFailed = -65535;
constexpr unsigned kFailedPosition = 0xFFFFFFFFu;
constexpr uint64_t kPositionLimit = uint64_t{1} << 32;

void CopyField(char (&field)[CFile::kNameCapacity], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// pread or pwrite until n bytes, the end of the file or an error; the bytes
// moved, or -1 when the first request failed.
template <typename Byte, typename Transfer>
int64_t TransferAt(int fd, Byte* bytes, size_t n, uint64_t offset, Transfer transfer)
{
    size_t done = 0;
    while (done < n) {
        ssize_t moved = transfer(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (moved < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (moved == 0) break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<int64_t>(done);
}

int64_t ReadAt(int fd, void* buffer, size_t n, uint64_t offset)
{
    return TransferAt(fd, static_cast<char*>(buffer), n, offset, pread);
}

int64_t WriteAt(int fd, const void* data, size_t n, uint64_t offset)
{
    return TransferAt(fd, static_cast<const char*>(data), n, offset, pwrite);
}

}  // namespace

CFile::CFile()
    : m_fd(-1),
      m_position(0),
      m_firstPending(0),
      m_nextSlot(0),
      m_mode(FILE_OPEN_CLOSED),
      m_loadBuffer(nullptr),
      m_size(-1),
      m_async(0)
{
    std::memset(m_name, 0, sizeof m_name);
    std::memset(m_currentPath, 0, sizeof m_currentPath);
}

CFile::CFile(const char* path, eFileOpenMode mode) : CFile() { Open(path, mode); }

CFile::~CFile() { Close(); }

int CFile::Open(const char* path, eFileOpenMode mode)
{
    if (IsOpened()) Close();
    if (!path) return kOpenFailed;
    const std::string full = m_currentPath[0] ? std::string(m_currentPath) + "/" + path : std::string(path);
    // Paths must be valid UTF-8, as everywhere in the engine; the bytes are
    // then given to the system unchanged.
    std::wstring wide;
    if (MultiByteToWide(&CP_UTF8, full, wide) != 0) return kOpenFailed;
    // A name with backslashes is refused, as it always has been: content
    // written for a backslash-separated file system means something else.
    if (std::strchr(path, '\\')) return -1;
    return OpenNamed(path, full, mode);
}

int CFile::OpenDisk(const DiskPath& path, eFileOpenMode mode)
{
    if (IsOpened()) Close();
    return OpenNamed(path.c_str(), path.Text(), mode);
}

int CFile::OpenNamed(const char* name, const std::string& full, eFileOpenMode mode)
{
    int flags;
    switch (mode) {
    case FILE_OPEN_READ: flags = O_RDONLY; break;
    case FILE_OPEN_WRITE: flags = O_WRONLY | O_CREAT; break;
    case FILE_OPEN_READWRITE: flags = O_RDWR | O_CREAT; break;
    default: return kOpenFailed;
    }
    CopyField(m_name, name);
    RegularFile file = RegularFile::Open(full.c_str(), flags, kAnyFileSize, 0666);
    if (file.Get() < 0) return kOpenFailed;
    return Adopt(file.Release(), mode);
}

int CFile::OpenDescriptor(int fd, const char* name, eFileOpenMode mode)
{
    if (IsOpened()) Close();
    if (fd < 0) return kOpenFailed;
    if (!name || (mode != FILE_OPEN_READ && mode != FILE_OPEN_WRITE && mode != FILE_OPEN_READWRITE)) {
        close(fd);
        return kOpenFailed;
    }
    CopyField(m_name, name);
    return Adopt(fd, mode);
}

int CFile::Adopt(int fd, eFileOpenMode mode)
{
    // Only a regular file passes, and a file that is read must be one the
    // 32-bit sizes and positions address: a larger one would be read at its
    // size modulo 4 GiB. Writing alone starts it empty.
    fd = RegularFile::FromDescriptor(fd, mode == FILE_OPEN_WRITE ? kAnyFileSize : kLargestFile).Release();
    if (fd < 0) return kOpenFailed;
    // Others may read a file we have open, but nobody writes one that is in
    // use. A reader reads whatever lock another holds: a save or the
    // settings are never written in place (they are whole before they take
    // their name), so another program's lock on one guards nothing from
    // us. Where it can, a reader shares a lock all the same, which keeps a
    // writer from truncating the file under it. A descriptor whose open
    // file holds the lock already keeps it.
    if (mode == FILE_OPEN_READ) {
        (void)flock(fd, LOCK_SH | LOCK_NB);
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return kOpenFailed;
    }
    // Truncate only once we know the file is ours, and only a file that
    // holds something: cutting an empty one would give back the room set
    // aside for what is about to be written in it (FALLOC_FL_KEEP_SIZE).
    struct stat info;
    if (mode == FILE_OPEN_WRITE && (fstat(fd, &info) != 0 || (info.st_size != 0 && ftruncate(fd, 0) != 0))) {
        close(fd);
        return kOpenFailed;
    }
    // An empty file opened for writing is dated now all the same, as the
    // truncation an opening for writing stands for dates it (the mark
    // anyone who may write the file may set).
    if (mode == FILE_OPEN_WRITE && info.st_size == 0) (void)futimens(fd, nullptr);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    m_fd = fd;
    m_position = 0;
    m_mode = mode;
    m_size = -1;
    return 0;
}

int CFile::Close()
{
    if (m_fd >= 0) {
        if (m_keeps) DropBlock();
        close(m_fd);
        ReleaseLoadBuffer();
    }
    m_keeps = m_writeLost = false;
    m_block.reset();
    m_fd = -1;
    m_mode = FILE_OPEN_CLOSED;
    m_position = 0;
    m_size = -1;
    return 0;
}

int CFile::IsOpened() { return m_fd >= 0 ? 1 : 0; }

bool CFile::RefreshSize()
{
    // A file that keeps its transfers knows its size: only it changes it
    // until it is settled.
    if ((m_mode == FILE_OPEN_READ || m_keeps) && m_size >= 0) return true;
    if (m_keeps) WriteBack();
    struct stat info;
    if (m_fd < 0 || fstat(m_fd, &info) != 0) return false;
    // Sizes are 32-bit throughout the engine: a file grown past them since
    // it was opened reads nothing more, rather than its size modulo 4 GiB.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kLargestFile) return false;
    m_size = info.st_size;
    return true;
}

bool CFile::Readable() const
{
    // A file opened only for writing reads nothing, also when the descriptor
    // it was given would allow reading.
    return m_mode != FILE_OPEN_WRITE;
}

void CFile::ReleaseLoadBuffer()
{
    delete[] m_loadBuffer;
    m_loadBuffer = nullptr;
}

int CFile::Write(const void* data, unsigned int n)
{
    if (m_fd < 0 || !data) return 0;
    // Never let a write wrap round the 32-bit offsets onto earlier data.
    if (m_position + n > kPositionLimit) return 0;
    // The count is reported as an int; larger writes are refused rather
    // than reported as negative.
    if (n > 0x7FFFFFFFu) return 0;
    if (n == 0) return 0;
    return m_keeps && Keeps(n) ? WriteKept(data, n) : WriteThrough(data, n);
}

int CFile::WriteThrough(const void* data, unsigned int n)
{
    // What is kept comes first, and the block must not hide these bytes.
    if (m_keeps) DropBlock();
    int64_t written = WriteAt(m_fd, data, n, m_position);
    if (written <= 0) return 0;
    m_position += static_cast<uint64_t>(written);
    if (m_keeps && m_size >= 0) {
        // Past the sizes the engine addresses the system is asked again,
        // and refuses as it would have.
        m_size = m_position > kLargestFile ? -1 : std::max<int64_t>(m_size, static_cast<int64_t>(m_position));
    }
    return static_cast<int>(written);
}

bool CFile::Keeps(unsigned int n)
{
    if (n >= kBlockBytes || m_mode == FILE_OPEN_READ) return false;
    const bool fits = m_position >= m_blockAt && m_position <= m_blockAt + m_blockLength &&
                      m_position + n <= m_blockAt + kBlockBytes;
    if (!fits) {
        DropBlock();
        m_blockAt = m_position;
    }
    if (!m_block) m_block.reset(new (std::nothrow) uint8_t[kBlockBytes]);
    if (!m_block) return false;
    if (!m_blockRoom) {
        // A kept write answers now for a write the system does later: it
        // must not fail then. Past the size the process may write, or where
        // the room cannot be had, the system answers each write itself.
        rlimit limit;
        const uint64_t end = m_blockAt + kBlockBytes;
        m_blockRoom = end <= kPositionLimit && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                      (limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur);
        if (m_blockRoom) {
            int result;
            while ((result = fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_blockAt), kBlockBytes)) != 0 &&
                   errno == EINTR) {
            }
            m_blockRoom = result == 0;
        }
    }
    return m_blockRoom;
}

int CFile::WriteKept(const void* data, unsigned int n)
{
    const auto from = static_cast<uint32_t>(m_position - m_blockAt);
    std::memcpy(m_block.get() + from, data, n);
    if (m_dirtyFrom >= m_dirtyTo) {
        m_dirtyFrom = from;
        m_dirtyTo = from + n;
    } else {
        m_dirtyFrom = std::min(m_dirtyFrom, from);
        m_dirtyTo = std::max(m_dirtyTo, from + n);
    }
    m_blockLength = std::max(m_blockLength, from + n);
    m_position += n;
    // Dated by the coarse clock, which the system dates writes by (or by a
    // finer one, never behind it): a kept write is never dated after a
    // later write the system dates itself.
    clock_gettime(CLOCK_REALTIME_COARSE, &m_keptWrittenAt);
    if (m_size >= 0) m_size = m_position > kLargestFile ? -1 : std::max<int64_t>(m_size, static_cast<int64_t>(m_position));
    return static_cast<int>(n);
}

bool CFile::WriteBack()
{
    if (m_dirtyFrom >= m_dirtyTo) return true;
    const uint32_t n = m_dirtyTo - m_dirtyFrom;
    const int64_t written = WriteAt(m_fd, m_block.get() + m_dirtyFrom, n, m_blockAt + m_dirtyFrom);
    m_dirtyFrom = m_dirtyTo = 0;
    // The file was last written when the last kept write was made, not when
    // something asked for the block: its time stays what it would have been
    // had every write gone to the system at once. Nothing else wrote the
    // file since (see KeepTransfers), and a write that bypasses the block
    // writes it back first. Setting a time needs the file's owner: another
    // user's file keeps the time of the write-back.
    if (written > 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, m_keptWrittenAt};
        (void)futimens(m_fd, times);
    }
    if (written == static_cast<int64_t>(n)) return true;
    // The file is not what the block and the size say: both are asked
    // of the system again.
    m_writeLost = true;
    m_blockLength = 0;
    m_blockRoom = false;
    m_size = -1;
    return false;
}

void CFile::DropBlock()
{
    WriteBack();
    m_blockLength = 0;
    m_blockRoom = false;
}

void CFile::KeepTransfers()
{
    if (m_fd >= 0) m_keeps = true;
}

bool CFile::Settle()
{
    if (!m_keeps) return true;
    DropBlock();
    m_size = -1;
    const bool whole = !m_writeLost;
    m_writeLost = false;
    return whole;
}

unsigned int CFile::Read(void* buffer, unsigned int n)
{
    if (m_fd < 0 || !buffer || !Readable() || !RefreshSize()) return 0;
    const uint64_t size = static_cast<uint32_t>(m_size);
    if (m_position >= kPositionLimit || m_position >= size) return 0;
    uint64_t want = n;
    if (want > size - m_position) want = size - m_position;
    if (m_keeps && want < kBlockBytes) return ReadKept(buffer, static_cast<unsigned int>(want));
    // A large read goes straight to the file, which must hold what is kept.
    if (m_keeps) WriteBack();
    int64_t got = ReadAt(m_fd, buffer, static_cast<size_t>(want), m_position);
    if (got <= 0) return 0;
    // The bytes that really arrived, even when the file shrank meanwhile.
    m_position += static_cast<uint64_t>(got);
    return static_cast<unsigned int>(got);
}

unsigned int CFile::ReadKept(void* buffer, unsigned int n)
{
    auto* out = static_cast<uint8_t*>(buffer);
    unsigned int done = 0;
    while (done < n) {
        if (m_position >= m_blockAt && m_position < m_blockAt + m_blockLength) {
            const auto from = static_cast<uint32_t>(m_position - m_blockAt);
            const unsigned int take = std::min(n - done, m_blockLength - from);
            std::memcpy(out + done, m_block.get() + from, take);
            done += take;
            m_position += take;
            continue;
        }
        if (!m_block) m_block.reset(new (std::nothrow) uint8_t[kBlockBytes]);
        if (!m_block) {
            const int64_t got = ReadAt(m_fd, out + done, n - done, m_position);
            if (got <= 0) break;
            done += static_cast<unsigned int>(got);
            m_position += static_cast<uint64_t>(got);
            break;
        }
        // The block grows on from its end where the file goes on there;
        // elsewhere a block starts at the position. Past the block's known
        // bytes the file holds what is current.
        if (m_position != m_blockAt + m_blockLength || m_blockLength == kBlockBytes) {
            DropBlock();
            m_blockAt = m_position;
        }
        const int64_t got =
            ReadAt(m_fd, m_block.get() + m_blockLength, kBlockBytes - m_blockLength, m_blockAt + m_blockLength);
        if (got <= 0) break;
        m_blockLength += static_cast<uint32_t>(got);
    }
    return done;
}

unsigned int CFile::Load()
{
    if (m_fd < 0 || !Readable()) return 0;
    if (m_keeps) WriteBack();
    ReleaseLoadBuffer();
    if (!RefreshSize()) return 0;
    const size_t size = static_cast<uint32_t>(m_size);
    m_loadBuffer = new (std::nothrow) uint8_t[size + kLoadPadding]();
    if (!m_loadBuffer) {
        ++g_readsRefusedMemory;
        return 0;
    }
    int64_t got = ReadAt(m_fd, m_loadBuffer, size, 0);
    if (got < 0) return 0;
    m_position = static_cast<uint64_t>(got);
    return static_cast<unsigned int>(got);
}

unsigned int CFile::GetFileSize()
{
    if (m_fd < 0 || !RefreshSize()) return kFailedPosition;
    return static_cast<uint32_t>(m_size);
}

unsigned int CFile::SeekStart(int offset)
{
    if (m_fd < 0) return 0;
    if (!RefreshSize()) return kFailedPosition;
    const int64_t size = static_cast<uint32_t>(m_size);
    if (offset < 0 || offset > size) return kFailedPosition;
    m_position = static_cast<uint64_t>(offset);
    return static_cast<unsigned int>(m_position);
}

unsigned int CFile::SeekEnd(int offset)
{
    if (m_fd < 0) return 0;
    if (!RefreshSize()) return kFailedPosition;
    const int64_t size = static_cast<uint32_t>(m_size);
    if (offset < 0 || offset > size) return kFailedPosition;
    m_position = static_cast<uint64_t>(size - offset);
    return static_cast<unsigned int>(m_position);
}

unsigned int CFile::Seek(int offset)
{
    if (m_fd < 0) return 0;
    if (!RefreshSize()) return kFailedPosition;
    const int64_t size = static_cast<uint32_t>(m_size);
    const int64_t target = static_cast<int64_t>(m_position) + offset;
    if (target < 0 || target >= static_cast<int64_t>(kPositionLimit) || target > size) return kFailedPosition;
    m_position = static_cast<uint64_t>(target);
    return static_cast<unsigned int>(m_position);
}

unsigned int CFile::GetFilePosition() { return static_cast<unsigned int>(m_position); }

void* CFile::GetLoadData() { return m_loadBuffer; }

int CFile::SetCurrentPath(const char* path, int create)
{
    if (!path) return -1;
    if (create && FilePaths::CreateDirectoryTree(SpelledDiskPath(path).Text()) < 0) return -1;
    CopyField(m_currentPath, path);
    return 0;
}

const char* CFile::GetFileName() { return m_name; }

int CFile::BeginAsyncAccess()
{
    m_firstPending = m_nextSlot;
    m_async = 1;
    return 0;
}

int CFile::EndAsyncAccess()
{
    m_async = 0;
    return 0;
}

int CFile::WaitComplete()
{
    // Every transfer of the batch finished when it was issued.
    m_firstPending = m_nextSlot;
    return 0;
}

int CFile::Flush()
{
    // Every write goes to the system, the kept ones now; what is left is to
    // have it on the disk before the caller relies on it (a file about to
    // replace another, above all).
    if (m_fd < 0 || m_mode == FILE_OPEN_READ) return 0;
    const bool kept = !m_keeps || (WriteBack() && !m_writeLost);
    while (fsync(m_fd) != 0) {
        if (errno != EINTR) return -1;
    }
    return kept ? 0 : -1;
}

}  // namespace Zelta
