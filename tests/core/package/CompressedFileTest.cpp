#include "core/compress/CompressedFile.h"
#include "core/package/MemoryFile.h"
#include "core/package/PackageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using Zelta::CFileAccessCompressReader;
using Zelta::CFileAccessCompressWriter;
using Zelta::Ref;
using PackageTest::MemoryFile;
using PackageTest::Pattern;

namespace {

constexpr uint32_t kMiB = 0x100000;

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
}

struct Container {
    Ref<MemoryFile> file = Ref<MemoryFile>::Adopt(new MemoryFile());
    Ref<CFileAccessCompressWriter> writer = Ref<CFileAccessCompressWriter>::Adopt(new CFileAccessCompressWriter(file.Get()));

    void Write(const std::vector<uint8_t>& data)
    {
        ASSERT_EQ(writer->Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    }
};

Ref<CFileAccessCompressReader> Reader(const std::vector<uint8_t>& bytes, Ref<MemoryFile>* sourceOut = nullptr,
                                      uint32_t piece = 0)
{
    auto source = Ref<MemoryFile>::Adopt(new MemoryFile(bytes));
    source->piece = piece;
    auto reader = Ref<CFileAccessCompressReader>::Adopt(new CFileAccessCompressReader(source.Get()));
    if (sourceOut) *sourceOut = source;
    return reader;
}

std::vector<uint8_t> ReadAll(CFileAccessCompressReader* reader, uint32_t chunk)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(chunk);
    while (unsigned int got = reader->Read(piece.data(), chunk)) out.insert(out.end(), piece.begin(), piece.begin() + got);
    return out;
}

// Block count and the uncompressed size of each block, walked from the header.
std::vector<uint32_t> BlockSizes(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> sizes;
    for (size_t at = 9; at + 13 <= bytes.size();) {
        sizes.push_back(U32At(bytes, at + 9));
        at += 13 + U32At(bytes, at + 5);
    }
    return sizes;
}

TEST(CompressedFile, WriterClosedWithoutWritesLeavesAnEmptyContainer)
{
    Container c;
    EXPECT_EQ(c.writer->Close(), 0);
    ASSERT_EQ(c.file->bytes.size(), 9u);
    EXPECT_EQ(std::memcmp(c.file->bytes.data(), "ZLCF\0\0\0\0\0", 9), 0);
    auto reader = Reader(c.file->bytes);
    EXPECT_TRUE(reader->IsOpened());
    EXPECT_EQ(reader->GetFileSize(), 0u);
    uint8_t byte;
    EXPECT_EQ(reader->Read(&byte, 1), 0u);
}

TEST(CompressedFile, OneBlockPerFlushAndReadsAcrossBlocks)
{
    struct Case {
        const char* label;
        std::vector<uint32_t> flushAfter;  // sizes written, a flush after each but the last
        std::vector<uint32_t> expectedBlocks;
    } cases[] = {
        {"3 MiB in one go", {3 * kMiB}, {3 * kMiB}},
        {"1 MiB, flush, 1 MiB", {kMiB, kMiB}, {kMiB, kMiB}},
        {"odd sizes", {12345, 2 * kMiB + 7, 1}, {12345, 2 * kMiB + 7, 1}},
    };
    uint32_t seed = 1;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        Container c;
        std::vector<uint8_t> all;
        for (size_t i = 0; i < test.flushAfter.size(); ++i) {
            std::vector<uint8_t> data = Pattern(test.flushAfter[i], seed++, i % 2 == 0);
            c.Write(data);
            all.insert(all.end(), data.begin(), data.end());
            if (i + 1 < test.flushAfter.size()) {
                ASSERT_EQ(c.writer->Flush(), 0);
                EXPECT_EQ(c.writer->GetFilePosition(), all.size()) << "writes go on at the end";
            }
        }
        EXPECT_EQ(c.writer->GetFileSize(), all.size());
        ASSERT_EQ(c.writer->Close(), 0);
        EXPECT_EQ(U32At(c.file->bytes, 5), all.size());
        EXPECT_EQ(BlockSizes(c.file->bytes), test.expectedBlocks);

        auto reader = Reader(c.file->bytes);
        ASSERT_TRUE(reader->IsOpened());
        EXPECT_EQ(reader->GetFileSize(), all.size());
        EXPECT_EQ(ReadAll(reader.Get(), 100000), all);
        // A read that straddles every block boundary at once.
        ASSERT_EQ(reader->SeekStart(1), 1u);
        std::vector<uint8_t> span(all.size() - 2);
        EXPECT_EQ(reader->Read(span.data(), static_cast<unsigned int>(span.size())), span.size());
        EXPECT_TRUE(std::equal(span.begin(), span.end(), all.begin() + 1));
        EXPECT_EQ(reader->SeekEnd(10), all.size() - 10);
        EXPECT_EQ(reader->Seek(-5), all.size() - 15);
        EXPECT_EQ(reader->SeekStart(-3), 0u);
        EXPECT_EQ(reader->SeekStart(0x7fffffff), all.size());
    }
}

TEST(CompressedFile, WriterSeeksStayAboveTheFlushedBase)
{
    Container c;
    c.Write(Pattern(1000, 1, true));
    ASSERT_EQ(c.writer->Flush(), 0);
    EXPECT_EQ(c.writer->SeekStart(999), 0xFFFFFFFFu);
    c.Write(std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(c.writer->SeekStart(1050), 1050u);
    c.Write(std::vector<uint8_t>(10, 'y'));  // overwrites pending data in place
    EXPECT_EQ(c.writer->SeekStart(5000), 1100u) << "kept within the size";
    EXPECT_EQ(c.writer->SeekEnd(0), 1100u);
    EXPECT_EQ(c.writer->Read(nullptr, 10), 0u);
    ASSERT_EQ(c.writer->Close(), 0);

    std::vector<uint8_t> expected = Pattern(1000, 1, true);
    expected.insert(expected.end(), 50, 'x');
    expected.insert(expected.end(), 10, 'y');
    expected.insert(expected.end(), 40, 'x');
    auto reader = Reader(c.file->bytes);
    EXPECT_EQ(ReadAll(reader.Get(), 64), expected);
}

TEST(CompressedFile, LoadReadsFromThePositionToTheEnd)
{
    Container c;
    std::vector<uint8_t> data = Pattern(300000, 3, true);
    c.Write(data);
    ASSERT_EQ(c.writer->Close(), 0);
    auto reader = Reader(c.file->bytes);
    ASSERT_EQ(reader->SeekStart(100000), 100000u);
    EXPECT_EQ(reader->Load(), 200000u);
    auto* loaded = static_cast<const uint8_t*>(reader->GetLoadData());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(std::equal(data.begin() + 100000, data.end(), loaded));
    EXPECT_EQ(reader->Write("x", 1), 0);
}

TEST(CompressedFile, DamagedContainersAreRefusedOrReadShort)
{
    Container c;
    std::vector<uint8_t> first = Pattern(50000, 4, true), second = Pattern(50000, 5, true);
    c.Write(first);
    ASSERT_EQ(c.writer->Flush(), 0);
    c.Write(second);
    ASSERT_EQ(c.writer->Close(), 0);
    const std::vector<uint8_t> good = c.file->bytes;
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const size_t secondRecord = 9 + 13 + U32At(good, 9 + 5);

    auto put32 = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    std::vector<uint8_t> fifthByte = good;
    fifthByte[4] = 7;  // not checked
    std::vector<uint8_t> badTag = good;
    badTag[secondRecord] = 'X';

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool opens;
        uint32_t readable;  // bytes a full read returns
        uint32_t piece = 0;  // the most bytes a read of the container hands out
    } cases[] = {
        {"intact", good, true, 100000},
        {"intact, its bytes a few at a time", good, true, 100000, 7},
        {"fifth magic byte", fifthByte, true, 100000},
        {"bad magic", badMagic, false, 0},
        {"bad block tag", badTag, false, 0},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 7), false, 0},
        {"cut inside the second frame", std::vector<uint8_t>(good.begin(), good.end() - 10), false, 0},
        {"total beyond the blocks", put32(good, 5, 100001), false, 0},
        {"blocks overshoot the total", put32(good, 5, 99999), false, 0},
        {"compressed size zero", put32(good, secondRecord + 5, 0), false, 0},
        {"second block claims more than its frame gives", put32(good, secondRecord + 9, 60000),
         false, 0},  // the sum then overshoots the total
        {"second block claims less", put32(put32(good, secondRecord + 9, 40000), 5, 90000), true, 50000},
        {"huge recorded size", put32(put32(good, 9 + 9, 0xF0000000), 5, 0xF0000000 + 50000), true, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        Ref<MemoryFile> source;
        auto reader = Reader(test.bytes, &source, test.piece);
        EXPECT_EQ(source->IsOpened() != 0, test.opens);
        if (!test.opens) continue;
        std::vector<uint8_t> out = ReadAll(reader.Get(), 30000);
        EXPECT_EQ(out.size(), test.readable);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin()));
    }
}

TEST(CompressedFile, FailedFlushMakesCloseFailAndKeepsTheContainerReadable)
{
    Container c;
    std::vector<uint8_t> sealed = Pattern(200000, 6, true);
    c.Write(sealed);
    ASSERT_EQ(c.writer->Flush(), 0);
    const size_t goodSize = c.file->bytes.size();

    // The disk fills up in the middle of the next block.
    c.Write(Pattern(500000, 7, false));
    c.file->sizeLimit = goodSize + 1000;
    EXPECT_EQ(c.writer->Flush(), -1);
    EXPECT_EQ(c.writer->GetFilePosition(), 700000u) << "pending data kept";
    EXPECT_EQ(c.writer->Close(), -1);
    EXPECT_EQ(U32At(c.file->bytes, 5), 200000u);
    EXPECT_GT(c.file->bytes.size(), goodSize);  // the broken attempt stays, past the total

    auto reader = Reader(c.file->bytes);
    ASSERT_TRUE(reader->IsOpened());
    EXPECT_EQ(ReadAll(reader.Get(), 4096), sealed);
}

TEST(CompressedFile, FlushRetriedAfterAFailureWritesEverything)
{
    Container c;
    std::vector<uint8_t> data = Pattern(300000, 8, false);
    c.Write(data);
    c.file->sizeLimit = c.file->bytes.size() + 100;
    EXPECT_EQ(c.writer->Flush(), -1);
    c.file->sizeLimit = UINT64_MAX;
    EXPECT_EQ(c.writer->Close(), 0);
    auto reader = Reader(c.file->bytes);
    EXPECT_EQ(ReadAll(reader.Get(), 65536), data);
}

}  // namespace
