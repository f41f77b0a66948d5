// The package archive and entry files, alone and behind the file manager.
#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "core/package/PackageTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

using namespace Zelta;
using PackageTest::Pattern;

namespace {

// Gives every test its own package on disk and an archive that has not mounted it yet. The entries
// differ in how they are read: setting.ini spans three blocks, solid.bin is solid, empty.txt has
// no bytes and voice.bin fits in one block. A test calls Mount first and then OpenFile; m_text and
// m_solid keep the written bytes for comparison.
class PackageArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = ZeltaTest::MakeTempDir("archive");
        m_text = Pattern(300000, 1, true);
        m_solid = Pattern(5000, 2, false);
        std::vector<QvtPack::SourceEntry> entries = {
            {"Setting.ini", m_text, false}, {"solid.bin", m_solid, true}, {"empty.txt", {}, false},
            {"voice.bin", Pattern(2000, 3, true), false}};
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        m_path = m_dir + "/data.qvt";
        ASSERT_TRUE(QvtPack::WritePackage(m_path, entries, options, nullptr));
        m_archive = Ref<CArchiveQVT>::Adopt(new CArchiveQVT(nullptr));
    }
    void TearDown() override { m_archive.Reset(); }

    // Gives 0 the first time and -1 while the package is already mounted.
    int Mount() { return m_archive->Open(m_path.c_str(), PackageTest::TestKey().data(), &kKeyLength); }

    // Takes over the reference the archive returns. A name that is not found, or an archive with
    // nothing mounted, gives an empty Ref, so tests can check the result as a condition.
    Ref<IFile> OpenFile(const char* name) { return Ref<IFile>::Adopt(m_archive->OpenFile(name, 1)); }

    // Open takes the key length by pointer, so this has to be an object with an address. The test
    // below expects a length of 16 to be refused.
    static constexpr int kKeyLength = 32;
    std::string m_dir, m_path;
    std::vector<uint8_t> m_text, m_solid;
    Ref<CArchiveQVT> m_archive;
};

TEST_F(PackageArchiveTest, OpenCloseAndNames)
{
    int shortKey = 16;
    // The path is good in these two calls, so -2 can only come from the key: its length first,
    // then a null pointer. A missing file, a second mount and a second close give -1 instead.
    EXPECT_EQ(m_archive->Open(m_path.c_str(), PackageTest::TestKey().data(), &shortKey), -2);
    EXPECT_EQ(m_archive->Open(m_path.c_str(), nullptr, &kKeyLength), -2);
    EXPECT_FALSE(OpenFile("setting.ini")) << "nothing was opened";
    EXPECT_EQ(m_archive->Open((m_dir + "/none.qvt").c_str(), PackageTest::TestKey().data(), &kKeyLength), -1);
    ASSERT_EQ(Mount(), 0);
    EXPECT_EQ(Mount(), -1);
    EXPECT_TRUE(OpenFile("SETTING.INI"));
    EXPECT_FALSE(OpenFile("missing.txt"));
    EXPECT_EQ(m_archive->Close(m_path.c_str()), 0);
    EXPECT_EQ(m_archive->Close(m_path.c_str()), -1);

    // What counts is a lower-case ".qvt" anywhere in the path, not only at its end:
    // "patch/a.qvt.bak" passes, while capitals, a missing dot and null do not.
    struct Name {
        const char* path;
        int expected;
    } names[] = {{"system.qvt", 1}, {"patch/a.qvt.bak", 1}, {"SYSTEM.QVT", 0}, {"qvt", 0}, {nullptr, 0}};
    for (const auto& n : names) EXPECT_EQ(m_archive->IsArchiveName(n.path), n.expected) << (n.path ? n.path : "null");
}

TEST_F(PackageArchiveTest, EntryFileSeeksReadsAndLoads)
{
    ASSERT_EQ(Mount(), 0);
    Ref<IFile> file = OpenFile("setting.ini");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->IsOpened(), 1);
    EXPECT_EQ(file->GetFileSize(), m_text.size());
    EXPECT_STREQ(file->GetFileName(), "setting.ini");
    EXPECT_EQ(file->Write("x", 1), 0);
    EXPECT_EQ(file->SetCurrentPath("a", 0), -1);

    const unsigned int size = static_cast<unsigned int>(m_text.size());
    // The cases run in this order on one file, and the relative ones build on the position left
    // before them. SeekEnd(0) goes to 299999; the refused SeekEnd(size) must leave it there, so
    // that Seek(-9) lands on 299990, which is size - 10. From there Seek(10) would reach 300000,
    // the size itself, which no seek accepts.
    struct SeekCase {
        const char* label;
        std::function<unsigned int(IFile&)> seek;
        unsigned int expected;
    } seeks[] = {
        {"start 0", [](IFile& f) { return f.SeekStart(0); }, 0},
        {"start size", [&](IFile& f) { return f.SeekStart(static_cast<int>(size)); }, 0xFFFFFFFFu},
        {"start -1", [](IFile& f) { return f.SeekStart(-1); }, 0xFFFFFFFFu},
        {"end 0 is the last byte", [](IFile& f) { return f.SeekEnd(0); }, size - 1},
        {"end size", [&](IFile& f) { return f.SeekEnd(static_cast<int>(size)); }, 0xFFFFFFFFu},
        {"relative back", [](IFile& f) { return f.Seek(-9); }, size - 10},
        {"relative past the end", [](IFile& f) { return f.Seek(10); }, 0xFFFFFFFFu},
    };
    for (const auto& c : seeks) EXPECT_EQ(c.seek(*file), c.expected) << c.label;

    // Reading the last byte moves the position to the size, a place that seeking refuses. The next
    // read then gives 0 bytes rather than an error.
    ASSERT_EQ(file->SeekEnd(0), size - 1);
    uint8_t last = 0;
    EXPECT_EQ(file->Read(&last, 1), 1u);
    EXPECT_EQ(last, m_text.back());
    EXPECT_EQ(file->Read(&last, 1), 0u) << "at the end";

    // A read past the end is cut to what the entry holds.
    std::vector<uint8_t> buffer(200000);
    ASSERT_EQ(file->SeekStart(200000), 200000u);
    EXPECT_EQ(file->Read(buffer.data(), 200000), 100000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100000, m_text.begin() + 200000));
    EXPECT_EQ(file->GetFilePosition(), size);

    // The read above left the position at the end, yet Load still gives the entry from its first
    // byte. The loaded bytes are followed by a zero, which lets text be used as a C string.
    ASSERT_EQ(file->Load(), size);
    const auto* loaded = static_cast<const uint8_t*>(file->GetLoadData());
    EXPECT_TRUE(std::equal(m_text.begin(), m_text.end(), loaded));
    EXPECT_EQ(loaded[size], 0);
    EXPECT_EQ(file->GetFilePosition(), size) << "Load leaves the position";

    Ref<IFile> solid = OpenFile("solid.bin");
    ASSERT_EQ(solid->Load(), m_solid.size());
    EXPECT_EQ(std::memcmp(solid->GetLoadData(), m_solid.data(), m_solid.size()), 0);
    std::vector<uint8_t> middle(100);
    // A positioned read must also work on a solid entry, here after the same file has been loaded
    // whole.
    ASSERT_EQ(solid->SeekStart(1000), 1000u);
    EXPECT_EQ(solid->Read(middle.data(), 100), 100u);
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), m_solid.begin() + 1000));

    Ref<IFile> empty = OpenFile("empty.txt");
    // Loading an empty entry gives 0 bytes but still a buffer: callers get a pointer that is not
    // null, with 64 KiB of zeros behind it.
    EXPECT_EQ(empty->Load(), 0u);
    const auto* zeros = static_cast<const uint8_t*>(empty->GetLoadData());
    ASSERT_NE(zeros, nullptr);
    EXPECT_TRUE(std::all_of(zeros, zeros + 0x10000, [](uint8_t b) { return b == 0; }));

    EXPECT_EQ(file->Close(), 0);
    EXPECT_EQ(file->IsOpened(), 0);
    // A closed file answers a read with 0 bytes, the same as at the end, while Load gives
    // 0xFFFFFFFF. Only Load tells the failure apart from an empty entry.
    EXPECT_EQ(file->Read(buffer.data(), 10), 0u);
    EXPECT_EQ(file->Load(), 0xFFFFFFFFu);
}

// A package cut short while it is mounted keeps its index, but what its
// entries held past the cut cannot be read: each entry that meets the cut
// says so once, with its name and the package's, and reads nothing; an
// entry read asynchronously says it when its reads are waited for.
TEST_F(PackageArchiveTest, AnEntryOfAPackageCutShortWhileMountedSaysWhyOnce)
{
    ASSERT_EQ(Mount(), 0);
    // All three are opened before the cut, since the test is about files already in use when the
    // package shrinks.
    Ref<IFile> blocked = OpenFile("setting.ini");
    Ref<IFile> solid = OpenFile("solid.bin");
    Ref<IFile> queued = OpenFile("voice.bin");
    ASSERT_TRUE(blocked && solid && queued);
    // 64 bytes keep the 32-byte header and the start of the index, so the data of every entry is
    // gone.
    ASSERT_EQ(truncate(m_path.c_str(), 64), 0);
    testing::internal::CaptureStderr();
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(blocked->Read(buffer.data(), 1000), 0u);
    // The second read fails like the first but must add no second message.
    EXPECT_EQ(blocked->Read(buffer.data(), 1000), 0u);
    EXPECT_EQ(solid->Load(), 0xFFFFFFFFu);
    queued->BeginAsyncAccess();
    EXPECT_EQ(queued->Read(buffer.data(), 500), 500u) << "queued, not yet read";
    // This is no sign of the failure: WaitComplete gives -1 after good reads too, as the next test
    // shows. The message on stderr is what reports it.
    EXPECT_EQ(queued->WaitComplete(), -1);
    EXPECT_EQ(queued->Read(buffer.data(), 500), 500u);
    // Close waits for the second queued read, so whatever that read says is printed before the
    // captured text is taken.
    EXPECT_EQ(queued->Close(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // Starts with the quote that closes the package path in the line built below.
    const std::string why = "\": the package file is shorter than when it was opened (cut short or replaced while in use)\n";
    for (const char* name : {"setting.ini", "solid.bin", "voice.bin"}) {
        const std::string line = "Zelta: \"" + std::string(name) + "\" cannot be read from the package \"" + m_path + why;
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << line << said;
        // Looks for a second copy after the first. If there was none at all, at + 1 wraps round to
        // 0 and this search finds nothing either, so only the check above fails.
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said once: " << said;
    }
}

TEST_F(PackageArchiveTest, AsynchronousReadsArriveAfterWaitComplete)
{
    ASSERT_EQ(Mount(), 0);
    Ref<IFile> file = OpenFile("setting.ini");
    EXPECT_EQ(file->WaitComplete(), -1) << "even with nothing queued";
    // Blocks are 131072 bytes, so the first read, 131000 to 131100, takes 72 bytes from one block
    // and 28 from the next.
    ASSERT_EQ(file->SeekStart(131000), 131000u);  // straddles the first block boundary
    EXPECT_EQ(file->BeginAsyncAccess(), 0);
    std::vector<uint8_t> first(100), second(2000);
    // In asynchronous mode Read answers with the count it has queued and moves the position at
    // once, so the second read starts at 131100. The buffers must stay alive and unread until
    // WaitComplete returns.
    EXPECT_EQ(file->Read(first.data(), 100), 100u);
    EXPECT_EQ(file->Read(second.data(), 2000), 2000u);
    EXPECT_EQ(file->WaitComplete(), -1);
    EXPECT_EQ(file->EndAsyncAccess(), 0);
    // 131000 + 100 + 2000.
    EXPECT_EQ(file->GetFilePosition(), 133100u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), m_text.begin() + 131000));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), m_text.begin() + 131100));

    // Close waits for what is still queued.
    ASSERT_EQ(file->SeekStart(0), 0u);
    file->BeginAsyncAccess();
    std::vector<uint8_t> whole(m_text.size());
    EXPECT_EQ(file->Read(whole.data(), static_cast<unsigned int>(whole.size())), whole.size());
    // No WaitComplete comes before this, so the comparison below holds only if Close itself lets
    // the queued read finish.
    EXPECT_EQ(file->Close(), 0);
    EXPECT_EQ(whole, m_text);

    Ref<IFile> solid = OpenFile("solid.bin");
    solid->BeginAsyncAccess();
    // The refusal shows in the count: 0 means that nothing was queued and the buffer will not be
    // filled.
    EXPECT_EQ(solid->Read(first.data(), 100), 0u) << "solid entries are read whole only";
}

TEST_F(PackageArchiveTest, FileManagerMountsAndOpensThroughTheArchive)
{
    // The manager brings its own archive, so the fixture's is dropped and the package is mounted
    // through the manager alone.
    m_archive.Reset();
    // Done before the manager is created, which is then expected to have an archive of the package
    // kind.
    InstallPackageContainers();
    auto manager = Ref<CFileManager>::Adopt(new CFileManager());
    ASSERT_NE(manager->GetArchive(kArchiveKindPackage), nullptr);
    EXPECT_EQ(manager->Mount(m_path.c_str(), PackageTest::TestKey().data(), &kKeyLength), 0);
    EXPECT_EQ(manager->Mount(m_path.c_str(), PackageTest::TestKey().data(), &kKeyLength), -1);
    EXPECT_EQ(manager->IsMounted(m_path.c_str()), 1);

    Ref<IFile> entry = Ref<IFile>::Adopt(manager->Open("Setting.ini", 0, 0, 0));
    ASSERT_EQ(entry->IsOpened(), 1);
    ASSERT_EQ(entry->Load(), m_text.size());

    // Compressed files round-trip through the container on disk.
    std::string path = "file:///" + m_dir + "/save.dat";
    {
        // The inner scope closes and releases the writer before the same path is opened for
        // reading, so the reader meets a finished container.
        Ref<IFile> writer = Ref<IFile>::Adopt(manager->Open(path.c_str(), 0, 1, 1));
        ASSERT_EQ(writer->IsOpened(), 1);
        EXPECT_EQ(writer->Write(m_text.data(), static_cast<int>(m_text.size())), static_cast<int>(m_text.size()));
        EXPECT_EQ(writer->Close(), 0);
    }
    Ref<IFile> reader = Ref<IFile>::Adopt(manager->Open(path.c_str(), 0, 0, 1));
    ASSERT_EQ(reader->IsOpened(), 1);
    // The size reported is that of the data as written, not of the compressed file on disk.
    EXPECT_EQ(reader->GetFileSize(), m_text.size());
    ASSERT_EQ(reader->Load(), m_text.size());
    EXPECT_EQ(std::memcmp(reader->GetLoadData(), m_text.data(), m_text.size()), 0);

    // A file that is not a container gives the null file.
    Ref<IFile> notContainer = Ref<IFile>::Adopt(manager->Open(("file:///" + m_path).c_str(), 0, 0, 1));
    // Unlike the archive's OpenFile, the manager returns an object even on failure, so success is
    // tested with IsOpened and not by comparing with null.
    EXPECT_EQ(notContainer->IsOpened(), 0);

    EXPECT_EQ(manager->Unmount(m_path.c_str()), 0);
    // The same entry opened fine above, so its absence now shows that Unmount took the package out
    // of the lookup.
    Ref<IFile> gone = Ref<IFile>::Adopt(manager->Open("setting.ini", 0, 0, 0));
    EXPECT_EQ(gone->IsOpened(), 0);
}

}  // namespace
