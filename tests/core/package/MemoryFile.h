#pragma once

// An IFile over bytes in memory, for the container tests and the fuzzer.
// It can be given a size limit that writes cannot grow it past, to stand in
// for a full disk (overwriting bytes already there still works), and a
// piece limit that makes it hand out what it holds the way a pipe or a
// slow stream does: a few bytes a read, though more are there.

#include "Zelta/IFile.h"
#include "Zelta/Interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace PackageTest {

class MemoryFile final : public Zelta::IFile, public Zelta::CBaseObject {
public:
    ZELTA_FORWARD_REFCOUNT()

    explicit MemoryFile(std::vector<uint8_t> bytes = {}) : bytes(std::move(bytes)) {}

    std::vector<uint8_t> bytes;
    bool open = true;
    uint64_t sizeLimit = UINT64_MAX;
    uint32_t position = 0;
    // 0: a read gives all it can. Else reads give at most 1, 2, ... up to
    // this many bytes in turn, so no two pieces in a row line up alike.
    uint32_t piece = 0;
    // Called at every read, from the thread that reads, before the bytes
    // are handed out: a test's hook into the moment a reader has begun.
    std::function<void()> onRead;

    int Close() override
    {
        if (!open) return -1;
        open = false;
        return 0;
    }
    int IsOpened() override { return open ? 1 : 0; }
    int Write(const void* data, int n) override
    {
        if (!open || n <= 0) return 0;
        uint64_t room = position < sizeLimit ? sizeLimit - position : 0;
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(n), room));
        if (bytes.size() < size_t(position) + take) bytes.resize(size_t(position) + take);
        std::memcpy(bytes.data() + position, data, take);
        position += take;
        return static_cast<int>(take);
    }
    unsigned int Read(void* buffer, unsigned int n) override
    {
        if (onRead) onRead();
        if (!open || position >= bytes.size()) return 0;
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, bytes.size() - position));
        if (piece) take = std::min(take, 1 + m_pieces++ % piece);
        std::memcpy(buffer, bytes.data() + position, take);
        position += take;
        return take;
    }
    unsigned int Load() override { return 0; }
    unsigned int GetFileSize() override { return static_cast<unsigned int>(bytes.size()); }
    unsigned int SeekStart(int offset) override { return MoveTo(offset); }
    unsigned int SeekEnd(int offset) override { return MoveTo(int64_t(bytes.size()) - offset); }
    unsigned int Seek(int offset) override { return MoveTo(int64_t(position) + offset); }
    unsigned int GetFilePosition() override { return position; }
    void* GetLoadData() override { return nullptr; }
    int SetCurrentPath(const char*, int) override { return -1; }
    const char* GetFileName() override { return "memory"; }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

private:
    uint32_t m_pieces = 0;  // reads cut to a piece so far

    unsigned int MoveTo(int64_t target)
    {
        if (!open || target < 0 || target > UINT32_MAX) return 0xFFFFFFFFu;
        position = static_cast<uint32_t>(target);  // past the end is allowed, as on disk
        return position;
    }
};

}  // namespace PackageTest
