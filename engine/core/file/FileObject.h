#pragma once

// The loose-file object and the shared null file the file manager hands out.

#include "Zelta/File.h"
#include "Zelta/IFile.h"
#include "Zelta/Interface.h"

namespace Zelta {

// A file object over one embedded plain file, owned by whoever made it (the
// file manager), which it keeps alive.
class CFileObjectBase : public CBaseObject, public IFile {
public:
    ZELTA_FORWARD_REFCOUNT()

    virtual int Open(const char* path, int mode) = 0;

    const char* GetFileName() override { return m_file.GetFileName(); }

protected:
    explicit CFileObjectBase(CBaseObject* owner) : m_owner(Ref<CBaseObject>::Share(owner)) {}
    ~CFileObjectBase() override { m_file.Close(); }

    CFile m_file;

private:
    Ref<CBaseObject> m_owner;
};

// A loose file on disk: every operation is the plain file's.
class CFileObject final : public CFileObjectBase {
public:
    explicit CFileObject(CBaseObject* owner) : CFileObjectBase(owner) {}

    int Open(const char* path, int mode) override
    {
        return m_file.Open(path, static_cast<eFileOpenMode>(mode));
    }
    int OpenDisk(const DiskPath& path, int mode) { return m_file.OpenDisk(path, static_cast<eFileOpenMode>(mode)); }
    int OpenDescriptor(int fd, const char* name, int mode)
    {
        return m_file.OpenDescriptor(fd, name, static_cast<eFileOpenMode>(mode));
    }

    int Close() override { return m_file.Close(); }
    int IsOpened() override { return m_file.IsOpened(); }
    int Write(const void* data, int n) override
    {
        // A negative count would read far past the caller's data.
        return n < 0 ? 0 : m_file.Write(data, static_cast<unsigned int>(n));
    }
    unsigned int Read(void* buffer, unsigned int n) override { return m_file.Read(buffer, n); }
    unsigned int Load() override { return m_file.Load(); }
    unsigned int GetFileSize() override { return m_file.GetFileSize(); }
    unsigned int SeekStart(int offset) override { return m_file.SeekStart(offset); }
    unsigned int SeekEnd(int offset) override { return m_file.SeekEnd(offset); }
    unsigned int Seek(int offset) override { return m_file.Seek(offset); }
    unsigned int GetFilePosition() override { return m_file.GetFilePosition(); }
    void* GetLoadData() override { return m_file.GetLoadData(); }
    int SetCurrentPath(const char* path, int create) override { return m_file.SetCurrentPath(path, create); }
    int BeginAsyncAccess() override { return m_file.BeginAsyncAccess(); }
    int EndAsyncAccess() override { return m_file.EndAsyncAccess(); }
    int WaitComplete() override { return m_file.WaitComplete(); }
    int Flush() override { return m_file.Flush(); }
};

// What every failed open yields: answers 0 to transfers, seeks and
// position, -1 to Close, SetCurrentPath and GetFileSize, and -3 to Open.
class CFileNullObject final : public CFileObjectBase {
public:
    CFileNullObject() : CFileObjectBase(nullptr) {}

    int Open(const char*, int) override { return -3; }

    int Close() override { return -1; }
    int IsOpened() override { return 0; }
    int Write(const void*, int) override { return 0; }
    unsigned int Read(void*, unsigned int) override { return 0; }
    unsigned int Load() override { return 0; }
    unsigned int GetFileSize() override { return 0xFFFFFFFFu; }
    unsigned int SeekStart(int) override { return 0; }
    unsigned int SeekEnd(int) override { return 0; }
    unsigned int Seek(int) override { return 0; }
    unsigned int GetFilePosition() override { return 0; }
    void* GetLoadData() override { return nullptr; }
    int SetCurrentPath(const char*, int) override { return -1; }
    const char* GetFileName() override { return ""; }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }
};

}  // namespace Zelta
