#pragma once

// The compressed-file container ("ZLCF"): a 9-byte header with the total
// uncompressed size, then blocks of one zstd frame each. The writer keeps
// what is written in memory and seals it into one block per Flush; the
// reader holds the block table and decompresses one block at a time.

#include "Zelta/IFile.h"
#include "Zelta/Interface.h"
#include "core/package/GrowingBytes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Zelta {

struct FileContainerFactories;

class CFileAccessCompressWriter : public IFile, public CBaseObject {
public:
    ZELTA_FORWARD_REFCOUNT()

    // Takes its own reference to target and writes the header at offset 0.
    explicit CFileAccessCompressWriter(IFile* target);
    ~CFileAccessCompressWriter() override;

    int Close() override;
    int IsOpened() override;
    int Write(const void* data, int n) override;
    unsigned int Read(void*, unsigned int) override { return 0; }
    unsigned int Load() override { return 0; }
    unsigned int GetFileSize() override { return m_highest; }
    unsigned int SeekStart(int offset) override { return MoveTo(offset); }
    unsigned int SeekEnd(int offset) override { return MoveTo(int64_t(m_highest) - offset); }
    unsigned int Seek(int offset) override { return MoveTo(int64_t(m_position) + offset); }
    unsigned int GetFilePosition() override { return m_position; }
    void* GetLoadData() override { return nullptr; }
    int SetCurrentPath(const char* path, int create) override { return m_target->SetCurrentPath(path, create); }
    const char* GetFileName() override { return m_target->GetFileName(); }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    // Seals what was written since the last flush into a block and puts the
    // container on the disk whole (its total names every sealed block), so
    // the file can replace another now while writing goes on.
    int Flush() override;

private:
    static constexpr uint32_t kPieceSize = 0x100000;

    unsigned int MoveTo(int64_t target);
    bool WriteAll(const void* data, uint32_t n);
    bool WriteU32(uint32_t value);
    // Compresses what was written since the last seal into one block.
    int SealPending();
    // Flushes and closes the target; -1 when the last flush failed.
    int Finish();

    Ref<IFile> m_target;
    std::deque<std::unique_ptr<uint8_t[]>> m_pending;
    uint32_t m_position = 0;
    uint32_t m_flushedBase = 0;
    uint32_t m_highest = 0;
    // The total the container's header holds; -1 before it was written.
    int64_t m_headerTotal = -1;
};

class CFileAccessCompressReader : public IFile, public CBaseObject {
public:
    ZELTA_FORWARD_REFCOUNT()

    // Takes its own reference to source and reads the block table; a bad
    // container closes the source.
    explicit CFileAccessCompressReader(IFile* source);
    ~CFileAccessCompressReader() override = default;

    int Close() override;
    int IsOpened() override { return m_source->IsOpened(); }
    int Write(const void*, int) override { return 0; }
    unsigned int Read(void* buffer, unsigned int n) override;
    unsigned int Load() override;
    unsigned int GetFileSize() override { return m_total; }
    unsigned int SeekStart(int offset) override { return MoveTo(offset); }
    unsigned int SeekEnd(int offset) override { return MoveTo(int64_t(m_total) - offset); }
    unsigned int Seek(int offset) override { return MoveTo(int64_t(m_position) + offset); }
    unsigned int GetFilePosition() override { return m_position; }
    void* GetLoadData() override { return m_loadBuffer.empty() ? nullptr : m_loadBuffer.data(); }
    int SetCurrentPath(const char* path, int create) override { return m_source->SetCurrentPath(path, create); }
    const char* GetFileName() override { return m_source->GetFileName(); }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

private:
    struct Block {
        uint32_t start;
        uint32_t fileOffset;
        uint32_t uncompressed;
        uint32_t compressed;
    };

    bool ReadTable();
    // Whether the block's frames can give the size its record claims,
    // judged from their headers in the source.
    bool BlockFitsItsFrames(const Block& block);
    unsigned int MoveTo(int64_t target);
    // Makes the block holding the position current; false when it cannot be
    // read or does not decompress to its recorded size.
    bool LoadBlockAtPosition();

    Ref<IFile> m_source;
    GrowingBytes m_block;
    uint32_t m_position = 0;
    uint32_t m_blockSize = 0;
    int64_t m_blockIndex = -1;
    uint32_t m_total = 0;
    std::vector<uint8_t> m_loadBuffer;  // the loaded data and its zero padding
    std::deque<Block> m_table;
};

// Puts the container's reader and writer factories into factories.
void FillCompressFactories(FileContainerFactories& factories);

}  // namespace Zelta
