// Package reader: open packages, their read threads and per-entry streams.
//
// Lifetime rule: a package's state is shared by its slot, its read thread
// and every stream opened on it. Closing a package stops and joins its
// thread and clears its active flag, but streams that outlive the package
// keep the state (and their own file descriptor) alive, so their reads keep
// answering 5 instead of touching freed memory.

#include "core/package/PackageFormat.h"

#include "Zelta/ReadFully.h"
#include "Zelta/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>


namespace Zelta {
namespace PackageReader {
namespace {

std::atomic<bool> g_processorAes{false};

// A manual-reset completion flag for one queued read, with its result.
class Completion {
public:
    void Set(int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_done = true;
        m_changed.notify_all();
    }
    int Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_result = kPackageOk;
};

struct ReadRequest {
    const PackageEntry* entry = nullptr;
    uint8_t* destination = nullptr;
    uint32_t length = 0;
    uint64_t position = 0;
    std::shared_ptr<Completion> done;
};

class FileDescriptor {
public:
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

// Reads exactly n bytes at offset; false on any failure or a short file.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

uint64_t FileSize(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool EqualIgnoringAsciiCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

// The path on disk that path names when the case of its letters A-Z is not
// taken into account, as the games' own file system does: each part that
// does not exist as written is looked for among its folder's entries; of
// several that differ only in case, the byte-wise smallest, so the answer
// does not depend on the order the folder lists them in. Empty when some
// part has no match.
std::string FindPathIgnoringCase(const std::string& path)
{
    std::string found = path.size() > 0 && path[0] == '/' ? "/" : "";
    size_t start = found.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const std::string folder = found.empty() ? "." : found;
        std::string next = found + part;
        struct stat info {};
        if (part != "." && part != ".." && ::lstat(next.c_str(), &info) != 0) {
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) return std::string();
            std::string best;
            while (const dirent* entry = ::readdir(dir)) {
                if (EqualIgnoringAsciiCase(entry->d_name, part.c_str()) && (best.empty() || entry->d_name < best))
                    best = entry->d_name;
            }
            ::closedir(dir);
            if (best.empty()) return std::string();
            next = found + best;
        }
        found = end < path.size() ? next + "/" : next;
    }
    return found;
}

// Opens a package file for reading, named in any letter case, as every
// name another program can reach is opened: never waiting, only a regular
// file. Its offsets are 64-bit, so no size is too large to address.
RegularFile OpenPackageFile(const char* path)
{
    RegularFile file = RegularFile::Open(path, O_RDONLY, kAnyFileSize);
    if (file.Absent()) {
        const std::string onDisk = FindPathIgnoringCase(path);
        if (!onDisk.empty()) file = RegularFile::Open(onDisk.c_str(), O_RDONLY, kAnyFileSize);
    }
    return file;
}

// Two decoded blocks and the scratch buffer their stored bytes are read into.
struct BlockCache {
    int current = -1;
    int64_t block[2] = {-1, -1};
    int64_t size[2] = {-1, -1};
    GrowingBytes slot[2];
    std::unique_ptr<uint8_t[]> stored;

    void Forget()
    {
        current = -1;
        block[0] = block[1] = -1;
        size[0] = size[1] = -1;
    }
};

}  // namespace

struct PackageState {
    std::string path;
    uint64_t sizeAtOpen = 0;  // the file's size when its index was read
    PackageHeader header;
    std::map<std::string, PackageEntry> entries;
    std::map<PackageDigest, const PackageEntry*> digests;
    uint8_t key[kPackageKeySize] = {};
    std::atomic<bool> active{false};
    std::mutex requestLock;
    std::condition_variable requestReady;
    FileDescriptor file;
    std::thread thread;
    std::deque<ReadRequest> requests;
    std::mutex streamLock;
    std::vector<PackageStream*> streams;
};

struct PackageStream {
    std::shared_ptr<PackageState> state;
    const PackageEntry* entry = nullptr;
    FileDescriptor file;
    std::deque<std::shared_ptr<Completion>> pending;
    int64_t position = 0;
    BlockCache cache;
    // A solid entry read by position is decoded whole once and kept.
    GrowingBytes solidData;
    bool solidLoaded = false;
};

namespace {

struct PackageSlot {
    std::string path;
    std::shared_ptr<PackageState> state;
};

void PackageStop(PackageState& state);

// The open packages in opening order. Its destructor stops any package still
// open at exit so that no read thread outlives the process's statics.
class PackageList {
public:
    ~PackageList()
    {
        for (auto& slot : slots) PackageStop(*slot.state);
    }
    std::mutex lock;
    std::vector<PackageSlot> slots;
};

PackageList& Packages()
{
    static PackageList list;
    return list;
}

const PackageEntry* PackageFindEntry(const PackageState& state, const char* name)
{
    size_t length = std::strlen(name);
    if (length > kPackageMaxNameLength) return nullptr;
    auto found = state.digests.find(PackageHashName(PackageLowerName(std::string(name, length))));
    return found == state.digests.end() ? nullptr : found->second;
}

// A read that failed: the package file shrank since it was opened (cut
// short, or replaced, while in use), or another failure of the read.
int ReadFailure(const PackageState& state, int fd)
{
    return FileSize(fd) < state.sizeAtOpen ? kPackageCutShort : kPackageIoError;
}

int PackageDecodeBlock(const PackageEntry& entry, const PackageState& state, int fd, uint32_t index, uint8_t* stored,
                       GrowingBytes& out)
{
    if (index >= entry.blockCount) return kPackageOutOfRange;
    const PackageBlock& block = entry.blocks[index];
    // A stored block must fit the block buffer, and a blocked entry's block
    // must hold exactly its share of the entry, so positions stay in step.
    if (block.stored > kPackageStoredBlockMax) return kPackageIoError;
    if (block.uncompressed != PackageExpectedBlockSize(entry, index)) return kPackageSizeMismatch;
    if (!ReadAt(fd, block.offset, stored, block.stored)) return ReadFailure(state, fd);
    if (!PackageDecipher(state.key, state.header.iv, stored, block.stored)) return kPackageIoError;
    return PackageUnpackBlock(block, stored, out);
}

// Decodes a solid entry into out, which grows with what its block gives.
int PackageReadWholeEntry(const PackageEntry& entry, const PackageState& state, int fd, GrowingBytes& out)
{
    if (entry.blockCount == 0) return kPackageOutOfRange;
    const PackageBlock& block = entry.blocks[0];
    // The one block holds the whole entry; the record must say so.
    if (block.uncompressed != entry.size) return kPackageSizeMismatch;
    // The stored bytes are read into a buffer of their own size; a record
    // claiming more than the file holds is refused before allocating.
    uint64_t fileSize = FileSize(fd);
    if (block.offset > fileSize || block.stored > fileSize - block.offset) return ReadFailure(state, fd);
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[block.stored ? block.stored : 1]);
    if (!stored) return kPackageNoMemory;
    if (!ReadAt(fd, block.offset, stored.get(), block.stored)) return ReadFailure(state, fd);
    if (!PackageDecipher(state.key, state.header.iv, stored.get(), block.stored)) return kPackageIoError;
    return PackageUnpackBlock(block, stored.get(), out);
}

// A solid entry whole into a destination of capacity bytes.
int PackageCopyWholeEntry(const PackageEntry& entry, const PackageState& state, int fd, uint8_t* destination,
                          uint32_t capacity)
{
    if (capacity < entry.size) return kPackageBufferTooSmall;
    GrowingBytes data;
    const int result = PackageReadWholeEntry(entry, state, fd, data);
    if (result == kPackageOk && !data.empty()) std::memcpy(destination, data.data(), data.size());
    return result;
}

// Makes sure block `index` is in the cache's current slot.
int CacheBlock(BlockCache& cache, const PackageEntry& entry, const PackageState& state, int fd, uint32_t index)
{
    if (cache.current >= 0 && cache.block[cache.current] == index) return kPackageOk;
    int next = cache.current == 0 ? 1 : 0;
    // A read that finds no memory for its block fails, and says so.
    if (!cache.stored) cache.stored.reset(new (std::nothrow) uint8_t[kPackageStoredBlockMax]);
    if (!cache.stored) return kPackageNoMemory;
    cache.current = next;
    cache.block[next] = -1;
    cache.size[next] = -1;
    int result = PackageDecodeBlock(entry, state, fd, index, cache.stored.get(), cache.slot[next]);
    if (result != kPackageOk) return result;
    cache.block[next] = index;
    cache.size[next] = static_cast<int64_t>(cache.slot[next].size());
    return kPackageOk;
}

// Copies length bytes of a blocked entry from position on, block by block.
// Ends quietly when the blocks run out; *transferred counts what was copied.
int ReadBlocked(BlockCache& cache, const PackageEntry& entry, const PackageState& state, int fd, uint64_t position,
                uint8_t* destination, uint32_t length, uint32_t* transferred)
{
    *transferred = 0;
    uint64_t index = position / kPackageBlockSize;
    uint64_t offset = position % kPackageBlockSize;
    if (index >= entry.blockCount) return kPackageOutOfRange;
    uint32_t remaining = length;
    while (remaining > 0) {
        int result = CacheBlock(cache, entry, state, fd, static_cast<uint32_t>(index));
        if (result != kPackageOk) return result;
        uint64_t size = static_cast<uint64_t>(cache.size[cache.current]);
        uint32_t n = offset < size ? static_cast<uint32_t>(std::min<uint64_t>(size - offset, remaining)) : 0;
        std::memcpy(destination + *transferred, cache.slot[cache.current].data() + offset, n);
        *transferred += n;
        remaining -= n;
        if (remaining == 0 || index + 1 >= entry.blockCount) break;
        ++index;
        offset = 0;
    }
    return kPackageOk;
}

void PackageReadThread(PackageState* state)
{
    BlockCache cache;
    const PackageEntry* cachedEntry = nullptr;
    for (;;) {
        ReadRequest request;
        {
            std::unique_lock<std::mutex> lock(state->requestLock);
            // Waits for work instead of polling: a queued read or a stop wakes it.
            state->requestReady.wait(lock, [state] { return !state->requests.empty() || !state->active; });
            if (!state->active) break;
            request = std::move(state->requests.front());
            state->requests.pop_front();
        }
        const PackageEntry& entry = *request.entry;
        int result;
        if (entry.IsSolid()) {
            result = PackageCopyWholeEntry(entry, *state, state->file.Get(), request.destination, request.length);
        } else {
            // Consecutive reads of one entry reuse its decoded block.
            if (cachedEntry != &entry) cache.Forget();
            cachedEntry = &entry;
            uint32_t transferred = 0;
            result = ReadBlocked(cache, entry, *state, state->file.Get(), request.position, request.destination,
                                 request.length, &transferred);
        }
        request.done->Set(result);
    }
    // Reads still queued when the package closes are never made.
    std::lock_guard<std::mutex> lock(state->requestLock);
    for (auto& request : state->requests) request.done->Set(kPackageNotOpen);
    state->requests.clear();
}

void PackageStop(PackageState& state)
{
    {
        std::lock_guard<std::mutex> lock(state.requestLock);
        state.active = false;
    }
    state.requestReady.notify_all();
    // The thread finishes at most the block it is decoding; joining it means
    // nothing is freed under its feet.
    if (state.thread.joinable()) state.thread.join();
    state.file.Reset();
}

int SolidRead(PackageStream& stream, uint8_t* destination, uint32_t length, uint32_t* transferred)
{
    const PackageEntry& entry = *stream.entry;
    if (!stream.solidLoaded) {
        int result = PackageReadWholeEntry(entry, *stream.state, stream.file.Get(), stream.solidData);
        if (result != kPackageOk) {
            stream.solidData = GrowingBytes();
            return result;
        }
        stream.solidLoaded = true;
    }
    uint64_t position = static_cast<uint64_t>(stream.position);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, entry.size - position));
    if (n) std::memcpy(destination, stream.solidData.data() + position, n);
    stream.position += n;
    *transferred = n;
    return kPackageOk;
}

}  // namespace

bool PackageDetectProcessorAes()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) return (c & (1u << 25)) != 0;
#endif
    return false;
}

void PackageSetProcessorAes(bool present)
{
    if (present) g_processorAes = true;
}

bool PackageHasProcessorAes() { return g_processorAes; }

int PackageOpen(const char* path, const uint8_t* key)
{
    if (!path || !key) return kPackageCannotOpen;
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const auto& slot : list.slots)
        if (slot.path == path) return kPackageAlreadyOpen;

    const int fd = OpenPackageFile(path).Release();
    if (fd < 0) return kPackageCannotOpen;
    auto state = std::make_shared<PackageState>();
    state->file.Reset(fd);

    uint8_t header[kPackageIndexOffset];
    if (!ReadAt(fd, 0, header, kPackageHeaderSize)) return kPackageIoError;
    int result = PackageParseHeader(header, state->header);
    if (result != kPackageOk) return result;
    if (!ReadAt(fd, kPackageHeaderSize, header + kPackageHeaderSize, 4)) return kPackageIoError;
    uint32_t indexSize = header[28] | (header[29] << 8) | (header[30] << 16) | (static_cast<uint32_t>(header[31]) << 24);
    // An index larger than the file cannot be read, nor one larger than the
    // entries it counts can fill: either is damage, refused before anything
    // is allocated or read for it. What is left may still be more memory
    // than there is: then the package is not opened, and the game goes on.
    uint64_t fileSize = FileSize(fd);
    if (fileSize < kPackageIndexOffset || indexSize > fileSize - kPackageIndexOffset) return kPackageIoError;
    if (indexSize > PackageLargestIndex(state->header.entryCount)) return kPackageBadFormat;
    std::vector<uint8_t> index;
    if (!TryAllocate([&] { index.resize(indexSize); })) return kPackageNoMemory;
    if (!ReadAt(fd, kPackageIndexOffset, index.data(), indexSize)) return kPackageIoError;
    if (!PackageDecipher(key, state->header.iv, index.data(), index.size())) return kPackageIoError;
    result = PackageParseIndex(index.data(), index.size(), state->header.entryCount, fileSize, state->entries,
                               state->digests);
    if (result != kPackageOk) return result;
    std::memcpy(state->key, key, kPackageKeySize);
    state->path = path;
    state->sizeAtOpen = fileSize;

    state->active = true;
    // A lambda keeps the thread's state type local to this binary (a plain
    // function pointer would instantiate an exported std::thread template).
    PackageState* raw = state.get();
    // The system refuses threads as it refuses memory: then this package is
    // not opened, and the game goes on without it.
    try {
        state->thread = std::thread([raw] { PackageReadThread(raw); });
    } catch (const std::system_error&) {
        return kPackageNoThread;
    }
    list.slots.push_back({path, std::move(state)});
    return kPackageOk;
}

std::string PackageOpenFailureReason(const char* path, int code)
{
    if (!path || code == kPackageOk || code == kPackageAlreadyOpen) return std::string();
    if (code == kPackageNoThread || code == kPackageNoMemory) return PackageResultText(code);
    const RegularFile file = OpenPackageFile(path);
    if (file.Absent()) return std::string();
    if (file.Get() < 0) return file.Why();
    uint8_t magic[4] = {};
    if (!ReadAt(file.Get(), 0, magic, sizeof magic) || std::memcmp(magic, "QVT3", 4) != 0) return "it is not a package";
    return "the key does not open it, or it is damaged";
}

std::string PackageResultText(int code)
{
    switch (code) {
    case kPackageOk: return "no error";
    case kPackageCannotOpen: return "the package file cannot be opened";
    case kPackageAlreadyOpen: return "the package is open already";
    case kPackageBadFormat: return "it is not a package, the key does not open it, or it is damaged";
    case kPackageNoEntry: return "no open package holds an entry of that name";
    case kPackageNotOpen: return "its package is not open";
    case kPackageBadArgument: return "a bad argument";
    case kPackageOutOfRange: return "a position or block past the entry's end";
    case kPackageIoError: return "reading the package file failed";
    case kPackageSizeMismatch: return "a block does not decode to its size: the package is damaged";
    case kPackageAsyncSolid: return "a solid entry cannot be read asynchronously";
    case kPackageBufferTooSmall: return "the buffer is smaller than the entry";
    case kPackageNoMemory: return "there is no memory to read it";
    case kPackageNoThread: return "no thread could be started to read it";
    case kPackageCutShort: return "the package file is shorter than when it was opened (cut short or replaced while in use)";
    default: return "error " + std::to_string(code);
    }
}

int PackageClose(const char* path)
{
    if (!path) return kPackageNotOpen;
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    auto found = std::find_if(list.slots.begin(), list.slots.end(),
                              [path](const PackageSlot& slot) { return slot.path == path; });
    if (found == list.slots.end()) return kPackageNotOpen;
    PackageStop(*found->state);
    list.slots.erase(found);
    return kPackageOk;
}

int PackageCloseAll()
{
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    for (auto& slot : list.slots) PackageStop(*slot.state);
    list.slots.clear();
    return kPackageOk;
}

int PackageHasEntry(const char* name)
{
    if (!name) return kPackageNoEntry;
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const auto& slot : list.slots)
        if (PackageFindEntry(*slot.state, name)) return kPackageOk;
    return kPackageNoEntry;
}

int PackageOpenEntry(const char* name, PackageStream** out)
{
    if (!out || *out) return kPackageBadArgument;
    if (!name) return kPackageNoEntry;
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.slots.empty()) return kPackageNoEntry;
    for (const auto& slot : list.slots) {
        const PackageEntry* entry = PackageFindEntry(*slot.state, name);
        if (!entry) continue;
        // The stream gets a descriptor of its own on the same open file, so
        // it reads what the package was opened on even if the path changed.
        int fd = ::fcntl(slot.state->file.Get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return kPackageCannotOpen;
        auto* stream = new PackageStream;
        stream->state = slot.state;
        stream->entry = entry;
        stream->file.Reset(fd);
        {
            std::lock_guard<std::mutex> streams(slot.state->streamLock);
            slot.state->streams.push_back(stream);
        }
        *out = stream;
        return kPackageOk;
    }
    return kPackageNoEntry;
}

void PackageCloseEntry(PackageStream** slot)
{
    if (!slot || !*slot) return;
    PackageStream* stream = *slot;
    PackageWaitEntry(stream);
    stream->file.Reset();
    {
        PackageState& state = *stream->state;
        std::lock_guard<std::mutex> streams(state.streamLock);
        auto found = std::find(state.streams.begin(), state.streams.end(), stream);
        if (found != state.streams.end()) state.streams.erase(found);
    }
    delete stream;
    *slot = nullptr;
}

int PackageSeekEntry(PackageStream* stream, int64_t offset, int origin)
{
    if (!stream) return kPackageBadArgument;
    const int64_t size = stream->entry->size;
    int64_t target = 0;
    switch (origin) {
    case 0: target = offset; break;
    case 1:
        if (__builtin_add_overflow(stream->position, offset, &target)) return kPackageOutOfRange;
        break;
    case 2:
        if (offset < 0 || offset > size) return kPackageOutOfRange;
        target = size - offset;
        break;
    default: return kPackageBadArgument;
    }
    if (target < 0 || target > size) return kPackageOutOfRange;
    stream->position = target;
    return kPackageOk;
}

int PackageReadEntry(PackageStream* stream, void* destination, uint32_t length, uint32_t* transferred)
{
    uint32_t copied = 0;
    if (transferred) *transferred = 0;
    if (!stream) return kPackageBadArgument;
    if (!stream->state->active) return kPackageNotOpen;
    const PackageEntry& entry = *stream->entry;
    int result;
    if (entry.IsSolid()) {
        if (length == 0) return kPackageOk;
        result = SolidRead(*stream, static_cast<uint8_t*>(destination), length, &copied);
    } else {
        // An empty entry reads as empty however many blocks its writer gave
        // it: some store it with none.
        if (entry.size == 0) return kPackageOk;
        if (static_cast<uint64_t>(stream->position) / kPackageBlockSize >= entry.blockCount) return kPackageOutOfRange;
        if (length == 0) return kPackageOk;
        result = ReadBlocked(stream->cache, entry, *stream->state, stream->file.Get(),
                             static_cast<uint64_t>(stream->position), static_cast<uint8_t*>(destination), length,
                             &copied);
        stream->position += copied;
    }
    if (transferred) *transferred = copied;
    return result;
}

int PackageLoadEntry(PackageStream* stream, void* destination, uint32_t capacity)
{
    if (!stream) return kPackageBadArgument;
    if (!stream->state->active) return kPackageNotOpen;
    const PackageEntry& entry = *stream->entry;
    if (entry.IsSolid())
        return PackageCopyWholeEntry(entry, *stream->state, stream->file.Get(), static_cast<uint8_t*>(destination),
                                     capacity);
    int result = PackageSeekEntry(stream, 0, 0);
    if (result != kPackageOk) return result;
    return PackageReadEntry(stream, destination, capacity);
}

int PackageLoadEntryGrowing(PackageStream* stream, size_t padding, std::vector<uint8_t>& out)
{
    out.clear();
    if (!stream) return kPackageBadArgument;
    if (!stream->state->active) return kPackageNotOpen;
    const PackageEntry& entry = *stream->entry;
    int result = kPackageOk;
    if (entry.IsSolid()) {
        // Decoded whole, then copied once into out with its padding: the
        // stream keeps no copy of its own.
        GrowingBytes whole;
        result = PackageReadWholeEntry(entry, *stream->state, stream->file.Get(), whole);
        if (result == kPackageOk && !TryAllocate([&] {
                out.reserve(whole.size() + padding);
                out.assign(whole.data(), whole.data() + whole.size());
                out.resize(whole.size() + padding);
            }))
            result = kPackageNoMemory;
    } else {
        if (entry.size > 0) result = PackageSeekEntry(stream, 0, 0);
        const auto read = [&](uint8_t* to, uint64_t n) -> uint64_t {
            uint32_t got = 0;
            if (result == kPackageOk) result = PackageReadEntry(stream, to, static_cast<uint32_t>(n), &got);
            return result == kPackageOk ? got : 0;
        };
        if (result == kPackageOk && !ReadGrowing(read, entry.size, padding, out)) result = kPackageNoMemory;
    }
    // An entry that runs short of its size is damaged.
    if (result == kPackageOk && out.size() != entry.size + padding) result = kPackageSizeMismatch;
    if (result != kPackageOk) out = std::vector<uint8_t>();
    return result;
}

int PackageReadEntryAsync(PackageStream* stream, void* destination, uint32_t position, uint32_t length)
{
    if (!stream) return kPackageBadArgument;
    PackageState& state = *stream->state;
    if (!state.active) return kPackageNotOpen;
    if (stream->entry->IsSolid()) return kPackageAsyncSolid;
    if (stream->entry->size == 0) return kPackageOk;
    if (position / kPackageBlockSize >= stream->entry->blockCount) return kPackageOutOfRange;
    auto done = std::make_shared<Completion>();
    {
        // Checked again under the lock: a stop between the first check and
        // the append would otherwise leave the request unserved forever.
        std::lock_guard<std::mutex> lock(state.requestLock);
        if (!state.active) return kPackageNotOpen;
        state.requests.push_back({stream->entry, static_cast<uint8_t*>(destination), length, position, done});
    }
    state.requestReady.notify_one();
    stream->pending.push_back(std::move(done));
    return kPackageOk;
}

int PackageWaitEntry(PackageStream* stream)
{
    int first = kPackageOk;
    if (!stream) return first;
    while (!stream->pending.empty()) {
        const int result = stream->pending.front()->Wait();
        if (first == kPackageOk) first = result;
        stream->pending.pop_front();
    }
    return first;
}

uint32_t PackageStreamEntrySize(const PackageStream* stream) { return stream ? stream->entry->size : 0; }

std::string PackageStreamPackagePath(const PackageStream* stream) { return stream ? stream->state->path : std::string(); }

bool PackageStreamIsSolid(const PackageStream* stream) { return stream && stream->entry->IsSolid(); }

int64_t PackageStreamPosition(const PackageStream* stream) { return stream ? stream->position : 0; }

int PackageListEntries(const char* path, std::vector<PackageEntryInfo>& out)
{
    out.clear();
    if (!path) return kPackageNotOpen;
    PackageList& list = Packages();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const auto& slot : list.slots) {
        if (slot.path != path) continue;
        for (const auto& [name, entry] : slot.state->entries)
            out.push_back({name, entry.IsSolid(), entry.size, entry.blockCount});
        return kPackageOk;
    }
    return kPackageNotOpen;
}

}  // namespace PackageReader
}  // namespace Zelta
