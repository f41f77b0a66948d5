/*
 * Checks a block cache laid over a file, using an in-memory file that counts its reads, can
 * deliver less than the size it claims, and can hand its bytes out in small pieces. Byte values
 * are computed from their index, so what the cache returns is compared without keeping a second
 * copy. A test makes the file, builds the cache on it, then seeks and reads through the cache.
 * Building the cache already reads the first block, so a setting that should affect reads has to
 * be made on the file beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "Zelta/FileAccessCash.h"

namespace {

using Zelta::CFileAccessCash;

constexpr unsigned kBlock = CFileAccessCash::kBlockSize;

// A file over bytes in memory that counts the reads it serves. Given a
// piece size, it hands out at most that many bytes a read, as a pipe does.
class CountingFile final : public Zelta::CBaseObject, public Zelta::IFile {
public:
    // The size is taken from m_data, not from the moved-from parameter, which works because m_data
    // is declared, and so initialized, before m_readable.
    explicit CountingFile(std::vector<unsigned char> data, size_t readable = SIZE_MAX)
        : m_data(std::move(data)), m_readable(std::min(readable, m_data.size()))
    {
    }
    ZELTA_FORWARD_REFCOUNT()

    int Close() override { return 0; }
    int IsOpened() override { return 1; }
    int Write(const void*, int) override { return 0; }
    unsigned int Read(void* buffer, unsigned int n) override
    {
        // Calls that deliver nothing are counted too.
        ++reads;
        // SeekStart accepts positions up to the claimed size, which may lie past m_readable.
        // Without this check the subtraction below would wrap to a huge count.
        if (m_position >= m_readable) return 0;
        unsigned int count = std::min<unsigned int>(n, static_cast<unsigned int>(m_readable) - m_position);
        if (piece) count = std::min(count, piece);
        std::copy_n(m_data.begin() + m_position, count, static_cast<unsigned char*>(buffer));
        m_position += count;
        return count;
    }
    unsigned int Load() override { return 0; }
    unsigned int GetFileSize() override { return static_cast<unsigned int>(m_data.size()); }
    unsigned int SeekStart(int offset) override
    {
        // The end itself is a valid position. A refused seek leaves the position where it was.
        if (offset < 0 || static_cast<size_t>(offset) > m_data.size()) return 0xFFFFFFFFu;
        return m_position = static_cast<unsigned int>(offset);
    }
    // This and the relative seek below always fail, so the tests pass only with a cache that gets
    // by on SeekStart.
    unsigned int SeekEnd(int) override { return 0xFFFFFFFFu; }
    unsigned int Seek(int) override { return 0xFFFFFFFFu; }
    unsigned int GetFilePosition() override { return m_position; }
    void* GetLoadData() override { return nullptr; }
    int SetCurrentPath(const char*, int) override { return -1; }
    const char* GetFileName() override { return "counting"; }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

    int reads = 0;
    // Zero means no limit on a single read.
    unsigned int piece = 0;

private:
    std::vector<unsigned char> m_data;
    size_t m_readable;  // bytes the file will actually deliver
    unsigned int m_position = 0;
};

// Byte i of a patterned file: differs between neighbouring blocks.
unsigned char PatternAt(size_t i) { return static_cast<unsigned char>((i * 7 + i / kBlock) & 0xFF); }

// The file claims size bytes but stops delivering after readable of them. The block number in the
// pattern matters when the block size is a multiple of 256: without it all blocks would look
// alike.
Zelta::Ref<CountingFile> MakeFile(size_t size, size_t readable = SIZE_MAX)
{
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = PatternAt(i);
    return Zelta::Ref<CountingFile>::Adopt(new CountingFile(std::move(data), readable));
}

TEST(FileAccessCash, ReadStopsAtTheEndAndZeroFillsTheRest)
{
    auto file = MakeFile(100);
    CFileAccessCash cache(file.Get());
    ASSERT_EQ(cache.SeekStart(95), 95u);
    unsigned char out[10];
    // Filled with a value other than zero, so the zeros found after the fifth byte must have been
    // written by Read.
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(cache.Read(out, 10), 5u) << "five bytes remain";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], PatternAt(95 + i));
    for (int i = 5; i < 10; ++i) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(cache.GetCachePosition(), 100u);
    EXPECT_EQ(cache.Read(out, 1), 0u);
}

TEST(FileAccessCash, SeeksAreClampedToTheFile)
{
    auto file = MakeFile(100);
    CFileAccessCash cache(file.Get());
    // The cases share one cache and run in order, since the relative ones start from where the
    // last seek ended: 100 - 30 gives 70, then 70 - 500 is clamped to 0. SeekEnd counts back from
    // the last byte, so 0 gives 99, and -10 would give 109 and is clamped to 100.
    struct {
        const char* name;
        unsigned (CFileAccessCash::*seek)(int);
        int offset;
        unsigned expected;
    } cases[] = {
        {"StartNegative", &CFileAccessCash::SeekStart, -5, 0},
        {"StartPastSize", &CFileAccessCash::SeekStart, 110, 100},
        {"EndZeroIsLastByte", &CFileAccessCash::SeekEnd, 0, 99},
        {"EndNegativeClamps", &CFileAccessCash::SeekEnd, -10, 100},
        {"RelativeBack", &CFileAccessCash::Seek, -30, 70},
        {"RelativeBeforeStart", &CFileAccessCash::Seek, -500, 0},
    };
    for (const auto& c : cases) EXPECT_EQ((cache.*c.seek)(c.offset), c.expected) << c.name;
}

TEST(FileAccessCash, ReadsWholeAlignedBlocksOnly)
{
    auto file = MakeFile(3 * kBlock + 17);
    CFileAccessCash cache(file.Get());
    // This one read was made by the constructor.
    EXPECT_EQ(file->reads, 1);

    // Within the first block: nothing more is read.
    cache.SeekStart(1000);
    unsigned char small[8];
    EXPECT_EQ(cache.Read(small, 8), 8u);
    EXPECT_EQ(small[0], PatternAt(1000));
    EXPECT_EQ(file->reads, 1);

    // A read that ends on the boundary brings in the next block at once.
    std::vector<unsigned char> big(kBlock);
    cache.SeekStart(0);
    EXPECT_EQ(cache.Read(big.data(), kBlock), kBlock);
    EXPECT_EQ(big[kBlock - 1], PatternAt(kBlock - 1));
    EXPECT_EQ(file->reads, 2);
    EXPECT_EQ(file->GetFilePosition(), 2 * kBlock) << "the file sits past the second block";

    // Across two boundaries into the short last block.
    cache.SeekStart(static_cast<int>(kBlock + 5));
    // From kBlock + 5, this length ends at 3 * kBlock + 17, exactly the end of the file, so the
    // whole request can be met.
    std::vector<unsigned char> across(2 * kBlock + 12);
    EXPECT_EQ(cache.Read(across.data(), static_cast<unsigned>(across.size())), across.size());
    for (size_t i = 0; i < across.size(); ++i) ASSERT_EQ(across[i], PatternAt(kBlock + 5 + i)) << i;
    EXPECT_EQ(cache.GetCachePosition(), 3 * kBlock + 17);

    // Back into an earlier block costs exactly one read.
    const int before = file->reads;
    cache.SeekStart(10);
    // Checked before the Read below, which shows that the seek itself loads the block.
    EXPECT_EQ(file->reads, before + 1);
    EXPECT_EQ(cache.Read(small, 1), 1u);
    EXPECT_EQ(small[0], PatternAt(10));
}

TEST(FileAccessCash, BytesTheFileDidNotDeliverAreNotHandedOut)
{
    // The file claims 2 blocks but fails after 1.5 of them.
    auto file = MakeFile(2 * kBlock, kBlock + kBlock / 2);
    CFileAccessCash cache(file.Get());
    // Four bytes before the point where delivery stops. By the claimed size all 16 bytes requested
    // below would exist, yet 4 are reported and the other 12 are zeroed.
    cache.SeekStart(static_cast<int>(kBlock + kBlock / 2 - 4));
    unsigned char out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(cache.Read(out, 16), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], PatternAt(kBlock + kBlock / 2 - 4 + i));
    for (int i = 4; i < 16; ++i) EXPECT_EQ(out[i], 0);
}

// A short read of the file is not its end: the cache reads on until its
// block is full, so a file that hands out a few bytes a read is read whole.
TEST(FileAccessCash, AFileThatHandsOutAFewBytesAReadIsReadWhole)
{
    const size_t size = 3 * kBlock + 17;
    auto file = MakeFile(size);
    // Set before the cache is built, so that the constructor's read comes in pieces as well.
    file->piece = 7;
    CFileAccessCash cache(file.Get());
    std::vector<unsigned char> all(size + 1000);  // the last read is zero-filled to its length
    // The loop ends on a call that returns 0. That call starts at size and may zero 1000 bytes,
    // which is just the spare room in the buffer.
    size_t done = 0;
    while (const unsigned got = cache.Read(all.data() + done, 1000)) done += got;
    ASSERT_EQ(done, size);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(all[i], PatternAt(i)) << i;
}

TEST(FileAccessCash, OwnsOneReferenceAndHandsOutNone)
{
    auto file = MakeFile(10);
    // Counts are compared with this starting value, which includes the test's own reference.
    const int base = file->GetRefCount();
    {
        CFileAccessCash cache(file.Get());
        EXPECT_EQ(file->GetRefCount(), base + 1);
        // The pointer is lent without a new reference, so the caller must not release it.
        EXPECT_EQ(cache.GetBaseFileInterface(), file.Get());
        EXPECT_EQ(file->GetRefCount(), base + 1);
        CFileAccessCash copy(cache);
        EXPECT_EQ(file->GetRefCount(), base + 2);
        // Both caches already hold the same file, so assignment must give up one reference for the
        // one it takes, or the count would drift.
        copy = cache;
        EXPECT_EQ(file->GetRefCount(), base + 2);
        unsigned char b = 0;
        copy.SeekStart(3);
        EXPECT_EQ(copy.Read(&b, 1), 1u);
        EXPECT_EQ(b, PatternAt(3));
        EXPECT_STREQ(cache.GetFileName(), "counting");
        EXPECT_EQ(cache.Load(), 0u);
        EXPECT_EQ(cache.GetLoadData(), nullptr);
    }
    // Both caches are gone here, and each has given back its reference.
    EXPECT_EQ(file->GetRefCount(), base);
}

TEST(FileAccessCash, WithoutAFileEverythingIsEmpty)
{
    CFileAccessCash cache(nullptr);
    unsigned char b = 0x55;
    EXPECT_EQ(cache.Read(&b, 1), 0u);
    // Even with no file behind it, the cache overwrites the requested bytes with zeros, so the
    // caller never keeps stale data.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(cache.SeekStart(10), 0u);
    EXPECT_EQ(cache.IsOpened(), 0);
    EXPECT_EQ(cache.GetBaseFileInterface(), nullptr);
}

}  // namespace
