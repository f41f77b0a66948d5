#include "core/package/PackageFormat.h"
#include "core/package/PackageReader.h"
#include "core/package/PackageTestSupport.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zelta::PackageReader;
using PackageTest::Pattern;

namespace {

constexpr uint32_t kBlock = kPackageBlockSize;

struct Content {
    std::string name;  // as written; stored lower-cased
    size_t size;
    bool solid;
    bool compressible;
};

const std::vector<Content>& Contents()
{
    static const std::vector<Content> contents = {
        {"Setting.ini", 5000, false, true},
        {"text/Long.txt", 3 * kBlock + 1234, false, true},
        {"noise.bin", 2 * kBlock + 77, false, false},
        {"exact.bin", kBlock, false, true},
        {"empty.dat", 0, false, true},
        {"solid/Big.txt", 2 * kBlock + 5, true, true},
        {"solid/noise.bin", 40000, true, false},
        {"solid/empty", 0, true, true},
        {"\xC3\x84ra.txt", 10, false, true},  // starts with a non-ASCII capital
    };
    return contents;
}

std::vector<QvtPack::SourceEntry> SourceEntries()
{
    std::vector<QvtPack::SourceEntry> entries;
    uint32_t seed = 1;
    for (const auto& c : Contents()) entries.push_back({c.name, Pattern(c.size, seed++, c.compressible), c.solid});
    return entries;
}

class PackageReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = ZeltaTest::MakeTempDir("package");
        m_entries = SourceEntries();
        for (const auto& entry : m_entries) m_data[PackageLowerName(entry.name)] = entry.data;
    }
    void TearDown() override { PackageCloseAll(); }

    std::string Build(const std::string& file, bool compress = true,
                      const std::vector<QvtPack::SourceEntry>* entries = nullptr)
    {
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        options.compress = compress;
        std::string path = m_dir + "/" + file;
        std::string error;
        EXPECT_TRUE(QvtPack::WritePackage(path, entries ? *entries : m_entries, options, &error)) << error;
        return path;
    }

    std::string WriteBytes(const std::string& file, const std::vector<uint8_t>& bytes)
    {
        std::string path = m_dir + "/" + file;
        EXPECT_TRUE(PackageTest::WriteFile(path, bytes));
        return path;
    }

    std::vector<uint8_t> BuildBytes(const std::vector<QvtPack::SourceEntry>& entries)
    {
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        return QvtPack::BuildPackage(entries, options);
    }

    int Open(const std::string& path) { return PackageOpen(path.c_str(), PackageTest::TestKey().data()); }

    std::string m_dir;
    std::vector<QvtPack::SourceEntry> m_entries;
    std::map<std::string, std::vector<uint8_t>> m_data;
};

// An open stream that is closed when the test scope ends.
struct Stream {
    PackageStream* s = nullptr;
    ~Stream() { PackageCloseEntry(&s); }
};

std::vector<uint8_t> ReadAll(PackageStream* stream, uint32_t chunk)
{
    std::vector<uint8_t> out;
    uint32_t size = PackageStreamEntrySize(stream);
    EXPECT_EQ(PackageSeekEntry(stream, 0, 0), kPackageOk);
    while (out.size() < size) {
        std::vector<uint8_t> piece(std::min<size_t>(chunk, size - out.size()));
        uint32_t got = 0;
        EXPECT_EQ(PackageReadEntry(stream, piece.data(), static_cast<uint32_t>(piece.size()), &got), kPackageOk);
        EXPECT_EQ(got, piece.size());
        if (got == 0) break;
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
    return out;
}

class PackageRoundTripTest : public PackageReaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PackageRoundTripTest, EveryReadPathGivesTheWrittenBytes)
{
    ASSERT_EQ(Open(Build("all.qvt", GetParam())), kPackageOk);
    std::mt19937 random(7);
    for (const auto& [name, data] : m_data) {
        SCOPED_TRACE(name);
        Stream stream;
        ASSERT_EQ(PackageOpenEntry(name.c_str(), &stream.s), kPackageOk);
        ASSERT_EQ(PackageStreamEntrySize(stream.s), data.size());

        // Whole.
        std::vector<uint8_t> whole(data.size() + 1);
        EXPECT_EQ(PackageLoadEntry(stream.s, whole.data(), static_cast<uint32_t>(data.size())), kPackageOk);
        whole.resize(data.size());
        EXPECT_EQ(whole, data);

        // Sequential, in chunks that do and do not line up with blocks.
        if (!data.empty()) {
            for (uint32_t chunk : {1000u, 65536u, kBlock, kBlock + 3}) EXPECT_EQ(ReadAll(stream.s, chunk), data);
        }

        // Positioned.
        for (int i = 0; i < 20 && !data.empty(); ++i) {
            uint32_t position = random() % data.size();
            uint32_t length = std::min<uint32_t>(random() % (kBlock + 500), static_cast<uint32_t>(data.size()) - position);
            std::vector<uint8_t> piece(length);
            ASSERT_EQ(PackageSeekEntry(stream.s, position, 0), kPackageOk);
            uint32_t got = 0;
            ASSERT_EQ(PackageReadEntry(stream.s, piece.data(), length, &got), kPackageOk);
            ASSERT_EQ(got, length);
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + position)) << position << "+" << length;
            EXPECT_EQ(PackageStreamPosition(stream.s), position + length);
        }

        // Asynchronous: blocked entries only; several queued at once.
        if (PackageStreamIsSolid(stream.s)) {
            std::vector<uint8_t> buffer(16);
            EXPECT_EQ(PackageReadEntryAsync(stream.s, buffer.data(), 0, 16), kPackageAsyncSolid);
        } else if (!data.empty()) {
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> reads;
            for (int i = 0; i < 8; ++i) {
                uint32_t position = random() % data.size();
                uint32_t length = std::min<uint32_t>(random() % (2 * kBlock), static_cast<uint32_t>(data.size()) - position);
                reads.emplace_back(position, std::vector<uint8_t>(length));
            }
            for (auto& [position, buffer] : reads)
                ASSERT_EQ(PackageReadEntryAsync(stream.s, buffer.data(), position, static_cast<uint32_t>(buffer.size())),
                          kPackageOk);
            EXPECT_EQ(PackageWaitEntry(stream.s), kPackageOk);
            for (auto& [position, buffer] : reads)
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + position));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CompressedAndRaw, PackageRoundTripTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Raw"; });

TEST_F(PackageReaderTest, NamesAreFoundInAnyAsciiCase)
{
    ASSERT_EQ(Open(Build("names.qvt")), kPackageOk);
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"Setting.ini", kPackageOk},
        {"SETTING.INI", kPackageOk},
        {"setting.ini", kPackageOk},
        {"TEXT/long.TXT", kPackageOk},
        {"\xC3\x84RA.TXT", kPackageOk},       // ASCII part folds, the capital stays as stored
        {"\xC3\xA4ra.txt", kPackageNoEntry},  // differs only in a non-ASCII letter's case
        {"setting.ini ", kPackageNoEntry},
        {"", kPackageNoEntry},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageHasEntry(c.name), c.expected) << c.name;
        Stream stream;
        EXPECT_EQ(PackageOpenEntry(c.name, &stream.s), c.expected) << c.name;
    }
}

TEST_F(PackageReaderTest, OpenAndCloseResultCodes)
{
    std::string good = Build("good.qvt");
    std::vector<uint8_t> bytes = BuildBytes(m_entries);
    std::vector<uint8_t> badVersion = bytes;
    badVersion[4] = 2;
    std::vector<uint8_t> badMagic = bytes;
    badMagic[3] = '2';
    std::vector<uint8_t> truncatedIndex(bytes.begin(), bytes.begin() + 40);
    std::vector<uint8_t> truncatedHeader(bytes.begin(), bytes.begin() + 20);

    struct Case {
        const char* label;
        std::string path;
        int expected;
    } cases[] = {
        {"missing file", m_dir + "/missing.qvt", kPackageCannotOpen},
        {"folder", m_dir, kPackageCannotOpen},
        {"version 2", WriteBytes("v2.qvt", badVersion), kPackageBadFormat},
        {"bad magic", WriteBytes("magic.qvt", badMagic), kPackageBadFormat},
        {"index cut short", WriteBytes("cut.qvt", truncatedIndex), kPackageIoError},
        {"header cut short", WriteBytes("head.qvt", truncatedHeader), kPackageIoError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.path), c.expected) << c.label;
        EXPECT_EQ(PackageClose(c.path.c_str()), kPackageNotOpen) << c.label << ": a failed open leaves nothing";
    }
    EXPECT_EQ(PackageHasEntry("setting.ini"), kPackageNoEntry);

    ASSERT_EQ(Open(good), kPackageOk);
    EXPECT_EQ(Open(good), kPackageAlreadyOpen);
    EXPECT_EQ(PackageOpen(good.c_str(), PackageTest::TestKey().data()), kPackageAlreadyOpen);
    QvtPack::Key wrong = PackageTest::TestKey();
    wrong[0] ^= 1;
    std::string copy = WriteBytes("copy.qvt", bytes);
    EXPECT_EQ(PackageOpen(copy.c_str(), wrong.data()), kPackageBadFormat) << "wrong key";
    EXPECT_EQ(PackageClose(good.c_str()), kPackageOk);
    EXPECT_EQ(PackageClose(good.c_str()), kPackageNotOpen);
}

// A name another program made a pipe or a device is no package: it is
// refused at once, and so is the reason asked for it. A pipe's plain open
// waits for a writer for ever; the wait here is bounded, and a writer is
// let in to end it when the open did wait.
TEST_F(PackageReaderTest, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const std::string pipe = m_dir + "/pipe.qvt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const std::string device = m_dir + "/device.qvt";
    std::filesystem::create_symlink("/dev/zero", device);
    const std::string folder = m_dir + "/folder.qvt";
    std::filesystem::create_directory(folder);
    const std::pair<std::string, const char*> kinds[] = {
        {pipe, "it is a pipe"}, {device, "it is a device"}, {folder, "it is a folder"}};
    for (const auto& [path, said] : kinds) {
        auto opened = std::async(std::launch::async, [&] {
            return std::make_pair(Open(path), PackageOpenFailureReason(path.c_str(), kPackageCannotOpen));
        });
        if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": the open waited";
            while (opened.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) close(writer);
            }
        }
        const auto [code, reason] = opened.get();
        EXPECT_EQ(code, kPackageCannotOpen) << path;
        EXPECT_EQ(reason, said) << path;
        EXPECT_EQ(PackageClose(path.c_str()), kPackageNotOpen) << path;
    }
}

// The index size a package states is checked before anything is allocated
// or read for it: one larger than its entries can fill is damage, whatever
// the file's size, and one within that bound that the memory cannot hold
// leaves the package out, said as such, never the end of the program. The
// packages are sparse files of 5 GiB: they take no disk, and no test reads
// their gigabytes.
TEST_F(PackageReaderTest, AnIndexSizeIsBoundedByItsEntriesAndByTheMemory)
{
    const struct {
        const char* name;
        uint32_t entryCount;
        uint32_t indexSize;
        int code;
        const char* said;
    } cases[] = {
        {"4 GiB for one entry", 1, 0xFFFFFFF0u, kPackageBadFormat, "the key does not open it, or it is damaged"},
        {"one byte past what 1000 entries fill", 1000, static_cast<uint32_t>(PackageLargestIndex(1000) + 1),
         kPackageBadFormat, "the key does not open it, or it is damaged"},
        {"4 GiB for 100,000 entries", 100000, 0xFFFFFFF0u, kPackageNoMemory, "there is no memory to read it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> header = BuildBytes(m_entries);
        header.resize(32);
        for (int i = 0; i < 4; ++i) {
            header[24 + i] = static_cast<uint8_t>(c.entryCount >> (8 * i));
            header[28 + i] = static_cast<uint8_t>(c.indexSize >> (8 * i));
        }
        const std::string path = WriteBytes("huge.qvt", header);
        ASSERT_EQ(truncate(path.c_str(), off_t{5} << 30), 0);
        int code;
        {
            // Less than the index would take, more than anything else does.
            ZeltaTest::RefusedAllocations refusal({64 << 20, 64 << 20});
            code = Open(path);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(PackageOpenFailureReason(path.c_str(), code), c.said);
        EXPECT_EQ(PackageClose(path.c_str()), kPackageNotOpen);
        std::filesystem::remove(path);
    }
}

// A package file is named in any letter case, folders too, as on the games'
// own file system; the package keeps the name it was opened by.
TEST_F(PackageReaderTest, PackageFileIsFoundWhateverItsLetterCase)
{
    const std::vector<QvtPack::SourceEntry> lower = {{"lower.txt", {'l'}, false}};
    const std::vector<QvtPack::SourceEntry> upper = {{"upper.txt", {'u'}, false}};
    ASSERT_TRUE(std::filesystem::create_directory(m_dir + "/Patch"));
    Build("Patch/Mixed.QVT", true, &upper);
    Build("Patch/b.qvt", true, &lower);
    Build("Patch/b.Qvt", true, &lower);
    Build("Patch/B.QVT", true, &upper);
    struct Case {
        const char* name;
        const char* entry;  // null: the package does not open
    } cases[] = {
        {"patch/mixed.qvt", "upper.txt"},
        {"PATCH/MIXED.qvt", "upper.txt"},
        {"Patch/b.qvt", "lower.txt"},  // as written, when it exists
        {"patch/b.qvt", "lower.txt"},
        {"patch/B.qvT", "upper.txt"},  // "B.QVT" is the byte-wise smallest of the three
        {"patch/none.qvt", nullptr},
        {"patch/mixed.qvt/x", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir + "/" + c.name;
        EXPECT_EQ(Open(path), c.entry ? kPackageOk : kPackageCannotOpen) << c.name;
        if (!c.entry) continue;
        EXPECT_EQ(PackageHasEntry(c.entry), kPackageOk) << c.name;
        EXPECT_EQ(PackageClose(path.c_str()), kPackageOk) << c.name;
    }
}

TEST_F(PackageReaderTest, StreamResultCodes)
{
    Stream none;
    EXPECT_EQ(PackageOpenEntry("setting.ini", &none.s), kPackageNoEntry) << "no package open";
    EXPECT_EQ(PackageOpenEntry("setting.ini", nullptr), kPackageBadArgument);
    ASSERT_EQ(Open(Build("codes.qvt")), kPackageOk);

    Stream exact;
    ASSERT_EQ(PackageOpenEntry("exact.bin", &exact.s), kPackageOk);
    PackageStream* held = exact.s;
    EXPECT_EQ(PackageOpenEntry("exact.bin", &held), kPackageBadArgument) << "slot already set";

    // One full block: read whole, the size is a valid position, reading there is out of range.
    std::vector<uint8_t> buffer(kBlock);
    EXPECT_EQ(PackageReadEntry(exact.s, buffer.data(), kBlock), kPackageOk);
    EXPECT_EQ(buffer, m_data["exact.bin"]);
    EXPECT_EQ(PackageSeekEntry(exact.s, kBlock, 0), kPackageOk);
    EXPECT_EQ(PackageReadEntry(exact.s, buffer.data(), 1), kPackageOutOfRange);

    struct SeekCase {
        int64_t offset;
        int origin;
        int expected;
        int64_t position;  // after the call
    } seeks[] = {
        {10, 0, kPackageOk, 10},
        {5, 1, kPackageOk, 15},
        {-16, 1, kPackageOutOfRange, 15},
        {0, 2, kPackageOk, kBlock},
        {kBlock, 2, kPackageOk, 0},
        {kBlock + 1, 2, kPackageOutOfRange, 0},
        {-1, 2, kPackageOutOfRange, 0},
        {kBlock + 1, 0, kPackageOutOfRange, 0},
        {INT64_MAX, 1, kPackageOutOfRange, 0},
        {0, 3, kPackageBadArgument, 0},
    };
    for (const auto& c : seeks) {
        EXPECT_EQ(PackageSeekEntry(exact.s, c.offset, c.origin), c.expected) << c.offset << "/" << c.origin;
        EXPECT_EQ(PackageStreamPosition(exact.s), c.position) << c.offset << "/" << c.origin;
    }
    EXPECT_EQ(PackageSeekEntry(nullptr, 0, 0), kPackageBadArgument);
    EXPECT_EQ(PackageReadEntryAsync(exact.s, buffer.data(), kBlock, 1), kPackageOutOfRange);

    // A read past the end of the last block ends quietly with fewer bytes.
    ASSERT_EQ(PackageSeekEntry(exact.s, kBlock - 10, 0), kPackageOk);
    uint32_t got = 0;
    EXPECT_EQ(PackageReadEntry(exact.s, buffer.data(), 100, &got), kPackageOk);
    EXPECT_EQ(got, 10u);

    Stream solid;
    ASSERT_EQ(PackageOpenEntry("solid/big.txt", &solid.s), kPackageOk);
    EXPECT_EQ(PackageReadEntryAsync(solid.s, buffer.data(), 0, 10), kPackageAsyncSolid);
    std::vector<uint8_t> small(100);
    EXPECT_EQ(PackageLoadEntry(solid.s, small.data(), 100), kPackageBufferTooSmall);
}

// A read that finds no room for its block (a blocked entry's 128 KiB
// buffers, a solid entry's whole bytes) fails, saying that memory ran out
// (not that the package is damaged); the next read, with the memory there,
// gives the written bytes.
TEST_F(PackageReaderTest, AReadWithoutRoomForItsBlockFailsAndTheNextSucceeds)
{
    ASSERT_EQ(Open(Build("memory.qvt")), kPackageOk);
    for (const char* name : {"text/Long.txt", "solid/Big.txt"}) {
        SCOPED_TRACE(name);
        Stream stream;
        ASSERT_EQ(PackageOpenEntry(name, &stream.s), kPackageOk);
        std::vector<uint8_t> piece(16);
        uint32_t got = 0;
        int result = kPackageOk;
        size_t refused = 0;
        {
            ZeltaTest::RefusedAllocations refusal({64 * 1024, 64 * 1024});
            result = PackageReadEntry(stream.s, piece.data(), static_cast<uint32_t>(piece.size()), &got);
            refused = refusal.Refused();
        }
        EXPECT_EQ(result, kPackageNoMemory);
        EXPECT_GT(refused, 0u) << "nothing was refused";
        const std::vector<uint8_t>& written = m_data[PackageLowerName(name)];
        EXPECT_EQ(ReadAll(stream.s, 5000), written);
    }
}

TEST_F(PackageReaderTest, PackageOpenedFirstSuppliesASharedName)
{
    std::vector<QvtPack::SourceEntry> first = {{"shared.txt", Pattern(100, 1, true), false}};
    std::vector<QvtPack::SourceEntry> second = {{"shared.txt", Pattern(100, 2, true), false},
                                                {"only2.txt", Pattern(10, 3, true), false}};
    std::string a = Build("a.qvt", true, &first);
    std::string b = Build("b.qvt", true, &second);
    ASSERT_EQ(Open(a), kPackageOk);
    ASSERT_EQ(Open(b), kPackageOk);
    Stream stream;
    ASSERT_EQ(PackageOpenEntry("shared.txt", &stream.s), kPackageOk);
    std::vector<uint8_t> data(100);
    ASSERT_EQ(PackageLoadEntry(stream.s, data.data(), 100), kPackageOk);
    EXPECT_EQ(data, first[0].data);
    EXPECT_EQ(PackageHasEntry("only2.txt"), kPackageOk);

    std::vector<PackageEntryInfo> list;
    EXPECT_EQ(PackageListEntries(b.c_str(), list), kPackageOk);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "only2.txt");
    EXPECT_EQ(PackageListEntries("nothing.qvt", list), kPackageNotOpen);
}

TEST_F(PackageReaderTest, StreamsOutlivingTheirPackageAnswerNotOpen)
{
    std::string path = Build("close.qvt");
    ASSERT_EQ(Open(path), kPackageOk);
    Stream stream;
    ASSERT_EQ(PackageOpenEntry("text/long.txt", &stream.s), kPackageOk);
    // Queue plenty of work and close at once: every queued read's event is
    // signalled (served or not), so the wait returns; a read never made
    // makes it answer that the package is not open.
    std::vector<std::vector<uint8_t>> buffers(64, std::vector<uint8_t>(3 * kBlock));
    for (auto& buffer : buffers)
        ASSERT_EQ(PackageReadEntryAsync(stream.s, buffer.data(), 0, static_cast<uint32_t>(buffer.size())), kPackageOk);
    ASSERT_EQ(PackageClose(path.c_str()), kPackageOk);
    const int waited = PackageWaitEntry(stream.s);
    EXPECT_TRUE(waited == kPackageOk || waited == kPackageNotOpen) << waited;

    std::vector<uint8_t> buffer(10);
    EXPECT_EQ(PackageReadEntry(stream.s, buffer.data(), 10), kPackageNotOpen);
    EXPECT_EQ(PackageLoadEntry(stream.s, buffer.data(), 10), kPackageNotOpen);
    EXPECT_EQ(PackageReadEntryAsync(stream.s, buffer.data(), 0, 10), kPackageNotOpen);
    EXPECT_EQ(PackageSeekEntry(stream.s, 5, 0), kPackageOk);

    // Reopening the same path works and serves new streams normally.
    ASSERT_EQ(Open(path), kPackageOk);
    Stream again;
    ASSERT_EQ(PackageOpenEntry("text/long.txt", &again.s), kPackageOk);
    EXPECT_EQ(PackageReadEntry(again.s, buffer.data(), 10), kPackageOk);
}

// Broken packages: every damaged field gives a result code, never a crash
// or a read outside the buffers.
TEST_F(PackageReaderTest, DamagedIndexFieldsAreRefused)
{
    using Edit = std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)>;
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // Entries in name order: 0 "empty.dat", 1 "exact.bin" (one block), 2 "noise.bin" (three blocks), 4
    // "solid/big.txt".
    auto block = [](const std::vector<uint8_t>& index, size_t entry) { return PackageTest::FirstBlockRecord(index, entry); };
    struct Case {
        const char* label;
        Edit edit;
        const char* entry;
        int openResult;
        int readResult;
    } cases[] = {
        {"entry count above what the index holds",
         [&](auto&, auto& file) { put32(file, 24, 0x7fffffff); }, nullptr, kPackageBadFormat, 0},
        {"name length above 260", [&](auto& index, auto&) { index[1] = 0x05; index[2] = 0x01; }, nullptr,
         kPackageBadFormat, 0},
        {"block count beyond the index",
         [&](auto& index, auto&) { put32(index, block(index, 1) - 4, 0x10000000); }, nullptr, kPackageBadFormat, 0},
        {"repeated name", [&](auto& index, auto&) { std::memcpy(&index[3], "exact.bin", 9); index[1] = 9; },
         nullptr, kPackageBadFormat, 0},
        {"stored block larger than the block buffer",
         [&](auto& index, auto&) { put32(index, block(index, 1) + 8, 0x20020); }, "exact.bin", kPackageOk,
         kPackageIoError},
        {"block offset past the end of the file",
         [&](auto& index, auto&) { put32(index, block(index, 1) + 4, 0x100); }, "exact.bin", kPackageOk,
         kPackageIoError},
        {"compressed size above the stored size",
         [&](auto& index, auto&) { put32(index, block(index, 1) + 12, 0x1fff0); }, "exact.bin", kPackageOk,
         kPackageSizeMismatch},
        {"raw block larger than its stored bytes",
         [&](auto& index, auto&) {
             put32(index, block(index, 1) + 12, 0x20000);
             put32(index, block(index, 1) + 8, 0x100);
         },
         "exact.bin", kPackageOk, kPackageSizeMismatch},
        {"block size not the entry's share",
         [&](auto& index, auto&) { put32(index, block(index, 1) - 40, 0x1ff00); }, "exact.bin", kPackageOk,
         kPackageSizeMismatch},
        {"solid block record beyond the file",
         [&](auto& index, auto&) { put32(index, block(index, 4) + 8, 0xfffffff0); }, "solid/big.txt", kPackageOk,
         kPackageIoError},
        // An entry size its blocks cannot give is refused before anything is
        // sized by it.
        {"solid entry size not its block's", [&](auto& index, auto&) { put32(index, block(index, 4) - 40, 7); },
         nullptr, kPackageBadFormat, 0},
        // A block may not claim more than the file's bytes can give: a
        // compressed one more than a zstd frame of its size, a raw one more
        // than the file holds.
        {"solid entry of 4 GiB from a frame of its compressed size",
         [&](auto& index, auto&) {
             put32(index, block(index, 4) - 40, 0xFFFFFF00);
             put32(index, block(index, 4) + 16, 0xFFFFFF00);
         },
         nullptr, kPackageBadFormat, 0},
        {"solid raw entry of 4 GiB",
         [&](auto& index, auto&) {
             put32(index, block(index, 4) - 40, 0xFFFFFF00);
             put32(index, block(index, 4) + 12, 0xFFFFFF00);
             put32(index, block(index, 4) + 16, 0xFFFFFF00);
         },
         nullptr, kPackageBadFormat, 0},
        {"compressed block of three bytes", [&](auto& index, auto&) { put32(index, block(index, 1) + 12, 3); },
         nullptr, kPackageBadFormat, 0},
        {"blocked entry size 0x7FFFFFFF over one block",
         [&](auto& index, auto&) { put32(index, block(index, 1) - 40, 0x7fffffff); }, nullptr, kPackageBadFormat, 0},
        {"blocked entry size 0xFFFFFFFF over one block",
         [&](auto& index, auto&) { put32(index, block(index, 1) - 40, 0xffffffff); }, nullptr, kPackageBadFormat, 0},
        {"blocked entry one byte past its blocks",
         [&](auto& index, auto&) { put32(index, block(index, 2) - 40, 3 * kBlock + 1); }, nullptr, kPackageBadFormat,
         0},
        {"blocked entry leaving its last block empty",
         [&](auto& index, auto&) { put32(index, block(index, 2) - 40, 2 * kBlock); }, nullptr, kPackageBadFormat, 0},
        {"empty blocked entry with three blocks",
         [&](auto& index, auto&) { put32(index, block(index, 2) - 40, 0); }, nullptr, kPackageBadFormat, 0},
        {"blocked entry filling all its blocks", [&](auto& index, auto&) { put32(index, block(index, 2) - 40, 3 * kBlock); },
         "noise.bin", kPackageOk, kPackageSizeMismatch},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = BuildBytes(m_entries);
        PackageTest::EditIndex(bytes, PackageTest::TestKey(), c.edit);
        std::string path = WriteBytes("damaged" + std::to_string(n++) + ".qvt", bytes);
        ASSERT_EQ(Open(path), c.openResult);
        if (!c.entry) continue;
        Stream stream;
        ASSERT_EQ(PackageOpenEntry(c.entry, &stream.s), kPackageOk);
        std::vector<uint8_t> buffer(PackageStreamEntrySize(stream.s) + 16);
        EXPECT_EQ(PackageLoadEntry(stream.s, buffer.data(), PackageStreamEntrySize(stream.s)), c.readResult);
        // The read thread meets the same checks, still signals the read and
        // hands its failure to the wait.
        if (!PackageStreamIsSolid(stream.s)) {
            ASSERT_EQ(PackageReadEntryAsync(stream.s, buffer.data(), 0, PackageStreamEntrySize(stream.s)), kPackageOk);
            EXPECT_EQ(PackageWaitEntry(stream.s), c.readResult);
        }
        PackageCloseAll();
    }
}

// A solid entry's block record claims what the package's bytes cannot give.
// At open, a compressed size past the end of the file is held to the file:
// no frame of a small package allows 4 GiB. Past that, the memory for the
// entry grows only with what its frame gives as it is decoded: a frame of
// 32,768 compressed blocks of a byte each, whose headers allow the 4 GiB
// claimed, fails every read without taking memory near the claim.
TEST_F(PackageReaderTest, SolidEntriesTakeNoMoreMemoryThanTheirBytesGive)
{
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // Stored as they are, then claimed to decompress to 4 GiB.
    auto claimingFourGiB = [&](const std::vector<uint8_t>& data, std::optional<uint32_t> compressed) {
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        options.compress = false;
        std::vector<uint8_t> bytes = QvtPack::BuildPackage({{"claim.bin", data, true}}, options);
        PackageTest::EditIndex(bytes, PackageTest::TestKey(), [&](auto& index, auto&) {
            const size_t record = PackageTest::FirstBlockRecord(index, 0);
            put32(index, record - 40, 0xFFFFFFFF);  // the entry's size
            if (compressed) put32(index, record + 12, *compressed);
            put32(index, record + 16, 0xFFFFFFFF);  // its block's
        });
        return bytes;
    };
    const std::vector<uint8_t> pastTheFile = claimingFourGiB(Pattern(1000, 1, false), 0xFFFFFFFE);
    ASSERT_LT(pastTheFile.size(), 0x10000u) << "a frame of this size cannot give 4 GiB";
    EXPECT_EQ(Open(WriteBytes("past.qvt", pastTheFile)), kPackageBadFormat);
    PackageCloseAll();

    ASSERT_EQ(Open(WriteBytes("forged.qvt", claimingFourGiB(PackageTest::ForgedZstdFrame(32768), std::nullopt))),
              kPackageOk);
    Stream stream;
    ASSERT_EQ(PackageOpenEntry("claim.bin", &stream.s), kPackageOk);
    ZeltaTest::RefusedAllocations refusal({4 << 20, 4 << 20});
    std::vector<uint8_t> piece(4096);
    uint32_t got = 0;
    EXPECT_EQ(PackageReadEntry(stream.s, piece.data(), static_cast<uint32_t>(piece.size()), &got), kPackageSizeMismatch);
    std::vector<uint8_t> whole;
    EXPECT_EQ(PackageLoadEntryGrowing(stream.s, 16, whole), kPackageSizeMismatch);
    EXPECT_TRUE(whole.empty());
    EXPECT_EQ(refusal.Refused(), 0u);
}

TEST(PackageProcessorAes, FlagFollowsTheStarterAndIsNeverCleared)
{
    bool detected = PackageDetectProcessorAes();
    PackageSetProcessorAes(detected);
    EXPECT_EQ(PackageHasProcessorAes(), detected);
    PackageSetProcessorAes(true);
    PackageSetProcessorAes(false);
    EXPECT_TRUE(PackageHasProcessorAes());
}

}  // namespace

namespace {

// Another writer may store an empty entry with no block at all: it reads as
// empty through every read path, not as out of range.
TEST_F(PackageReaderTest, EmptyEntryWithoutBlocksReadsAsEmpty)
{
    const std::vector<QvtPack::SourceEntry> entries = {{"Setting.ini", {}, false}, {"next.txt", {'x'}, false}};
    QvtPack::WriteOptions options;
    options.key = PackageTest::TestKey();
    options.emptyBlock = false;
    ASSERT_EQ(Open(WriteBytes("noblock.qvt", QvtPack::BuildPackage(entries, options))), kPackageOk);
    Stream stream;
    ASSERT_EQ(PackageOpenEntry("setting.ini", &stream.s), kPackageOk);
    EXPECT_EQ(PackageStreamEntrySize(stream.s), 0u);
    uint8_t buffer[4] = {7, 7, 7, 7};
    uint32_t got = 99;
    EXPECT_EQ(PackageReadEntry(stream.s, buffer, 4, &got), kPackageOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(PackageLoadEntry(stream.s, buffer, 0), kPackageOk);
    EXPECT_EQ(PackageReadEntryAsync(stream.s, buffer, 0, 4), kPackageOk);
    EXPECT_EQ(PackageWaitEntry(stream.s), kPackageOk);
}

}  // namespace
