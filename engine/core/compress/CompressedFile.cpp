#include "core/compress/CompressedFile.h"

#include "core/file/ContainerFactories.h"
#include "core/package/ZstdFrames.h"

#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Zelta/Allocation.h"
#include "Zelta/ReadFully.h"

namespace Zelta {
namespace {

constexpr uint8_t kMagic[5] = {'Z', 'L', 'C', 'F', 0};
constexpr uint8_t kTag[5] = {'B', 'L', 'C', 'K', 0};
constexpr uint32_t kLoadPadding = 0x10000;

struct CompressContext {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~CompressContext() { ZSTD_freeCCtx(context); }
};

// Reads exactly n bytes, however few a single read of the file gives;
// false when the file ends first.
bool ReadExact(IFile* file, void* buffer, uint32_t n) { return ReadFully(file, buffer, n) == n; }

bool ReadU32(IFile* file, uint32_t& value)
{
    uint8_t bytes[4];
    if (!ReadExact(file, bytes, 4)) return false;
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool ReadMark(IFile* file, const uint8_t (&expected)[5])
{
    uint8_t bytes[5];
    if (!ReadExact(file, bytes, 5)) return false;
    bytes[4] = 0;  // the fifth byte is written as zero and not checked
    return std::memcmp(bytes, expected, 5) == 0;
}

}  // namespace

// ---------------------------------------------------------------- writer

CFileAccessCompressWriter::CFileAccessCompressWriter(IFile* target) : m_target(Ref<IFile>::Share(target))
{
    m_pending.emplace_back(new uint8_t[kPieceSize]());
    m_target->SeekStart(0);
    if (WriteAll(kMagic, sizeof kMagic) && WriteU32(0)) m_headerTotal = 0;
}

CFileAccessCompressWriter::~CFileAccessCompressWriter()
{
    if (m_target->IsOpened()) Finish();
}

int CFileAccessCompressWriter::IsOpened() { return m_target->IsOpened(); }

bool CFileAccessCompressWriter::WriteAll(const void* data, uint32_t n)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (n > 0) {
        int piece = static_cast<int>(std::min<uint32_t>(n, INT_MAX));
        if (m_target->Write(bytes, piece) != piece) return false;
        bytes += piece;
        n -= static_cast<uint32_t>(piece);
    }
    return true;
}

bool CFileAccessCompressWriter::WriteU32(uint32_t value)
{
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteAll(bytes, 4);
}

int CFileAccessCompressWriter::Write(const void* data, int n)
{
    if (!m_target->IsOpened() || !data || n <= 0) return 0;
    if (uint64_t(m_position) + uint64_t(n) > UINT32_MAX) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t offset = m_position - m_flushedBase;
    uint32_t remaining = static_cast<uint32_t>(n);
    while (remaining > 0) {
        size_t piece = offset / kPieceSize;
        while (m_pending.size() <= piece) m_pending.emplace_back(new uint8_t[kPieceSize]());
        uint32_t within = static_cast<uint32_t>(offset % kPieceSize);
        uint32_t take = std::min(kPieceSize - within, remaining);
        std::memcpy(m_pending[piece].get() + within, bytes, take);
        bytes += take;
        offset += take;
        remaining -= take;
    }
    m_position += static_cast<uint32_t>(n);
    m_highest = std::max(m_highest, m_position);
    return n;
}

unsigned int CFileAccessCompressWriter::MoveTo(int64_t target)
{
    // Data below the flushed base is sealed in a block: no going back there.
    if (!m_target->IsOpened() || target < int64_t(m_flushedBase)) return 0xFFFFFFFFu;
    m_position = static_cast<uint32_t>(std::min<int64_t>(target, m_highest));
    return m_position;
}

int CFileAccessCompressWriter::Flush()
{
    if (!m_target->IsOpened()) return m_flushedBase >= m_highest ? 0 : -1;
    // Only sealed blocks count: after a failed seal the header names what
    // the earlier blocks hold, so the container stays readable.
    const int sealed = SealPending();
    // The total is written only when it changed: a flush with nothing new
    // leaves a container that has taken another file's place untouched.
    bool sized = true;
    if (m_headerTotal != m_flushedBase) {
        const unsigned int end = m_target->GetFilePosition();
        sized = m_target->SeekStart(5) == 5 && WriteU32(m_flushedBase) &&
                m_target->SeekStart(static_cast<int>(end)) == end;
        if (sized) m_headerTotal = m_flushedBase;
    }
    // The container is whole only once it is on the disk.
    const int synced = m_target->Flush();
    return sealed != 0 || !sized || synced != 0 ? -1 : 0;
}

int CFileAccessCompressWriter::SealPending()
{
    if (m_flushedBase >= m_highest) return 0;
    const uint32_t size = m_highest - m_flushedBase;
    CompressContext stream;
    if (!stream.context || ZSTD_isError(ZSTD_CCtx_setParameter(stream.context, ZSTD_c_compressionLevel, 3)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(stream.context, size)))
        return -1;

    // The pending data is dropped only once the whole block is in the file;
    // on failure the target goes back to where the block began, so the next
    // flush (or Close) writes it again over the broken attempt.
    const unsigned int blockStart = m_target->GetFilePosition();
    auto fail = [&] {
        m_target->SeekStart(static_cast<int>(blockStart));
        return -1;
    };
    if (!WriteAll(kTag, sizeof kTag)) return fail();
    const unsigned int sizeField = m_target->GetFilePosition();
    if (!WriteU32(0) || !WriteU32(size)) return fail();

    std::vector<uint8_t> out(ZSTD_CStreamOutSize());
    uint64_t compressedTotal = 0;
    auto pump = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            size_t left = ZSTD_compressStream2(stream.context, &output, &in, mode);
            if (ZSTD_isError(left)) return false;
            if (!WriteAll(out.data(), static_cast<uint32_t>(output.pos))) return false;
            compressedTotal += output.pos;
            bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) return true;
        }
    };
    uint32_t fed = 0;
    for (size_t piece = 0; fed < size; ++piece) {
        uint32_t take = std::min(kPieceSize, size - fed);
        ZSTD_inBuffer in{m_pending[piece].get(), take, 0};
        if (!pump(in, ZSTD_e_continue)) return fail();
        fed += take;
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (!pump(none, ZSTD_e_end) || compressedTotal > UINT32_MAX) return fail();

    const unsigned int end = m_target->GetFilePosition();
    if (m_target->SeekStart(static_cast<int>(sizeField)) != sizeField || !WriteU32(uint32_t(compressedTotal)) ||
        m_target->SeekStart(static_cast<int>(end)) != end)
        return fail();

    m_pending.resize(1);
    std::memset(m_pending[0].get(), 0, kPieceSize);
    m_flushedBase = m_highest;
    m_position = m_highest;
    return 0;
}

int CFileAccessCompressWriter::Finish()
{
    const int flushed = Flush();
    const int closed = m_target->Close();
    return flushed != 0 ? -1 : closed;
}

int CFileAccessCompressWriter::Close()
{
    if (!m_target->IsOpened()) return m_target->Close();
    return Finish();
}

// ---------------------------------------------------------------- reader

CFileAccessCompressReader::CFileAccessCompressReader(IFile* source) : m_source(Ref<IFile>::Share(source))
{
    if (!ReadTable()) {
        m_table.clear();
        m_total = 0;
        m_source->Close();
        return;
    }
    if (m_total > 0) LoadBlockAtPosition();
}

bool CFileAccessCompressReader::ReadTable()
{
    if (!m_source->IsOpened()) return false;
    if (m_source->SeekStart(0) != 0 || !ReadMark(m_source.Get(), kMagic) || !ReadU32(m_source.Get(), m_total))
        return false;
    const uint64_t fileSize = m_source->GetFileSize();
    uint64_t sum = 0;
    while (sum < m_total) {
        Block block{};
        if (!ReadMark(m_source.Get(), kTag) || !ReadU32(m_source.Get(), block.compressed) ||
            !ReadU32(m_source.Get(), block.uncompressed))
            return false;
        block.start = static_cast<uint32_t>(sum);
        block.fileOffset = m_source->GetFilePosition();
        // No zstd frame is empty; a frame must lie inside the file; and the
        // blocks may not add up past the total (nor wrap around to meet it).
        if (block.compressed == 0 || block.compressed > INT_MAX ||
            uint64_t(block.fileOffset) + block.compressed > fileSize || sum + block.uncompressed > m_total)
            return false;
        // A block may not claim more than its frames can give, so neither
        // the block nor the total, which every later allocation is sized
        // by, can be more than the file's bytes make.
        if (!BlockFitsItsFrames(block)) return false;
        const uint32_t end = block.fileOffset + block.compressed;
        if (m_source->SeekStart(static_cast<int>(end)) != end) return false;
        sum += block.uncompressed;
        m_table.push_back(block);
    }
    return true;
}

bool CFileAccessCompressReader::BlockFitsItsFrames(const Block& block)
{
    uint64_t next = UINT64_MAX;  // where the source stands, relative to the frame
    const auto most = PackageReader::ZstdFramesMostOutput(block.compressed, [&](uint64_t at, void* out, uint32_t n) {
        const uint64_t position = block.fileOffset + at;
        if (at != next && m_source->SeekStart(static_cast<int>(position)) != position) return false;
        if (!ReadExact(m_source.Get(), out, n)) return false;
        next = at + n;
        return true;
    });
    return most && block.uncompressed <= *most;
}

bool CFileAccessCompressReader::LoadBlockAtPosition()
{
    if (m_blockIndex >= 0) {
        const Block& current = m_table[m_blockIndex];
        if (current.start <= m_position && m_position - current.start < current.uncompressed) return true;
    }
    if (m_position == m_total) return true;
    m_blockIndex = -1;
    m_blockSize = 0;
    auto found = std::upper_bound(m_table.begin(), m_table.end(), m_position,
                                  [](uint32_t position, const Block& block) { return position < block.start; });
    // The last block starting at or before the position; empty blocks never hold one.
    while (found != m_table.begin()) {
        --found;
        if (found->uncompressed > 0) break;
    }
    if (found == m_table.end() || found->start > m_position || m_position - found->start >= found->uncompressed)
        return false;

    // A read that finds no memory for its block, or for the decoder, says
    // so rather than that the file is damaged.
    std::vector<uint8_t> frame;
    if (!TryAllocate([&] { frame.resize(found->compressed); })) {
        ++g_readsRefusedMemory;
        return false;
    }
    if (m_source->SeekStart(static_cast<int>(found->fileOffset)) != found->fileOffset ||
        !ReadExact(m_source.Get(), frame.data(), found->compressed))
        return false;
    // The block's memory grows with what its frames give as they are
    // decoded: the recorded size, held only to what the frame headers allow,
    // is still the file's word.
    const int decoded = PackageReader::ZstdDecompressExactly(frame.data(), frame.size(), found->uncompressed, m_block);
    if (decoded == PackageReader::kPackageNoMemory) ++g_readsRefusedMemory;
    if (decoded != PackageReader::kPackageOk) return false;
    m_blockIndex = found - m_table.begin();
    m_blockSize = found->uncompressed;
    return true;
}

unsigned int CFileAccessCompressReader::MoveTo(int64_t target)
{
    if (!m_source->IsOpened()) return 0xFFFFFFFFu;
    m_position = static_cast<uint32_t>(std::clamp<int64_t>(target, 0, m_total));
    if (!LoadBlockAtPosition()) return 0xFFFFFFFFu;
    return m_position;
}

unsigned int CFileAccessCompressReader::Read(void* buffer, unsigned int n)
{
    if (m_blockIndex < 0 || m_position >= m_total || !buffer) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    while (copied < n && m_position < m_total) {
        const Block& block = m_table[m_blockIndex];
        uint32_t within = m_position - block.start;
        uint32_t take = std::min({m_blockSize - within, n - copied, m_total - m_position});
        std::memcpy(out + copied, m_block.data() + within, take);
        copied += take;
        m_position += take;
        if (m_position < m_total && within + take == m_blockSize && !LoadBlockAtPosition()) break;
    }
    return copied;
}

unsigned int CFileAccessCompressReader::Load()
{
    m_loadBuffer = std::vector<uint8_t>();
    // Zero bytes follow the data, as with every loaded file, so a loaded
    // text is always terminated.
    const auto read = [this](uint8_t* to, uint64_t n) { return Read(to, static_cast<unsigned int>(n)); };
    if (!ReadGrowing(read, m_total - std::min(m_position, m_total), kLoadPadding, m_loadBuffer)) {
        m_loadBuffer = std::vector<uint8_t>();
        return 0;
    }
    return static_cast<unsigned int>(m_loadBuffer.size() - kLoadPadding);
}

int CFileAccessCompressReader::Close()
{
    m_loadBuffer = std::vector<uint8_t>();
    m_block = GrowingBytes();
    m_blockIndex = -1;
    m_blockSize = 0;
    return m_source->Close();
}

// ---------------------------------------------------------------- factory

namespace {

IFile* CreateCompressReader(IFile* source)
{
    if (!source) return nullptr;
    return new CFileAccessCompressReader(source);
}

IFile* CreateCompressWriter(IFile* target)
{
    if (!target) return nullptr;
    return new CFileAccessCompressWriter(target);
}

}  // namespace

void FillCompressFactories(FileContainerFactories& factories)
{
    factories.compressReader = &CreateCompressReader;
    factories.compressWriter = &CreateCompressWriter;
}

}  // namespace Zelta
