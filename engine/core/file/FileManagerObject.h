#pragma once

// The file manager behind IFileManager: mounts archives, resolves paths,
// opens files and does the file-system chores. Called on the main thread.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/FileManager.h"
#include "Zelta/Interface.h"
#include "core/file/FileObject.h"

namespace Zelta {

class CFileManager final : public CBaseObject, public IFileManager {
public:
    // Registers the package archive under kArchiveKindPackage when the
    // package adapters are linked in.
    CFileManager();
    ~CFileManager() override;

    ZELTA_FORWARD_REFCOUNT()

    virtual const unsigned char* GetInverseByteTable() { return m_inverseByteTable; }
    // Once per engine frame: ticks the archives and reaps finished helpers.
    virtual void Tick();
    virtual void ExpandPath(std::wstring& path);
    virtual void ExpandPath(std::string& path);

    int SetByteTable(const unsigned char table[256]) override;
    int Mount(const char* path, const void* key, const int* keyLength) override;
    int Unmount(const char* path) override;
    int IsMounted(const char* path) override;
    IFile* Open(const char* path, int reserved, int mode, int compressed) override;
    int CreateDirectory(const char* path) override;
    int DeleteFile(const char* path) override;
    int MoveFile(const char* from, const char* to) override;
    int CopyFile(const char* from, const char* to, const int* failIfExists) override;
    IArchive* GetArchive(int kind) override;
    int OpenURL(const char* address) override;
    int GetFileTime(const char* path, DateTime* out) override;
    IFile* OpenDiskFile(const DiskPath& path, int mode, int compressed) override;
    int CreateDiskDirectory(const DiskPath& path) override;
    int DeleteDiskFile(const DiskPath& path) override;
    int MoveDiskFile(const DiskPath& from, const DiskPath& to) override;
    int CopyDiskFile(const DiskPath& from, const DiskPath& to, bool failIfExists) override;
    int GetDiskFileTime(const DiskPath& path, const char* pattern, DateTime* out) override;
    int OpenDiskAddress(const DiskPath& path) override;

    // Engine-internal: registers an archive kind, taking over the caller's
    // reference (replacing and releasing one already registered there).
    void RegisterArchive(int kind, IArchive* archive);
    // Engine-internal: the program OpenURL runs ("xdg-open").
    void SetUrlOpener(const std::string& program) { m_urlOpener = program; }
    // Waits for every program OpenURL started (tests).
    void WaitForLaunchedPrograms();

private:
    IFile* NullFile();
    // Starts the opener with target as its one argument; -1, said, when it
    // cannot start.
    int StartOpener(const std::string& target);

    Ref<CFileNullObject> m_nullFile;
    unsigned char m_byteTable[256] = {};
    unsigned char m_inverseByteTable[256] = {};
    std::map<int, Ref<IArchive>> m_archives;
    std::vector<std::string> m_mounted;
    // How many programs OpenURL started are still to be reaped; shared with
    // the threads that reap them, which may outlive the manager.
    struct LaunchedPrograms;
    std::shared_ptr<LaunchedPrograms> m_launched;
    std::string m_urlOpener = "xdg-open";
};

}  // namespace Zelta
