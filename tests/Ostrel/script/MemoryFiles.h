/*
 * Stands in for the engine's file system in tests, with one map from path to contents behind the
 * packaged and the disk calls. Opening a path gives a reader that points straight at the map's
 * string rather than at a copy, so the entry must outlive reads through it. Disk calls turn their
 * path into a plain string and go through the same lookups. Mounts are refused and writes store
 * nothing, so a test fills the map itself.
 */
#pragma once
// An in-memory file manager: files are named byte strings; opening a
// missing one gives a closed file, as the engine's null file does. Records
// the addresses handed to OpenURL. Given a piece size, its files hand out at
// most that many bytes a read, as a pipe does, though more are there.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/Interface.h"

namespace OstrelTest {

class MemoryFile final : public Zelta::CBaseObject, public Zelta::IFile {
public:
    MemoryFile(const std::string* bytes, std::string name, unsigned piece = 0)
        : m_bytes(bytes), m_name(std::move(name)), m_piece(piece)
    {
    }
    ZELTA_FORWARD_REFCOUNT()
    int Close() override
    {
        // Only the link to the bytes goes: a buffer filled by Load stays readable through
        // GetLoadData.
        m_bytes = nullptr;
        return 0;
    }
    int IsOpened() override { return m_bytes ? 1 : 0; }
    int Write(const void*, int) override { return 0; }
    unsigned Read(void* buffer, unsigned n) override
    {
        // The position may lie past the end after a seek; this test comes first so that the
        // subtraction below cannot wrap.
        if (!m_bytes || m_position >= m_bytes->size()) return 0;
        unsigned count = std::min<unsigned>(n, static_cast<unsigned>(m_bytes->size() - m_position));
        // With 10 bytes, position 6 and n = 8, 4 bytes remain; a piece of 3 cuts that to 3, and
        // the next read gives the last one.
        if (m_piece) count = std::min(count, m_piece);
        std::memcpy(buffer, m_bytes->data() + m_position, count);
        m_position += count;
        return count;
    }
    unsigned Load() override
    {
        if (!m_bytes) return 0;
        m_loaded.assign(m_bytes->begin(), m_bytes->end());
        // Zeros follow the contents, so a 5-byte file fills a 65541-byte buffer while Load still
        // returns 5. The read position is left alone.
        m_loaded.resize(m_bytes->size() + 0x10000, '\0');
        return static_cast<unsigned>(m_bytes->size());
    }
    unsigned GetFileSize() override { return m_bytes ? static_cast<unsigned>(m_bytes->size()) : 0; }
    unsigned SeekStart(int offset) override { return m_position = static_cast<unsigned>(offset); }
    // A negative offset works by unsigned wrap-around: -4 on a 10-byte file gives 6. Nothing is
    // clamped.
    unsigned SeekEnd(int offset) override { return m_position = GetFileSize() + static_cast<unsigned>(offset); }
    unsigned Seek(int offset) override { return m_position += static_cast<unsigned>(offset); }
    unsigned GetFilePosition() override { return m_position; }
    // Null until Load has run on an open file; after that even an empty file has a buffer, because
    // of the padding.
    void* GetLoadData() override { return m_loaded.empty() ? nullptr : m_loaded.data(); }
    int SetCurrentPath(const char*, int) override { return 0; }
    const char* GetFileName() override { return m_name.c_str(); }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

private:
    // Null means closed, whether by Close or because the path was not found.
    const std::string* m_bytes;
    std::string m_name;
    unsigned m_piece;
    unsigned m_position = 0;
    std::vector<char> m_loaded;
};

class MemoryFiles final : public Zelta::IFileManager {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> openedURLs;
    // Handed over at Open, so a change affects only files opened later; 0 sets no limit.
    unsigned piece = 0;

    // Counts are constant and nothing is freed here, so whoever creates the manager decides its
    // lifetime.
    int Release() override { return 1; }
    int AddRef() override { return 1; }
    int GetRefCount() override { return 1; }
    int SetByteTable(const unsigned char*) override { return 0; }
    int Mount(const char*, const void*, const int*) override { return -1; }
    int Unmount(const char*) override { return -1; }
    int IsMounted(const char*) override { return 0; }
    Zelta::IFile* Open(const char* path, int, int, int) override
    {
        auto it = files.find(path);
        return new MemoryFile(it == files.end() ? nullptr : &it->second, path, piece);
    }
    int CreateDirectory(const char*) override { return 0; }
    // 0 is success and -1 a missing file, as in MoveFile; CopyFile answers the other way, 1 for
    // success and 0 for failure.
    int DeleteFile(const char* path) override { return files.erase(path) ? 0 : -1; }
    int MoveFile(const char* from, const char* to) override
    {
        auto it = files.find(from);
        if (it == files.end()) return -1;
        files[to] = it->second;
        files.erase(from);
        return 0;
    }
    int CopyFile(const char* from, const char* to, const int* failIfExists) override
    {
        auto it = files.find(from);
        // A null pointer or a zero flag lets the copy replace an existing target.
        if (it == files.end() || (failIfExists && *failIfExists && files.count(to))) return 0;
        files[to] = it->second;
        return 1;
    }
    Zelta::IArchive* GetArchive(int) override { return nullptr; }
    int OpenURL(const char* address) override
    {
        openedURLs.push_back(address);
        return 0;
    }
    int GetFileTime(const char*, Zelta::DateTime*) override { return 0; }
    // A disk path is a name like any other here.
    Zelta::IFile* OpenDiskFile(const Zelta::DiskPath& path, int mode, int compressed) override
    {
        return Open(path.c_str(), 0, mode, compressed);
    }
    int CreateDiskDirectory(const Zelta::DiskPath& path) override { return CreateDirectory(path.c_str()); }
    int DeleteDiskFile(const Zelta::DiskPath& path) override { return DeleteFile(path.c_str()); }
    int MoveDiskFile(const Zelta::DiskPath& from, const Zelta::DiskPath& to) override
    {
        return MoveFile(from.c_str(), to.c_str());
    }
    int CopyDiskFile(const Zelta::DiskPath& from, const Zelta::DiskPath& to, bool failIfExists) override
    {
        // CopyFile takes its flag by pointer, so the bool needs an int that lives through the
        // call.
        const int fail = failIfExists ? 1 : 0;
        return CopyFile(from.c_str(), to.c_str(), &fail);
    }
    int GetDiskFileTime(const Zelta::DiskPath&, const char*, Zelta::DateTime*) override { return 0; }
    int OpenDiskAddress(const Zelta::DiskPath& path) override { return OpenURL(path.c_str()); }
};

}  // namespace OstrelTest
