// The state stream and the save-block formats every saving class shares.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/File.h"
#include "Zelta/FileManager.h"
#include "Zelta/FileReplace.h"
#include "Zelta/Random.h"
#include "program/App.h"
#include "app/File.h"
#include "FakeEngine.h"
#include "Ostrel/script/MemoryFiles.h"
#include "support/FileSizeLimit.h"
#include "support/OrdinaryUser.h"
#include "support/SmallFileSystem.h"
#include "support/SystemCallMoments.h"
#include "support/TestEnvironment.h"
#include "support/TestTimeLimit.h"
#include "support/WallClock.h"

namespace {

using Ostrel::CFile;

// Puts text in file as another program would, replacing what it held.
void put(const std::string& file, const std::string& text)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(text.c_str(), out);
    std::fclose(out);
}

// A file written over an older one (a save, the settings): the old content
// stays at the path while the new one is written, when the disk refuses a
// write and when the content is kept back; a content takes its place when
// its stream closes, lets go of it (an early return) or opens it again. A
// folder is never opened for writing. The file being written never takes a
// name a game's own file has. prefix is what the opener puts before a disk
// path.
void checkReplacement(const std::string& prefix, int compressed)
{
    const std::string folder = ZeltaTest::MakeTempDir("replaced");
    const std::string disk = folder + "/save.bin";
    const std::string path = prefix + disk;
    enum class Ending { Close, KeepBack, LetGo, Reopen };
    const auto write = [&](const std::string& text, Ending ending) {
        const std::string before = ZeltaTest::ReadWholeFile(disk);
        CFile out;
        EXPECT_EQ(out.open(path.c_str(), 0, 1, compressed), 0);
        out.write(text.data(), static_cast<unsigned>(text.size()));
        // Halfway, a crash would leave the old file.
        EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), before) << "while written";
        if (ending == Ending::LetGo) return 0;
        if (ending == Ending::Reopen) return out.open(path.c_str(), 0, 0, compressed);
        if (ending == Ending::KeepBack) out.keepBack();
        return out.close();
    };
    const auto content = [&](const std::string& file) {
        CFile in;
        std::string text(64, '\0');
        if (in.open((prefix + file).c_str(), 0, 0, compressed) != 0) return std::string("<none>");
        text.resize(in.read(text.data(), 64));
        return text;
    };
    put(disk, "old");
    // A game's own file under the name a fixed temporary would have taken.
    put(disk + ".tmp", "game file");
    const std::vector<std::string> onlyTheGameFiles = {"save.bin", "save.bin.tmp"};
    const std::string before = ZeltaTest::ReadWholeFile(disk);
    EXPECT_EQ(write("kept back", Ending::KeepBack), -1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), before);
    {
        // Smaller than any file written here, header included.
        ZeltaTest::FileSizeLimit full(8);
        EXPECT_EQ(write(std::string(4096, 'x'), Ending::Close), -1);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), before);
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), onlyTheGameFiles) << "nothing left beside it";

    for (const auto& [ending, text] : {std::pair{Ending::Close, "closed"}, std::pair{Ending::LetGo, "let go of"},
                                       std::pair{Ending::Reopen, "opened again"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(write(text, ending), 0);
        EXPECT_EQ(content(disk), text);
        EXPECT_EQ(ZeltaTest::FolderEntries(folder), onlyTheGameFiles);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(disk + ".tmp"), "game file");

    std::filesystem::create_directory(folder + "/folder");
    CFile intoFolder;
    EXPECT_LT(intoFolder.open((prefix + folder + "/folder").c_str(), 0, 1, compressed), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/folder"));
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), (std::vector<std::string>{"folder", "save.bin", "save.bin.tmp"}));
}

// True when text is UTF-8 made of whole characters.
bool wholeCharacters(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// A replaced file stays what its path is: a name as long as the system
// allows is written (the file written beside it keeps within the limit too,
// also when the name is cut inside a character); a link keeps pointing at
// the file it names, which is what gets replaced; permission bits stay; an
// update (mode 2) starts from the file and replaces it whole like a new one,
// when it wrote anything.
void checkThePathStaysWhatItIs(const std::string& prefix)
{
    namespace fs = std::filesystem;
    const std::string folder = ZeltaTest::MakeTempDir("kept");
    // Writes text at offset, then closes, or keeps it back and closes.
    enum class Ending { Close, KeepBack };
    const auto write = [&](const std::string& file, int mode, int offset, const std::string& text, Ending ending) {
        CFile out;
        if (out.open((prefix + file).c_str(), 0, mode, 0) != 0) return -2;
        out.seekStart(offset);
        out.write(text.data(), static_cast<unsigned>(text.size()));
        if (ending == Ending::KeepBack) out.keepBack();
        return out.close();
    };

    std::string kanji;
    for (int i = 0; i < 85; ++i) kanji += "\xE6\x97\xA5";
    for (const std::string& name : {std::string(239, 'n'), std::string(255, 'n'), std::string(251, 'x') + ".sav",
                                    std::string(2, 'k') + kanji.substr(0, 252)}) {
        SCOPED_TRACE(std::to_string(name.size()) + "-byte name");
        const std::string dir = ZeltaTest::MakeTempDir("names");
        put(dir + "/" + name, "old");
        {
            // The file written beside it is named in whole characters.
            CFile out;
            ASSERT_EQ(out.open((prefix + dir + "/" + name).c_str(), 0, 1, 0), 0);
            const std::vector<std::string> entries = ZeltaTest::FolderEntries(dir);
            ASSERT_EQ(entries.size(), 2u);
            const std::string& pending = entries[0] == name ? entries[1] : entries[0];
            EXPECT_TRUE(Zelta::IsReplacementName(pending)) << pending;
            EXPECT_TRUE(wholeCharacters(pending)) << pending;
        }
        for (const int mode : {1, 2}) EXPECT_EQ(write(dir + "/" + name, mode, 0, "new", Ending::Close), 0) << mode;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(dir + "/" + name), "new");
        EXPECT_EQ(ZeltaTest::FolderEntries(dir), std::vector<std::string>{name});
    }

    fs::create_directory(folder + "/data");
    put(folder + "/data/target.bin", "old");
    fs::create_symlink("data/target.bin", folder + "/link.bin");
    fs::create_symlink(folder + "/link.bin", folder + "/link-to-link.bin");
    fs::permissions(folder + "/data/target.bin", fs::perms(0604));
    const auto bits = [&] { return static_cast<int>(fs::status(folder + "/data/target.bin").permissions()); };
    struct Case {
        const char* name;
        std::string path;
        int mode;
        int offset;
        std::string written;
        std::string expected;
    } cases[] = {
        {"through a link", folder + "/link.bin", 1, 0, "through the link", "through the link"},
        {"through a link to a link", folder + "/link-to-link.bin", 1, 0, "twice linked", "twice linked"},
        {"updated through a link", folder + "/link.bin", 2, 6, "TWICE", "twice TWICEd"},
        {"updated in place", folder + "/data/target.bin", 2, 0, "ONCE", "ONCEe TWICEd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ZeltaTest::ReadWholeFile(folder + "/data/target.bin");
        EXPECT_EQ(write(c.path, c.mode, c.offset, c.written, Ending::KeepBack), -1);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/data/target.bin"), before) << "kept back";
        {
            // The copy an update starts from fits; what is written over it
            // does not.
            ZeltaTest::FileSizeLimit full(before.size() + 2);
            EXPECT_EQ(write(c.path, c.mode, 0, std::string(before.size() + 10, 'x'), Ending::Close), -1);
        }
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/data/target.bin"), before) << "on a full disk";
        EXPECT_EQ(write(c.path, c.mode, c.offset, c.written, Ending::Close), 0);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/data/target.bin"), c.expected);
        EXPECT_TRUE(fs::is_symlink(folder + "/link.bin"));
        EXPECT_TRUE(fs::is_symlink(folder + "/link-to-link.bin"));
        EXPECT_EQ(bits(), 0604);
        EXPECT_EQ(ZeltaTest::FolderEntries(folder + "/data"), std::vector<std::string>{"target.bin"});
        EXPECT_EQ(ZeltaTest::FolderEntries(folder),
                  (std::vector<std::string>{"data", "link-to-link.bin", "link.bin"}));
    }

    // An update that wrote nothing puts nothing in the file's place: what
    // another program wrote there meanwhile stays.
    {
        CFile reader;
        ASSERT_EQ(reader.open((prefix + folder + "/link.bin").c_str(), 0, 2, 0), 0);
        char word[4];
        EXPECT_EQ(reader.read(word, 4), 4u);
        put(folder + "/data/target.bin", "changed meanwhile");
        EXPECT_EQ(reader.close(), 0);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/data/target.bin"), "changed meanwhile");
    EXPECT_EQ(ZeltaTest::FolderEntries(folder + "/data"), std::vector<std::string>{"target.bin"});
}

// What the system is asked while a file replaces another, recorded by the
// rename and fsync below (which then do the real work): which file was
// synced, which was moved and whether its writer still held it then, and
// which syncs reached a folder.
struct ReplacementStep {
    enum Kind { SyncFile, SyncFolder, MoveLocked, MoveUnlocked } kind;
    ino_t file;
};
bool g_recordReplacement = false;
std::vector<ReplacementStep> g_replacementSteps;

ino_t inodeOf(const struct stat& info) { return info.st_ino; }

// How the file that took the path got there, in words.
std::string replacementSummary()
{
    const auto move = std::find_if(g_replacementSteps.begin(), g_replacementSteps.end(), [](const ReplacementStep& s) {
        return s.kind == ReplacementStep::MoveLocked || s.kind == ReplacementStep::MoveUnlocked;
    });
    if (move == g_replacementSteps.end()) return "nothing moved";
    const bool synced = std::any_of(g_replacementSteps.begin(), move, [&](const ReplacementStep& s) {
        return s.kind == ReplacementStep::SyncFile && s.file == move->file;
    });
    const bool folderSynced = std::any_of(move, g_replacementSteps.end(), [](const ReplacementStep& s) {
        return s.kind == ReplacementStep::SyncFolder;
    });
    return std::string(synced ? "synced" : "not synced") + ", moved " +
           (move->kind == ReplacementStep::MoveLocked ? "while held" : "unheld") + ", folder " +
           (folderSynced ? "synced" : "not synced");
}

// The new file is on the disk before it takes the path, takes it while its
// writer still holds it (nobody opens it between), and the folder keeps the
// new name through a power loss, also for a compressed file (a container
// whose last block was sealed just then).
void checkSyncedBeforeItTakesThePath(const std::string& prefix, int compressed)
{
    const std::string disk = ZeltaTest::MakeTempDir("synced") + "/state.bin";
    const std::string path = prefix + disk;
    CFile stream;
    ASSERT_EQ(stream.open(path.c_str(), 0, 1, compressed), 0);
    stream.write("data", 4);
    g_replacementSteps.clear();
    g_recordReplacement = true;
    const int result = stream.close();
    g_recordReplacement = false;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(replacementSummary(), "synced, moved while held, folder synced");
    CFile in;
    ASSERT_EQ(in.open(path.c_str(), 0, 0, compressed), 0);
    char data[8] = {};
    EXPECT_EQ(in.read(data, 8), 4u);
    EXPECT_STREQ(data, "data");
}

}  // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (g_recordReplacement) {
        // Another open of a file its writer holds cannot lock it too.
        const int fd = ::openat(fromFolder, from, O_RDONLY | O_CLOEXEC);
        struct stat info {};
        const bool locked = fd >= 0 && fstat(fd, &info) == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        g_replacementSteps.push_back(
            {locked ? ReplacementStep::MoveLocked : ReplacementStep::MoveUnlocked, inodeOf(info)});
    }
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

extern "C" int fsync(int fd)
{
    if (g_recordReplacement) {
        struct stat info {};
        const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        g_replacementSteps.push_back({folder ? ReplacementStep::SyncFolder : ReplacementStep::SyncFile, inodeOf(info)});
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

class StateStreamTest : public testing::Test {
protected:
    void SetUp() override { path = ZeltaTest::MakeTempDir("state_stream") + "/state.bin"; }

    // Writes with fn, then reopens the file for reading.
    template <class Fn>
    void writeThenRead(Fn fn)
    {
        ASSERT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
        fn(stream);
        stream.close();
        ASSERT_EQ(stream.open(path.c_str(), 0, 0, 0), 0);
    }

    std::string bytes() { return ZeltaTest::ReadWholeFile(path); }

    std::string path;
    CFile stream;
};

TEST_F(StateStreamTest, StringsRoundTripInTheirStoredForm)
{
    struct Case {
        const char* text;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"abc", std::string("\x04\x00\x00\x00" "abc\x00", 8)},
        {"", std::string("\x01\x00\x00\x00\x00", 5)},
    };
    for (const Case& c : cases) {
        writeThenRead([&](CFile& s) { EXPECT_EQ(Ostrel::writeString(s, c.text), 1); });
        EXPECT_EQ(bytes(), c.stored) << c.text;
        std::string out = "junk";
        EXPECT_EQ(Ostrel::readString(stream, out), 1);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(StateStreamTest, ZeroStoredLengthReadsEmpty)
{
    writeThenRead([](CFile& s) {
        const uint32_t words[2] = {0, 0x41414141};
        s.write(words, 8);
    });
    std::string out = "junk";
    EXPECT_EQ(Ostrel::readString(stream, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(stream.getFilePosition(), 4u);
}

TEST_F(StateStreamTest, OverlongStoredLengthReadsEmptyAndFails)
{
    writeThenRead([](CFile& s) {
        const uint32_t n = 1000000;
        s.write32(&n);
        s.write("abc", 3);
    });
    std::string out = "junk";
    EXPECT_EQ(Ostrel::readString(stream, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(stream.getFilePosition(), 4u);
}

TEST_F(StateStreamTest, BlockEndIsPatchedAndReadersAlwaysContinueThere)
{
    writeThenRead([](CFile& s) {
        const std::vector<char> padding(100, 'p');
        s.write(padding.data(), 100);
        {
            Ostrel::SaveBlockWriter block(s);
            const uint32_t words[3] = {1, 2, 3};
            s.write(words, 12);
        }
        EXPECT_EQ(s.getFilePosition(), 116u);
        const uint32_t after = 0xABCD;
        s.write32(&after);
    });
    uint32_t end = 0;
    stream.seekStart(100);
    ASSERT_TRUE(stream.read32(&end));
    EXPECT_EQ(end, 116u);

    // A reader that knows only the first payload word still ends at 116.
    stream.seekStart(100);
    {
        Ostrel::SaveBlockReader block(stream);
        uint32_t first = 0;
        EXPECT_TRUE(block.read32(&first));
        EXPECT_EQ(first, 1u);
    }
    EXPECT_EQ(stream.getFilePosition(), 116u);
    uint32_t after = 0;
    ASSERT_TRUE(stream.read32(&after));
    EXPECT_EQ(after, 0xABCDu);

    // Started 8 bytes off, the reader takes a payload word as the end.
    stream.seekStart(108);
    { Ostrel::SaveBlockReader block(stream); }
    EXPECT_EQ(stream.getFilePosition(), 2u);
}

// The end word is read from the file like the counts it bounds: only bytes
// the stream holds count as left, and a block whose end lies past the
// stream's (a save cut short) or before its payload is not read at all.
TEST_F(StateStreamTest, BytesLeftInABlockAreBoundedByTheStream)
{
    struct Case {
        const char* name;
        uint32_t end;
        bool ok;
        uint32_t left;  // after the end word and one payload word
    } cases[] = {
        {"end inside the stream", 12, true, 4},
        {"end at the stream's end", 20, true, 12},
        {"end one past the stream", 21, false, 0},
        {"end far past the stream", 0xfffffff0u, false, 0},
        {"end before the position", 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeThenRead([&](CFile& s) {
            const uint32_t words[5] = {c.end, 0x3fffffffu, 1, 2, 3};
            s.write(words, sizeof words);
        });
        Ostrel::SaveBlockReader block(stream);
        EXPECT_EQ(block.ok(), c.ok);
        uint32_t count = 0;
        EXPECT_EQ(block.readCount(count, 4), false) << "a list the block cannot hold";
        stream.seekStart(8);
        EXPECT_EQ(block.left(), c.left);
        EXPECT_FALSE(block.finish());
        stream.close();
    }
}

// Whether a block was read whole is the block reader's verdict: a failed
// read, a part the caller read that failed, a payload that ran past the end
// or a block inside it that ends beyond it all fail it; a payload that
// stops short is skipped to the end.
TEST_F(StateStreamTest, FinishJudgesWhetherTheBlockWasReadWhole)
{
    writeThenRead([](CFile& s) {
        Ostrel::SaveBlockWriter outer(s);  // 0 .. 24
        const uint32_t first = 1;
        s.write32(&first);
        {
            Ostrel::SaveBlockWriter inner(s);  // 8 .. 16
            s.write32(&first);
        }
        const uint32_t rest[2] = {2, 3};
        s.write(rest, 8);
        outer.finish();
        const uint32_t after = 0xABCD;  // 24: the next block's first word
        s.write32(&after);
    });
    struct Case {
        const char* name;
        uint32_t outerEnd;  // 24 as written
        uint32_t innerEnd;  // 16 as written
        void (*read)(CFile& stream, Ostrel::SaveBlockReader& outer);
        bool whole;
    } cases[] = {
        {"read to the end", 24, 16,
         [](CFile& s, Ostrel::SaveBlockReader& b) {
             uint32_t w[3];
             EXPECT_TRUE(b.read32(&w[0]));
             Ostrel::SaveBlockReader inner(s);
             EXPECT_TRUE(inner.read32(&w[1]));
             EXPECT_TRUE(inner.finish());
             EXPECT_TRUE(b.read(w, 8));
         },
         true},
        {"stopped short", 24, 16, [](CFile&, Ostrel::SaveBlockReader& b) { uint32_t w; (void)b.read32(&w); }, true},
        {"a field past the end", 12, 16,
         [](CFile&, Ostrel::SaveBlockReader& b) {
             uint32_t w[3];
             EXPECT_FALSE(b.read(w, 12));
             EXPECT_FALSE(b.read32(w)) << "nothing is read after a failure";
         },
         false},
        {"a part of the caller's that failed", 24, 16,
         [](CFile&, Ostrel::SaveBlockReader& b) { EXPECT_FALSE(b.require(false)); }, false},
        {"raw reads past the end", 8, 16,
         [](CFile& s, Ostrel::SaveBlockReader&) {
             uint32_t w[2];
             EXPECT_EQ(s.read(w, 8), 8u);
         },
         false},
        {"a block inside that ends beyond it", 12, 16,
         [](CFile& s, Ostrel::SaveBlockReader& b) {
             uint32_t w;
             EXPECT_TRUE(b.read32(&w));
             Ostrel::SaveBlockReader inner(s);
             EXPECT_FALSE(inner.ok());
         },
         false},
        {"a block inside that reaches past the stream", 24, 1000,
         [](CFile& s, Ostrel::SaveBlockReader& b) {
             uint32_t w;
             EXPECT_TRUE(b.read32(&w));
             Ostrel::SaveBlockReader inner(s);
             EXPECT_FALSE(inner.ok());
             EXPECT_FALSE(inner.finish());
             EXPECT_FALSE(b.require(inner.finish()));
         },
         false},
    };
    const std::string good = bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = good;
        std::memcpy(&b[0], &c.outerEnd, 4);
        std::memcpy(&b[8], &c.innerEnd, 4);
        stream.close();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
        ASSERT_EQ(stream.open(path.c_str(), 0, 0, 0), 0);
        Ostrel::SaveBlockReader block(stream);
        ASSERT_TRUE(block.ok());
        c.read(stream, block);
        EXPECT_EQ(block.finish(), c.whole);
        EXPECT_EQ(stream.getFilePosition(), c.outerEnd) << "the reader continues at the block's end";
    }
}

TEST_F(StateStreamTest, TaggedFieldsCheckTheirOwnOffset)
{
    const float value = 2.5f;
    writeThenRead([&](CFile& s) {
        Ostrel::SaveBlockWriter block(s);
        EXPECT_TRUE(block.writeTagged(&value, 4));
        EXPECT_TRUE(block.writeTagged(&value, 4));
    });
    {
        Ostrel::SaveBlockReader block(stream);
        float read = 0;
        EXPECT_TRUE(block.readTagged(&read, 4));
        EXPECT_EQ(read, value);
        // Reading the second field's payload as a tag fails.
        stream.seek(4);
        EXPECT_FALSE(block.readTagged(&read, 4));
    }
    EXPECT_EQ(stream.getFilePosition(), 20u);
}

TEST_F(StateStreamTest, StringsInsideABlockAreCappedByTheBlock)
{
    writeThenRead([](CFile& s) {
        {
            Ostrel::SaveBlockWriter block(s);
            const uint32_t n = 12;  // claims more than the block holds
            s.write32(&n);
            s.write("ab\0", 3);
        }
        Ostrel::writeString(s, "next block");
    });
    {
        Ostrel::SaveBlockReader block(stream);
        std::string out = "junk";
        EXPECT_FALSE(block.readString(out));
        EXPECT_EQ(out, "");
    }
    std::string next;
    EXPECT_EQ(Ostrel::readString(stream, next), 1);
    EXPECT_EQ(next, "next block");
}

TEST_F(StateStreamTest, AWrittenFileReplacesTheOldOneOnlyWhenComplete)
{
    checkReplacement("", 0);
}

TEST_F(StateStreamTest, TheNewFileTakesThePathLockedAndSyncedWithItsFolder)
{
    checkSyncedBeforeItTakesThePath("", 0);
}

TEST_F(StateStreamTest, AReplacedFileKeepsWhatItsPathIs)
{
    checkThePathStaysWhatItIs("");
}

// What a file the user may not write gets from writers (both writing
// modes), then what it holds and what lies beside it, in words.
std::string whatAReadOnlyFileGets(const std::string& file, const std::string& folder)
{
    std::string said;
    for (const int mode : {1, 2}) {
        CFile stream;
        said += "mode " + std::to_string(mode) + " " + std::to_string(stream.open(file.c_str(), 0, mode, 0)) + ", ";
        stream.write("new", 3);
        stream.close();
    }
    said += ZeltaTest::ReadWholeFile(file);
    for (const std::string& entry : ZeltaTest::FolderEntries(folder)) said += ", " + entry;
    return said;
}

using ZeltaTest::asAnOrdinaryUser;
using ZeltaTest::kNobody;

// The system's own rights decide, checked as the user who runs the game, in
// the user's own folder, which it reaches from where it stands.
TEST_F(StateStreamTest, AFileTheUserMayNotWriteIsNotReplaced)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_NO_FATAL_FAILURE(put(path, "read-only"));
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const std::string expected = "mode 1 -1, mode 2 -1, read-only, state.bin";
    if (geteuid() == 0) {
        // The user's own file and folder.
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    const bool child = geteuid() == 0;
    EXPECT_EQ(asAnOrdinaryUser(folder, [&] {
                  return child ? whatAReadOnlyFileGets("state.bin", ".") : whatAReadOnlyFileGets(path, folder);
              }),
              expected);
    EXPECT_EQ(bytes(), "read-only");
}

TEST_F(StateStreamTest, RandomStateRestoresTheSequence)
{
    Zelta::CRandom random(1234);
    random.GetInt(0, 100);
    writeThenRead([&](CFile& s) { EXPECT_EQ(Ostrel::writeRandomState(s, random), 1); });
    EXPECT_EQ(bytes().size(), 8u + 2496u);
    std::vector<int> expected;
    for (int i = 0; i < 5; ++i) expected.push_back(random.GetInt(0, 1 << 30));

    Zelta::CRandom restored(99);
    EXPECT_EQ(Ostrel::readRandomState(stream, restored), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(restored.GetInt(0, 1 << 30), expected[static_cast<size_t>(i)]);
}

TEST_F(StateStreamTest, RandomStateOfAnotherSizeIsRefused)
{
    writeThenRead([](CFile& s) {
        const uint32_t words[2] = {5, 2000};
        s.write(words, 8);
    });
    Zelta::CRandom random(7);
    const int before = random.GetInt(0, 1000);
    Zelta::CRandom same(7);
    EXPECT_EQ(Ostrel::readRandomState(stream, same), 0);
    EXPECT_EQ(stream.getFilePosition(), 8u);
    (void)before;
}

// An update holds the old file in memory until it takes the path: it takes
// in at most 256 MiB. A larger file there (sparse here; past 4 GiB too,
// which the engine's files cannot address) is refused at once, said with
// its size, and left as it is; the game goes on, and a file within the
// bound opens for update.
TEST_F(StateStreamTest, AnUpdateTakesInAFileOnlyUpTo256MiB)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const off_t size : {(off_t{256} << 20) + 1, (off_t{16} << 30) + 8}) {
        SCOPED_TRACE(size);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
        testing::internal::CaptureStderr();
        {
            ZeltaTest::Deadline bound("an update of a file past the bound to be refused", std::chrono::seconds(60));
            EXPECT_EQ(stream.open(path.c_str(), 0, 2, 0), -1);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the file \"" + path + "\" cannot be opened for writing: the file at its path is " +
                            std::to_string(size) + " bytes, more than the 268435456 (256 MiB)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(size));
        EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"state.bin"});
    }
    ASSERT_NO_FATAL_FAILURE(put(path, "small"));
    ASSERT_EQ(stream.open(path.c_str(), 0, 2, 0), 0);
    EXPECT_EQ(stream.seekEnd(0), 5u);
    EXPECT_EQ(stream.write("er", 2), 2u);
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(bytes(), "smaller");
}

// What the reader refuses the writer refuses first: a write that would take
// a file past 256 MiB answers as a failed write, and the old file stays.
TEST_F(StateStreamTest, AWriteThatWouldPassTheBoundFails)
{
    ASSERT_NO_FATAL_FAILURE(put(path, "old"));
    ASSERT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
    EXPECT_EQ(stream.write("x", 1), 1u);
    // Zero pages nothing was written to: they cost no memory.
    constexpr size_t kBound = size_t{256} << 20;
    void* zeros = mmap(nullptr, kBound, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    testing::internal::CaptureStderr();
    EXPECT_EQ(stream.write(zeros, static_cast<unsigned>(kBound)), 0u);
    munmap(zeros, kBound);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("it would hold 268435457 bytes, more than the 268435456"), std::string::npos) << said;
    EXPECT_EQ(stream.close(), -1);
    EXPECT_TRUE(bytes() == "old") << bytes().size() << " bytes";
}

// Streams on one path write one content, a field at a time, each at its
// own position, while others read it: random writes, reads, seeks and size
// questions through three streams, readers opened on the path, and streams
// let go of and opened again for update, each answer checked against one
// file that all of them would share; the path then holds that file.
// ZELTA_SHARED_STREAM_SEEDS=N runs N seeds (the default is what CI runs).
TEST_F(StateStreamTest, StreamsOnOnePathSeeEachOthersWrites)
{
    int seeds = 4;
    if (const char* asked = std::getenv("ZELTA_SHARED_STREAM_SEEDS")) seeds = std::atoi(asked);
    constexpr unsigned kFail = 0xFFFFFFFFu;
    for (uint32_t seed = 1; seed <= static_cast<uint32_t>(seeds); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        uint32_t state = seed * 2654435761u;
        const auto below = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return n ? (state >> 8) % n : 0;
        };
        std::string file;  // what one file would hold
        CFile streams[3];
        unsigned positions[3] = {};
        ASSERT_EQ(streams[0].open(path.c_str(), 0, 1, 0), 0);
        for (int i = 1; i < 3; ++i) ASSERT_EQ(streams[i].open(path.c_str(), 0, 2, 0), 0);
        std::vector<char> data(70000), got(70000);
        for (int step = 0; step < 1500; ++step) {
            const int i = static_cast<int>(below(3));
            CFile& s = streams[i];
            unsigned& at = positions[i];
            const uint32_t kind = below(100);
            const unsigned n = below(20) < 19 ? 1 + below(12) : 1 + below(70000);
            SCOPED_TRACE("step " + std::to_string(step) + ", stream " + std::to_string(i));
            if (kind < 40) {
                for (unsigned k = 0; k < n; ++k) data[k] = static_cast<char>(below(256));
                ASSERT_EQ(s.write(data.data(), n), n);
                if (file.size() < at + n) file.resize(at + n);
                file.replace(at, n, data.data(), n);
                at += n;
            } else if (kind < 70) {
                // The first stream only writes: it reads nothing.
                const unsigned expected = i == 0 ? 0 : std::min<unsigned>(n, static_cast<unsigned>(file.size()) - at);
                ASSERT_EQ(s.read(got.data(), n), expected);
                ASSERT_EQ(std::string(got.data(), expected), file.substr(at, expected));
                at += expected;
            } else if (kind < 85) {
                const int size = static_cast<int>(file.size());
                const int offset = static_cast<int>(below(static_cast<uint32_t>(size + 10))) - 5;
                const int target = kind < 75 ? offset : kind < 80 ? size - offset : static_cast<int>(at) + offset;
                const unsigned answer =
                    kind < 75 ? s.seekStart(offset) : kind < 80 ? s.seekEnd(offset) : s.seek(offset);
                const bool inside = target >= 0 && target <= size && (kind >= 75 || offset >= 0) &&
                                    (kind < 75 || kind >= 80 || offset >= 0);
                ASSERT_EQ(answer, inside ? static_cast<unsigned>(target) : kFail);
                if (inside) at = static_cast<unsigned>(target);
            } else if (kind < 92) {
                ASSERT_EQ(s.getFileSize(), file.size());
            } else if (kind < 97) {
                // Reading the path finds what the streams wrote so far.
                CFile reader(path.c_str());
                std::string read(file.size() + 1, '\0');
                read.resize(reader.read(read.data(), static_cast<unsigned>(read.size())));
                ASSERT_TRUE(read == file) << read.size() << " bytes read of " << file.size();
            } else if (i > 0) {
                // Let go of and opened again, it starts from what is there.
                ASSERT_EQ(s.close(), 0);
                ASSERT_EQ(s.open(path.c_str(), 0, 2, 0), 0);
                at = 0;
            }
            ASSERT_EQ(s.getFilePosition(), at);
        }
        for (CFile& s : streams) EXPECT_EQ(s.close(), 0);
        EXPECT_TRUE(bytes() == file) << bytes().size() << " bytes on the disk of " << file.size();
    }
}

TEST_F(StateStreamTest, MissingFileDoesNotOpen)
{
    EXPECT_LT(stream.open((path + ".none").c_str(), 0, 0, 0), 0);
    EXPECT_EQ(stream.isOpened(), 0);
}

}  // namespace

namespace {

// With the application's engine root present, the stream goes through the
// engine's file manager: a plain path names a package entry, a marked path
// ("file:///", "<APPDATA>", ...) a file on disk.
class StateStreamEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        core = Zelta::CreateZelta();
        ASSERT_NE(core, nullptr);
        files = Zelta::Ref<Zelta::IFileManager>::Adopt(core->GetFileManager());
        app = new Ostrel::CApp("t", 64, 64, nullptr);
        Ostrel::CApp::instance = app;
        app->core = core;
    }
    void TearDown() override
    {
        app->core = nullptr;
        Ostrel::CApp::instance = nullptr;
        app->release();
        files.Reset();
        if (core) core->Finalize();
        Zelta::ReleaseZelta();
    }

    Zelta::ICore* core = nullptr;
    Zelta::Ref<Zelta::IFileManager> files;
    Ostrel::CApp* app = nullptr;
};

TEST_F(StateStreamEngineTest, GoesThroughTheEngineFileManager)
{
    ASSERT_TRUE(files);
    const std::string path = "file:///" + ZeltaTest::MakeTempDir("engine_stream") + "/state.bin";
    Ostrel::CFile missing;
    EXPECT_EQ(missing.open((path + ".none").c_str(), 0, 0, 0), -1);
    EXPECT_EQ(missing.isOpened(), 0);
    {
        Ostrel::CFile out;
        ASSERT_EQ(out.open(path.c_str(), 0, 1, 0), 0);
        Ostrel::SaveBlockWriter block(out);
        Ostrel::writeString(out, "through the manager");
        block.finish();
        EXPECT_EQ(out.close(), 0);
    }
    Ostrel::CFile in(path.c_str());
    ASSERT_NE(in.isOpened(), 0);
    {
        Ostrel::SaveBlockReader block(in);
        std::string text;
        EXPECT_TRUE(block.readString(text));
        EXPECT_EQ(text, "through the manager");
    }
    // A plain path is a package entry: nothing is written to the disk.
    Ostrel::CFile plain;
    EXPECT_EQ(plain.open("state.bin", 0, 1, 0), -1);
}

TEST_F(StateStreamEngineTest, AWrittenFileReplacesTheOldOneOnlyWhenComplete)
{
    ASSERT_TRUE(files);
    for (int compressed : {0, 1}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        checkReplacement("file:///", compressed);
        checkSyncedBeforeItTakesThePath("file:///", compressed);
    }
}

TEST_F(StateStreamEngineTest, AReplacedFileKeepsWhatItsPathIs)
{
    ASSERT_TRUE(files);
    checkThePathStaysWhatItIs("file:///");
}

// What reading a path finds, in words: a stream's bytes (read through the
// container when compressed), the file functions' answers.
std::string readPath(Zelta::IFileManager& files, const std::string& path, int compressed = 0)
{
    CFile in;
    std::string said = "exists " + std::to_string(Ostrel::pathExists(files, path.c_str()));
    Zelta::DateTime time{};
    said += ", dated " + std::to_string(Ostrel::pathTime(files, path.c_str(), &time));
    if (in.open(path.c_str(), 0, 0, compressed) != 0) return said + ", opens not";
    std::string text(in.getFileSize(), '\0');
    text.resize(in.read(text.data(), static_cast<unsigned>(text.size())));
    return said + ", holds \"" + text + "\"";
}

std::string holding(const std::string& text) { return "exists 1, dated 1, holds \"" + text + "\""; }
const std::string kNothing = "exists 0, dated 0, opens not";

// Every stream opened on a path for writing or update writes into the path's
// one content at its own position, as into one file: an update starts from
// what is pending, an opening for writing empties it, and it takes the old
// file's place when the last of them lets go, also when they spell the path
// differently.
TEST_F(StateStreamEngineTest, StreamsOnOnePathWriteOneContent)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("one_content");
    const std::string disk = folder + "/options.dat";
    const std::string path = "file:///" + disk;
    put(disk, "old file");
    {
        CFile options;
        ASSERT_EQ(options.open(path.c_str(), 0, 1, 0), 0);
        options.write("AAAABBBB", 8);
        // A manager patches the play time in what the options wrote.
        CFile manager;
        ASSERT_EQ(manager.open(("file:///" + folder + "/./options.dat").c_str(), 0, 2, 0), 0);
        EXPECT_EQ(manager.getFileSize(), 8u);
        EXPECT_EQ(manager.seekStart(4), 4u);
        EXPECT_EQ(manager.write("bbbb", 4), 4u);
        options.write("CCCC", 4);
        EXPECT_EQ(readPath(*files, path), holding("AAAAbbbbCCCC"));
        EXPECT_EQ(manager.close(), 0);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), "old file") << "one stream still writes it";
        EXPECT_EQ(options.close(), 0);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), "AAAAbbbbCCCC");
    {
        CFile first, second;
        ASSERT_EQ(first.open(path.c_str(), 0, 1, 0), 0);
        first.write("xy", 2);
        // Emptied: what the first stream writes next lands at its position.
        ASSERT_EQ(second.open(path.c_str(), 0, 1, 0), 0);
        second.write("z", 1);
        first.write("w", 1);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(disk), std::string("z\0w", 3));
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"options.dat"});
}

// Reading a path finds what one file there would hold: a stream opened for
// reading, whether it exists, its time and its size see the pending content
// as it is when asked (a reader keeps what it opened), a compressed one as
// its finished container; a kept-back content reads as the old file, none
// when there was none, until a write through any stream takes it back.
TEST_F(StateStreamEngineTest, ReadingAPathFindsWhatOneFileWouldHold)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("read_pending");
    const std::string slot = "file:///" + folder + "/slot.sav", fresh = "file:///" + folder + "/fresh.sav";
    put(folder + "/slot.sav", "old slot");
    CFile save, first, other;
    ASSERT_EQ(save.open(slot.c_str(), 0, 1, 0), 0);
    ASSERT_EQ(first.open(fresh.c_str(), 0, 1, 0), 0);
    EXPECT_EQ(readPath(*files, slot), holding("")) << "emptied by its opening";
    save.write("header", 6);
    first.write("first", 5);
    CFile reader;
    ASSERT_EQ(reader.open(slot.c_str(), 0, 0, 0), 0);
    save.write(" body", 5);
    EXPECT_EQ(readPath(*files, slot), holding("header body"));
    EXPECT_EQ(readPath(*files, fresh), holding("first"));
    std::string kept(32, '\0');
    kept.resize(reader.read(kept.data(), 32));
    EXPECT_EQ(kept, "header") << "a reader keeps what it opened";

    save.keepBack();
    first.keepBack();
    EXPECT_EQ(readPath(*files, slot), holding("old slot"));
    EXPECT_EQ(readPath(*files, fresh), kNothing);
    // Another stream's write takes it back.
    ASSERT_EQ(other.open(slot.c_str(), 0, 2, 0), 0);
    EXPECT_EQ(other.getFileSize(), 8u) << "an update of a kept-back content starts from the old file";
    EXPECT_EQ(other.seekEnd(0), 8u);
    other.write("!", 1);
    EXPECT_EQ(readPath(*files, slot), holding("old slot!"));

    // A compressed save reads as the container it becomes.
    const std::string packed = "file:///" + folder + "/packed.sav";
    CFile compressed;
    ASSERT_EQ(compressed.open(packed.c_str(), 0, 1, 1), 0);
    compressed.write("state words", 11);
    EXPECT_EQ(readPath(*files, packed, 1), holding("state words"));
    EXPECT_EQ(readPath(*files, packed, 0).substr(0, 30), holding("ZLCF").substr(0, 30));
    EXPECT_FALSE(std::filesystem::exists(folder + "/packed.sav"));
}

// A delete or a copy of a path being written acts on its content, as on one
// file, and is never undone when the streams let go: a deleted content
// leaves no file, a copy onto it replaces it (and its streams write on in
// the copy), and a copy from it copies what is pending. What they cannot do
// they answer with their failure.
TEST_F(StateStreamEngineTest, ADeleteOrACopyOfAPathBeingWrittenSticks)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("held_path");
    const auto at = [&](const char* name) { return "file:///" + folder + "/" + name; };
    put(folder + "/slot.sav", "old slot");
    put(folder + "/other.sav", "other");
    put(folder + "/cut.sav", "old cut");
    CFile slot, fresh, kept, copiedOnto, cut, behind;
    ASSERT_EQ(slot.open(at("slot.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(fresh.open(at("fresh.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(kept.open(at("kept.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(copiedOnto.open(at("onto.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(cut.open(at("cut.sav").c_str(), 0, 1, 0), 0);
    slot.write("new slot", 8);
    fresh.write("fresh", 5);
    kept.write("kept", 4);
    kept.keepBack();
    copiedOnto.write("written", 7);
    cut.write("half", 4);
    cut.keepBack();

    EXPECT_EQ(Ostrel::copyPath(*files, at("slot.sav").c_str(), at("backup.sav").c_str(), false), 1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/backup.sav"), "new slot") << "the backup of a held slot";
    EXPECT_EQ(Ostrel::copyPath(*files, at("cut.sav").c_str(), at("cut copy.sav").c_str(), false), 1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/cut copy.sav"), "old cut") << "a kept-back content reads as the old file";
    EXPECT_EQ(Ostrel::copyPath(*files, at("other.sav").c_str(), at("fresh.sav").c_str(), true), 0)
        << "a pending content is a file there";
    // The streams writing the path keep their positions in the copy: one
    // past its end writes on there, with zero bytes between.
    ASSERT_EQ(behind.open(at("onto.sav").c_str(), 0, 2, 0), 0);
    EXPECT_EQ(behind.seekEnd(0), 7u);
    EXPECT_EQ(Ostrel::copyPath(*files, at("other.sav").c_str(), at("onto.sav").c_str(), false), 1);
    EXPECT_EQ(readPath(*files, at("onto.sav")), holding("other"));
    behind.write("!", 1);
    EXPECT_EQ(readPath(*files, at("onto.sav")), holding(std::string("other\0\0!", 8)));
    EXPECT_EQ(behind.close(), 0);
    EXPECT_EQ(copiedOnto.seekEnd(0), 8u);
    copiedOnto.write("+", 1);

    EXPECT_EQ(Ostrel::deletePath(*files, at("slot.sav").c_str()), 0);
    EXPECT_EQ(Ostrel::deletePath(*files, at("fresh.sav").c_str()), 0);
    EXPECT_EQ(Ostrel::deletePath(*files, at("kept.sav").c_str()), -1) << "a kept-back content with no old file";
    EXPECT_EQ(readPath(*files, at("slot.sav")), kNothing);
    EXPECT_EQ(readPath(*files, at("fresh.sav")), kNothing);
    for (const std::string& name : ZeltaTest::FolderEntries(folder))
        EXPECT_FALSE(name.starts_with("slot.sav.") || name.starts_with("fresh.sav.")) << name << " beside a deleted path";
    slot.write(" more", 5);
    fresh.write(" more", 5);
    EXPECT_EQ(readPath(*files, at("slot.sav")), kNothing) << "writing on in a deleted file brings it not back";
    EXPECT_EQ(slot.close(), 0);
    EXPECT_EQ(fresh.close(), 0);
    EXPECT_EQ(kept.close(), -1);
    EXPECT_EQ(copiedOnto.close(), 0);
    EXPECT_EQ(cut.close(), -1);
    EXPECT_EQ(ZeltaTest::FolderEntries(folder),
              (std::vector<std::string>{"backup.sav", "cut copy.sav", "cut.sav", "onto.sav", "other.sav"}));
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/onto.sav"), std::string("other\0\0!+", 9));
}

// The bytes this process has read so far (by any read or copy call).
uint64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    ADD_FAILURE() << "/proc/self/io tells no bytes read";
    return 0;
}

// A content is held in memory, and nothing past what it may hold is ever
// read into it: a copy onto a path being written of a file larger than
// that is refused before a byte of it is read (said, the path keeping what
// was written); a file another program grows as it is taken in, by such a
// copy or by an update, is taken only up to the size it had when it was
// checked, however far it grows.
TEST_F(StateStreamEngineTest, NothingPastWhatAContentHoldsIsTakenIn)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("bounded_take");
    const std::string source = folder + "/source.sav", target = folder + "/target.sav";
    const std::string sourcePath = "file:///" + source, targetPath = "file:///" + target;
    constexpr off_t kLarge = (off_t{256} << 20) + (off_t{1} << 20);
    // Sparse: the test's disk holds none of it.
    const auto grow = [](const std::string& file) { ASSERT_EQ(::truncate(file.c_str(), kLarge), 0); };
    struct Case {
        const char* name;
        bool largeFromTheStart;  // else it grows as its copy begins
        bool update;             // an update of the file, else a copy onto a content
        std::string answer;
        std::string found;  // what reading the target path finds then
        std::string said;
    };
    const Case cases[] = {
        {"a copy of a file larger than a content", true, false, "0", holding("written"),
         "FileCopy(\"" + sourcePath + "\", \"" + targetPath + "\") answers 0: \"" + sourcePath + "\" is " +
             std::to_string(kLarge) + " bytes, more than the 268435456 (256 MiB) a file the game writes may hold, "
             "and \"" + targetPath + "\" is being written; \"" + targetPath + "\" keeps what it held\n"},
        {"a copy of a file that grows as it is copied", false, false, "1", holding("small file"), ""},
        // What the update took in, and a word it writes on at its end.
        {"an update of a file that grows as it is taken in", false, true, "0", holding("small file!"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        put(source, "small file");
        if (c.largeFromTheStart) grow(source);
        const std::string grown = c.update ? target : source;
        if (c.update) put(target, "small file");
        CFile writer;
        if (!c.update) {
            ASSERT_EQ(writer.open(targetPath.c_str(), 0, 1, 0), 0);
            ASSERT_EQ(writer.write("written", 7), 7u);
        }
        if (!c.largeFromTheStart) ZeltaTest::BeforeNextCopyRange([&] { grow(grown); });
        testing::internal::CaptureStderr();
        const uint64_t before = bytesReadSoFar();
        const int answer = c.update ? writer.open(targetPath.c_str(), 0, 2, 0)
                                    : Ostrel::copyPath(*files, sourcePath.c_str(), targetPath.c_str(), false);
        const uint64_t read = bytesReadSoFar() - before;
        const std::string said = testing::internal::GetCapturedStderr();
        ZeltaTest::BeforeNextCopyRange(nullptr);
        EXPECT_EQ(std::to_string(answer), c.answer) << said;
        EXPECT_LT(read, uint64_t{1} << 20) << "bytes read";
        EXPECT_EQ(said, c.said.empty() ? "" : "quillmere_Trial: " + c.said);
        if (c.update) {
            EXPECT_EQ(writer.seekEnd(0), 10u);
            EXPECT_EQ(writer.write("!", 1), 1u);
        }
        const std::string found = readPath(*files, targetPath);
        EXPECT_TRUE(found == c.found) << found.size() << " characters: " << found.substr(0, 80);
        EXPECT_EQ(writer.close(), 0);
    }
}

// A file exactly as large as the process may write is copied, and one byte
// more is refused and said once, whether the copy is of a file or of a path
// being written, and onto a file or onto a path being written (which then
// takes the copy and puts it on the disk when its writer lets go); on a
// disk and on tmpfs.
TEST_F(StateStreamEngineTest, ACopyAsLargeAsTheProcessMayWriteLands)
{
    ASSERT_TRUE(files);
    constexpr size_t kLimit = 100 * 1024;
    std::string content(kLimit + 1, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    struct Route {
        const char* name;
        bool sourceWritten;  // the source is a path being written, else a file
        bool targetWritten;  // the target is a path being written, else a file
    };
    const Route routes[] = {
        {"a file onto a file", false, false},
        {"a path being written onto a file", true, false},
        {"a file onto a path being written", false, true},
    };
    for (const ZeltaTest::FileSystemFolder& folder : ZeltaTest::FoldersOnEachFileSystem("copy-limit")) {
        ASSERT_FALSE(folder.path.empty()) << folder.kind;
        for (const Route& route : routes) {
            for (const size_t size : {kLimit, kLimit + 1}) {
                SCOPED_TRACE(std::string(route.name) + ", " + std::to_string(size) + " bytes on " + folder.kind);
                const std::string source = folder.path + "/source.sav", target = folder.path + "/target.sav";
                const std::string sourcePath = "file:///" + source, targetPath = "file:///" + target;
                const std::string bytes = content.substr(0, size);
                put(source, route.sourceWritten ? "old source" : bytes);
                put(target, "old");
                CFile sourceWriter, targetWriter;
                if (route.sourceWritten) {
                    ASSERT_EQ(sourceWriter.open(sourcePath.c_str(), 0, 1, 0), 0);
                    ASSERT_EQ(sourceWriter.write(bytes.data(), static_cast<unsigned>(size)), size);
                }
                if (route.targetWritten) {
                    ASSERT_EQ(targetWriter.open(targetPath.c_str(), 0, 1, 0), 0);
                    ASSERT_EQ(targetWriter.write("written", 7), 7u);
                }
                testing::internal::CaptureStderr();
                int answer, closed;
                std::string found;
                {
                    ZeltaTest::FileSizeLimit limit(kLimit);
                    answer = Ostrel::copyPath(*files, sourcePath.c_str(), targetPath.c_str(), false);
                    found = readPath(*files, targetPath);
                    closed = targetWriter.close();
                }
                const std::string said = testing::internal::GetCapturedStderr();
                const bool fits = size <= kLimit;
                EXPECT_EQ(answer, fits ? 1 : 0) << said;
                EXPECT_EQ(closed, 0);
                const std::string kept = route.targetWritten ? "written" : "old";
                EXPECT_TRUE(found == holding(fits ? bytes : kept)) << found.substr(0, 80);
                EXPECT_TRUE(ZeltaTest::ReadWholeFile(target) == (fits ? bytes : kept))
                    << ZeltaTest::ReadWholeFile(target).size() << " bytes";
                EXPECT_EQ(said, fits ? "" : "quillmere_Trial: FileCopy(\"" + sourcePath + "\", \"" + targetPath +
                                                "\") answers 0: the copy cannot be written: File too large; \"" +
                                                targetPath + "\" keeps what it held\n");
                EXPECT_EQ(sourceWriter.close(), 0);
                EXPECT_EQ(ZeltaTest::FolderEntries(folder.path),
                          (std::vector<std::string>{"source.sav", "target.sav"}));
            }
        }
    }
}

// Writes of generated sizes at generated positions under a generated file
// size limit, on a disk and on tmpfs, to a save and to a compressed save:
// each answers whole when the room it needs lies within the limit and 0
// when it would pass it (never a part of it), the room being where the write
// ends, and for a compressed save that and 1/128 of it and 4 KiB more (its
// container's margin); the first refusal is said once; the path then keeps
// its old file after a refusal, else holds every byte written, and a copy of
// it under the same limit is made whole (its size may be the limit's own).
// ZELTA_SIZE_LIMIT_SEEDS=N runs N seeds (the default is what CI runs).
TEST_F(StateStreamEngineTest, GeneratedWritesUnderAFileSizeLimitAnswerAlikeOnEveryFileSystem)
{
    ASSERT_TRUE(files);
    int seeds = 6;
    if (const char* asked = std::getenv("ZELTA_SIZE_LIMIT_SEEDS")) seeds = std::atoi(asked);
    const std::vector<ZeltaTest::FileSystemFolder> folders = ZeltaTest::FoldersOnEachFileSystem("generated-limit");
    for (const ZeltaTest::FileSystemFolder& folder : folders) ASSERT_FALSE(folder.path.empty()) << folder.kind;
    std::vector<char> data(140000);
    for (uint32_t seed = 1; seed <= static_cast<uint32_t>(seeds); ++seed) {
        uint32_t state = seed * 2654435761u;
        const auto below = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return n ? (state >> 8) % n : 0;
        };
        // Room for what the standard error, caught in a file, says.
        const uint32_t limit = 4096 + below(300000);
        // The same writes each time, until an answer differs.
        const uint32_t writes = state;
        for (const auto& [folder, compressed] :
             {std::pair{folders[0], 0}, std::pair{folders[1], 0}, std::pair{folders[0], 1}, std::pair{folders[1], 1}}) {
            state = writes;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", a limit of " + std::to_string(limit) + " bytes on " +
                         folder.kind + (compressed ? ", compressed" : ""));
            const auto room = [compressed](uint64_t end) { return compressed ? end + end / 128 + 4096 : end; };
            const std::string disk = folder.path + "/slot.sav", copy = folder.path + "/copy.sav";
            const std::string path = "file:///" + disk;
            put(disk, "old");
            std::filesystem::remove(copy);
            std::string file;  // what the path holds when every write answers whole
            bool refused = false;
            int closed = 0, copied = -1;
            testing::internal::CaptureStderr();
            {
                ZeltaTest::FileSizeLimit limited(limit);
                CFile out;
                ASSERT_EQ(out.open(path.c_str(), 0, 1, compressed), 0);
                for (int step = 0; step < 60; ++step) {
                    const uint32_t kind = below(100);
                    if (kind < 15) {
                        const unsigned to = below(static_cast<uint32_t>(file.size()) + 1);
                        ASSERT_EQ(out.seekStart(static_cast<int>(to)), to);
                        continue;
                    }
                    const unsigned n = kind < 70 ? 1 + below(16) : kind < 95 ? 1 + below(6000) : 60000 + below(80000);
                    for (unsigned k = 0; k < n; ++k) data[k] = static_cast<char>(below(256));
                    const unsigned at = out.getFilePosition();
                    const bool fits = room(uint64_t{at} + n) <= limit;
                    ASSERT_EQ(out.write(data.data(), n), fits ? n : 0u)
                        << "step " << step << ": " << n << " bytes at " << at;
                    refused = refused || !fits;
                    if (!fits) continue;
                    if (file.size() < at + n) file.resize(at + n);
                    file.replace(at, n, data.data(), n);
                }
                closed = out.close();
                if (!refused) copied = Ostrel::copyPath(*files, path.c_str(), ("file:///" + copy).c_str(), false);
            }
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(closed, refused ? -1 : 0);
            const std::string reason = "cannot be stored: the disk cannot take its ";
            const size_t at = said.find(reason);
            EXPECT_EQ(at != std::string::npos, refused) << said;
            if (refused) {
                EXPECT_EQ(said.find("cannot be stored", at + reason.size()), std::string::npos) << said;
                EXPECT_NE(said.find("File too large", at), std::string::npos) << said;
            }
            const std::string held = ZeltaTest::ReadWholeFile(disk);
            if (refused) EXPECT_TRUE(held == "old") << held.size() << " bytes";
            else if (compressed) EXPECT_TRUE(readPath(*files, path, 1) == holding(file)) << held.size() << " bytes";
            else EXPECT_TRUE(held == file) << held.size() << " bytes, not " << file.size();
            if (!refused) {
                EXPECT_EQ(copied, 1) << said;
                EXPECT_TRUE(ZeltaTest::ReadWholeFile(copy) == held) << "the copy";
            }
        }
    }
}

// A folder on each kind of file system, and one on a disk that cannot set
// room aside (held by noRoom while it lives).
std::vector<ZeltaTest::FileSystemFolder> foldersWithOneWithoutRoom(const char* tag,
                                                                  std::optional<ZeltaTest::SmallFileSystem>& noRoom)
{
    std::vector<ZeltaTest::FileSystemFolder> folders = ZeltaTest::FoldersOnEachFileSystem(tag);
    noRoom.emplace(0, "ramfs");
    folders.push_back({noRoom->path(), "ramfs, which cannot set room aside, at " + noRoom->path() + noRoom->error()});
    return folders;
}

// Under a file size limit set before a save begins, a compressed save counts
// against it its bytes and 1/128 of them and 4 KiB more, the room its
// container may take: the writes an uncompressed save stores whole are
// refused from the first whose end with that margin passes the limit,
// though the container of the whole save would fit; said once, the old
// file kept. On a disk, on tmpfs and on a disk that cannot set room aside.
TEST_F(StateStreamEngineTest, ACompressedSaveCountsItsContainersMarginAgainstAFileSizeLimit)
{
    ASSERT_TRUE(files);
    struct Case {
        const char* name;
        rlim_t limit;
        unsigned size;       // of each write
        unsigned count;      // writes
        int compressed;
        int64_t refusedAt;   // where the first refused write begins (-1: none)
        uint64_t room;       // the room it asked for
    };
    const Case cases[] = {
        {"300 integers under 5 KiB", 5120, 4, 300, 0, -1, 0},
        {"300 integers under 5 KiB, compressed", 5120, 4, 300, 1, 1016, 1020 + 7 + 4096},
        {"4 KiB writes under 100000 bytes", 100000, 4096, 30, 0, 24 * 4096, 25 * 4096},
        {"4 KiB writes under 100000 bytes, compressed", 100000, 4096, 30, 1, 23 * 4096, 24 * 4096 + 768 + 4096},
    };
    std::optional<ZeltaTest::SmallFileSystem> noRoom;
    for (const ZeltaTest::FileSystemFolder& folder : foldersWithOneWithoutRoom("compressed-limit", noRoom)) {
        ASSERT_FALSE(folder.path.empty()) << folder.kind;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + folder.kind);
            const std::string disk = folder.path + "/slot.sav", path = "file:///" + disk;
            // Integers, as a script writes them: they compress well.
            std::string bytes;
            for (uint32_t i = 0; bytes.size() < uint64_t{c.size} * c.count; ++i)
                bytes.append(reinterpret_cast<const char*>(&i), 4);
            put(disk, "old");
            int64_t refusedAt = -1;
            int closed;
            testing::internal::CaptureStderr();
            {
                ZeltaTest::FileSizeLimit limit(c.limit);
                CFile out;
                ASSERT_EQ(out.open(path.c_str(), 0, 1, c.compressed), 0);
                for (unsigned k = 0; k < c.count && refusedAt < 0; ++k) {
                    const unsigned at = k * c.size;
                    if (out.write(bytes.data() + at, c.size) != c.size) refusedAt = at;
                }
                closed = out.close();
            }
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(refusedAt, c.refusedAt);
            EXPECT_EQ(closed, c.refusedAt >= 0 ? -1 : 0);
            EXPECT_EQ(said, c.refusedAt < 0 ? "" : "quillmere_Trial: a write to the file \"" + disk +
                                                       "\" cannot be stored: the disk cannot take its " +
                                                       std::to_string(c.room) +
                                                       " bytes: File too large; the path keeps what it held\n");
            const std::string held = ZeltaTest::ReadWholeFile(disk);
            if (c.refusedAt >= 0) EXPECT_TRUE(held == "old") << held.size() << " bytes";
            else EXPECT_TRUE(held == bytes) << held.size() << " bytes";
            EXPECT_EQ(ZeltaTest::FolderEntries(folder.path), std::vector<std::string>{"slot.sav"});
            if (c.compressed) {
                // The whole save, written with no limit: its container fits.
                CFile out;
                ASSERT_EQ(out.open(path.c_str(), 0, 1, 1), 0);
                ASSERT_EQ(out.write(bytes.data(), static_cast<unsigned>(bytes.size())), bytes.size());
                ASSERT_EQ(out.close(), 0);
                EXPECT_LE(ZeltaTest::ReadWholeFile(disk).size(), c.limit);
                EXPECT_TRUE(readPath(*files, path, 1) == holding(bytes));
            }
        }
    }
}

// A file size limit lowered while a save is written (as `prlimit --fsize`
// does to the running game) is met at the first write that asks for room:
// room on the disk is set aside in steps of 64 KiB, and a write under 64 KiB
// goes to a block of 64 KiB in memory whose room is asked as it begins. So
// a write that ends within the room set aside (with a compressed save's
// margin) and, when small, in the block begun before the limit came answers
// as stored, past the limit too; the first write past either answers short
// (what the system stored of it) and says why, and the next answers 0. A
// save that passed the limit with no write refused is cut when its file is
// let go of, or when the game ends with the file still held: the old file
// stays, the standard error says why once, then, and close answers -1. On a
// disk and on tmpfs; on a disk that cannot set room aside, where the block
// ends.
TEST_F(StateStreamEngineTest, ALimitLoweredWhileASaveIsWrittenIsMetWhereARoomIsAskedFor)
{
    ASSERT_TRUE(files);
    constexpr rlim_t kLimit = 1000;  // room for what the standard error, caught in a file, says
    constexpr unsigned kBlock = Zelta::CFile::kBlockBytes;
    struct Case {
        const char* name;
        int compressed;
        unsigned first;   // a write of so many bytes first, then back to the start (0: none)
        unsigned before;  // bytes then written 4 at a time before the limit is lowered
        unsigned size;    // of each write after
        unsigned upTo;    // written up to this position, when no write is refused first
        bool gameEnds;    // the game ends with the file held, before it is let go of
        struct Answer {
            int64_t refusedAt;  // where the first write answering short begins (-1: none)
            unsigned answered;  // what it answers
            const char* why;    // what the standard error says, FILE being the file
        } answer;
        std::optional<Answer> withoutRoom;  // on a disk that cannot set room aside, when not the same
    };
    const Case cases[] = {
        {"a save of a few KiB, all in the block begun before", 0, 0, 400, 4, 4400, false,
         {-1, 0, "a write to the file FILE cannot be stored: File too large"}, {}},
        {"the same ended by the game's end", 0, 0, 400, 4, 4400, true,
         {-1, 0, "a write to the file FILE cannot be stored: File too large"}, {}},
        {"a compressed save of a few KiB", 1, 0, 400, 4, 4400, false,
         {-1, 0, "a write to the file FILE cannot be stored: File too large"}, {}},
        {"a compressed save whose bytes fit and whose container does not", 1, 0, 400, 4, 988, false,
         {-1, 0, "the file FILE the game wrote cannot take its path: File too large"}, {}},
        {"past the room set aside, where the block ends too", 0, 0, 70000, 4, 140000, false,
         {2 * kBlock, 0,
          "a write to the file FILE cannot be stored: the disk cannot take its 131076 bytes: File too large"},
         Case::Answer{2 * kBlock, 0, "a write to the file FILE cannot be stored: File too large"}},
        {"a compressed save past its room, its margin counted, before its block ends", 1, 0, 70000, 4, 140000,
         false,
         {125992, 0,
          "a write to the file FILE cannot be stored: the disk cannot take its 131076 bytes: File too large"},
         Case::Answer{2 * kBlock, 0, "a write to the file FILE cannot be stored: File too large"}},
        {"past the block begun before, within the room a large write set aside", 0, 200000, 400, 4, 70000, false,
         {kBlock, 0, "a write to the file FILE cannot be stored: File too large"}, {}},
        {"a large write within the room set aside", 0, kBlock + 1, 0, kBlock, 2 * kBlock, false,
         {0, kLimit, "a write to the file FILE cannot be stored: File too large"}, {}},
    };
    std::optional<ZeltaTest::SmallFileSystem> noRoom;
    const std::vector<ZeltaTest::FileSystemFolder> folders = foldersWithOneWithoutRoom("lowered-limit", noRoom);
    for (size_t f = 0; f < folders.size(); ++f) {
        const ZeltaTest::FileSystemFolder& folder = folders[f];
        ASSERT_FALSE(folder.path.empty()) << folder.kind;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + folder.kind);
            const Case::Answer& expected = f + 1 == folders.size() && c.withoutRoom ? *c.withoutRoom : c.answer;
            const std::string disk = folder.path + "/slot.sav", path = "file:///" + disk;
            std::string said = "quillmere_Trial: " + std::string(expected.why) + "; the path keeps what it held\n";
            said.replace(said.find("FILE"), 4, "\"" + disk + "\"");
            put(disk, "old");
            // Bytes that do not compress.
            std::vector<char> bytes(std::max({c.first, c.size, 4u}));
            uint32_t state = 12345;
            const auto fill = [&](unsigned n) {
                for (unsigned k = 0; k < n; ++k) {
                    state = state * 1664525u + 1013904223u;
                    bytes[k] = static_cast<char>(state >> 24);
                }
                return bytes.data();
            };
            CFile out;
            ASSERT_EQ(out.open(path.c_str(), 0, 1, c.compressed), 0);
            if (c.first) {
                ASSERT_EQ(out.write(fill(c.first), c.first), c.first);
                ASSERT_EQ(out.seekStart(0), 0u);
            }
            for (unsigned at = 0; at < c.before; at += 4) ASSERT_EQ(out.write(fill(4), 4), 4u);
            int64_t refusedAt = -1;
            unsigned answered = 0, next = 0;
            int closed = 0;
            std::string saidWriting, saidEnding;
            {
                ZeltaTest::FileSizeLimit lowered(kLimit);
                testing::internal::CaptureStderr();
                for (unsigned at = out.getFilePosition(); at < c.upTo; at = out.getFilePosition()) {
                    const unsigned n = out.write(fill(c.size), c.size);
                    if (n == c.size) continue;
                    refusedAt = at;
                    answered = n;
                    next = out.write(fill(c.size), c.size);
                    break;
                }
                saidWriting = testing::internal::GetCapturedStderr();
                testing::internal::CaptureStderr();
                if (c.gameEnds) CFile::completeAll();
                closed = out.close();
                saidEnding = testing::internal::GetCapturedStderr();
            }
            EXPECT_EQ(refusedAt, expected.refusedAt);
            EXPECT_EQ(answered, expected.answered);
            EXPECT_EQ(next, 0u);
            EXPECT_EQ(saidWriting, expected.refusedAt >= 0 ? said : "");
            EXPECT_EQ(saidEnding, expected.refusedAt >= 0 ? "" : said);
            EXPECT_EQ(closed, -1);
            const std::string held = ZeltaTest::ReadWholeFile(disk);
            EXPECT_TRUE(held == "old") << held.size() << " bytes";
            EXPECT_EQ(ZeltaTest::FolderEntries(folder.path), std::vector<std::string>{"slot.sav"});
        }
    }
}

// A compressed save sets room aside on the disk for its container as it is
// written, and keeps it until the container is in it: a save whose every
// write answered fully lands, also when another program fills the disk the
// moment any room is given back.
TEST_F(StateStreamEngineTest, ACompressedSaveKeepsItsRoomUntilItsContainerIsIn)
{
    ASSERT_TRUE(files);
    ZeltaTest::SmallFileSystem small(1 << 20);
    ASSERT_FALSE(small.path().empty()) << small.error();
    const std::string path = "file:///" + small.path() + "/slot.sav";
    // Bytes that do not compress.
    std::string bytes(256 * 1024, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    CFile save;
    ASSERT_EQ(save.open(path.c_str(), 0, 1, 1), 0);
    for (size_t at = 0; at < bytes.size(); at += 4096) ASSERT_EQ(save.write(bytes.data() + at, 4096), 4096u);
    ZeltaTest::AfterNextTruncate([&] { EXPECT_TRUE(small.fillLeaving(0)); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(save.close(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    ZeltaTest::AfterNextTruncate(nullptr);
    EXPECT_EQ(said, "");
    EXPECT_EQ(readPath(*files, path, 1), holding(bytes));
    EXPECT_EQ(ZeltaTest::FolderEntries(small.path()), (std::vector<std::string>{"filler", "slot.sav"}));
}

// While a callback of a save runs, whatever would empty, replace or take
// away the path the save writes is refused, says so, changes nothing, and
// is noted for the save (the first thing only); so is the object the save
// writes through letting go of it. Reading the path, copying it elsewhere
// and writing after the guarded bytes stay free. Once the guard ends, the
// same calls act.
TEST_F(StateStreamEngineTest, WhileASavesCallbackRunsItsPathIsLeftAlone)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("guarded_path");
    const auto at = [&](const char* name) { return "file:///" + folder + "/" + name; };
    const std::string slot = at("slot.sav"), other = at("other.sav"), away = at("away.sav");
    std::filesystem::create_symlink(folder + "/slot.sav", folder + "/alias.sav");
    struct Case {
        const char* name;
        std::function<int(CFile& save)> act;
        int answer;
        std::string did;  // empty: nothing noted
        bool refused = true;  // what the call did is refused and said
    };
    const auto opening = [](std::string path, int mode) {
        return [path, mode](CFile&) {
            CFile other;
            return other.open(path.c_str(), 0, mode, 0);
        };
    };
    const Case cases[] = {
        {"an opening for writing", opening(slot, 1), -1, "opened \"" + slot + "\" for writing"},
        {"an opening for update", opening(slot, 2), -1, "opened \"" + slot + "\" for reading and writing"},
        {"an opening for writing through a link", opening(at("alias.sav"), 1), -1,
         "opened \"" + at("alias.sav") + "\" for writing"},
        {"a delete", [&](CFile&) { return Ostrel::deletePath(*files, slot.c_str()); }, -1,
         "deleted \"" + slot + "\""},
        {"a copy onto it", [&](CFile&) { return Ostrel::copyPath(*files, other.c_str(), slot.c_str(), false); }, 0,
         "copied \"" + other + "\" onto \"" + slot + "\""},
        {"a move onto it", [&](CFile&) { return Ostrel::movePath(*files, other.c_str(), slot.c_str()); }, -1,
         "moved \"" + other + "\" onto \"" + slot + "\""},
        {"a move of it", [&](CFile&) { return Ostrel::movePath(*files, slot.c_str(), away.c_str()); }, -1,
         "moved \"" + slot + "\" to \"" + away + "\""},
        {"a whole file put there",
         [&](CFile&) {
             return Ostrel::writeWholeFile(slot.c_str(), [&](const Zelta::DiskPath& disk) {
                 put(disk.Text(), "picture");
                 return 0;
             }, "saveImage(\"" + slot + "\")", "the picture");
         },
         -1, "wrote a whole file (a picture) at \"" + slot + "\""},
        {"its holder letting go",
         [](CFile& save) {
             save.letGo();
             return 0;
         },
         0, "let go of the file object the state is saved through (opened it again or dropped it)", false},
        {"an opening for writing, then a delete",
         [&](CFile& save) { return opening(slot, 1)(save) + Ostrel::deletePath(*files, slot.c_str()); }, -2,
         "opened \"" + slot + "\" for writing"},
        {"an opening for reading", opening(slot, 0), 0, ""},
        {"a copy of it elsewhere", [&](CFile&) { return Ostrel::copyPath(*files, slot.c_str(), away.c_str(), false); },
         1, ""},
        {"a write after the guarded bytes",
         [](CFile& save) {
             save.seekEnd(0);
             return static_cast<int>(save.write("tail", 4));
         },
         4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(folder + "/slot.sav", "old slot");
        put(folder + "/other.sav", "other");
        std::filesystem::remove(folder + "/away.sav");
        CFile save;
        ASSERT_EQ(save.open(slot.c_str(), 0, 1, 0), 0);
        save.write("head", 4);
        save.guardWrites(0, 4);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.act(save), c.answer);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/slot.sav"), "old slot");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/other.sav"), "other");
        const CFile::GuardBreach breach = save.endGuard();
        EXPECT_EQ(breach.wroteAt, -1);
        EXPECT_EQ(breach.did, c.did);
        if (c.did.empty()) {
            EXPECT_EQ(said, "");
            continue;
        }
        if (c.refused) EXPECT_NE(said.find("a state is being saved into"), std::string::npos) << said;
        else EXPECT_EQ(said, "");
        // The guard has ended: nothing more is noted, and the content is
        // as the save wrote it.
        EXPECT_EQ(readPath(*files, slot), holding("head"));
        EXPECT_EQ(Ostrel::deletePath(*files, slot.c_str()), 0);
        EXPECT_EQ(save.endGuard().did, "");
        EXPECT_EQ(save.close(), 0);
    }
}

// A move acts on what reading the path finds, and the content being written
// there goes with it: its streams write on at the new path. A pending
// content is at the new path on the disk at once and the old file is gone; a
// kept-back one moves the old file. A move that cannot be made (nothing to
// move, a file or a content being written at the new path) answers -1 and
// changes nothing.
TEST_F(StateStreamEngineTest, AMoveTakesWhatReadingFindsAndTheContentGoesWithIt)
{
    ASSERT_TRUE(files);
    struct Case {
        const char* name;
        const char* oldSource;  // on disk at the source before; null: none
        const char* oldTarget;  // on disk at the target before; null: none
        bool keptBack;
        bool targetWritten;  // a stream writes the target, with no file on disk
        int answer;
        std::string source;  // reading finds at each path after the move
        std::string target;
        std::string left;  // on disk at the target once the streams let go
    };
    const Case cases[] = {
        {"a save moved over a stale file's name", "stale", nullptr, false, false, 0, kNothing, holding("new"),
         "new more"},
        {"a save with no file on disk yet", nullptr, nullptr, false, false, 0, kNothing, holding("new"), "new more"},
        {"a kept-back save moves the old file", "stale", nullptr, true, false, 0, kNothing, holding("stale"),
         "new more"},
        {"a kept-back save with no old file: nothing moves", nullptr, nullptr, true, false, -1, kNothing, kNothing, ""},
        {"onto a file", "stale", "there", false, false, -1, holding("new"), holding("there"), "there"},
        {"onto a path being written", "stale", nullptr, false, true, -1, holding("new"), holding("written"),
         "written"},
        {"a kept-back save onto a path being written", "stale", nullptr, true, true, -1, holding("stale"),
         holding("written"), "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = ZeltaTest::MakeTempDir("moved");
        const std::string from = "file:///" + folder + "/slot.tmp", to = "file:///" + folder + "/slot.dat";
        if (c.oldSource) put(folder + "/slot.tmp", c.oldSource);
        if (c.oldTarget) put(folder + "/slot.dat", c.oldTarget);
        CFile save, onto;
        ASSERT_EQ(save.open(from.c_str(), 0, 1, 0), 0);
        save.write("new", 3);
        if (c.keptBack) save.keepBack();
        if (c.targetWritten) {
            ASSERT_EQ(onto.open(to.c_str(), 0, 1, 0), 0);
            onto.write("written", 7);
        }
        EXPECT_EQ(Ostrel::movePath(*files, from.c_str(), to.c_str()), c.answer);
        EXPECT_EQ(readPath(*files, from), c.source);
        EXPECT_EQ(readPath(*files, to), c.target);
        if (c.answer == 0 && !c.keptBack) {
            EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/slot.dat"), "new") << "on the disk at once";
        }
        save.write(" more", 5);
        // A wildcard finds the written content under the name it is at.
        Zelta::DateTime time{};
        EXPECT_EQ(Ostrel::pathTime(*files, ("file:///" + folder + "/slot.tm?").c_str(), &time),
                  Ostrel::pathExists(*files, from.c_str()));
        save.close();
        onto.close();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/slot.dat"), c.left);
        if (c.answer == 0) {
            EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"slot.dat"});
        }
        // The safe save again: the old path is a path like any other.
        CFile again;
        ASSERT_EQ(again.open(from.c_str(), 0, 1, 0), 0);
        again.write("again", 5);
        EXPECT_EQ(again.close(), 0);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/slot.tmp"), "again");
    }
}

// Every name inside a folder, at any depth, relative to it, in order; a link
// is named as itself, not as what it points at.
std::vector<std::string> tree(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder with a path being written inside it, at any depth, under any
// spelling, stays where it is, and no folder takes its place: the move, or
// the delete of a link to it, answers -1 and changes nothing, and the save
// completes at its path when its stream lets go. No folder is made at a path
// being written, nor on the way to one below it. A folder with nothing
// being written inside moves, a link to it goes, a folder elsewhere is made.
TEST_F(StateStreamEngineTest, AFolderWithAPathBeingWrittenInsideStaysWhereItIs)
{
    ASSERT_TRUE(files);
    enum class Act { Move, Delete, MakeFolder };
    struct Case {
        const char* name;
        Act act;
        const char* mark;  // what the act's names begin with
        const char* from;  // the folder moved, the link deleted, the folder made
        const char* to;
        int compressed;
        bool keptBack;
        bool oldSave;  // the save's old file is on the disk
        int answer;
    };
    const Case cases[] = {
        {"the save's folder", Act::Move, "file:///", "save/slot1", "save/slot1.bak", 0, false, true, -1},
        {"a cut save's folder", Act::Move, "file:///", "save/slot1", "save/slot1.bak", 0, true, true, -1},
        {"a compressed save's folder", Act::Move, "file:///", "save/slot1", "save/slot1.bak", 1, false, true, -1},
        {"a folder two levels up", Act::Move, "file:///", "save", "saved", 0, false, true, -1},
        {"named without a folder macro", Act::Move, "", "save/slot1", "save/slot1.bak", 0, false, true, -1},
        {"spelt with .. and a slash at the end", Act::Move, "file:///", "save/slot2/../slot1/", "save/slot1.bak", 0,
         false, true, -1},
        {"a folder onto the save's folder", Act::Move, "file:///", "save/slot2", "save/slot1", 0, false, true, -1},
        {"a folder whose name begins the save's", Act::Move, "file:///", "save/slot", "save/slot.bak", 0, false, true,
         0},
        {"a folder beside the save's", Act::Move, "file:///", "save/slot2", "save/slot2.bak", 0, false, true, 0},
        {"a link to the save's folder deleted", Act::Delete, "file:///", "save/link1", "", 0, false, true, -1},
        {"a link to a cut save's folder deleted", Act::Delete, "file:///", "save/link1", "", 0, true, true, -1},
        {"a link to a compressed save's folder deleted", Act::Delete, "file:///", "save/link1", "", 1, false, true,
         -1},
        {"a link to a folder two levels up deleted", Act::Delete, "file:///", "up", "", 0, false, true, -1},
        {"a link deleted, named without a folder macro", Act::Delete, "", "save/link1", "", 0, false, true, -1},
        {"a link deleted, spelt with ..", Act::Delete, "file:///", "save/slot2/../link1", "", 0, false, false, -1},
        {"the save's folder deleted", Act::Delete, "file:///", "save/slot1", "", 0, false, true, -1},
        {"a link to a folder beside the save's deleted", Act::Delete, "file:///", "save/link2", "", 0, false, true, 0},
        {"a folder at a new save's path", Act::MakeFolder, "file:///", "save/slot1/data.dat", "", 0, false, false, -1},
        {"a folder below a new save's path", Act::MakeFolder, "file:///", "save/slot1/data.dat/sub", "", 0, false,
         false, -1},
        {"a folder at a cut new save's path", Act::MakeFolder, "file:///", "save/slot1/data.dat", "", 0, true, false,
         -1},
        {"a folder at a compressed new save's path", Act::MakeFolder, "file:///", "save/slot1/data.dat", "", 1, false,
         false, -1},
        {"a folder at a new save's path, named without a folder macro", Act::MakeFolder, "", "save/slot1/data.dat", "",
         0, false, false, -1},
        {"a folder at a new save's path, through a link", Act::MakeFolder, "file:///", "save/link1/data.dat/", "", 0,
         false, false, -1},
        {"a folder at a new save's path, spelt with ..", Act::MakeFolder, "file:///", "save/slot2/../slot1/data.dat",
         "", 0, false, false, -1},
        {"a folder at an old save's path", Act::MakeFolder, "file:///", "save/slot1/data.dat", "", 0, false, true, -1},
        {"the save's folder, which is there", Act::MakeFolder, "file:///", "save/slot1", "", 0, false, false, 0},
        {"a folder whose name begins the new save's", Act::MakeFolder, "file:///", "save/slot1/data.datx/sub", "", 0,
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const std::string root = ZeltaTest::MakeTempDir("moved_folder");
        fs::create_directories(root + "/save/slot1");
        fs::create_directories(root + "/save/slot2");
        fs::create_directories(root + "/save/slot");
        fs::create_directory_symlink("slot1", root + "/save/link1");
        fs::create_directory_symlink("slot2", root + "/save/link2");
        fs::create_directory_symlink("save", root + "/up");
        if (c.oldSave) put(root + "/save/slot1/data.dat", "old");
        put(root + "/save/slot2/other.sav", "other");
        const std::string path = "file:///" + root + "/save/slot1/data.dat";
        CFile save;
        ASSERT_EQ(save.open(path.c_str(), 0, 1, c.compressed), 0);
        save.write("new", 3);
        if (c.keptBack) save.keepBack();
        const std::vector<std::string> before = tree(root);
        const std::string from = c.mark + root + "/" + c.from, to = c.mark + root + "/" + c.to;
        const int answer = c.act == Act::Move     ? Ostrel::movePath(*files, from.c_str(), to.c_str())
                           : c.act == Act::Delete ? Ostrel::deletePath(*files, from.c_str())
                                                  : Ostrel::createFolder(*files, from.c_str());
        EXPECT_EQ(answer, c.answer);
        if (c.answer != 0) {
            EXPECT_EQ(tree(root), before) << "nothing changed";
        } else if (c.act == Act::MakeFolder) {
            EXPECT_TRUE(fs::is_directory(root + "/" + c.from));
        }
        const std::string written = !c.keptBack ? holding("new") : c.oldSave ? holding("old") : kNothing;
        EXPECT_EQ(readPath(*files, path, c.compressed), written);
        save.write(" more", 5);
        EXPECT_EQ(save.close(), 0);
        EXPECT_EQ(readPath(*files, path, c.compressed), holding("new more"));
        for (const std::string& name : tree(root))
            EXPECT_FALSE(Zelta::IsReplacementName(fs::path(name).filename().string())) << name;
    }
}

// Every spelling of a path is walked once, as the system walks it, and the
// check and the act both take the path the walk reached: ".." after a folder
// that is not there (or after a link, which leads first), links of the
// system's own under /proc, and a link whose file is not there yet (a save
// opened at it lands where it names). Each spelling answers as the plain
// path does: -1 with nothing made or moved where a save is being written,
// and every save whole at its let-go. A refusal for a save says so once,
// naming the path and the save; nothing else is said.
TEST_F(StateStreamEngineTest, EverySpellingOfAPathActsWhereItsCheckLooked)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    struct Paths {
        std::string root;  // the folder's disk path
        std::string at(const std::string& name) const { return "file:///" + root + "/" + name; }
    };
    struct Case {
        const char* name;
        std::function<int(const Paths&)> act;
        int answer;
        std::string real = "B";  // what save/real.dat holds once the saves let go
        bool changes = false;    // the act changes the folder's tree
        bool quiet = false;      // refused by the system, not for a save: nothing said
    };
    Zelta::IFileManager& manager = *files;
    const auto made = [&manager](const std::string& path) { return Ostrel::createFolder(manager, path.c_str()); };
    const auto moved = [&manager](const std::string& from, const std::string& to) {
        return Ostrel::movePath(manager, from.c_str(), to.c_str());
    };
    const auto found = [&manager](const std::string& path) {
        Zelta::DateTime time{};
        return Ostrel::pathTime(manager, path.c_str(), &time);
    };
    const Case cases[] = {
        {"a folder at a save, after a folder not there and a link",
         [&](const Paths& p) { return made(p.at("save/x/../dl2/n.dat")); }, -1},
        {"a folder at a save, through /proc after a folder not there",
         [&](const Paths& p) { return made("file:////proc/x/../self/root" + p.root + "/save/d/n.dat"); }, -1},
        {"a folder spelt with .. after a link, made where the link leads",
         [&](const Paths& p) { return made(p.at("save/away/../d/n.dat")); }, 0, "B", true},
        {"a folder where a save opened at a link lands", [&](const Paths& p) { return made(p.at("save/real.dat")); },
         -1},
        {"a folder at the link a save was opened at", [&](const Paths& p) { return made(p.at("save/lnk")); }, -1},
        {"a folder beside the saves, after a folder not there",
         [&](const Paths& p) { return made(p.at("save/x/../dl2/new")); }, 0, "B", true},
        {"a move onto where a save lands", [&](const Paths& p) { return moved(p.at("save/src.dat"), p.at("save/real.dat")); },
         -1},
        {"a move onto a save, after a folder not there",
         [&](const Paths& p) { return moved(p.at("save/src.dat"), p.at("save/x/../dl2/n.dat")); }, -1},
        {"a move of a save's folder, spelt through a link and ..",
         [&](const Paths& p) { return moved(p.at("save/x/../dl2/../d"), p.at("save/e")); }, -1},
        {"a delete of a link to a save's folder, after a folder not there",
         [&](const Paths& p) { return Ostrel::deletePath(manager, p.at("save/x/../dl2").c_str()); }, -1},
        {"a copy onto where a save opened at a link lands",
         [&](const Paths& p) {
             return Ostrel::copyPath(manager, p.at("save/src.dat").c_str(), p.at("save/real.dat").c_str(), false);
         },
         1, "src", true},
        {"a second writer where a save opened at a link lands",
         [&](const Paths& p) {
             CFile second;
             if (second.open(p.at("save/real.dat").c_str(), 0, 1, 0) != 0) return -2;
             second.write("C", 1);
             return second.close();
         },
         0, "C"},
        {"where a save opened at a link lands exists",
         [&](const Paths& p) { return Ostrel::pathExists(manager, p.at("save/real.dat").c_str()); }, 1},
        {"a save found by a wildcard after a folder not there",
         [&](const Paths& p) { return found(p.at("save/x/../d/n*")); }, 1},
        {"a file on the disk found by a wildcard after a folder not there",
         [&](const Paths& p) { return found(p.at("save/x/../d/pl*")); }, 1},
        {"a file on the disk after a folder not there exists",
         [&](const Paths& p) { return Ostrel::pathExists(manager, p.at("save/x/../d/plain.dat").c_str()); }, 1},
        // A link's text is one name to the system, a backslash in it
        // included: save/bs names "..\vdir" in save, save/bd ".\d".
        {"a delete through a link whose text holds a backslash",
         [&](const Paths& p) { return Ostrel::deletePath(manager, p.at("save/bs/v.txt").c_str()); }, -1, "B", false,
         true},
        {"a folder made through a link whose text holds a backslash, where the link leads",
         [&](const Paths& p) { return made(p.at("save/bs/made/")); }, 0, "B", true},
        {"a move onto a link whose text holds a backslash, past a save",
         [&](const Paths& p) { return moved(p.at("save/src.dat"), p.at("save/bd/n.dat")); }, -1, "B", false, true},
        {"a copy onto a link whose text holds a backslash, past a save",
         [&](const Paths& p) {
             return Ostrel::copyPath(manager, p.at("save/src.dat").c_str(), p.at("save/bd/n.dat").c_str(), false);
         },
         0},
        {"a file through a link whose text holds a backslash exists",
         [&](const Paths& p) { return Ostrel::pathExists(manager, p.at("save/bd/plain.dat").c_str()); }, 0},
        {"a file through a link whose text holds a backslash is dated",
         [&](const Paths& p) { return found(p.at("save/bs/v.txt")); }, 0},
        {"a file on the disk after a folder not there reads",
         [&](const Paths& p) {
             CFile in;
             char text[5] = {};
             return in.open(p.at("save/x/../d/plain.dat").c_str(), 0, 0, 0) == 0 && in.read(text, 5) == 5 &&
                    std::string(text, 5) == "plain";
         },
         1},
        // Another program moves the save's folder and links its old name
        // to it: the save lands there through the link, and is found there.
        {"a move of a save's folder another program moved and linked back",
         [&](const Paths& p) {
             fs::rename(p.root + "/save/d", p.root + "/save/e");
             fs::create_directory_symlink("e", p.root + "/save/d");
             return moved(p.at("save/e"), p.at("save/f"));
         },
         -1, "B", true},
        {"a save whose folder another program moved and linked back exists",
         [&](const Paths& p) {
             fs::rename(p.root + "/save/d", p.root + "/save/e");
             fs::create_directory_symlink("e", p.root + "/save/d");
             return Ostrel::pathExists(manager, p.at("save/d/n.dat").c_str());
         },
         1, "B", true},
        {"a save opened at a link found by a wildcard on the name it leads to",
         [&](const Paths& p) { return found(p.at("save/rea?.dat")); }, 1},
        {"a save opened at a link found by a wildcard on the link's name",
         [&](const Paths& p) { return found(p.at("save/ln?")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paths p{ZeltaTest::MakeTempDir("spelt")};
        fs::create_directories(p.root + "/save/d");
        fs::create_directories(p.root + "/elsewhere/save");
        fs::create_directory_symlink("d", p.root + "/save/dl2");
        fs::create_directory_symlink("real.dat", p.root + "/save/lnk");
        // save/away/.. is the folder elsewhere, where the system walks it;
        // save as text.
        fs::create_directory_symlink("../elsewhere/save", p.root + "/save/away");
        fs::create_directory(p.root + "/vdir");
        put(p.root + "/vdir/v.txt", "v");
        fs::create_directory_symlink("..\\vdir", p.root + "/save/bs");
        fs::create_directory_symlink(".\\d", p.root + "/save/bd");
        put(p.root + "/save/src.dat", "src");
        put(p.root + "/save/d/plain.dat", "plain");
        CFile a, b;
        ASSERT_EQ(a.open(p.at("save/d/n.dat").c_str(), 0, 1, 0), 0);
        a.write("A", 1);
        ASSERT_EQ(b.open(p.at("save/lnk").c_str(), 0, 1, 0), 0);
        b.write("B", 1);
        const std::vector<std::string> before = tree(p.root);
        testing::internal::CaptureStderr();
        const int answer = c.act(p);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        if (!c.changes) {
            EXPECT_EQ(tree(p.root), before) << "nothing changed";
        }
        if (c.answer == -1 && !c.quiet) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find("answers -1: the file \"" + p.root + "/save/"), std::string::npos) << said;
            EXPECT_NE(said.find("\" is being written "), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        EXPECT_EQ(a.close(), 0);
        EXPECT_EQ(b.close(), 0);
        const auto holds = [](const std::string& file) {
            return fs::is_directory(file) ? "<a folder>" : !fs::exists(file) ? "<nothing>" : ZeltaTest::ReadWholeFile(file);
        };
        EXPECT_EQ(holds(p.root + "/save/d/n.dat"), "A");
        EXPECT_EQ(holds(p.root + "/save/real.dat"), c.real);
        EXPECT_EQ(holds(p.root + "/save/src.dat"), "src");
        EXPECT_EQ(holds(p.root + "/vdir/v.txt"), "v");
        EXPECT_EQ(tree(p.root + "/vdir"), std::vector<std::string>{"v.txt"});
        EXPECT_TRUE(fs::is_symlink(p.root + "/save/lnk"));
        for (const std::string& name : tree(p.root))
            EXPECT_FALSE(Zelta::IsReplacementName(fs::path(name).filename().string())) << name;
    }
}

// A save's let-go puts it at the path fixed when it was opened, whatever
// another program did meanwhile: a link at that path pointed elsewhere or
// put there since is replaced, never followed, a link on the way that the
// text of the link opened passes, pointed elsewhere since, changes nothing
// (the path was walked through it at the opening), whether the file written
// beside the path is still there or was removed (the save is written anew
// beside the path then), and a file written beside the path that another
// program renamed is never written into.
TEST_F(StateStreamEngineTest, ALetGoPublishesWhereTheSaveWasOpened)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    // The pending file beside the saves in folder, renamed to to, or
    // removed when to is empty.
    const auto takePending = [](const std::string& folder, const std::string& to) {
        for (const std::string& name : ZeltaTest::FolderEntries(folder)) {
            if (!Zelta::IsReplacementName(name)) continue;
            if (to.empty()) fs::remove(folder + "/" + name);
            else fs::rename(folder + "/" + name, to);
            return true;
        }
        return false;
    };
    struct Case {
        const char* name;
        const char* openedAt;
        // What another program does while the save is written, in save
        // folder root/save (the folder outside being root/out).
        std::function<void(const std::string& root)> meanwhile;
        // What the files hold at the end: a link is named "-> target".
        std::vector<std::pair<const char*, std::string>> after;
        // Where the file written beside the save lies.
        const char* pendingIn = "save";
    };
    const auto holds = [](const std::string& file) {
        if (fs::is_symlink(file)) return "-> " + fs::read_symlink(file).string();
        return fs::exists(file) ? ZeltaTest::ReadWholeFile(file) : std::string("<nothing>");
    };
    const Case cases[] = {
        {"a link the save was opened at, pointed at another file", "save/F",
         [&](const std::string& root) {
             fs::remove(root + "/save/F");
             fs::create_symlink("m.dat", root + "/save/F");
             // Not the save's path: the move goes ahead.
             EXPECT_EQ(Ostrel::movePath(*files, ("file:///" + root + "/save/src.dat").c_str(),
                                        ("file:///" + root + "/save/m.dat").c_str()),
                       0);
         },
         {{"save/n.dat", "save"}, {"save/m.dat", "src"}, {"save/F", "-> m.dat"}}},
        {"a link to a file outside put at the save's path", "save/s.dat",
         [&](const std::string& root) {
             fs::remove(root + "/save/s.dat");
             fs::create_symlink(root + "/out/o.dat", root + "/save/s.dat");
         },
         {{"save/s.dat", "save"}, {"out/o.dat", "outside"}}},
        // save/lnk's text passes the link save/sub: the path fixed at the
        // opening is the one walked then, save/A/x.dat.
        {"a link the text of the save's link passes, pointed at another folder", "save/lnk",
         [&](const std::string& root) {
             fs::remove(root + "/save/sub");
             fs::create_directory_symlink("B", root + "/save/sub");
         },
         {{"save/A/x.dat", "save"}, {"save/B/x.dat", "<nothing>"}, {"save/lnk", "-> sub/x.dat"}},
         "save/A"},
        {"a link the text of the save's link passes, pointed outside", "save/lnk",
         [&](const std::string& root) {
             fs::remove(root + "/save/sub");
             fs::create_directory_symlink(root + "/out", root + "/save/sub");
         },
         {{"save/A/x.dat", "save"}, {"out/x.dat", "<nothing>"}},
         "save/A"},
        {"a link the text of the save's link passes, pointed at a folder then moved", "save/lnk",
         [&](const std::string& root) {
             fs::remove(root + "/save/sub");
             fs::create_directory_symlink("B", root + "/save/sub");
             // Not the save's folder: the move goes ahead.
             EXPECT_EQ(Ostrel::movePath(*files, ("file:///" + root + "/save/B").c_str(),
                                        ("file:///" + root + "/save/C").c_str()),
                       0);
         },
         {{"save/A/x.dat", "save"}, {"save/C/x.dat", "<nothing>"}},
         "save/A"},
    };
    for (const Case& c : cases) {
        for (const bool removed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (removed ? ", the file beside it removed" : ""));
            const std::string root = ZeltaTest::MakeTempDir("opened_at");
            fs::create_directories(root + "/save");
            fs::create_directories(root + "/out");
            fs::create_symlink("n.dat", root + "/save/F");
            fs::create_directories(root + "/save/A");
            fs::create_directories(root + "/save/B");
            fs::create_directory_symlink("A", root + "/save/sub");
            fs::create_symlink("sub/x.dat", root + "/save/lnk");
            put(root + "/save/s.dat", "old");
            put(root + "/save/src.dat", "src");
            put(root + "/out/o.dat", "outside");
            CFile save;
            ASSERT_EQ(save.open(("file:///" + root + "/" + c.openedAt).c_str(), 0, 1, 0), 0);
            save.write("sa", 2);
            c.meanwhile(root);
            save.write("ve", 2);
            if (removed) {
                ASSERT_TRUE(takePending(root + "/" + c.pendingIn, ""));
            }
            testing::internal::CaptureStderr();
            EXPECT_EQ(save.close(), 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            for (const auto& [file, text] : c.after) EXPECT_EQ(holds(root + "/" + file), text) << file;
            for (const std::string& name : tree(root))
                EXPECT_FALSE(Zelta::IsReplacementName(fs::path(name).filename().string())) << name;
        }
    }

    SCOPED_TRACE("the file beside it renamed");
    const std::string root = ZeltaTest::MakeTempDir("renamed_beside");
    put(root + "/s.dat", "old");
    CFile save;
    ASSERT_EQ(save.open(("file:///" + root + "/s.dat").c_str(), 0, 1, 0), 0);
    save.write("save", 4);
    ASSERT_TRUE(takePending(root, root + "/elsewhere"));
    EXPECT_EQ(save.close(), 0);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(root + "/s.dat"), "save");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(root + "/elsewhere"), "") << "another program's file now";
    EXPECT_EQ(ZeltaTest::FolderEntries(root), (std::vector<std::string>{"elsewhere", "s.dat"}));
}

// A game folder's own name is never read as a spelling: whatever it holds
// (a backslash, a folder mark, a wildcard), the file functions act in it as
// in any other, a wildcard acts in the last part of what the game wrote
// only, and nothing is made outside the folder or in the marks' folders.
TEST_F(StateStreamEngineTest, AGameFolderOfAnyNameActsAsAnyOther)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    const fs::path started = fs::current_path();
    // Where a name read as a spelling would lead instead.
    const std::string marks = ZeltaTest::MakeTempDir("marks");
    fs::create_directories(marks + "/tmp");
    fs::create_directories(marks + "/data");
    const std::string named = ZeltaTest::MakeTempDir("named");
    const std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    const std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("TMPDIR", (marks + "/tmp/").c_str(), 1);
    setenv("XDG_DATA_HOME", (marks + "/data").c_str(), 1);
    Zelta::IFileManager& manager = *files;
    int row = 0;
    for (const std::string name : {"plain", "My\\Game", "<TMP>game", "<TEMP>", "<APPDATA>x", "What?", "Star*",
                                   "a*b?\\c<TMP>"}) {
        SCOPED_TRACE(name);
        const std::string parent = named + "/" + std::to_string(++row);
        const std::string folder = parent + "/" + name;
        fs::create_directories(folder + "/save");
        put(folder + "/save/old.dat", "old");
        ASSERT_EQ(chdir(folder.c_str()), 0);
        std::string said;
        const auto note = [&said](const char* what, int answer) { said += what + (" " + std::to_string(answer)) + ", "; };
        Zelta::DateTime time{};
        {
            CFile out;
            note("write", out.open("file:///save/s.dat", 0, 1, 0));
            out.write("new", 3);
            note("dated while written", Ostrel::pathTime(manager, "file:///save/s?dat", &time));
            note("closed", out.close());
        }
        said += readPath(manager, "file:///save/s.dat") + "; ";
        note("matched", Ostrel::pathTime(manager, "file:///save/*.dat", &time));
        note("folder", Ostrel::createFolder(manager, "file:///save/newdir/"));
        note("copy", Ostrel::copyPath(manager, "file:///save/s.dat", "file:///save/c.dat", false));
        note("move", Ostrel::movePath(manager, "file:///save/c.dat", "file:///save/m.dat"));
        note("delete", Ostrel::deletePath(manager, "file:///save/old.dat"));
        EXPECT_EQ(said, "write 0, dated while written 1, closed 0, " + holding("new") +
                            "; matched 1, folder 0, copy 1, move 0, delete 0, ");
        EXPECT_EQ(tree(parent), (std::vector<std::string>{name, name + "/save", name + "/save/m.dat",
                                                          name + "/save/newdir", name + "/save/s.dat"}));
        EXPECT_EQ(tree(marks), (std::vector<std::string>{"data", "tmp"}));
        ASSERT_EQ(chdir(started.c_str()), 0);
    }
    for (const auto& [variable, value] : {std::pair{"TMPDIR", tmp}, std::pair{"XDG_DATA_HOME", data}}) {
        if (value.empty()) unsetenv(variable);
        else setenv(variable, value.c_str(), 1);
    }
}

// What a mark stands for is a name: a backslash, a mark or a wildcard in
// $TMPDIR or $XDG_DATA_HOME is part of a folder's name, never spelt, and
// the saves land in those folders; nothing is made where a spelling of
// their names would lead.
TEST_F(StateStreamEngineTest, WhatAMarkStandsForIsAName)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    const std::string root = ZeltaTest::MakeTempDir("mark_names");
    const std::string temp = root + "/tq\\b<APPDATA>", data = root + "/xd\\g<TMP>?";
    fs::create_directories(temp);
    fs::create_directories(data);
    // Where the names read as spellings would lead.
    fs::create_directories(root + "/tq/b");
    fs::create_directories(root + "/xd/g");
    const char* const variables[] = {"TMPDIR", "XDG_DATA_HOME"};
    std::vector<std::optional<std::string>> kept;
    for (const char* variable : variables)
        kept.push_back(std::getenv(variable) ? std::optional<std::string>(std::getenv(variable)) : std::nullopt);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::string said;
    const auto note = [&said](const char* what, int answer) { said += what + (" " + std::to_string(answer)) + ", "; };
    for (const char* path : {"<TMP>h4tmp.dat", "<APPDATA>\\a.dat"}) {
        CFile out;
        note("write", out.open(path, 0, 1, 0));
        out.write(path, 3);
        note("closed", out.close());
    }
    Zelta::DateTime time{};
    note("matched", Ostrel::pathTime(*files, "<TMP>h4tmp?dat", &time));
    note("dated", Ostrel::pathTime(*files, "<APPDATA>", &time));
    note("engine dated", files->GetFileTime("<APPDATA>", &time));
    note("folder", Ostrel::createFolder(*files, "<APPDATA>/made"));
    note("copy", Ostrel::copyPath(*files, "<TMP>h4tmp.dat", "<APPDATA>/c.dat", false));
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]) setenv(variables[i], kept[i]->c_str(), 1);
        else unsetenv(variables[i]);
    }
    EXPECT_EQ(said, "write 0, closed 0, write 0, closed 0, matched 1, dated 1, engine dated 1, folder 0, copy 1, ");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(temp + "/h4tmp.dat"), "<TM");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(data + "/a.dat"), "<AP");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(data + "/c.dat"), "<TM");
    EXPECT_TRUE(fs::is_directory(data + "/made"));
    EXPECT_EQ(ZeltaTest::FolderEntries(root + "/tq/b"), std::vector<std::string>{});
    EXPECT_EQ(ZeltaTest::FolderEntries(root + "/xd/g"), std::vector<std::string>{});
}

// Where the system refuses a path, the walk refuses it with the system's
// reason, and where the system reaches a file, a write reaches that file:
// the system itself answers each spelling first. The one rule of the walk's
// own: ".." after a folder that is not there comes back, as if it were made.
TEST_F(StateStreamEngineTest, AWalkRefusesWhatTheSystemRefusesWithItsReason)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    const std::string root = ZeltaTest::MakeTempDir("refused");
    fs::create_directories(root + "/save");
    put(root + "/save/s.dat", "s");
    put(root + "/save/t.dat", "t");
    // As many links as the system follows, one more, and a loop.
    for (int i = 0; i < Zelta::kLinksFollowed; ++i)
        fs::create_symlink(i + 1 < Zelta::kLinksFollowed ? "a" + std::to_string(i + 1) : "t.dat",
                           root + "/save/a" + std::to_string(i));
    for (int i = 0; i <= Zelta::kLinksFollowed; ++i)
        fs::create_symlink(i < Zelta::kLinksFollowed ? "b" + std::to_string(i + 1) : "t.dat",
                           root + "/save/b" + std::to_string(i));
    fs::create_symlink("loop2", root + "/save/loop1");
    fs::create_symlink("loop1", root + "/save/loop2");
    // Folders deeper than the system takes in one name, reached through two
    // links whose texts each fit: the system follows them one by one.
    const std::string part(200, 'p'), deep = ZeltaTest::MakeTempDir("deep");
    std::string first, second;
    int at = ::open(deep.c_str(), O_DIRECTORY | O_CLOEXEC), middle = -1;
    for (int depth = 0; depth < 24 && at >= 0; ++depth) {
        ASSERT_EQ(mkdirat(at, part.c_str(), 0755), 0);
        const int next = openat(at, part.c_str(), O_DIRECTORY | O_CLOEXEC);
        (depth < 12 ? first : second) += (depth % 12 ? "/" : "") + part;
        if (depth == 11) middle = fcntl(next, F_DUPFD_CLOEXEC, 0);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    ::close(at);
    ASSERT_EQ(symlinkat(second.c_str(), middle, "on"), 0);
    ::close(middle);
    fs::create_symlink(deep + "/" + first, root + "/save/far");
    struct Case {
        const char* name;
        std::string spelt;  // below the folder
        bool missingFolder = false;  // the walk's own rule, not the system's
        // Refused though the system reaches the file: the walked name is
        // longer than the system takes, so nothing could act on it by name.
        int tooLong = 0;
    };
    const Case cases[] = {
        {"a file's name, .. after it", "save/s.dat/../w1.dat"},
        {"a slash after a name not there", "save/w2.dat/"},
        {"a slash after a file", "save/s.dat/"},
        {"a dot after a file", "save/s.dat/."},
        {"a part below a file", "save/s.dat/w.dat"},
        {"as many links as the system follows", "save/a0"},
        {"one link more", "save/b0"},
        {"a loop", "save/loop1"},
        {"a loop on the way", "save/loop1/w.dat"},
        {"a name longer than the system takes", "save/" + std::string(NAME_MAX + 1, 'n')},
        {"a walked name longer than the system takes", "save/far/on/w.dat", false, ENAMETOOLONG},
        {"a folder not there, .. after it", "save/none/../w3.dat", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = root + "/" + c.spelt, path = "file:///" + disk;
        // Asked of the system first: opening for writing makes nothing where
        // it refuses, and changes no file it reaches.
        struct stat info;
        const int reachedBefore = stat(disk.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
        const int system = ::open(disk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const int reason = system < 0 ? errno : c.tooLong;
        if (system >= 0) ::close(system);
        std::string reached;
        if (system >= 0 && c.tooLong) {
            if (!reachedBefore) {
                EXPECT_EQ(unlink(disk.c_str()), 0);
            }
        } else if (system >= 0) {
            char resolved[PATH_MAX];
            ASSERT_NE(realpath(disk.c_str(), resolved), nullptr);
            reached = resolved;
            if (!reachedBefore) fs::remove(reached);
        }
        EXPECT_EQ(Ostrel::pathExists(*files, path.c_str()), reachedBefore);
        const std::vector<std::string> before = tree(root);
        testing::internal::CaptureStderr();
        CFile out;
        const int opened = out.open(path.c_str(), 0, 1, 0);
        out.write("w", 1);
        const int closed = out.close();
        const std::string refusal = testing::internal::GetCapturedStderr();
        if (c.missingFolder) {
            EXPECT_EQ(reason, ENOENT);
            EXPECT_EQ(opened, 0) << refusal;
            EXPECT_EQ(ZeltaTest::ReadWholeFile(root + "/save/w3.dat"), "w");
        } else if (system >= 0 && !c.tooLong) {
            EXPECT_EQ(opened, 0) << refusal;
            EXPECT_EQ(closed, 0);
            EXPECT_EQ(ZeltaTest::ReadWholeFile(reached), "w");
        } else {
            EXPECT_EQ(opened, -1);
            EXPECT_NE(refusal.find("cannot be opened for writing: " + std::string(std::strerror(reason)) + "\n"),
                      std::string::npos)
                << refusal;
            EXPECT_EQ(tree(root), before) << "nothing made";
        }
    }
}

// A "." or ".." is looked up in its folder, as any name is: after a folder
// the user may not search, the system refuses it ("Permission denied"), and
// so does every file function, whatever it does with the path. Through a
// folder the user may search, the same spellings reach the file.
TEST_F(StateStreamEngineTest, ADotAfterAFolderThatMayNotBeSearchedIsRefused)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    const std::string root = ZeltaTest::MakeTempDir("unsearched");
    fs::create_directories(root + "/save/locked");
    fs::create_directories(root + "/save/open");
    put(root + "/save/s.dat", "s");
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root + "/save", fs::perms(0777));
    fs::permissions(root + "/save/open", fs::perms(0777));
    fs::permissions(root + "/save/locked", fs::perms::none);
    Zelta::IFileManager& manager = *files;
    // Every file function through the folder named, in words.
    const auto acts = [&](const std::string& folder) {
        const std::string at = "file:///" + root + "/save/" + folder;
        std::string said;
        const auto note = [&said](const char* what, int answer) { said += what + (" " + std::to_string(answer)) + ", "; };
        struct stat info;
        note("system", stat((root + "/save/" + folder + "/../s.dat").c_str(), &info) == 0 ? 0 : errno);
        note("exists", Ostrel::pathExists(manager, (at + "/../s.dat").c_str()));
        Zelta::DateTime time{};
        note("dated", Ostrel::pathTime(manager, (at + "/../s.dat").c_str(), &time));
        note("matched", Ostrel::pathTime(manager, (at + "/../s*").c_str(), &time));
        note("dot dated", Ostrel::pathTime(manager, (at + "/.").c_str(), &time));
        {
            CFile in;
            note("read", in.open((at + "/../s.dat").c_str(), 0, 0, 0));
        }
        {
            CFile out;
            const int opened = out.open((at + "/../w.dat").c_str(), 0, 1, 0);
            out.write("w", 1);
            note("write", opened == 0 ? out.close() : opened);
        }
        note("copy", Ostrel::copyPath(manager, (at + "/../s.dat").c_str(), (at + "/../c.dat").c_str(), false));
        note("folder", Ostrel::createFolder(manager, (at + "/../d").c_str()));
        note("move", Ostrel::movePath(manager, (at + "/../c.dat").c_str(), (at + "/../m.dat").c_str()));
        note("delete", Ostrel::deletePath(manager, (at + "/../m.dat").c_str()));
        note("deleted", Ostrel::deletePath(manager, (at + "/../w.dat").c_str()));
        return said;
    };
    // Run as a user the system refuses: root is not refused a search.
    testing::internal::CaptureStderr();
    EXPECT_EQ(asAnOrdinaryUser(root, [&] { return acts("locked"); }),
              "system " + std::to_string(EACCES) +
                  ", exists 0, dated 0, matched 0, dot dated 0, read -1, write -1, copy 0, folder -1, move -1, "
                  "delete -1, deleted -1, ");
    // The child writes where this program's standard error goes.
    const std::string refusal = testing::internal::GetCapturedStderr();
    EXPECT_NE(refusal.find("cannot be opened for writing: " + std::string(std::strerror(EACCES))), std::string::npos)
        << refusal;
    fs::permissions(root + "/save/locked", fs::perms(0755));
    EXPECT_EQ(tree(root), (std::vector<std::string>{"save", "save/locked", "save/open", "save/s.dat"}));
    EXPECT_EQ(asAnOrdinaryUser(root, [&] { return acts("open"); }),
              "system 0, exists 1, dated 1, matched 1, dot dated 1, read 0, write 0, copy 1, folder 0, move 0, "
              "delete 0, deleted 0, ");
    EXPECT_EQ(tree(root), (std::vector<std::string>{"save", "save/d", "save/locked", "save/open", "save/s.dat"}));
}

// A link under /proc whose text is no path (a memory file, a file deleted
// since it was opened) is left to the system, never taken for a name: a
// write or a copy there makes no file named as its text, nor one beside it.
TEST_F(StateStreamEngineTest, ALinkWhoseTextIsNoPathIsLeftToTheSystem)
{
    ASSERT_TRUE(files);
    namespace fs = std::filesystem;
    const std::string root = ZeltaTest::MakeTempDir("textless");
    put(root + "/src.dat", "src");
    put(root + "/gone.dat", "gone");
    const int gone = ::open((root + "/gone.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(unlink((root + "/gone.dat").c_str()), 0);
    const int memory = memfd_create("walked memory", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    const std::string memoryName = "/memfd:walked memory (deleted)";
    const auto fd = [](int n) { return "file:////proc/self/fd/" + std::to_string(n); };
    for (const int n : {gone, memory}) {
        SCOPED_TRACE(n == gone ? "a deleted file" : "a memory file");
        testing::internal::CaptureStderr();
        CFile out;
        EXPECT_EQ(out.open(fd(n).c_str(), 0, 1, 0), -1);
        out.close();
        EXPECT_EQ(Ostrel::copyPath(*files, ("file:///" + root + "/src.dat").c_str(), fd(n).c_str(), false), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree(root), std::vector<std::string>{"src.dat"});
        EXPECT_FALSE(fs::exists(fs::symlink_status(memoryName)));
        // What a walk that took the text for a name made (at the root).
        fs::remove(memoryName);
    }
    ::close(gone);
    ::close(memory);
}

// A plain file moved onto a path being written stays where it is; a
// compressed save moved reads as its container at the new path.
TEST_F(StateStreamEngineTest, AMoveOfAPlainFileOrACompressedSaveFollowsTheSameRule)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("moved_plain");
    const auto at = [&](const char* name) { return "file:///" + folder + "/" + name; };
    put(folder + "/plain.sav", "plain");
    CFile held, packed;
    ASSERT_EQ(held.open(at("held.sav").c_str(), 0, 1, 0), 0);
    held.write("held", 4);
    EXPECT_EQ(Ostrel::movePath(*files, at("plain.sav").c_str(), at("held.sav").c_str()), -1);
    EXPECT_EQ(readPath(*files, at("plain.sav")), holding("plain"));
    EXPECT_EQ(readPath(*files, at("held.sav")), holding("held"));

    ASSERT_EQ(packed.open(at("packed.tmp").c_str(), 0, 1, 1), 0);
    packed.write("state words", 11);
    EXPECT_EQ(Ostrel::movePath(*files, at("packed.tmp").c_str(), at("packed.sav").c_str()), 0);
    EXPECT_EQ(readPath(*files, at("packed.sav"), 1), holding("state words"));
    packed.write("!", 1);
    EXPECT_EQ(packed.close(), 0);
    EXPECT_EQ(held.close(), 0);
    EXPECT_EQ(readPath(*files, at("packed.sav"), 1), holding("state words!"));
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), (std::vector<std::string>{"held.sav", "packed.sav", "plain.sav"}));
}

// A compressed save's writer keeps its position within what was written:
// a seek past the end stops there, one before the start fails and the
// position stays (a plain file's seek past its end fails).
TEST_F(StateStreamEngineTest, ACompressedSavesSeekStaysWithinWhatWasWritten)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("packed_seek");
    struct Case {
        const char* name;
        unsigned (CFile::*seek)(int);
        int offset;
        unsigned answer;
        unsigned position;
    };
    const Case cases[] = {
        {"seekStart past the end", &CFile::seekStart, 100, 8, 8},
        {"seekStart within", &CFile::seekStart, 4, 4, 4},
        {"seekStart before the start", &CFile::seekStart, -1, 0xFFFFFFFFu, 8},
        {"seekEnd(0)", &CFile::seekEnd, 0, 8, 8},
        {"seekEnd past the end", &CFile::seekEnd, -5, 8, 8},
        {"seekEnd before the start", &CFile::seekEnd, 9, 0xFFFFFFFFu, 8},
        {"seek back", &CFile::seek, -3, 5, 5},
        {"seek past the end", &CFile::seek, 100, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "file:///" + folder + "/packed.sav";
        CFile packed;
        ASSERT_EQ(packed.open(path.c_str(), 0, 1, 1), 0);
        packed.write("12345678", 8);
        EXPECT_EQ((packed.*c.seek)(c.offset), c.answer);
        EXPECT_EQ(packed.getFilePosition(), c.position);
        packed.write("Z", 1);
        EXPECT_EQ(packed.close(), 0);
        std::string written = "12345678";
        written.replace(c.position, 1, "Z");
        EXPECT_EQ(readPath(*files, path, 1), holding(written));
    }
    CFile plain;
    ASSERT_EQ(plain.open(("file:///" + folder + "/plain.sav").c_str(), 0, 1, 0), 0);
    plain.write("12345678", 8);
    EXPECT_EQ(plain.seekStart(100), 0xFFFFFFFFu);
}

// The file time of a name with wildcards is that of the first file by name
// that reading the folder finds: a pending content among the files on disk,
// a kept-back one as its old file.
TEST_F(StateStreamEngineTest, AWildcardTimeFindsPendingContentsByName)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("wildcard_time");
    put(folder + "/b.sav", "b");
    put(folder + "/a.sav", "old a");
    const timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/b.sav").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/a.sav").c_str(), old, 0), 0);
    const auto year = [&](const std::string& pattern) {
        Zelta::DateTime time{};
        const int found = Ostrel::pathTime(*files, ("file:///" + folder + "/" + pattern).c_str(), &time);
        return found == 1 ? static_cast<int>(time.year) : -found;
    };
    EXPECT_EQ(year("*.sav"), 2001);
    CFile fresh, a;
    ASSERT_EQ(fresh.open(("file:///" + folder + "/0 fresh.sav").c_str(), 0, 1, 0), 0);
    fresh.write("fresh", 5);
    const int now = year("0 fresh.sav");
    EXPECT_GT(now, 2001);
    EXPECT_EQ(year("*.sav"), now) << "the pending file comes first by name";
    EXPECT_EQ(year("?*FRESH.SAV"), now) << "matched as the file manager matches, case aside";
    EXPECT_EQ(year("[0]*.sav"), 0) << "a [ is itself";
    CFile bracketed;
    ASSERT_EQ(bracketed.open(("file:///" + folder + "/[0] b.sav").c_str(), 0, 1, 0), 0);
    EXPECT_EQ(year("[0]*.sav"), now);
    bracketed.keepBack();
    EXPECT_EQ(year("*.dat"), 0);
    std::filesystem::create_directory(folder + "/other");
    EXPECT_EQ(year("other/*.sav"), 0) << "the pending file is in another folder";
    fresh.keepBack();
    EXPECT_EQ(year("*.sav"), 2001) << "kept back: no file there";
    ASSERT_EQ(a.open(("file:///" + folder + "/a.sav").c_str(), 0, 1, 0), 0);
    a.write("new a", 5);
    EXPECT_EQ(year("?.sav"), now) << "a pending content over an old file";

    // The files written beside the pending contents are no file of the
    // game's: not found by the file manager's search, nor beside a pending
    // content that matches (they are made old here, so the first by name
    // would tell).
    EXPECT_EQ(year("*.tmp"), 0);
    CFile slot;
    ASSERT_EQ(slot.open(("file:///" + folder + "/slot.tmp").c_str(), 0, 1, 0), 0);
    slot.write("slot", 4);
    for (const std::string& name : ZeltaTest::FolderEntries(folder)) {
        if (Zelta::IsReplacementName(name)) {
            ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), old, 0), 0);
        }
    }
    EXPECT_EQ(year("*.tmp"), now);
    EXPECT_EQ(year("*"), now);
}

// The game's end puts every pending content in its file's place but those
// kept back or abandoned, which leave the old file; the streams write on,
// and what they write takes the path when they let go.
TEST_F(StateStreamEngineTest, TheGamesEndCompletesWhatIsNotKeptBack)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("game_end");
    put(folder + "/done.sav", "old done");
    put(folder + "/cut.sav", "old cut");
    CFile done, cut, packed, broken;
    ASSERT_EQ(done.open(("file:///" + folder + "/done.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(cut.open(("file:///" + folder + "/cut.sav").c_str(), 0, 1, 0), 0);
    ASSERT_EQ(packed.open(("file:///" + folder + "/packed.sav").c_str(), 0, 1, 1), 0);
    done.write("whole", 5);
    cut.write("half", 4);
    cut.keepBack();
    packed.write("packed", 6);
    // A content its writer found incomplete stays so, written on or not.
    ASSERT_EQ(broken.open(("file:///" + folder + "/broken.sav").c_str(), 0, 1, 0), 0);
    broken.write("torn", 4);
    broken.abandon();
    broken.write(" on", 3);
    CFile::completeAll();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/done.sav"), "whole");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/cut.sav"), "old cut");
    EXPECT_EQ(readPath(*files, "file:///" + folder + "/packed.sav", 1), holding("packed"));
    done.write(" again", 6);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/done.sav"), "whole");
    EXPECT_EQ(done.close(), 0);
    EXPECT_EQ(cut.close(), -1);
    EXPECT_EQ(broken.close(), -1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/done.sav"), "whole again");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(folder + "/cut.sav"), "old cut");
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), (std::vector<std::string>{"cut.sav", "done.sav", "packed.sav"}));
}

// A save is dated by its last write, as one file written there would be,
// whatever asks it later and whenever: its time asked while it is written
// (by its name or by a wildcard), a copy or a move made from it, a read through any stream (under another
// spelling too), a flush, its publish when the stream closes or the game
// ends. Each step comes well after the state was saved (fields across a
// block edge, then the block's end patched at its start), and what it
// leaves must still bear the save's time; a step that changes the file
// (an opening for writing empties it) dates it itself. Plain and compressed.
TEST_F(StateStreamEngineTest, ASaveIsDatedByItsLastWrite)
{
    ASSERT_TRUE(files);
    struct Case {
        const char* name;
        std::function<void(CFile& save, const std::string& at)> step;
        // The file dated afterwards: its time as the game asks it, and the
        // file on the disk there, when there is one by then.
        const char* dated;
        bool onDisk = false;
        bool dates = false;  // the step changes the file: it is dated then
        bool saves = true;   // false: the save is opened and nothing written
        int mode = 1;        // the save's: 2 opens it for update (never compressed)
    };
    Zelta::IFileManager& manager = *files;
    const auto read4 = [](CFile& stream) {
        uint32_t field = 0;
        EXPECT_EQ(stream.read(&field, 4), 4u);
    };
    // Reads through a stream of its own opened at path in mode.
    const auto readThrough = [&](const std::string& path, int mode) {
        CFile stream;
        ASSERT_EQ(stream.open(path.c_str(), 0, mode, 0), 0);
        read4(stream);
    };
    const std::vector<Case> cases = {
        {"nothing but the question", [](CFile&, const std::string&) {}, "slot.sav"},
        {"nothing but the question, by a wildcard", [](CFile&, const std::string&) {}, "slot.sa?"},
        {"a copy from it",
         [&](CFile&, const std::string& at) {
             EXPECT_EQ(Ostrel::copyPath(manager, (at + "slot.sav").c_str(), (at + "copy.sav").c_str(), false), 1);
         },
         "copy.sav", true},
        {"a copy from it onto a path being written",
         [&](CFile&, const std::string& at) {
             CFile onto;
             ASSERT_EQ(onto.open((at + "onto.sav").c_str(), 0, 1, 0), 0);
             onto.write("x", 1);
             EXPECT_EQ(Ostrel::copyPath(manager, (at + "slot.sav").c_str(), (at + "onto.sav").c_str(), false), 1);
         },
         "onto.sav", true},
        {"a move from it",
         [&](CFile&, const std::string& at) {
             EXPECT_EQ(Ostrel::movePath(manager, (at + "slot.sav").c_str(), (at + "moved.sav").c_str()), 0);
         },
         "moved.sav", true},
        {"a reader opened on it", [&](CFile&, const std::string& at) { readThrough(at + "slot.sav", 0); }, "slot.sav"},
        {"a read through a stream updating it under another spelling",
         [&](CFile&, const std::string& at) { readThrough(at + "./slot.sav", 2); }, "slot.sav"},
        {"a read back through its own stream",
         [&](CFile& save, const std::string&) {
             EXPECT_EQ(save.seekStart(0), 0u);
             read4(save);
         },
         "slot.sav", false, false, true, 2},
        {"a flush", [](CFile& save, const std::string&) { EXPECT_EQ(save.flush(), 0); }, "slot.sav"},
        {"its stream closing", [](CFile& save, const std::string&) { EXPECT_EQ(save.close(), 0); }, "slot.sav", true},
        {"the game's end", [](CFile&, const std::string&) { CFile::completeAll(); }, "slot.sav", true},
        {"an opening for writing, which empties it",
         [](CFile&, const std::string& at) {
             CFile again;
             ASSERT_EQ(again.open((at + "slot.sav").c_str(), 0, 1, 0), 0);
         },
         "slot.sav", false, true},
        {"an opening for writing of what an opening emptied",
         [](CFile&, const std::string& at) {
             CFile again;
             ASSERT_EQ(again.open((at + "slot.sav").c_str(), 0, 1, 0), 0);
         },
         "slot.sav", false, true, false},
    };
    for (const int compressed : {0, 1}) {
        for (const Case& c : cases) {
            if (compressed && c.mode == 2) continue;
            SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ", plain"));
            const std::string folder = ZeltaTest::MakeTempDir("dated_save");
            const std::string at = "file:///" + folder + "/";
            put(folder + "/slot.sav", "old slot");
            CFile save;
            const ZeltaTest::WallSpan written = ZeltaTest::Timed([&] {
                ASSERT_EQ(save.open((at + "slot.sav").c_str(), 0, c.mode, compressed), 0);
                if (!c.saves) return;
                Ostrel::SaveBlockWriter block(save);
                for (uint32_t i = 0; i < 9000; ++i) ASSERT_TRUE(block.writeTagged(&i, 4));
            });
            ASSERT_TRUE(ZeltaTest::WaitUntilPast(written)) << "the wall clock stands";
            const ZeltaTest::WallSpan stepped = ZeltaTest::Timed([&] { c.step(save, at); });
            const ZeltaTest::WallSpan& expected = c.dates ? stepped : written;
            Zelta::DateTime date{};
            ASSERT_EQ(Ostrel::pathTime(*files, (at + c.dated).c_str(), &date), 1);
            EXPECT_TRUE(expected.Holds(date)) << "asked: dated " << ZeltaTest::Milliseconds(date) << " ms, written in ["
                                              << written.from / 1000000 << ", " << written.to / 1000000
                                              << "], the step in [" << stepped.from / 1000000 << ", "
                                              << stepped.to / 1000000 << "]";
            struct stat info;
            if (c.onDisk) {
                ASSERT_EQ(stat((folder + "/" + c.dated).c_str(), &info), 0);
                EXPECT_TRUE(expected.Holds(info.st_mtim)) << "on the disk: dated " << ZeltaTest::Nanoseconds(info.st_mtim);
            }
        }
    }
}

uint64_t g_clock = 0;
uint64_t tick() { return ++g_clock; }

// Every opening for writing or update and every write takes a fresh stamp
// for the path's content, which every stream writing it reports; a stream
// that reads reports none, and is not among the writing streams. A content
// kept back through one stream is taken back by a write through another.
TEST_F(StateStreamEngineTest, StampsMarkTheLatestOpeningOrWriteOfAContent)
{
    ASSERT_TRUE(files);
    const std::string folder = ZeltaTest::MakeTempDir("stamps");
    const std::string path = "file:///" + folder + "/slot.sav", apart = "file:///" + folder + "/apart.sav";
    put(folder + "/slot.sav", "old");
    Ostrel::setSaveClock(&tick);
    g_clock = 10;
    CFile a, b, c, reader;
    ASSERT_EQ(a.open(path.c_str(), 0, 1, 0), 0);
    EXPECT_EQ(a.lastStamp(), 11u);
    ASSERT_EQ(c.open(apart.c_str(), 0, 1, 0), 0);
    ASSERT_EQ(b.open(path.c_str(), 0, 2, 0), 0);
    EXPECT_EQ(a.lastStamp(), 13u);
    a.write("x", 1);
    EXPECT_EQ(b.lastStamp(), 14u);
    EXPECT_EQ(c.lastStamp(), 12u);
    ASSERT_EQ(reader.open(path.c_str(), 0, 0, 0), 0);
    EXPECT_EQ(reader.lastStamp(), 0u);
    std::vector<uint64_t> walked;
    Ostrel::forEachWritingStream([&](CFile& stream) {
        walked.push_back(stream.lastStamp());
        if (stream.lastStamp() > 13) stream.keepBack();
    });
    EXPECT_EQ(walked, (std::vector<uint64_t>{14, 12, 14}));
    EXPECT_EQ(readPath(*files, path), holding("old")) << "kept back";
    b.write("y", 1);
    EXPECT_EQ(readPath(*files, path), holding("y"));
    Ostrel::setSaveClock(nullptr);
    c.write("z", 1);
    EXPECT_EQ(c.lastStamp(), 0u);
}

// A compressed save of 35 bytes whose block record and zstd frame both claim
// 4 GiB for the one raw byte the frame holds: the save does not open, and
// nothing is sized by the claim on the way.
TEST_F(StateStreamEngineTest, AForgedCompressedSaveDoesNotOpen)
{
    ASSERT_TRUE(files);
    const std::string disk = ZeltaTest::MakeTempDir("forged_save") + "/forged.sav";
    const unsigned char forged[] = {'Z', 'L', 'C', 'F', 0, 0xFF, 0xFF, 0xFF, 0xFF, 'B', 'L', 'C',
                                    'K', 0, 13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x28, 0xB5,
                                    0x2F, 0xFD, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x00, 'A'};
    {
        std::FILE* out = std::fopen(disk.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(forged, 1, sizeof forged, out), 35u);
        std::fclose(out);
    }
    Ostrel::CFile in;
    EXPECT_EQ(in.open(("file:///" + disk).c_str(), 0, 0, 1), -1);
    EXPECT_EQ(in.isOpened(), 0);
}

}  // namespace

namespace {

// An engine whose files are held in memory and hand out a few bytes a read,
// though more are there, as a pipe or a slow stream does; the application's
// engine while it lives.
class PiecewiseCore : public OstrelTest::FakeCore {
public:
    explicit PiecewiseCore(unsigned piece) : app(new Ostrel::CApp("t", 64, 64, nullptr))
    {
        memory.piece = piece;
        Ostrel::CApp::instance = app;
        app->core = this;
    }
    ~PiecewiseCore() override
    {
        app->core = nullptr;
        Ostrel::CApp::instance = nullptr;
        app->release();
    }
    Zelta::IFileManager* PeekFileManager() override { return &memory; }

    OstrelTest::MemoryFiles memory;
    Ostrel::CApp* app;
};

// Every field still reads whole from such a file.
TEST(StateStreamPieces, FieldsReadWholeFromAFileThatHandsOutAFewBytesARead)
{
    const std::string disk = ZeltaTest::MakeTempDir("piece_stream") + "/state.bin";
    {
        Ostrel::CFile out;
        ASSERT_EQ(out.open(disk.c_str(), 0, 1, 0), 0);
        Ostrel::SaveBlockWriter block(out);
        Ostrel::writeString(out, "a field of more than a few bytes");
        const uint32_t word = 0x12345678;
        out.write32(&word);
        block.finish();
        ASSERT_EQ(out.close(), 0);
    }
    PiecewiseCore core(3);
    core.memory.files["state.bin"] = ZeltaTest::ReadWholeFile(disk);
    Ostrel::CFile in("state.bin");
    ASSERT_NE(in.isOpened(), 0);
    Ostrel::SaveBlockReader block(in);
    std::string text;
    EXPECT_TRUE(block.readString(text));
    EXPECT_EQ(text, "a field of more than a few bytes");
    uint32_t word = 0;
    EXPECT_TRUE(block.read32(&word));
    EXPECT_EQ(word, 0x12345678u);
}

}  // namespace
