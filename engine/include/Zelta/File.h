#pragma once

#include <cstdint>
#include <ctime>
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
    // Puts what was written on the disk: 0, or -1 when the system failed
    // (a kept write the system refused included).
    int Flush();

    // From now on, small reads and writes go through one block of
    // kBlockBytes kept in memory: a file written or read a field at a time
    // asks the system once a block, not once a field. Answers, positions
    // and sizes stay what they were. A write is kept only where the system
    // has set aside room for the block and the file size limit leaves it
    // whole, so a kept write cannot fail later for want of room; elsewhere
    // it goes to the system at once. The object takes the file's size as
    // what it wrote, so nothing else may read, write or measure the file
    // until Settle(); use it on a file only this program holds (the room
    // set aside past the end stays taken until the file is emptied). A file
    // written back takes the time of the last write kept as its
    // modification time, as if each write had gone to the system when it
    // was made (where the system lets this program set that time).
    void KeepTransfers();
    // Hands every kept write to the system and forgets what is kept, the
    // size included, as before anything else touches the file. False when
    // a kept write could not be written since the last Settle().
    [[nodiscard]] bool Settle();

    static constexpr unsigned kBlockBytes = 0x10000;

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
    // The transfers through the kept block.
    int WriteKept(const void* data, unsigned int n);
    unsigned int ReadKept(void* buffer, unsigned int n);
    // n bytes straight to the system at the position, as an unkept file
    // writes them.
    int WriteThrough(const void* data, unsigned int n);
    // Writes what the block holds that the file does not; false when the
    // system refused it (noted for Settle()).
    bool WriteBack();
    // Writes back and empties the block.
    void DropBlock();
    // True when a write of n bytes at the position may be kept: it falls in
    // the block, which has its room (set aside here if it has not yet).
    bool Keeps(unsigned int n);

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

    // The kept block: bytes [m_blockAt, m_blockAt + m_blockLength) of the
    // file as it is once the bytes [m_dirtyFrom, m_dirtyTo) of the block
    // are written back. m_blockRoom: room for the whole block is set aside.
    std::unique_ptr<uint8_t[]> m_block;
    bool m_keeps = false;
    bool m_blockRoom = false;
    bool m_writeLost = false;
    uint64_t m_blockAt = 0;
    uint32_t m_blockLength = 0;
    uint32_t m_dirtyFrom = 0;
    uint32_t m_dirtyTo = 0;
    // When the last kept write was made (the wall clock).
    timespec m_keptWrittenAt{};
};

}  // namespace Zelta
