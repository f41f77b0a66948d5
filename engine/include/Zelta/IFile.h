#pragma once

#include "Zelta/Interface.h"

namespace Zelta {

// How a file is opened.
enum eFileOpenMode : int {
    FILE_OPEN_READ = 0,       // existing file, reading
    FILE_OPEN_WRITE = 1,      // created or truncated, writing
    FILE_OPEN_READWRITE = 2,  // opened or created, both
    FILE_OPEN_CLOSED = 3,     // what a closed file reports
};

// Every file the engine or the game reads or writes: loose files, package
// entries, compressed-file readers and writers, and the shared null file.
// Sizes and positions are 32-bit; 0xFFFFFFFF is the failure value of the
// unsigned results.
class IFile : public IInterface {
public:
    virtual int Close() = 0;
    virtual int IsOpened() = 0;
    // Bytes written, 0 on failure.
    virtual int Write(const void* data, int n) = 0;
    // Bytes actually read; 0 at or past the end and on failure.
    virtual unsigned int Read(void* buffer, unsigned int n) = 0;
    // Reads the whole file into a buffer the object owns (GetLoadData),
    // followed by 0x10000 zero bytes so texts come zero-terminated.
    virtual unsigned int Load() = 0;
    virtual unsigned int GetFileSize() = 0;
    virtual unsigned int SeekStart(int offset) = 0;
    virtual unsigned int SeekEnd(int offset) = 0;
    virtual unsigned int Seek(int offset) = 0;
    virtual unsigned int GetFilePosition() = 0;
    virtual void* GetLoadData() = 0;
    virtual int SetCurrentPath(const char* path, int create) = 0;
    virtual const char* GetFileName() = 0;
    virtual int BeginAsyncAccess() = 0;
    virtual int EndAsyncAccess() = 0;
    virtual int WaitComplete() = 0;
    virtual int Flush() = 0;

protected:
    ~IFile() = default;
};

// Reads through engine files on this thread that failed because the memory
// to read them was refused, counted since the thread began. A reader that
// says why a file gave it nothing compares the count before and after its
// read: a file whose bytes could not be had is not an empty or damaged one.
inline thread_local unsigned g_readsRefusedMemory = 0;

}  // namespace Zelta
