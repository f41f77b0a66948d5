// A file that keeps its transfers in a block answers every call as a file
// that does not, and leaves the same bytes: the same random calls go to two
// files in memory, one of each, and every answer and position is compared,
// with a file size limit that cuts writes short and without. Then what
// keeping saves: the calls into the system for a file written and read a
// field at a time.
//
// ZELTA_KEPT_TRANSFER_SEEDS=N runs N seeds (the default is what CI runs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Zelta/File.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"
#include "support/TransferCalls.h"
#include "support/WallClock.h"

namespace {

using Zelta::CFile;

std::string BytesOf(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
        at += got;
    }
}

// The same file opened twice over files in memory, or over unnamed files in
// folder when one is given: kept keeps its transfers, plain does not. The
// descriptors are the test's own, to look at the bytes.
struct Twins {
    CFile kept, plain;
    int keptFd = -1, plainFd = -1;

    explicit Twins(Zelta::eFileOpenMode mode, const std::string& start = "", const std::string& folder = "")
    {
        for (auto [file, fd] : {std::pair{&kept, &keptFd}, std::pair{&plain, &plainFd}}) {
            *fd = folder.empty() ? memfd_create("twin", MFD_CLOEXEC)
                                 : open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            EXPECT_GE(*fd, 0) << folder;
            if (!start.empty()) {
                EXPECT_EQ(pwrite(*fd, start.data(), start.size(), 0), ssize_t(start.size()));
            }
            EXPECT_EQ(file->OpenDescriptor(dup(*fd), "twin", mode), 0);
        }
        kept.KeepTransfers();
    }
    ~Twins()
    {
        close(keptFd);
        close(plainFd);
    }
};

// When the file at fd was last changed: the system's date of it.
timespec DateOf(int fd)
{
    struct stat info {};
    fstat(fd, &info);
    return info.st_mtim;
}

// One run of random calls; empty when the twins agreed throughout, else
// the first call where they did not. The kept file is never dated after
// its last write whatever the call, and once settled it bears that write's
// date.
std::string Differences(uint32_t seed, Zelta::eFileOpenMode mode, bool limited)
{
    std::mt19937 random(seed);
    const auto below = [&](uint32_t n) { return n ? random() % n : 0; };
    // A file to update starts with bytes of its own; one written starts
    // empty. The limit lies inside what the calls write.
    std::string start(mode == Zelta::FILE_OPEN_READWRITE ? below(200000) : 0, '\0');
    for (char& c : start) c = static_cast<char>(random());
    std::optional<Twins> made;
    // The last call that changed the kept file (its making, to begin with).
    ZeltaTest::WallSpan changed = ZeltaTest::Timed([&] { made.emplace(mode, start); });
    Twins& twins = *made;
    std::optional<ZeltaTest::FileSizeLimit> limit;
    if (limited) limit.emplace(150000 + below(100000));

    std::vector<char> data(240000), readKept(200000), readPlain(200000);
    for (char& c : data) c = static_cast<char>(random());
    const auto size = [&]() -> unsigned {
        const unsigned n = below(100);
        return n < 70 ? 1 + below(16) : n < 95 ? 1 + below(6000) : 60000 + below(100000);
    };
    for (int step = 0; step < 600; ++step) {
        const uint32_t kind = below(100);
        std::string call;
        int64_t a = 0, b = 0;
        if (kind < 40) {
            const unsigned n = size();
            const char* bytes = data.data() + below(40000);
            call = "Write(" + std::to_string(n) + ")";
            const ZeltaTest::WallSpan span = ZeltaTest::Timed([&] { a = twins.kept.Write(bytes, n); });
            if (a > 0) changed = span;
            b = twins.plain.Write(bytes, n);
        } else if (kind < 70) {
            const unsigned n = size();
            call = "Read(" + std::to_string(n) + ")";
            a = twins.kept.Read(readKept.data(), n);
            b = twins.plain.Read(readPlain.data(), n);
            if (a == b && a > 0 && std::memcmp(readKept.data(), readPlain.data(), static_cast<size_t>(a)) != 0)
                return call + " at step " + std::to_string(step) + " read other bytes";
        } else if (kind < 90) {
            const int span = static_cast<int>(twins.plain.GetFileSize()) + 20;
            const int offset = static_cast<int>(below(static_cast<uint32_t>(span * 2))) - span;
            const uint32_t which = below(3);
            call = std::string(which == 0 ? "SeekStart(" : which == 1 ? "SeekEnd(" : "Seek(") + std::to_string(offset) + ")";
            for (auto [file, answer] : {std::pair{&twins.kept, &a}, std::pair{&twins.plain, &b}})
                *answer = which == 0 ? file->SeekStart(std::abs(offset))
                          : which == 1 ? file->SeekEnd(std::abs(offset) % (span + 1))
                                       : file->Seek(offset);
        } else if (kind < 95) {
            call = "GetFileSize()";
            a = twins.kept.GetFileSize();
            b = twins.plain.GetFileSize();
        } else if (kind < 97) {
            call = "Load()";
            a = twins.kept.Load();
            b = twins.plain.Load();
            if (a == b && a > 0 && std::memcmp(twins.kept.GetLoadData(), twins.plain.GetLoadData(), size_t(a)) != 0)
                return call + " at step " + std::to_string(step) + " loaded other bytes";
        } else if (kind < 98) {
            call = "Flush()";
            a = twins.kept.Flush();
            b = twins.plain.Flush();
        } else {
            call = "Settle()";
            a = twins.kept.Settle() ? 1 : 0;
            b = 1;
        }
        if (a != b)
            return call + " at step " + std::to_string(step) + " answered " + std::to_string(a) + ", not " +
                   std::to_string(b);
        if (twins.kept.GetFilePosition() != twins.plain.GetFilePosition())
            return call + " at step " + std::to_string(step) + " left the position at " +
                   std::to_string(twins.kept.GetFilePosition()) + ", not " +
                   std::to_string(twins.plain.GetFilePosition());
        if (ZeltaTest::Nanoseconds(DateOf(twins.keptFd)) > changed.to)
            return call + " at step " + std::to_string(step) + " dated the file after its last write";
    }
    if (!ZeltaTest::WaitUntilPast(changed)) return "the wall clock stands";
    if (!twins.kept.Settle()) return "the last Settle() failed";
    if (BytesOf(twins.keptFd) != BytesOf(twins.plainFd)) return "the files hold other bytes";
    if (!changed.Holds(DateOf(twins.keptFd))) return "the settled file is not dated by its last write";
    return "";
}

TEST(KeptTransfers, AnswerAndWriteAsTransfersThatAreNotKept)
{
    int seeds = 8;
    if (const char* asked = std::getenv("ZELTA_KEPT_TRANSFER_SEEDS")) seeds = std::atoi(asked);
    for (uint32_t seed = 1; seed <= static_cast<uint32_t>(seeds); ++seed)
        for (const auto mode : {Zelta::FILE_OPEN_READWRITE, Zelta::FILE_OPEN_WRITE})
            for (const bool limited : {false, true})
                EXPECT_EQ(Differences(seed, mode, limited), "")
                    << "seed " << seed << (mode == Zelta::FILE_OPEN_WRITE ? ", written" : ", updated")
                    << (limited ? ", under a file size limit" : "");
}

// A write past the file size limit answers what the system answers, at
// once, whether the block it falls in was kept before or not: in memory and
// on each kind of file system (ext4 sets room aside past the limit, where
// tmpfs refuses it).
TEST(KeptTransfers, AWritePastTheSizeLimitAnswersAtOnce)
{
    std::vector<ZeltaTest::FileSystemFolder> places = {{"", "memory"}};
    for (const ZeltaTest::FileSystemFolder& folder : ZeltaTest::FoldersOnEachFileSystem("kept-limit")) {
        ASSERT_FALSE(folder.path.empty()) << folder.kind;
        places.push_back(folder);
    }
    for (const ZeltaTest::FileSystemFolder& place : places) {
        SCOPED_TRACE(place.kind);
        Twins twins(Zelta::FILE_OPEN_WRITE, "", place.path);
        ZeltaTest::FileSizeLimit limit(100000);
        const std::string field(10, 'f');
        int keptTotal = 0, plainTotal = 0;
        for (int i = 0; i < 12000; ++i) {
            const int kept = twins.kept.Write(field.data(), 10), plain = twins.plain.Write(field.data(), 10);
            ASSERT_EQ(kept, plain) << "write " << i;
            keptTotal += kept;
            plainTotal += plain;
        }
        EXPECT_EQ(keptTotal, 100000);
        EXPECT_EQ(plainTotal, 100000);
        EXPECT_TRUE(twins.kept.Settle());
        EXPECT_EQ(BytesOf(twins.keptFd), BytesOf(twins.plainFd));
    }
}

// A file that keeps its transfers is dated by its last write, whatever
// hands the block to the system later: each step below comes well after the
// writes (fields across a block edge), and the file must still bear their
// time. A step that writes, or empties the file, dates it itself. On a file
// in memory and on one on the disk.
TEST(KeptTransfers, AFileIsDatedByItsLastWriteNotByWhatAsksLater)
{
    const std::string field(CFile::kBlockBytes, 'f');
    struct Case {
        const char* name;
        std::function<void(CFile&)> step;
        bool dates = false;  // the step changes the file: it is dated then
        bool sizeAsked = true;  // the size was asked before the writes
    };
    const std::vector<Case> cases = {
        {"Settle()", [](CFile& file) { EXPECT_TRUE(file.Settle()); }},
        {"Flush()", [](CFile& file) { EXPECT_EQ(file.Flush(), 0); }},
        {"Close()", [](CFile& file) { file.Close(); }},
        {"a read in another block",
         [](CFile& file) {
             char bytes[16];
             EXPECT_EQ(file.SeekStart(0), 0u);
             EXPECT_EQ(file.Read(bytes, sizeof bytes), sizeof bytes);
         }},
        {"a read of a block or more",
         [](CFile& file) {
             std::string bytes(CFile::kBlockBytes, '\0');
             EXPECT_EQ(file.SeekStart(0), 0u);
             EXPECT_EQ(file.Read(bytes.data(), CFile::kBlockBytes), CFile::kBlockBytes);
         }},
        {"Load()", [](CFile& file) { EXPECT_EQ(file.Load(), 120000u); }},
        {"GetFileSize(), first asked now", [](CFile& file) { EXPECT_EQ(file.GetFileSize(), 120000u); }, false, false},
        {"SeekStart(0), the size first asked now", [](CFile& file) { EXPECT_EQ(file.SeekStart(0), 0u); }, false,
         false},
        {"a write in another block",
         [](CFile& file) {
             EXPECT_EQ(file.SeekStart(0), 0u);
             EXPECT_EQ(file.Write("w", 1), 1);
         },
         true},
        {"a write of a block", [&](CFile& file) { EXPECT_EQ(file.Write(field.data(), CFile::kBlockBytes), 65536); },
         true},
    };
    const std::string folder = ZeltaTest::MakeTempDir("kept_dated");
    for (const bool onDisk : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? ", on the disk" : ", in memory"));
            const int fd = onDisk ? open((folder + "/dated").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                  : memfd_create("dated", MFD_CLOEXEC);
            ASSERT_GE(fd, 0);
            CFile file;
            ASSERT_EQ(file.OpenDescriptor(dup(fd), "dated", Zelta::FILE_OPEN_READWRITE), 0);
            file.KeepTransfers();
            if (c.sizeAsked) {
                ASSERT_EQ(file.GetFileSize(), 0u);
            }
            const ZeltaTest::WallSpan written = ZeltaTest::Timed([&] {
                for (uint32_t i = 0; i < 30000; ++i) ASSERT_EQ(file.Write(&i, 4), 4);
            });
            ASSERT_TRUE(ZeltaTest::WaitUntilPast(written)) << "the wall clock stands";
            const ZeltaTest::WallSpan stepped = ZeltaTest::Timed([&] { c.step(file); });
            struct stat info;
            ASSERT_EQ(fstat(fd, &info), 0);
            EXPECT_TRUE((c.dates ? stepped : written).Holds(info.st_mtim))
                << "dated " << ZeltaTest::Nanoseconds(info.st_mtim) << ", written in [" << written.from << ", "
                << written.to << "], the step in [" << stepped.from << ", " << stepped.to << "]";
            close(fd);
        }
    }
}

// Two hundred thousand 4-byte fields written, then read back: the system is
// asked once a block, not once a field.
TEST(KeptTransfers, FieldsCostACallABlock)
{
    constexpr unsigned kFields = 200000;
    constexpr uint64_t kBlocks = kFields * 4 / CFile::kBlockBytes + 1;
    Twins twins(Zelta::FILE_OPEN_READWRITE);
    const ZeltaTest::TransferCalls before = ZeltaTest::CountTransferCalls();
    ASSERT_GT(before.reads, 0u) << "the system counts no calls";
    for (uint32_t i = 0; i < kFields; ++i) ASSERT_EQ(twins.kept.Write(&i, 4), 4);
    ASSERT_EQ(twins.kept.SeekStart(0), 0u);
    for (uint32_t i = 0; i < kFields; ++i) {
        uint32_t field = 0;
        ASSERT_EQ(twins.kept.Read(&field, 4), 4u);
        ASSERT_EQ(field, i);
    }
    const ZeltaTest::TransferCalls after = ZeltaTest::CountTransferCalls();
    EXPECT_LE(after.writes - before.writes, kBlocks + 4);
    EXPECT_LE(after.reads - before.reads, kBlocks + 4);
}

}  // namespace
