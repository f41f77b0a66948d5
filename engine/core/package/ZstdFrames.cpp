#include "core/package/ZstdFrames.h"

#define ZSTD_STATIC_LINKING_ONLY  // a decoder given its memory through the program's allocator
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>

namespace Zelta {
namespace PackageReader {
namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr uint32_t kSkippableMagic = 0x184D2A50u;  // the low four bits are free
constexpr uint8_t kReservedBit = 0x08;
constexpr uint8_t kSingleSegment = 0x20;
constexpr uint8_t kChecksum = 0x04;
enum BlockType : uint32_t { kRaw = 0, kRle = 1, kCompressed = 2, kReservedType = 3 };

uint64_t LittleEndian(const uint8_t* bytes, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

// A cursor over the data that refuses to step past its end.
class Cursor {
public:
    Cursor(uint64_t size, const ZstdReadAt& read) : m_size(size), m_read(read) {}

    bool AtEnd() const { return m_at == m_size; }
    bool Take(void* out, uint32_t n)
    {
        if (m_size - m_at < n || !m_read(m_at, out, n)) return false;
        m_at += n;
        return true;
    }
    bool Skip(uint64_t n)
    {
        if (m_size - m_at < n) return false;
        m_at += n;
        return true;
    }

private:
    uint64_t m_size;
    uint64_t m_at = 0;
    const ZstdReadAt& m_read;
};

// The most one frame gives, its magic already taken; the cursor ends after it.
std::optional<uint64_t> FrameMostOutput(Cursor& cursor)
{
    uint8_t descriptor = 0;
    if (!cursor.Take(&descriptor, 1) || (descriptor & kReservedBit)) return std::nullopt;
    const bool singleSegment = descriptor & kSingleSegment;
    static constexpr unsigned kDictionaryIdBytes[4] = {0, 1, 2, 4};
    const unsigned contentSizeBytes[4] = {singleSegment ? 1u : 0u, 2, 4, 8};
    const unsigned sizeBytes = contentSizeBytes[descriptor >> 6];
    if (!cursor.Skip((singleSegment ? 0 : 1) + kDictionaryIdBytes[descriptor & 3])) return std::nullopt;
    std::optional<uint64_t> stated;
    if (sizeBytes) {
        uint8_t bytes[8];
        if (!cursor.Take(bytes, sizeBytes)) return std::nullopt;
        stated = LittleEndian(bytes, sizeBytes) + (sizeBytes == 2 ? 256 : 0);
    }
    // What the blocks give: raw and RLE blocks exactly their size (least),
    // compressed ones anything up to a whole block (most).
    uint64_t least = 0, most = 0;
    for (bool last = false; !last;) {
        uint8_t bytes[3];
        if (!cursor.Take(bytes, 3)) return std::nullopt;
        const uint32_t header = static_cast<uint32_t>(LittleEndian(bytes, 3));
        last = header & 1;
        const uint32_t type = (header >> 1) & 3;
        const uint32_t size = header >> 3;
        if (type == kReservedType || size > kZstdBlockMax) return std::nullopt;
        if (!cursor.Skip(type == kRle ? 1 : size)) return std::nullopt;
        if (type == kCompressed) {
            most += kZstdBlockMax;
        } else {
            least += size;
            most += size;
        }
    }
    if ((descriptor & kChecksum) && !cursor.Skip(4)) return std::nullopt;
    if (!stated) return most;
    if (*stated < least || *stated > most) return std::nullopt;
    return stated;
}

}  // namespace

std::optional<uint64_t> ZstdFramesMostOutput(uint64_t size, const ZstdReadAt& read)
{
    Cursor cursor(size, read);
    uint64_t total = 0;
    if (cursor.AtEnd()) return std::nullopt;
    while (!cursor.AtEnd()) {
        uint8_t bytes[4];
        if (!cursor.Take(bytes, 4)) return std::nullopt;
        const uint32_t magic = static_cast<uint32_t>(LittleEndian(bytes, 4));
        if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
            if (!cursor.Take(bytes, 4) || !cursor.Skip(LittleEndian(bytes, 4))) return std::nullopt;
            continue;
        }
        if (magic != kFrameMagic) return std::nullopt;
        const std::optional<uint64_t> most = FrameMostOutput(cursor);
        if (!most) return std::nullopt;
        total += *most;
    }
    return total;
}

namespace {

// The decoder's own memory (its context, its window) comes through the
// program's allocator, as every other block a read takes: a refusal there is
// told apart from damaged data, and is refused where the rest is.
void* DecoderAllocate(void*, size_t size) { return ::operator new(size, std::nothrow); }
void DecoderFree(void*, void* address) { ::operator delete(address); }
constexpr ZSTD_customMem kDecoderMemory = {DecoderAllocate, DecoderFree, nullptr};

}  // namespace

int ZstdDecompressExactly(const uint8_t* data, size_t size, uint64_t expected, GrowingBytes& out)
{
    struct Stream {
        ZSTD_DStream* stream = ZSTD_createDStream_advanced(kDecoderMemory);
        ~Stream() { ZSTD_freeDStream(stream); }
    } decoder;
    out.Clear();
    if (!decoder.stream) return kPackageNoMemory;
    // A frame of any window a writer may choose decodes, as it does whole;
    // the stream's window buffer is touched only as far as it is filled.
    const ZSTD_bounds windows = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    bool going = expected <= SIZE_MAX && !ZSTD_isError(windows.error) &&
                 !ZSTD_isError(ZSTD_DCtx_setParameter(decoder.stream, ZSTD_d_windowLogMax, windows.upperBound));
    ZSTD_inBuffer input{data, size, 0};
    size_t produced = 0;
    uint8_t beyond = 0;  // where a byte past the expected size would go
    int result = kPackageSizeMismatch;
    while (going) {
        // Memory already held is used first; past it the room doubles, never
        // beyond the claim, each time what was decoded filled it.
        if (produced == out.size() && produced < expected &&
            !out.Resize(std::min<uint64_t>(expected, std::max({out.capacity(), 2 * out.size(), size_t(kZstdBlockMax)})))) {
            result = kPackageNoMemory;
            break;
        }
        const bool full = produced == expected;
        ZSTD_outBuffer output = full ? ZSTD_outBuffer{&beyond, 1, 0} : ZSTD_outBuffer{out.data(), out.size(), produced};
        const size_t consumedBefore = input.pos, producedBefore = output.pos;
        const size_t left = ZSTD_decompressStream(decoder.stream, &output, &input);
        if (ZSTD_isError(left)) {
            if (ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation) result = kPackageNoMemory;
            break;
        }
        if (full && output.pos > 0) break;
        if (!full) produced = output.pos;
        // Every frame has ended with the data: the claim exactly, or nothing.
        if (left == 0 && input.pos == input.size) {
            if (produced == expected) return kPackageOk;
            break;
        }
        // The data ends inside a frame.
        going = input.pos != consumedBefore || output.pos != producedBefore;
    }
    out.Clear();
    return result;
}

}  // namespace PackageReader
}  // namespace Zelta
