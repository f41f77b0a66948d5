#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Zelta/File.h"
#include "Zelta/FileManager.h"
#include "Zelta/RegularFile.h"
#include "support/TestEnvironment.h"
#include "support/WallClock.h"

namespace {

using Zelta::CFile;

constexpr unsigned kFail = 0xFFFFFFFFu;

class PlainFile : public ::testing::Test {
protected:
    void SetUp() override { m_dir = ZeltaTest::MakeTempDir("plainfile"); }

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    std::string MakeFile(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
        return PathOf(name);
    }

    std::string m_dir;
};

TEST_F(PlainFile, ReadsReportTheBytesThatArrived)
{
    CFile file(MakeFile("ten", "0123456789").c_str(), Zelta::FILE_OPEN_READ);
    ASSERT_EQ(file.IsOpened(), 1);
    EXPECT_EQ(file.GetFileSize(), 10u);

    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.Read(buffer, 16), 6u) << "only six remain";
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(file.GetFilePosition(), 10u);
    EXPECT_EQ(file.Read(buffer, 1), 0u) << "at the end";
    EXPECT_EQ(file.Read(nullptr, 1), 0u);
}

// One seek from a starting position and the result it must give.
struct SeekCase {
    const char* name;
    enum { Start, End, Relative } kind;
    unsigned from;
    int offset;
    unsigned result;
    unsigned positionAfter;
};

TEST_F(PlainFile, SeeksStayWithinTheFile)
{
    const SeekCase cases[] = {
        {"StartAtSize", SeekCase::Start, 0, 10, 10, 10},
        {"StartPastSize", SeekCase::Start, 3, 11, kFail, 3},
        {"StartNegative", SeekCase::Start, 3, -1, kFail, 3},
        {"EndZeroIsTheEnd", SeekCase::End, 0, 0, 10, 10},
        {"EndBack", SeekCase::End, 0, 4, 6, 6},
        {"EndNegative", SeekCase::End, 2, -1, kFail, 2},
        {"EndBeforeStart", SeekCase::End, 2, 11, kFail, 2},
        {"RelativeBackBeforeStart", SeekCase::Relative, 0, -1, kFail, 0},
        {"RelativeToEnd", SeekCase::Relative, 4, 6, 10, 10},
        {"RelativePastEnd", SeekCase::Relative, 4, 7, kFail, 4},
        {"RelativeBack", SeekCase::Relative, 9, -9, 0, 0},
    };
    CFile file(MakeFile("ten", "0123456789").c_str(), Zelta::FILE_OPEN_READ);
    for (const SeekCase& c : cases) {
        ASSERT_EQ(file.SeekStart(static_cast<int>(c.from)), c.from) << c.name;
        unsigned got = c.kind == SeekCase::Start ? file.SeekStart(c.offset)
                       : c.kind == SeekCase::End ? file.SeekEnd(c.offset)
                                                 : file.Seek(c.offset);
        EXPECT_EQ(got, c.result) << c.name;
        EXPECT_EQ(file.GetFilePosition(), c.positionAfter) << c.name;
    }
}

TEST_F(PlainFile, ReadOfAFileThatShrankReportsTheRealCount)
{
    const std::string path = MakeFile("shrinks", "0123456789");
    CFile file(path.c_str(), Zelta::FILE_OPEN_READ);
    char buffer[10] = {};
    ASSERT_EQ(file.Read(buffer, 2), 2u);
    // Another writer cuts the file down after our size was cached.
    ASSERT_EQ(truncate(path.c_str(), 4), 0);
    EXPECT_EQ(file.Read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "23");
    EXPECT_EQ(file.GetFilePosition(), 4u);
    EXPECT_EQ(file.Read(buffer, 8), 0u);
}

TEST_F(PlainFile, ClosedFileAnswers)
{
    CFile file;
    char byte = 0;
    EXPECT_EQ(file.IsOpened(), 0);
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Write(&byte, 1), 0);
    EXPECT_EQ(file.Load(), 0u);
    EXPECT_EQ(file.GetFileSize(), kFail);
    EXPECT_EQ(file.SeekStart(0), 0u);
    EXPECT_EQ(file.SeekEnd(0), 0u);
    EXPECT_EQ(file.Seek(0), 0u);
    EXPECT_EQ(file.GetLoadData(), nullptr);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_STREQ(file.GetFileName(), "");
}

TEST_F(PlainFile, OpenFailures)
{
    const std::string existing = MakeFile("data.bin", "abc");
    struct {
        const char* name;
        const char* path;  // null: no path at all
        int mode;
        int result;
    } cases[] = {
        {"UnknownMode", existing.c_str(), 3, -65535},
        {"Missing", "/nonexistent-zelta-dir/missing", Zelta::FILE_OPEN_READ, -65535},
        {"Directory", m_dir.c_str(), Zelta::FILE_OPEN_READ, -65535},
        {"NotUtf8", "/tmp/bad\xFF", Zelta::FILE_OPEN_WRITE, -65535},
        {"NullPath", nullptr, Zelta::FILE_OPEN_READ, -65535},
    };
    for (const auto& c : cases) {
        CFile file(existing.c_str(), Zelta::FILE_OPEN_READ);
        ASSERT_EQ(file.IsOpened(), 1);
        EXPECT_EQ(file.Open(c.path, static_cast<Zelta::eFileOpenMode>(c.mode)), c.result) << c.name;
        EXPECT_EQ(file.IsOpened(), 0) << c.name << ": the earlier file is closed too";
    }
    // A name written with backslashes is refused after the path is checked.
    CFile file;
    EXPECT_EQ(file.Open((m_dir + "\\data.bin").c_str(), Zelta::FILE_OPEN_READ), -1);
    EXPECT_EQ(file.IsOpened(), 0);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(existing), "abc");
}

// Sizes and positions are 32-bit: a file the engine cannot address whole is
// refused, never read at its size modulo 4 GiB. The files are sparse: they
// take no disk. The tail of each is "TAIL", so a seek from the end that
// lands elsewhere reads something else.
TEST_F(PlainFile, AFileLargerThanTheEngineAddressesIsRefused)
{
    const struct {
        const char* name;
        uint64_t size;
        bool opens;
    } cases[] = {
        {"the largest file", Zelta::kLargestFile, true},
        {"4 GiB less one byte", 0xFFFFFFFFull, false},
        {"4 GiB and 8 bytes", 0x100000008ull, false},
        {"16 GiB", 0x400000000ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile("sparse", "");
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size - 4)), 0);
        {
            std::ofstream tail(path, std::ios::binary | std::ios::app);
            tail << "TAIL";
        }
        for (const auto mode : {Zelta::FILE_OPEN_READ, Zelta::FILE_OPEN_READWRITE}) {
            CFile file;
            EXPECT_EQ(file.Open(path.c_str(), mode), c.opens ? 0 : -65535) << "mode " << mode;
            if (!c.opens) continue;
            EXPECT_EQ(file.GetFileSize(), static_cast<unsigned>(c.size));
            EXPECT_EQ(file.SeekEnd(4), static_cast<unsigned>(c.size - 4));
            char tail[4] = {};
            EXPECT_EQ(file.Read(tail, 4), 4u);
            EXPECT_EQ(std::string(tail, 4), "TAIL");
        }
        // Written alone, the file starts empty: nothing of its size is taken.
        CFile writer;
        ASSERT_EQ(writer.Open(path.c_str(), Zelta::FILE_OPEN_WRITE), 0);
        EXPECT_EQ(writer.GetFileSize(), 0u);
        std::remove(path.c_str());
    }
    // One that grows past the bound while open reads nothing more, rather
    // than its new size modulo 4 GiB.
    const std::string path = MakeFile("growing", "0123456789");
    CFile file(path.c_str(), Zelta::FILE_OPEN_READWRITE);
    ASSERT_EQ(file.GetFileSize(), 10u);
    ASSERT_EQ(truncate(path.c_str(), 0x100000008ll), 0);
    EXPECT_EQ(file.GetFileSize(), kFail);
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.SeekEnd(4), kFail);
}

TEST_F(PlainFile, ReopenedFileReportsItsOwnSize)
{
    CFile file(MakeFile("long", std::string(300, 'x')).c_str(), Zelta::FILE_OPEN_READ);
    EXPECT_EQ(file.GetFileSize(), 300u);
    file.Close();
    ASSERT_EQ(file.Open(MakeFile("short", "xy").c_str(), Zelta::FILE_OPEN_READ), 0);
    EXPECT_EQ(file.GetFileSize(), 2u);
}

TEST_F(PlainFile, LoadPadsWithZeros)
{
    CFile empty(MakeFile("empty", "").c_str(), Zelta::FILE_OPEN_READ);
    EXPECT_EQ(empty.Load(), 0u);
    const auto* padding = static_cast<const unsigned char*>(empty.GetLoadData());
    ASSERT_NE(padding, nullptr);
    for (unsigned i = 0; i < CFile::kLoadPadding; ++i) ASSERT_EQ(padding[i], 0) << i;

    CFile text(MakeFile("text", "hello").c_str(), Zelta::FILE_OPEN_READ);
    EXPECT_EQ(text.Load(), 5u);
    EXPECT_STREQ(static_cast<const char*>(text.GetLoadData()), "hello");
    EXPECT_EQ(text.GetFilePosition(), 5u);
}

TEST_F(PlainFile, WritesNeedAWritableMode)
{
    const std::string path = MakeFile("out", "keep");
    CFile reader(path.c_str(), Zelta::FILE_OPEN_READ);
    EXPECT_EQ(reader.Write("x", 1), 0);
    reader.Close();

    CFile writer(path.c_str(), Zelta::FILE_OPEN_WRITE);
    ASSERT_EQ(writer.IsOpened(), 1);
    EXPECT_EQ(writer.GetFileSize(), 0u) << "write mode truncates";
    EXPECT_EQ(writer.Write("abc", 3), 3);
    EXPECT_EQ(writer.GetFileSize(), 3u) << "writable files refresh their size";
    EXPECT_EQ(writer.Write(nullptr, 3), 0);
    writer.Close();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "abc");

    CFile both(path.c_str(), Zelta::FILE_OPEN_READWRITE);
    EXPECT_EQ(both.SeekEnd(0), 3u);
    EXPECT_EQ(both.Write("de", 2), 2);
    char buffer[5] = {};
    EXPECT_EQ(both.SeekStart(0), 0u);
    EXPECT_EQ(both.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
}

// An opening for writing empties the file, and that is a change dated when
// it is made, as for a file that held something so for an empty one; an
// opening for update changes nothing, and keeps the file's date.
TEST_F(PlainFile, AnOpeningForWritingDatesTheFile)
{
    const timespec old = {1614834367, 0};
    for (const char* bytes : {"old", ""}) {
        for (const auto mode : {Zelta::FILE_OPEN_WRITE, Zelta::FILE_OPEN_READWRITE}) {
            const bool writes = mode == Zelta::FILE_OPEN_WRITE;
            SCOPED_TRACE(std::string(*bytes ? "a file that holds bytes" : "an empty file") +
                         (writes ? ", opened for writing" : ", opened for update"));
            const std::string path = MakeFile("dated", bytes);
            const timespec times[2] = {old, old};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            CFile file;
            const ZeltaTest::WallSpan opened = ZeltaTest::Timed([&] { ASSERT_EQ(file.Open(path.c_str(), mode), 0); });
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            if (writes) {
                EXPECT_TRUE(opened.Holds(info.st_mtim)) << "dated " << ZeltaTest::Nanoseconds(info.st_mtim);
            } else {
                EXPECT_EQ(info.st_mtim.tv_sec, old.tv_sec);
            }
        }
    }
}

// A file given as a descriptor its caller opened is the file Open gives for
// its name: write mode empties it, and a file opened only for writing reads
// nothing although the descriptor could; the lock the caller's open file
// holds does not refuse it, and keeps others out. A descriptor that is no
// plain file is refused, and closed all the same.
TEST_F(PlainFile, ADescriptorOpensAsItsNameWould)
{
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "given as a descriptor" : "opened by name");
        const std::string path = MakeFile("given", "old");
        CFile writer;
        if (given) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            ASSERT_EQ(writer.OpenDescriptor(fd, "given", Zelta::FILE_OPEN_WRITE), 0);
        } else {
            ASSERT_EQ(writer.Open(path.c_str(), Zelta::FILE_OPEN_WRITE), 0);
        }
        EXPECT_EQ(writer.GetFileSize(), 0u);
        EXPECT_EQ(writer.Write("new", 3), 3);
        EXPECT_EQ(writer.SeekStart(0), 0u);
        char buffer[4] = {};
        EXPECT_EQ(writer.Read(buffer, 3), 0u);
        EXPECT_EQ(writer.Load(), 0u);
        CFile other;
        EXPECT_EQ(other.Open(path.c_str(), Zelta::FILE_OPEN_WRITE), -65535);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "new") << "a refused writer truncates nothing";
        EXPECT_STREQ(writer.GetFileName(), given ? "given" : path.c_str());
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    CFile socket;
    EXPECT_EQ(socket.OpenDescriptor(ends[0], "socket", Zelta::FILE_OPEN_READ), -65535);
    char byte;
    EXPECT_EQ(recv(ends[1], &byte, 1, MSG_DONTWAIT), 0) << "the other end was closed";
    ::close(ends[1]);
}

// A descriptor given to a file that refuses it is closed all the same,
// whichever check refuses it, and the file it names keeps what it holds.
TEST_F(PlainFile, ARefusedDescriptorIsClosed)
{
    const std::string path = MakeFile("refused", "kept");
    const auto file = [&](int flags) { return [&path, flags] { return ::open(path.c_str(), flags | O_CLOEXEC); }; };
    const auto opens = [](const char* name, int mode) {
        return [=](int fd) { return CFile().OpenDescriptor(fd, name, static_cast<Zelta::eFileOpenMode>(mode)) == 0; };
    };
    const struct {
        const char* name;
        std::function<int()> given;
        std::function<bool(int)> opens;
    } cases[] = {
        {"an unknown mode", file(O_RDWR), opens("refused", 7)},
        {"no name", file(O_RDONLY), opens(nullptr, Zelta::FILE_OPEN_READ)},
        {"no plain file",
         [] {
             int ends[2] = {-1, -1};
             if (pipe2(ends, O_CLOEXEC) == 0) ::close(ends[1]);
             return ends[0];
         },
         opens("refused", Zelta::FILE_OPEN_READ)},
        {"a file another writer has, for writing", file(O_RDWR),
         [&](int fd) {
             CFile writer(path.c_str(), Zelta::FILE_OPEN_READWRITE);
             return writer.IsOpened() == 0 || opens("refused", Zelta::FILE_OPEN_WRITE)(fd);
         }},
        {"write mode on a descriptor only for reading", file(O_RDONLY), opens("refused", Zelta::FILE_OPEN_WRITE)},
        {"compressed, for reading and writing, through the file manager", file(O_RDWR),
         [](int fd) {
             Zelta::IFile* opened = Zelta::OpenFileDescriptor(fd, "refused", Zelta::FILE_OPEN_READWRITE, 1);
             if (opened) opened->Release();
             return opened != nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.given();
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(c.opens(fd));
        errno = 0;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF) << "still open";
        if (fcntl(fd, F_GETFD) != -1) ::close(fd);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "kept");
    }
}

// Readers share a file and keep writers out of it; a file a writer holds is
// not written by a second one, but read all the same: what this system
// reads is never written in place, and a lock another program holds on a
// save must not make it look missing.
TEST_F(PlainFile, FileInUseByAWriterCannotBeOpenedAgain)
{
    const std::string path = MakeFile("shared", "data");
    {
        CFile first(path.c_str(), Zelta::FILE_OPEN_READ);
        CFile second(path.c_str(), Zelta::FILE_OPEN_READ);
        EXPECT_EQ(second.IsOpened(), 1) << "readers share";
        CFile writer;
        EXPECT_EQ(writer.Open(path.c_str(), Zelta::FILE_OPEN_WRITE), -65535);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "data") << "a refused writer truncates nothing";
    }
    CFile writer(path.c_str(), Zelta::FILE_OPEN_READWRITE);
    ASSERT_EQ(writer.IsOpened(), 1);
    CFile second;
    EXPECT_EQ(second.Open(path.c_str(), Zelta::FILE_OPEN_READWRITE), -65535);
    CFile reader;
    ASSERT_EQ(reader.Open(path.c_str(), Zelta::FILE_OPEN_READ), 0);
    char buffer[4] = {};
    EXPECT_EQ(reader.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "data");
}

TEST_F(PlainFile, AsyncBatchWritesBackToBack)
{
    const std::string path = PathOf("batch");
    CFile file(path.c_str(), Zelta::FILE_OPEN_WRITE);
    EXPECT_EQ(file.WaitComplete(), 0) << "nothing outstanding";
    EXPECT_EQ(file.BeginAsyncAccess(), 0);
    EXPECT_EQ(file.Write("one", 3), 3);
    EXPECT_EQ(file.Write("two", 3), 3);
    EXPECT_EQ(file.Write("three", 5), 5);
    EXPECT_EQ(file.GetFilePosition(), 11u) << "issued operations move the position at once";
    EXPECT_EQ(file.WaitComplete(), 0);
    EXPECT_EQ(file.EndAsyncAccess(), 0);
    file.Close();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "onetwothree");

    CFile reader(path.c_str(), Zelta::FILE_OPEN_READ);
    reader.BeginAsyncAccess();
    char a[3], b[3];
    EXPECT_EQ(reader.Read(a, 3), 3u);
    EXPECT_EQ(reader.Read(b, 3), 3u);
    EXPECT_EQ(reader.WaitComplete(), 0);
    EXPECT_EQ(std::string(a, 3) + std::string(b, 3), "onetwo");
}

TEST_F(PlainFile, CurrentPathPrefixesLaterOpens)
{
    CFile file;
    const std::string folder = PathOf("saves/slot1");
    EXPECT_EQ(file.SetCurrentPath(folder.c_str(), 0), 0);
    EXPECT_EQ(file.Open("game.sav", Zelta::FILE_OPEN_WRITE), -65535) << "folder not made yet";
    EXPECT_EQ(file.SetCurrentPath(folder.c_str(), 1), 0);
    ASSERT_EQ(file.Open("game.sav", Zelta::FILE_OPEN_WRITE), 0);
    EXPECT_STREQ(file.GetFileName(), "game.sav");
    EXPECT_EQ(file.Write("x", 1), 1);
    file.Close();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/game.sav"), "x");

    // A folder that cannot be made leaves the current path as it was.
    MakeFile("plain", "");
    EXPECT_EQ(file.SetCurrentPath(PathOf("plain/sub").c_str(), 1), -1);
    ASSERT_EQ(file.Open("game.sav", Zelta::FILE_OPEN_READ), 0);
}

TEST_F(PlainFile, LongNamesAreKeptToTheField)
{
    const std::string name(300, 'n');
    CFile file;
    file.Open((m_dir + "/" + name).c_str(), Zelta::FILE_OPEN_WRITE);
    EXPECT_EQ(std::string(file.GetFileName()).size(), CFile::kNameCapacity - 1);
}

}  // namespace
