#pragma once

#include <cstdint>

#include "Zelta/Export.h"
#include "Zelta/IFile.h"

namespace Zelta {

// A 64 KiB read-ahead buffer in front of an IFile, for parsers that read a
// few bytes at a time. It mirrors the file operations but is not an IFile:
// callers own it directly. It holds one reference to the file.
//
// Reads and seeks are served from the buffer; the file is read only in whole
// 64 KiB blocks aligned to multiples of 0x10000. Reads stop at the end of the
// file and report the bytes really delivered.
class ZELTA_API CFileAccessCash {
public:
    static constexpr unsigned kBlockSize = 0x10000;

    // Takes a reference to file (null gives an empty cache) and reads its
    // first block.
    explicit CFileAccessCash(IFile* file);
    CFileAccessCash(const CFileAccessCash& other);
    CFileAccessCash& operator=(const CFileAccessCash& other);
    virtual ~CFileAccessCash();

    virtual int Close();
    virtual int IsOpened();
    // Straight to the file; the buffer is not updated.
    virtual int Write(const void* data, int n);
    // Bytes delivered: n, or fewer at the end of the file. The part of the
    // destination past the end is zero-filled.
    virtual unsigned int Read(void* buffer, unsigned int n);
    virtual unsigned int Load();
    virtual unsigned int GetFileSize();
    // Targets are kept within 0..size; the new position is returned.
    virtual unsigned int SeekStart(int offset);
    // size - offset - 1: with 0 the last byte.
    virtual unsigned int SeekEnd(int offset);
    virtual unsigned int Seek(int offset);
    // The file's own position (where its last block read left it).
    virtual unsigned int GetFilePosition();
    virtual void* GetLoadData();
    virtual int SetCurrentPath(const char* path, int create);
    virtual const char* GetFileName();
    virtual int BeginAsyncAccess();
    virtual int EndAsyncAccess();
    virtual int WaitComplete();
    virtual int Flush();
    // The wrapped file, without a reference added.
    virtual IFile* GetBaseFileInterface();

    // The cache's own read position.
    unsigned int GetCachePosition() const { return static_cast<unsigned int>(m_position); }

protected:
    // Reloads the buffer when the offset has left the current block.
    int UpdateBuffer();

private:
    void Reload();
    unsigned int MoveTo(int64_t target);

    IFile* m_file;
    uint8_t m_buffer[kBlockSize];
    int m_position;
    int m_offset;
    // Bytes of the buffer that came from the file in the last block read.
    unsigned int m_valid;
};

}  // namespace Zelta
