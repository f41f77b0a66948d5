#include "core/compress/CompressedFile.h"
#include "core/package/MemoryFile.h"
#include "core/package/PackageTestSupport.h"
#include "core/package/ZstdFrames.h"
#include "support/RefusedAllocations.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

using Zelta::CFileAccessCompressReader;
using Zelta::CFileAccessCompressWriter;
using Zelta::Ref;
using PackageTest::MemoryFile;
using PackageTest::Pattern;

namespace {

constexpr uint32_t kMiB = 0x100000;
constexpr int kOk = Zelta::PackageReader::kPackageOk;
constexpr int kDamaged = Zelta::PackageReader::kPackageSizeMismatch;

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
        {"huge recorded size", put32(put32(good, 9 + 9, 0xF0000000), 5, 0xF0000000 + 50000), false, 0},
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

// A container of one block around hand-made zstd frame bytes.
std::vector<uint8_t> OneBlockContainer(uint32_t total, uint32_t recorded, const std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> bytes = {'Z', 'L', 'C', 'F', 0};
    auto put = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(total);
    bytes.insert(bytes.end(), {'B', 'L', 'C', 'K', 0});
    put(static_cast<uint32_t>(frame.size()));
    put(recorded);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

// A zstd frame of one block. Its header states the content size in four
// bytes when `stated` is given; else it names a 128 KiB window instead.
std::vector<uint8_t> Frame(std::optional<uint32_t> stated, uint32_t type, uint32_t size,
                           const std::vector<uint8_t>& content)
{
    std::vector<uint8_t> bytes = {0x28, 0xB5, 0x2F, 0xFD};
    if (stated) {
        bytes.push_back(0xA0);  // a single segment, its size in four bytes
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(*stated >> (8 * i)));
    } else {
        bytes.insert(bytes.end(), {0x00, 0x38});
    }
    const uint32_t header = 1 | (type << 1) | (size << 3);  // the last block
    for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<uint8_t>(header >> (8 * i)));
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

// A damaged or forged container is refused, or read short, without taking
// more memory than its bytes can give: every request for a mebibyte or more
// is refused while it is opened, read and loaded, and none may be made.
TEST(CompressedFile, ForgedSizesAreRefusedWithoutTheMemoryTheyClaim)
{
    constexpr uint32_t kRaw = 0, kRle = 1, kCompressed = 2;
    constexpr uint32_t kBlockMax = 0x20000;
    const std::vector<uint8_t> oneA = {'A'};
    const std::vector<uint8_t> skippable = {0x50, 0x2A, 0x4D, 0x18, 1, 0, 0, 0, 'S'};
    std::vector<uint8_t> skippableThenA = skippable;
    const std::vector<uint8_t> frameA = Frame(std::nullopt, kRaw, 1, oneA);
    skippableThenA.insert(skippableThenA.end(), frameA.begin(), frameA.end());
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool opens;
        std::vector<uint8_t> readable;
    } cases[] = {
        // 35 bytes: the frame and its record both claim 4 GiB for one raw byte.
        {"both claim 4 GiB", OneBlockContainer(0xFFFFFFFF, 0xFFFFFFFF, Frame(0xFFFFFFFF, kRaw, 1, oneA)), false, {}},
        {"the frame alone claims 4 GiB", OneBlockContainer(1, 1, Frame(0xFFFFFFFF, kRaw, 1, oneA)), false, {}},
        {"the record alone claims 4 GiB, the frame 1",
         OneBlockContainer(0xFFFFFFFF, 0xFFFFFFFF, Frame(1, kRaw, 1, oneA)), false, {}},
        {"the record alone claims 4 GiB, the frame nothing",
         OneBlockContainer(0xFFFFFFFF, 0xFFFFFFFF, frameA), false, {}},
        {"the record claims one byte more than a raw block", OneBlockContainer(2, 2, frameA), false, {}},
        {"a raw block", OneBlockContainer(1, 1, frameA), true, oneA},
        {"a skippable frame gives nothing", OneBlockContainer(1, 1, skippable), false, {}},
        {"a skippable frame, then a raw block", OneBlockContainer(1, 1, skippableThenA), true, oneA},
        {"an RLE block gives its size", OneBlockContainer(kBlockMax, kBlockMax, Frame(std::nullopt, kRle, kBlockMax, {'B'})),
         true, std::vector<uint8_t>(kBlockMax, 'B')},
        {"an RLE block of more than 128 KiB",
         OneBlockContainer(kBlockMax + 1, kBlockMax + 1, Frame(std::nullopt, kRle, kBlockMax + 1, {'B'})), false, {}},
        {"the record claims more than a compressed block can give",
         OneBlockContainer(kBlockMax + 1, kBlockMax + 1, Frame(std::nullopt, kCompressed, 1, {0})), false, {}},
        // It may be so; only decompressing tells, into the block's own size.
        {"the record claims all a compressed block can give",
         OneBlockContainer(kBlockMax, kBlockMax, Frame(std::nullopt, kCompressed, 1, {0})), true, {}},
        // 131 KB whose block headers allow the 4 GiB claimed: the block's
        // memory grows only with what decoding gives, and Load's with what
        // the reads give.
        {"32,768 compressed blocks of a byte each claim 4 GiB",
         OneBlockContainer(0xFFFFFFFF, 0xFFFFFFFF, PackageTest::ForgedZstdFrame(32768)), true, {}},
        {"the frame runs past its record", OneBlockContainer(1, 1, Frame(std::nullopt, kRaw, 2, oneA)), false, {}},
        {"a reserved block type", OneBlockContainer(1, 1, Frame(std::nullopt, 3, 1, oneA)), false, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        ZeltaTest::RefusedAllocations refusal({1 << 20, 1 << 20});
        Ref<MemoryFile> source;
        auto reader = Reader(test.bytes, &source);
        EXPECT_EQ(source->IsOpened() != 0, test.opens);
        EXPECT_EQ(ReadAll(reader.Get(), 4096), test.readable);
        reader->SeekStart(0);
        reader->Load();
        reader->Close();
        EXPECT_EQ(refusal.Refused(), 0u);
    }
}

// Data of one of a few kinds, so that zstd writes every block type: runs of
// one byte (RLE blocks), noise (raw blocks) and text-like repeats.
std::vector<uint8_t> ShapeData(std::mt19937& random, size_t size)
{
    std::vector<uint8_t> data(size);
    const uint32_t kind = random() % 4;
    for (size_t i = 0; i < size;) {
        const size_t run = std::min<size_t>(size - i, 1 + random() % 70000);
        const uint32_t mode = kind == 3 ? random() % 3 : kind;
        const uint8_t byte = static_cast<uint8_t>(random());
        for (size_t j = 0; j < run; ++j, ++i)
            data[i] = mode == 0 ? byte : mode == 1 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>("wordy "[j % 6]);
    }
    return data;
}

// What zstd itself writes, of every shape the walk of a block's frames may
// meet: each block type, windows from 1 KiB, checksums, content sizes stated
// or not, several frames and skippable ones between them. The most the walk
// says they give may never be less than they do give, and is exactly that
// when every frame states its size; the same bytes one short are not whole
// frames. A fixed set runs every time; ZELTA_ZSTD_FRAME_SHAPES=<count> runs
// more by hand. Decoded as a stream, they give their data exactly when the
// claim is their size, and nothing when it is a byte more or less.
TEST(ZstdFrames, TheMostTheWalkAllowsIsWhatTheFramesGive)
{
    size_t count = 300;
    if (const char* wanted = std::getenv("ZELTA_ZSTD_FRAME_SHAPES")) count = std::strtoul(wanted, nullptr, 10);
    std::mt19937 random(20261215);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ASSERT_NE(context, nullptr);
    for (size_t shape = 0; shape < count; ++shape) {
        std::vector<uint8_t> bytes, whole;
        uint64_t total = 0;
        bool allStated = true;
        std::string trace;
        const uint32_t frames = 1 + random() % 3;
        for (uint32_t f = 0; f < frames; ++f) {
            if (random() % 4 == 0) {
                const uint32_t length = random() % 40;
                const uint8_t skippable[8] = {static_cast<uint8_t>(0x50 + random() % 16), 0x2A, 0x4D, 0x18,
                                              static_cast<uint8_t>(length), 0, 0, 0};
                bytes.insert(bytes.end(), skippable, skippable + 8);
                bytes.insert(bytes.end(), length, 0x5A);
                trace += " skip" + std::to_string(length);
            }
            const uint32_t sizes[] = {0, 1, 0x20000, 0x20001, static_cast<uint32_t>(random() % 400000)};
            const size_t size = sizes[random() % 5];
            const std::vector<uint8_t> data = ShapeData(random, size);
            const int level = static_cast<int>(random() % 12) - 3;
            const int windowLog = random() % 2 ? 0 : static_cast<int>(10 + random() % 11);
            const int checksum = random() % 2;
            const int stated = random() % 2;
            ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
            ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)));
            ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)));
            ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum)));
            ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, stated)));
            std::vector<uint8_t> frame(ZSTD_compressBound(size));
            const size_t written = ZSTD_compress2(context, frame.data(), frame.size(), data.data(), size);
            ASSERT_FALSE(ZSTD_isError(written));
            bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<ptrdiff_t>(written));
            total += size;
            whole.insert(whole.end(), data.begin(), data.end());
            allStated = allStated && stated;
            trace += " " + std::to_string(size) + "/level " + std::to_string(level) + "/window " +
                     std::to_string(windowLog) + (checksum ? "/checksum" : "") + (stated ? "/stated" : "");
        }
        SCOPED_TRACE("shape " + std::to_string(shape) + ":" + trace);
        const auto readAt = [&](uint64_t at, void* out, uint32_t n) {
            if (at + n > bytes.size()) return false;
            std::memcpy(out, bytes.data() + at, n);
            return true;
        };
        // The construction itself: the frames give the data.
        std::vector<uint8_t> out(total + 1);
        ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size()), total);
        const auto most = Zelta::PackageReader::ZstdFramesMostOutput(bytes.size(), readAt);
        ASSERT_TRUE(most.has_value());
        EXPECT_GE(*most, total);
        if (allStated) {
            EXPECT_EQ(*most, total);
        }
        EXPECT_FALSE(Zelta::PackageReader::ZstdFramesMostOutput(bytes.size() - 1, readAt).has_value());
        Zelta::GrowingBytes decoded;
        EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(bytes.data(), bytes.size(), total, decoded), kOk);
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), decoded.data(), decoded.data() + decoded.size()));
        EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(bytes.data(), bytes.size(), total + 1, decoded), kDamaged);
        EXPECT_TRUE(decoded.empty());
        if (total > 0) {
            EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(bytes.data(), bytes.size(), total - 1, decoded), kDamaged);
        }
        EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(bytes.data(), bytes.size() - 1, total, decoded), kDamaged);
    }
    ZSTD_freeCCtx(context);
}

// A writer may give a frame any window zstd allows: zstd --long=28 writing
// from a pipe names 256 MiB in every frame, past the 128 MiB a decoder
// takes by default, whatever the data. A block of such a frame decodes, as
// a stream and through a compressed file.
TEST(ZstdFrames, AFrameOfAWindowPastTheDefaultLimitDecodes)
{
    constexpr uint32_t kSize = 5000;
    const std::vector<uint8_t> frame = PackageTest::WideWindowZstdFrame(kSize, 'W', 28);
    const std::vector<uint8_t> data(kSize, 'W');
    std::vector<uint8_t> out(kSize);
    ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), kSize) << "the frame gives its data";
    Zelta::GrowingBytes decoded;
    EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(frame.data(), frame.size(), kSize, decoded), kOk);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.data(), decoded.data() + decoded.size()));
    auto reader = Reader(OneBlockContainer(kSize, kSize, frame));
    EXPECT_EQ(ReadAll(reader.Get(), 4096), data);
}

// The room for a block grows with what its data gives as it is decoded,
// never to its claim: 3 MiB of real data claimed as 4 GiB, or as a byte
// more than it gives, takes no block of 8 MiB on its way to being refused,
// and one that gives its claim exactly is read the same way. The buffer a
// reader already holds is used before any new one is taken.
TEST(ZstdFrames, DecodingTakesTheMemoryTheDataGivesNotTheClaim)
{
    constexpr size_t kGiven = 3 << 20;
    const std::vector<uint8_t> data = Pattern(kGiven, 9, true);
    std::vector<uint8_t> frame(ZSTD_compressBound(kGiven));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), kGiven, 1));
    struct Case {
        const char* label;
        uint64_t claim;
        bool read;
    } cases[] = {
        {"4 GiB claimed", 0xFFFFFFFF, false},
        {"a byte more claimed", kGiven + 1, false},
        {"the claim is what it gives", kGiven, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        Zelta::GrowingBytes out;
        ZeltaTest::RefusedAllocations refusal({8 << 20, 8 << 20});
        EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(frame.data(), frame.size(), test.claim, out) == kOk, test.read);
        EXPECT_EQ(refusal.Refused(), 0u);
        EXPECT_EQ(out.size(), test.read ? kGiven : 0u);
        EXPECT_TRUE(!test.read || std::equal(data.begin(), data.end(), out.data(), out.data() + out.size()));
    }
    Zelta::GrowingBytes held;
    ASSERT_TRUE(held.Resize(kGiven * 2));
    const uint8_t* buffer = held.data();
    // The decoder's own context still comes from the heap: blocks as large
    // as the data, and every mapping, are refused.
    ZeltaTest::RefusedAllocations refusal({kGiven, 1});
    EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(frame.data(), frame.size(), kGiven, held), kOk);
    EXPECT_EQ(held.data(), buffer);
}

// Memory refused to the decoder is said as memory, not as damaged data,
// wherever the decode meets it: the decoder's own context, the window it
// decodes a frame of no stated size through, or the room for the data.
TEST(ZstdFrames, MemoryRefusedAnywhereInADecodeIsSaidAsMemory)
{
    constexpr size_t kSize = 200 << 10;
    const std::vector<uint8_t> data = Pattern(kSize, 3, true);
    const auto compress = [&data](bool statesItsSize) {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, statesItsSize ? 1 : 0);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 20);
        std::vector<uint8_t> frame(ZSTD_compressBound(data.size()));
        frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size()));
        ZSTD_freeCCtx(context);
        return frame;
    };
    const std::vector<uint8_t> stated = compress(true), unstated = compress(false);
    struct Case {
        const char* label;
        const std::vector<uint8_t>& frame;
        bool roomHeld;  // the data's room is held before the decode
        ZeltaTest::Refusal refusal;
    } cases[] = {
        // Every block of the heap: the context (about 94 KiB) is the first.
        {"the decoder's context", stated, true, {1, 0}},
        // A frame that does not state its size goes through a window of
        // 1 MiB and more; the context is had.
        {"the decoder's window", unstated, true, {512 << 10, 0}},
        // The room starts at 128 KiB, the decoder's window (its input and
        // output buffers, more than the data) is had, and the room grown to
        // the data's size is not.
        {"the room for the data", stated, false, {kSize, 0, 2}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        Zelta::GrowingBytes out;
        if (test.roomHeld) {
            ASSERT_TRUE(out.Resize(kSize));
        }
        int result = kOk;
        size_t refused = 0;
        {
            // Nothing but the decode runs while the memory is refused.
            ZeltaTest::RefusedAllocations refusal(test.refusal);
            result = Zelta::PackageReader::ZstdDecompressExactly(test.frame.data(), test.frame.size(), kSize, out);
            refused = refusal.Refused();
        }
        EXPECT_EQ(result, Zelta::PackageReader::kPackageNoMemory);
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(Zelta::PackageReader::ZstdDecompressExactly(test.frame.data(), test.frame.size(), kSize, out), kOk)
            << "the data decodes once the memory is back";
    }
}

// Bytes grown in place keep what they held, however far they grow, and a
// buffer moved from is empty.
TEST(ZstdFrames, GrowingBytesKeepWhatTheyHeld)
{
    const auto value = [](size_t i) { return static_cast<uint8_t>(i * 7 + i / 4096); };
    const auto holds = [&](const Zelta::GrowingBytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes.data()[i] != value(i)) return false;
        return true;
    };
    Zelta::GrowingBytes bytes;
    EXPECT_TRUE(bytes.empty());
    for (size_t size : {size_t(1), size_t(4095), size_t(4097), size_t(1) << 20, size_t(3) << 20}) {
        SCOPED_TRACE(size);
        const size_t before = bytes.size();
        ASSERT_TRUE(bytes.Resize(size));
        EXPECT_GE(bytes.capacity(), size);
        for (size_t i = before; i < size; ++i) bytes.data()[i] = value(i);
        EXPECT_TRUE(holds(bytes));
    }
    Zelta::GrowingBytes moved(std::move(bytes));
    EXPECT_EQ(moved.size(), size_t(3) << 20);
    EXPECT_TRUE(holds(moved));
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(bytes.data(), nullptr);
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
