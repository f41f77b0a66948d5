/*
 * Presents the package reader to the file manager as an archive and as files. CArchiveQVT opens
 * packages and hands out a CFilePackedObjectQVT for each entry found; that object keeps its own
 * position and passes reads to its entry stream. Reads either finish at once or, in async mode,
 * are queued and must be waited for before the stream closes. Read failures from both paths end in
 * Failed.
 */
#include "core/package/PackageArchive.h"

#include "core/compress/CompressedFile.h"
#include "core/file/ContainerFactories.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Zelta {

using namespace PackageReader;

namespace {
constexpr unsigned int kFailed = 0xFFFFFFFFu;
constexpr size_t kLoadPadding = 0x10000;
}  // namespace

// ---------------------------------------------------------------- archive

CArchiveQVT::CArchiveQVT(CFileManager* manager) : m_manager(manager)
{
    // The open packages belong to the reader and not to this object, so creating or destroying any
    // archive closes them all.
    PackageCloseAll();
    PackageSetProcessorAes(PackageDetectProcessorAes());
}

CArchiveQVT::~CArchiveQVT() { PackageCloseAll(); }

int CArchiveQVT::Open(const char* path, const void* key, const int* keyLength)
{
    if (!key || !keyLength || *keyLength != static_cast<int>(kPackageKeySize)) return -2;
    const int result = PackageOpen(path, static_cast<const uint8_t*>(key));
    if (result == kPackageOk) return 0;
    // A package that is there but cannot be opened is passed over; what then
    // goes missing would be blamed on the entry a script asks for, so the
    // package and its reason are said here. One that is not there is not a
    // fault: a game ships only the packages it needs.
    const std::string reason = PackageOpenFailureReason(path, result);
    if (!reason.empty()) std::fprintf(stderr, "Zelta: the package \"%s\" cannot be opened: %s\n", path, reason.c_str());
    return -1;
}

int CArchiveQVT::Close(const char* path) { return PackageClose(path) == kPackageOk ? 0 : -1; }

int CArchiveQVT::IsArchiveName(const char* path) { return path && std::strstr(path, ".qvt") ? 1 : 0; }

IFile* CArchiveQVT::OpenFile(const char* path, int /*plain*/)
{
    if (!path || PackageHasEntry(path) != kPackageOk) return nullptr;
    auto* file = new CFilePackedObjectQVT();
    if (file->OpenEntry(path) != 0) {
        file->Release();
        return nullptr;
    }
    return file;
}

void InstallPackageContainers()
{
    // The set is filled with both containers before it is registered.
    FileContainerFactories factories;
    factories.packageArchive = [](CFileManager* manager) -> IArchive* { return new CArchiveQVT(manager); };
    FillCompressFactories(factories);
    SetFileContainerFactories(factories);
}

// ---------------------------------------------------------------- entry file

CFilePackedObjectQVT::~CFilePackedObjectQVT()
{
    m_loadBuffer = std::vector<uint8_t>();
    // Queued reads still use the stream and write into their callers' buffers, so they must finish
    // before the entry is closed.
    WaitForReads();
    PackageCloseEntry(&m_stream);
}

int CFilePackedObjectQVT::OpenEntry(const char* name)
{
    m_name = name ? name : "";
    if (PackageOpenEntry(name, &m_stream) != kPackageOk) return -1;
    m_size = PackageStreamEntrySize(m_stream);
    m_position = 0;
    m_opened = 1;
    return 0;
}

int CFilePackedObjectQVT::Close()
{
    // Waits for queued reads before the stream goes.
    WaitForReads();
    if (m_stream) PackageCloseEntry(&m_stream);
    m_opened = 0;
    return 0;
}

unsigned int CFilePackedObjectQVT::Read(void* buffer, unsigned int n)
{
    if (static_cast<uint64_t>(m_position) >= m_size || !m_stream || !buffer) return 0;
    // Cut to what is left: in a 100-byte entry at position 90, a request for 50 bytes gives 10.
    uint64_t count = std::min<uint64_t>(n, m_size - static_cast<uint64_t>(m_position));
    if (m_async) {
        // The bytes arrive later; WaitComplete or Close waits for them.
        if (PackageReadEntryAsync(m_stream, buffer, static_cast<uint32_t>(m_position), static_cast<uint32_t>(count)) !=
            kPackageOk)
            return 0;
    } else {
        uint32_t transferred = 0;
        // Seeks every time because MoveTo and async reads change only m_position, not the stream's
        // own position.
        int result = PackageSeekEntry(m_stream, m_position, 0);
        if (result == kPackageOk) result = PackageReadEntry(m_stream, buffer, static_cast<uint32_t>(count), &transferred);
        if (result != kPackageOk) {
            Failed(result);
            return 0;
        }
        count = transferred;  // the real count, should the entry run short
    }
    m_position = std::min<uint64_t>(static_cast<uint64_t>(m_position) + count, m_size);
    return static_cast<unsigned int>(count);
}

unsigned int CFilePackedObjectQVT::Load()
{
    // Assigning a new vector gives the old memory back before the next load needs its own; clear
    // would keep it.
    m_loadBuffer = std::vector<uint8_t>();
    if (!m_stream) return kFailed;
    // Zero bytes after the data, so a loaded text is always terminated.
    const int result = PackageLoadEntryGrowing(m_stream, kLoadPadding, m_loadBuffer);
    if (result != kPackageOk) {
        Failed(result);
        return kFailed;
    }
    // The size without the padding. Loading leaves the read position where it was.
    return static_cast<unsigned int>(m_size);
}

void CFilePackedObjectQVT::Failed(int result)
{
    // Returns before m_saidFailure is touched, so a read refused memory does not use up the one
    // message.
    if (result == kPackageNoMemory) {
        ++g_readsRefusedMemory;
        return;
    }
    if (m_saidFailure) return;
    m_saidFailure = true;
    std::fprintf(stderr, "Zelta: \"%s\" cannot be read from the package \"%s\": %s\n", m_name.c_str(),
                 PackageStreamPackagePath(m_stream).c_str(), PackageResultText(result).c_str());
}

// Accepts 0 to size - 1 and otherwise leaves the position alone. With 100 bytes, 99 is accepted
// and 100 refused, though Read can leave the position at 100; an empty entry refuses every seek.
unsigned int CFilePackedObjectQVT::MoveTo(int64_t target)
{
    if (target < 0 || static_cast<uint64_t>(target) >= m_size) return kFailed;
    m_position = target;
    return static_cast<unsigned int>(m_position);
}

unsigned int CFilePackedObjectQVT::SeekStart(int offset) { return MoveTo(offset); }

unsigned int CFilePackedObjectQVT::SeekEnd(int offset)
{
    if (offset < 0) return kFailed;
    // With 100 bytes, offset 0 gives 99 and offset 10 gives 89; offset 100 gives -1, which MoveTo
    // refuses.
    return MoveTo(static_cast<int64_t>(m_size) - 1 - offset);
}

// The sum is 64-bit, so it cannot wrap round; a negative offset moves back.
unsigned int CFilePackedObjectQVT::Seek(int offset) { return MoveTo(m_position + offset); }

int CFilePackedObjectQVT::BeginAsyncAccess()
{
    m_async = 1;
    return 0;
}

int CFilePackedObjectQVT::EndAsyncAccess()
{
    // Only later reads are affected: those already queued still need WaitComplete or Close.
    m_async = 0;
    return 0;
}

int CFilePackedObjectQVT::WaitComplete()
{
    // A failed read is reported through Failed and cannot be told from the return value.
    WaitForReads();
    return -1;
}

void CFilePackedObjectQVT::WaitForReads()
{
    if (!m_stream) return;
    const int result = PackageWaitEntry(m_stream);
    if (result != kPackageOk) Failed(result);
}

}  // namespace Zelta
