#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Zelta/Export.h"
#include "Zelta/IFile.h"

namespace Zelta {

class DiskPath;

// One file on disk. Paths are UTF-8. Used by one thread at a time.
//
// Asynchronous mode (BeginAsyncAccess .. EndAsyncAccess): reads, writes and
// loads are issued in a batch and WaitComplete collects them. Transfers are
// done by the time an operation returns, so a batch is complete at once; the
// buffers must still be treated as busy until WaitComplete by callers that
// want to stay portable to a truly overlapped implementation.
class ZELTA_API CFile {
public:
    static constexpr unsigned kNameCapacity = 256;
    static constexpr unsigned kLoadPadding = 0x10000;

    CFile();
    // Opens like Open(); an unknown mode leaves the object closed.
    CFile(const char* path, eFileOpenMode mode);
    ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // 0 on success; -65535 for an unknown mode, a path that is not valid
    // UTF-8 or a file that cannot be opened (or is in use by a writer);
    // -1 for a name written with backslashes.
    int Open(const char* path, eFileOpenMode mode);
    // Opens the disk path as it is, as the system takes it: a backslash in
    // it is part of a name, and no current path is put before it. Answers
    // as Open.
    int OpenDisk(const DiskPath& path, eFileOpenMode mode);
    // Opens the file the descriptor fd already has open, as Open would open
    // it by name (name is what GetFileName answers): nothing is opened by
    // name. fd must allow what mode does; it is the object's from now on,
    // closed on failure too. A lock its open file holds already stays.
    int OpenDescriptor(int fd, const char* name, eFileOpenMode mode);
    int Close();
    int IsOpened();
    // Bytes written (the real count); 0 when closed, data is null or nothing
    // could be written.
    int Write(const void* data, unsigned int n);
    // Bytes read (the real count); 0 when closed, buffer is null, at or past
    // the end, or on failure.
    unsigned int Read(void* buffer, unsigned int n);
    // Bytes read into the load buffer; 0 when closed or on failure.
    unsigned int Load();
    // 0xFFFFFFFF when closed.
    unsigned int GetFileSize();
    // New position; 0xFFFFFFFF when out of range (position kept); 0 when closed.
    unsigned int SeekStart(int offset);
    unsigned int SeekEnd(int offset);
    unsigned int Seek(int offset);
    unsigned int GetFilePosition();
    void* GetLoadData();
    // Directory prefix for later opens, used as stored. With create set the
    // directory is made first (path prefixes expanded); -1 when it cannot be.
    int SetCurrentPath(const char* path, int create);
    const char* GetFileName();
    int BeginAsyncAccess();
    int EndAsyncAccess();
    int WaitComplete();
    // Puts what was written on the disk: 0, or -1 when the system failed.
    int Flush();

private:
    // Re-reads the size from the system when it may have changed; false
    // when the system cannot tell.
    bool RefreshSize();
    // Opens full, which GetFileName answers as name.
    int OpenNamed(const char* name, const std::string& full, eFileOpenMode mode);
    // The checks and settings every open ends with; takes fd over.
    int Adopt(int fd, eFileOpenMode mode);
    bool Readable() const;
    void ReleaseLoadBuffer();

    char m_name[kNameCapacity];
    int m_fd;
    uint64_t m_position;
    int m_firstPending;
    int m_nextSlot;
    int m_mode;
    uint8_t* m_loadBuffer;
    int64_t m_size;
    char m_currentPath[kNameCapacity];
    int m_async;
};

}  // namespace Zelta
