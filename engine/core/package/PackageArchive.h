#pragma once

// The engine's view of the package reader: the package archive the file
// manager mounts packages through, and the file object over one entry.

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/Interface.h"
#include "core/package/PackageReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelta {

class CFileManager;

class ZELTA_PACKAGE_HIDDEN CArchiveQVT : public CBaseObject, public IArchive {
public:
    ZELTA_FORWARD_REFCOUNT()

    // Closes every package a previous archive left open and records whether
    // the processor has AES instructions.
    explicit CArchiveQVT(CFileManager* manager);
    ~CArchiveQVT() override;

    // -2 unless key is given and *keyLength is 32; -1 when the package
    // cannot be opened.
    int Open(const char* path, const void* key, const int* keyLength) override;
    int Close(const char* path) override;
    // ".qvt" anywhere in the path, case-sensitive.
    int IsArchiveName(const char* path) override;
    IFile* OpenFile(const char* path, int plain) override;
    void Tick() override {}

private:
    [[maybe_unused]] CFileManager* m_manager;  // not counted: the manager owns the archive
};

class ZELTA_PACKAGE_HIDDEN CFilePackedObjectQVT : public CBaseObject, public IFile {
public:
    ZELTA_FORWARD_REFCOUNT()

    CFilePackedObjectQVT() = default;
    ~CFilePackedObjectQVT() override;

    // 0, or -1 when no open package holds the name.
    int OpenEntry(const char* name);

    int Close() override;
    int IsOpened() override { return m_opened; }
    int Write(const void*, int) override { return 0; }
    unsigned int Read(void* buffer, unsigned int n) override;
    unsigned int Load() override;
    unsigned int GetFileSize() override { return static_cast<unsigned int>(m_size); }
    unsigned int SeekStart(int offset) override;
    // Lands one byte before a plain file's SeekEnd: 0 is the last byte.
    unsigned int SeekEnd(int offset) override;
    unsigned int Seek(int offset) override;
    unsigned int GetFilePosition() override { return static_cast<unsigned int>(m_position); }
    void* GetLoadData() override { return m_loadBuffer.empty() ? nullptr : m_loadBuffer.data(); }
    int SetCurrentPath(const char*, int) override { return -1; }
    const char* GetFileName() override { return m_name.c_str(); }
    int BeginAsyncAccess() override;
    int EndAsyncAccess() override;
    // Waits for the queued reads; answers -1 even then.
    int WaitComplete() override;
    int Flush() override { return 0; }

private:
    unsigned int MoveTo(int64_t target);
    // Counts a read refused its memory, for the caller to say; says once any
    // other failure of a read, with the entry's and the package's names.
    void Failed(int result);
    // Waits for the queued reads; a failure among them is said as Failed
    // says a read's.
    void WaitForReads();

    std::string m_name;
    int64_t m_position = 0;
    uint64_t m_size = 0;
    int m_opened = 0;
    PackageReader::PackageStream* m_stream = nullptr;
    std::vector<uint8_t> m_loadBuffer;  // the loaded data and its zero padding
    int m_async = 0;
    bool m_saidFailure = false;
};

// Registers the package archive and the compressed-file container with the
// file manager (where the library is assembled, or in a test).
void InstallPackageContainers();

}  // namespace Zelta
