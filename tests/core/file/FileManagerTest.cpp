#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Zelta/FileManager.h"
#include "Zelta/FileReplace.h"
#include "Zelta/Platform.h"
#include "core/file/FileManagerObject.h"
#include "core/file/PathRules.h"
#include "platform/CloseSignals.h"
#include "support/FileSizeLimit.h"
#include "support/SmallFileSystem.h"
#include "support/TestTimeLimit.h"
#include "support/TestEnvironment.h"

namespace {

// Armed with a folder, the next lock taken first clears the folder's
// leftovers, as another run's start-up could right then; how many it
// removed.
std::string g_cleanupBeforeTheLock;
int g_cleanedBeforeTheLock = -1;

}  // namespace

extern "C" int flock(int fd, int operation)
{
    if (!g_cleanupBeforeTheLock.empty()) {
        const std::string folder = std::move(g_cleanupBeforeTheLock);
        g_cleanupBeforeTheLock.clear();
        g_cleanedBeforeTheLock = Zelta::RemoveLeftoverReplacements(folder);
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

// Armed with a path, a look at it (as another program could take) runs the
// moment a move or a link has put a file under that name.
std::string g_watchedName;
std::function<void()> g_lookWhenTheNameAppears;
// As on a file system that cannot move a file only where no name is.
bool g_noOneStepMove = false;

int AfterAMoveTo(int result, const char* to)
{
    if (result == 0 && g_lookWhenTheNameAppears && g_watchedName == to) g_lookWhenTheNameAppears();
    return result;
}

}  // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    return AfterAMoveTo(static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0)), to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (flags != 0 && g_noOneStepMove) {
        errno = EINVAL;
        return -1;
    }
    return AfterAMoveTo(static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags)), to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return AfterAMoveTo(static_cast<int>(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags)), to);
}

namespace {

// Armed, runs before each removal of a file by its folder (the way a
// start-up removes leftovers), as a kill could come right then.
std::function<void()> g_beforeARemoval;

}  // namespace

extern "C" int unlinkat(int folder, const char* name, int flags)
{
    if (g_beforeARemoval) g_beforeARemoval();
    return static_cast<int>(syscall(SYS_unlinkat, folder, name, flags));
}

namespace {

using Zelta::CFileManager;
using Zelta::IFile;
using Zelta::Ref;

// An in-memory file: what a fake archive hands out for its entries.
class MemoryFile final : public Zelta::CBaseObject, public IFile {
public:
    MemoryFile(std::string name, std::string data) : m_name(std::move(name)), m_data(std::move(data)) {}
    ZELTA_FORWARD_REFCOUNT()

    int Close() override { return 0; }
    int IsOpened() override { return 1; }
    int Write(const void*, int) override { return 0; }
    unsigned int Read(void* buffer, unsigned int n) override
    {
        if (m_position >= m_data.size()) return 0;
        unsigned int count = std::min<unsigned int>(n, static_cast<unsigned int>(m_data.size() - m_position));
        m_data.copy(static_cast<char*>(buffer), count, m_position);
        m_position += count;
        return count;
    }
    unsigned int Load() override { return static_cast<unsigned int>(m_data.size()); }
    unsigned int GetFileSize() override { return static_cast<unsigned int>(m_data.size()); }
    unsigned int SeekStart(int offset) override { return m_position = static_cast<unsigned int>(offset); }
    unsigned int SeekEnd(int) override { return 0; }
    unsigned int Seek(int) override { return 0; }
    unsigned int GetFilePosition() override { return m_position; }
    void* GetLoadData() override { return m_data.data(); }
    int SetCurrentPath(const char*, int) override { return -1; }
    const char* GetFileName() override { return m_name.c_str(); }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

private:
    std::string m_name;
    std::string m_data;
    unsigned int m_position = 0;
};

// An archive kind over named in-memory packages: accepts names containing
// its extension, refuses to open one path twice, and searches the packages
// in the order they were mounted.
class FakeArchive final : public Zelta::CBaseObject, public Zelta::IArchive {
public:
    FakeArchive(std::string extension, std::map<std::string, std::map<std::string, std::string>> packages)
        : m_extension(std::move(extension)), m_packages(std::move(packages))
    {
    }
    ZELTA_FORWARD_REFCOUNT()

    int Open(const char* path, const void* key, const int* keyLength) override
    {
        if (!key || !keyLength || *keyLength != 32) return -2;
        if (!m_packages.count(path) || std::find(m_open.begin(), m_open.end(), path) != m_open.end()) return -1;
        m_open.emplace_back(path);
        return 0;
    }
    int Close(const char* path) override
    {
        auto found = std::find(m_open.begin(), m_open.end(), path);
        if (found == m_open.end()) return -1;
        m_open.erase(found);
        return 0;
    }
    int IsArchiveName(const char* path) override { return std::string(path).find(m_extension) != std::string::npos; }
    IFile* OpenFile(const char* path, int) override
    {
        requested.emplace_back(path);
        for (const std::string& package : m_open) {
            const auto& entries = m_packages.at(package);
            if (auto entry = entries.find(path); entry != entries.end()) {
                return new MemoryFile(path, entry->second);
            }
        }
        return nullptr;
    }
    void Tick() override { ++ticks; }

    std::vector<std::string> requested;
    int ticks = 0;

private:
    std::string m_extension;
    std::map<std::string, std::map<std::string, std::string>> m_packages;
    std::vector<std::string> m_open;
};

const unsigned char kKey[32] = {1, 2, 3};
const int kKeyLength = 32;

std::string ReadAll(IFile* file)
{
    std::string out(file->GetFileSize(), '\0');
    out.resize(file->Read(out.data(), static_cast<unsigned int>(out.size())));
    return out;
}

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = ZeltaTest::MakeTempDir("filemanager");
        m_manager = Ref<CFileManager>::Adopt(new CFileManager());
        m_archive = new FakeArchive(".pkg", {{"base.pkg", {{"media/a.txt", "base a"}, {"media/b.txt", "base b"}}},
                                             {"patch.pkg", {{"media/a.txt", "patched a"}}}});
        m_archive->AddRef();  // the test keeps one to look at
        m_manager->RegisterArchive(3, m_archive);
    }
    void TearDown() override { m_archive->Release(); }

    Ref<IFile> Open(const std::string& path, int mode, int compressed = 0)
    {
        IFile* file = m_manager->Open(path.c_str(), 0, mode, compressed);
        EXPECT_NE(file, nullptr);
        return Ref<IFile>::Adopt(file);
    }

    std::string m_dir;
    Ref<CFileManager> m_manager;
    FakeArchive* m_archive = nullptr;
};

TEST(FilePaths, Expansion)
{
    const std::string temp = Zelta::FilePaths::TempFolder();
    const std::string data = Zelta::FilePaths::AppDataFolder();
    ASSERT_EQ(temp.back(), '/');
    ASSERT_NE(data.back(), '/');
    struct {
        std::string in, out;
    } cases[] = {
        {"<TEMP>\\a//b", temp + "a/b"},
        {"<TMP>x.txt", temp + "x.txt"},
        {"file:///save/file:///x", "save/file:/x"},
        {"file:///" + temp + "x", temp + "x"},
        {"<APPDATA>/Game\\Save", data + "/Game/Save"},
        {"<TEMP><TMP><TEMP>", temp + temp.substr(1) + "<TEMP>"},
        {"media\\\\script//main.nut", "media/script/main.nut"},
        {"caf\xC3\xA9/\xF0\x9F\x98\x80", "caf\xC3\xA9/\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        Zelta::FilePaths::ExpandPath(path);
        EXPECT_EQ(path, c.out) << c.in;
    }
    struct {
        const char* path;
        bool plain;
    } kinds[] = {{"media/a.txt", true}, {"<temp>/a", true}, {"x<TMP>", false}, {"file://a", true}, {"a/file:///b", false}};
    for (const auto& k : kinds) EXPECT_EQ(Zelta::FilePaths::IsPlainPath(k.path), k.plain) << k.path;

    std::wstring wide = L"<TEMP>\\w";
    Zelta::FilePaths::ExpandPath(wide);
    std::wstring expected(temp.begin(), temp.end());
    EXPECT_EQ(wide, expected + L"w");
}

// What a mark stands for is a name: its folder's text is put in as it is,
// never searched for marks nor spelt, and a wildcard in it is none.
TEST(FilePaths, WhatAMarkStandsForIsAName)
{
    const char* const variables[] = {"TMPDIR", "XDG_DATA_HOME"};
    std::map<std::string, std::optional<std::string>> kept;
    for (const char* variable : variables)
        kept[variable] = std::getenv(variable) ? std::optional<std::string>(std::getenv(variable)) : std::nullopt;
    setenv("TMPDIR", "/t\\b<APPDATA>x//y/", 1);
    setenv("XDG_DATA_HOME", "/xd\\g<TMP>*?", 1);
    const std::string temp = "/t\\b<APPDATA>x//y/", data = "/xd\\g<TMP>*?";
    struct {
        std::string in, out;
    } cases[] = {
        {"<TMP>h4tmp.dat", temp + "h4tmp.dat"},
        {"<TEMP>\\a", temp + "a"},
        {"<APPDATA>\\s.dat", data + "/s.dat"},
        {"<APPDATA>", data},
        {"x/<APPDATA>/<TMP>", "x" + data + temp},
        {"file:///<APPDATA>", data},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        Zelta::FilePaths::ExpandPath(path);
        EXPECT_EQ(path, c.out) << c.in;
        EXPECT_EQ(Zelta::SpelledDiskPath(c.in).Text(), c.out) << c.in;
    }
    // Only the script's own * and ? in the last part make a pattern.
    struct {
        std::string in;
        std::optional<std::pair<std::string, std::string>> wildcard;  // folder, pattern
    } spelt[] = {
        {"<APPDATA>", std::nullopt},
        {"<TMP>h?.dat", std::pair{temp.substr(0, temp.size() - 1), std::string("h?.dat")}},
        {"<APPDATA>x*", std::pair{std::string("/"), "xd\\\\g<TMP>\\*\\?x*"}},
        {"sa?e/x.dat", std::nullopt},
        {"file:///s/a[1]*", std::pair{std::string("s"), std::string("a[1]*")}},
    };
    for (const auto& c : spelt) {
        const std::optional<Zelta::SpelledPattern> got = Zelta::SpelledWildcard(c.in);
        ASSERT_EQ(got.has_value(), c.wildcard.has_value()) << c.in;
        if (!got) continue;
        EXPECT_EQ(got->folder.Text(), c.wildcard->first) << c.in;
        EXPECT_EQ(got->pattern, c.wildcard->second) << c.in;
    }
    for (const char* variable : variables) {
        if (kept[variable]) setenv(variable, kept[variable]->c_str(), 1);
        else unsetenv(variable);
    }
}

// Spellings made of pieces whose meaning is known: the script's text
// (letters, slashes, backslashes, wildcards, brackets: nothing that could
// make a mark) and marks, whose folders hold marks, backslashes and runs of
// slashes themselves. The expansion names, part by part, the script's text
// with a slash for each backslash and, for the first of each mark, its
// folder as it is; a later one is text. ZELTA_SPELLING_CASES runs more.
TEST(FilePaths, GeneratedSpellingsPutEachMarkInOnce)
{
    const char* const variables[] = {"TMPDIR", "XDG_DATA_HOME"};
    std::map<std::string, std::optional<std::string>> kept;
    for (const char* variable : variables)
        kept[variable] = std::getenv(variable) ? std::optional<std::string>(std::getenv(variable)) : std::nullopt;
    const char* const marks[] = {"file:///", "<TEMP>", "<TMP>", "<APPDATA>"};
    int count = 3000;
    if (const char* more = std::getenv("ZELTA_SPELLING_CASES")) count = std::atoi(more);
    std::mt19937 random(20261217);
    const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    const auto text = [&](const std::string& alphabet, bool withMarks) {
        std::string out;
        for (size_t n = pick(6); n > 0; --n) {
            if (withMarks && pick(4) == 0) out += marks[pick(4)];
            else out += alphabet[pick(alphabet.size())];
        }
        return out;
    };
    // A path's parts, as the system reads it.
    const auto parts = [](const std::string& path) {
        std::vector<std::string> out{path.size() && path[0] == '/' ? "/" : "."};
        std::string part;
        for (const char c : path + "/") {
            if (c != '/') part += c;
            else if (!part.empty()) out.push_back(std::exchange(part, ""));
        }
        return out;
    };
    for (int i = 0; i < count; ++i) {
        const std::string temp = "/" + text("v\\/<>*?", true), data = "/" + text("w\\/<>*?", true) + "d";
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::string spelling, meant;
        std::vector<std::string> folders;
        bool used[4] = {};
        for (size_t n = pick(7); n > 0; --n) {
            if (pick(2) == 0) {
                const std::string written = text("ab/\\*?[", false);
                spelling += written;
                for (const char c : written) meant += c == '\\' ? '/' : c;
                continue;
            }
            const size_t mark = pick(4);
            spelling += marks[mark];
            if (std::exchange(used[mark], true)) {
                meant += marks[mark];
                continue;
            }
            const std::string folder = mark == 0 ? "" : mark == 3 ? Zelta::FilePaths::AppDataFolder()
                                                                  : Zelta::FilePaths::TempFolder();
            meant += folder;
            folders.push_back(folder);
        }
        std::string expanded = spelling;
        Zelta::FilePaths::ExpandPath(expanded);
        ASSERT_EQ(parts(expanded), parts(meant)) << spelling << " with TMPDIR=" << temp << " XDG_DATA_HOME=" << data;
        for (const std::string& folder : folders) {
            const std::string inside = folder.substr(std::min(folder.find_first_not_of('/'), folder.size()));
            ASSERT_NE(expanded.find(inside), std::string::npos)
                << spelling << " with TMPDIR=" << temp << " XDG_DATA_HOME=" << data;
        }
    }
    for (const char* variable : variables) {
        if (kept[variable]) setenv(variable, kept[variable]->c_str(), 1);
        else unsetenv(variable);
    }
}

// Only * and ? are wildcards: a [ is itself, and a backslash makes the
// character after it stand for itself.
TEST(FilePaths, OnlyStarsAndQuestionMarksAreWildcards)
{
    struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"a[1]*.dat", "a[1].dat", true},
        {"a[1]*.dat", "a1.dat", false},
        {"b[xy]*", "bx.dat", false},
        {"b[xy]*", "b[xy]", true},
        {"[!a]", "b", false},
        {"S?.DAT", "s1.dat", true},
        {"d\\?ta", "data", false},
        {"d\\?ta", "d?ta", true},
        {"a\\\\b", "a\\b", true},
        {"*", ".hidden", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Zelta::WildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(FileManagerTest, NullFileAnswers)
{
    Ref<IFile> file = Open("media/none.txt", 0);
    char byte = 1;
    EXPECT_EQ(file->IsOpened(), 0);
    EXPECT_EQ(file->Close(), -1);
    EXPECT_EQ(file->Read(&byte, 1), 0u);
    EXPECT_EQ(file->Write(&byte, 1), 0);
    EXPECT_EQ(file->Load(), 0u);
    EXPECT_EQ(file->GetFileSize(), 0xFFFFFFFFu);
    EXPECT_EQ(file->SeekStart(1), 0u);
    EXPECT_EQ(file->SeekEnd(1), 0u);
    EXPECT_EQ(file->Seek(1), 0u);
    EXPECT_EQ(file->GetFilePosition(), 0u);
    EXPECT_EQ(file->GetLoadData(), nullptr);
    EXPECT_EQ(file->SetCurrentPath("x", 0), -1);
    EXPECT_STREQ(file->GetFileName(), "");
    EXPECT_EQ(file->BeginAsyncAccess(), 0);
    EXPECT_EQ(file->EndAsyncAccess(), 0);
    EXPECT_EQ(file->WaitComplete(), 0);
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(static_cast<Zelta::CFileNullObject*>(file.Get())->Open("x", 0), -3);

    // Every failed open is the same object with one more reference.
    const int before = file->GetRefCount();
    Ref<IFile> again = Open("media/none.txt", 0);
    EXPECT_EQ(again.Get(), file.Get());
    EXPECT_EQ(file->GetRefCount(), before + 1);
}

TEST_F(FileManagerTest, PlainPathsNeverReachTheDisk)
{
    // Even with a file of that relative name in the current directory.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(m_dir);
    std::ofstream("loose.txt") << "on disk";
    const struct {
        const char* path;
        int mode, compressed;
    } cases[] = {
        {"loose.txt", 0, 0}, {"media/a.txt", 1, 0}, {"media/a.txt", 2, 0}, {"media/a.txt", 7, 0}, {"media/a.txt", 0, 1},
        {"../../etc/passwd", 0, 0}, {"/etc/passwd", 0, 0},
    };
    for (const auto& c : cases) {
        Ref<IFile> file = Open(c.path, c.mode, c.compressed);
        EXPECT_EQ(file->IsOpened(), 0) << c.path << " mode " << c.mode;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(m_dir + "/loose.txt"), "on disk");
}

TEST_F(FileManagerTest, DiskPathsOpenLooseFiles)
{
    const std::string path = m_dir + "/new.txt";
    {
        Ref<IFile> file = Open("file:///" + path, 1);
        ASSERT_EQ(file->IsOpened(), 1);
        EXPECT_EQ(file->Write("saved", 5), 5);
        EXPECT_EQ(file->Write("x", -1), 0);
        EXPECT_STREQ(file->GetFileName(), path.c_str());
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "saved");
    {
        Ref<IFile> file = Open("file:///" + path, 0);
        EXPECT_EQ(ReadAll(file.Get()), "saved");
    }
    // Loose files keep the manager alive.
    Ref<IFile> kept = Open("file:///" + path, 0);
    const int count = m_manager->GetRefCount();
    EXPECT_GE(count, 2);
    kept.Reset();
    EXPECT_EQ(m_manager->GetRefCount(), count - 1);

    EXPECT_EQ(Open("file:///" + path, 2, 1)->IsOpened(), 0) << "compressed read-write";
    EXPECT_EQ(Open("file:///" + m_dir + "/missing", 0)->IsOpened(), 0);
}

TEST_F(FileManagerTest, MountingAndPackageSearchOrder)
{
    EXPECT_EQ(m_manager->Mount("base.pkg", kKey, nullptr), -1) << "key length required";
    EXPECT_EQ(m_manager->Mount("base.PKG", kKey, &kKeyLength), -1) << "no archive kind accepts the name";
    EXPECT_EQ(m_manager->Mount("base.pkg", kKey, &kKeyLength), 0);
    EXPECT_EQ(m_manager->Mount("base.pkg", kKey, &kKeyLength), -1) << "second open refused";
    EXPECT_EQ(m_manager->Mount("patch.pkg", kKey, &kKeyLength), 0);
    EXPECT_EQ(m_manager->IsMounted("base.pkg"), 1);
    EXPECT_EQ(m_manager->IsMounted("patch.pkg"), 1);
    EXPECT_EQ(m_manager->IsMounted("other.pkg"), 0);

    EXPECT_EQ(ReadAll(Open("media/a.txt", 0).Get()), "base a") << "first mounted wins";
    EXPECT_EQ(ReadAll(Open("media\\b.txt", 0).Get()), "base b") << "paths are expanded first";
    EXPECT_EQ(m_archive->requested.back(), "media/b.txt");

    EXPECT_EQ(m_manager->Unmount("base.pkg"), 0);
    EXPECT_EQ(m_manager->Unmount("base.pkg"), -1);
    EXPECT_EQ(m_manager->IsMounted("base.pkg"), 0);
    EXPECT_EQ(ReadAll(Open("media/a.txt", 0).Get()), "patched a");
    EXPECT_EQ(Open("media/b.txt", 0)->IsOpened(), 0);

    EXPECT_EQ(m_manager->GetArchive(3), m_archive);
    EXPECT_EQ(m_manager->GetArchive(4), nullptr);
    m_manager->Tick();
    EXPECT_EQ(m_archive->ticks, 1);
}

TEST(FileManagerAlone, WithoutArchivesNothingMounts)
{
    auto manager = Ref<CFileManager>::Adopt(new CFileManager());
    EXPECT_EQ(manager->Mount("system.qvt", kKey, &kKeyLength), -1);
    EXPECT_EQ(manager->Unmount("system.qvt"), -1);
    Ref<IFile> file = Ref<IFile>::Adopt(manager->Open("media/a.txt", 0, 0, 0));
    EXPECT_EQ(file->IsOpened(), 0);
}

TEST_F(FileManagerTest, ByteTables)
{
    unsigned char zeros[256] = {};
    m_manager->SetByteTable(zeros);
    const unsigned char* inverse = m_manager->GetInverseByteTable();
    EXPECT_EQ(inverse[0], 255);
    for (int i = 1; i < 256; ++i) ASSERT_EQ(inverse[i], 0) << i;

    unsigned char reversed[256];
    for (int i = 0; i < 256; ++i) reversed[i] = static_cast<unsigned char>(255 - i);
    EXPECT_EQ(m_manager->SetByteTable(reversed), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(inverse[i], 255 - i) << i;
}

TEST_F(FileManagerTest, DirectoryAndFileChores)
{
    const std::string folder = m_dir + "/a/b/c";
    EXPECT_EQ(m_manager->CreateDirectory(""), -1);
    EXPECT_EQ(m_manager->CreateDirectory(("file:///" + folder).c_str()), 0);
    EXPECT_EQ(m_manager->CreateDirectory(folder.c_str()), 0) << "already there";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // A ".." after a link goes up from where the link leads, as the system
    // goes; after a folder not there yet it comes back.
    std::filesystem::create_directory_symlink("b/c", m_dir + "/a/lnk");
    EXPECT_EQ(m_manager->CreateDirectory(("file:///" + m_dir + "/a/lnk/../made/none/../deep").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir + "/a/b/made/deep"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/a/made"));

    const std::string one = folder + "/one.txt", two = folder + "/two.txt";
    std::ofstream(one) << "first";
    const int fail = 1, overwrite = 0;
    EXPECT_EQ(m_manager->MoveFile(one.c_str(), one.c_str()), -1);
    EXPECT_EQ(m_manager->CopyFile(one.c_str(), one.c_str(), &fail), 0);
    EXPECT_EQ(m_manager->CopyFile(one.c_str(), two.c_str(), &fail), 1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(two), "first");
    std::ofstream(one) << "second";
    EXPECT_EQ(m_manager->CopyFile(one.c_str(), two.c_str(), &fail), 0);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(two), "first");
    EXPECT_EQ(m_manager->CopyFile(one.c_str(), two.c_str(), &overwrite), 1);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(two), "second");

    EXPECT_EQ(m_manager->MoveFile(one.c_str(), two.c_str()), -1) << "target exists";
    EXPECT_EQ(m_manager->DeleteFile(two.c_str()), 0);
    EXPECT_EQ(m_manager->DeleteFile(two.c_str()), -1);
    EXPECT_EQ(m_manager->MoveFile(one.c_str(), two.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(one));
    EXPECT_EQ(ZeltaTest::ReadWholeFile(two), "second");
    EXPECT_EQ(m_manager->DeleteFile(folder.c_str()), -1) << "folders are not files";
    EXPECT_EQ(m_manager->MoveFile("", two.c_str()), -1);
    EXPECT_EQ(m_manager->DeleteFile(""), -1);
}

// The same file under another spelling is no copy: opened to be written, it
// would be emptied before it was read. A copy refused leaves it whole.
TEST_F(FileManagerTest, CopyOntoTheSameFileIsRefused)
{
    namespace fs = std::filesystem;
    const std::string file = m_dir + "/a.dat";
    const std::string content(5000, 'a');
    std::ofstream(file, std::ios::binary) << content;
    fs::create_symlink(m_dir, m_dir + "/folder-link");
    fs::create_symlink("a.dat", m_dir + "/file-link");
    fs::create_hard_link(file, m_dir + "/hard.dat");
    const std::vector<std::string> entries = ZeltaTest::FolderEntries(m_dir);
    const std::string up = "/../" + fs::path(m_dir).filename().string() + "/a.dat";
    for (const std::string& other : {std::string("/./a.dat"), std::string("/folder-link/a.dat"), up,
                                     std::string("/file-link"), std::string("/hard.dat")}) {
        const std::string to = "file:///" + m_dir + other;
        SCOPED_TRACE(to);
        for (const int fail : {0, 1}) {
            EXPECT_EQ(m_manager->CopyFile(("file:///" + file).c_str(), to.c_str(), &fail), 0);
            EXPECT_EQ(m_manager->CopyFile(to.c_str(), ("file:///" + file).c_str(), &fail), 0);
        }
        EXPECT_TRUE(ZeltaTest::ReadWholeFile(file) == content) << ZeltaTest::ReadWholeFile(file).size() << " bytes";
        EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), entries);
    }
}

// A copy over a file is written beside it and takes its place whole: a full
// disk keeps the old file, a link stays a link to the file that gets the
// copy, and nothing is left beside either.
TEST_F(FileManagerTest, ACopyReplacesAFileOnlyWhenComplete)
{
    namespace fs = std::filesystem;
    const std::string from = m_dir + "/from.dat", target = m_dir + "/data/target.dat";
    const std::string content(5000, 'c');
    std::ofstream(from, std::ios::binary) << content;
    fs::create_directory(m_dir + "/data");
    std::ofstream(target, std::ios::binary) << "old";
    fs::create_symlink("data/target.dat", m_dir + "/link.dat");
    const int overwrite = 0;
    for (const char* to : {"/data/target.dat", "/link.dat"}) {
        SCOPED_TRACE(to);
        const std::string path = "file:///" + m_dir + to;
        {
            ZeltaTest::FileSizeLimit full(1000);
            EXPECT_EQ(m_manager->CopyFile(from.c_str(), path.c_str(), &overwrite), 0);
        }
        EXPECT_TRUE(ZeltaTest::ReadWholeFile(target) == "old") << ZeltaTest::ReadWholeFile(target).size() << " bytes";
        EXPECT_EQ(ZeltaTest::FolderEntries(m_dir + "/data"), std::vector<std::string>{"target.dat"});
        EXPECT_EQ(m_manager->CopyFile(from.c_str(), path.c_str(), &overwrite), 1);
        EXPECT_TRUE(ZeltaTest::ReadWholeFile(target) == content);
        EXPECT_TRUE(fs::is_symlink(m_dir + "/link.dat"));
        EXPECT_EQ(ZeltaTest::FolderEntries(m_dir + "/data"), std::vector<std::string>{"target.dat"});
        std::ofstream(target, std::ios::binary) << "old";
    }
}

// A file exactly as large as the process may write is copied whole, and one
// byte larger is refused (EFBIG), by every way the bytes go: the kernel
// copies within one file system (copy_file_range, which is refused at that
// size before it looks for the source's end), and they pass through the
// program between two (read and write); on a disk and on tmpfs, and through
// the manager's copy, which publishes a file beside its target.
TEST_F(FileManagerTest, AFileAsLargeAsTheProcessMayWriteIsCopiedWhole)
{
    constexpr size_t kLimit = 100 * 1024;
    const std::vector<ZeltaTest::FileSystemFolder> folders = ZeltaTest::FoldersOnEachFileSystem("copy-limit");
    for (const ZeltaTest::FileSystemFolder& folder : folders) ASSERT_FALSE(folder.path.empty()) << folder.kind;
    std::string content(kLimit + 1, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    const int overwrite = 0;
    for (const ZeltaTest::FileSystemFolder& from : folders) {
        for (const ZeltaTest::FileSystemFolder& to : folders) {
            for (const size_t size : {kLimit - 1, kLimit, kLimit + 1}) {
                SCOPED_TRACE(std::to_string(size) + " bytes from " + from.kind + " to " + to.kind);
                const std::string source = from.path + "/source.dat", target = to.path + "/target.dat";
                const std::string bytes = content.substr(0, size);
                std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
                std::filesystem::remove(target);
                const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
                const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(in, 0);
                ASSERT_GE(out, 0);
                bool copied;
                int error;
                int managed;
                {
                    ZeltaTest::FileSizeLimit limit(kLimit);
                    errno = 0;
                    copied = Zelta::CopyFileBytes(in, out);
                    error = errno;
                    close(out);
                    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
                    managed = m_manager->CopyFile(source.c_str(), ("file:///" + target).c_str(), &overwrite);
                }
                close(in);
                EXPECT_EQ(copied, size <= kLimit);
                EXPECT_EQ(copied ? 0 : error, size <= kLimit ? 0 : EFBIG) << std::strerror(error);
                EXPECT_EQ(managed, size <= kLimit ? 1 : 0);
                EXPECT_TRUE(ZeltaTest::ReadWholeFile(target) == (size <= kLimit ? bytes : "old"))
                    << ZeltaTest::ReadWholeFile(target).size() << " bytes";
                const std::vector<std::string> entries = ZeltaTest::FolderEntries(to.path);
                EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), Zelta::IsReplacementName))
                    << "nothing left beside it";
            }
        }
    }
}

// What a killed writer leaves beside a file carries the engine's own name
// for it; a start-up clears those, in the folder and in every folder below
// it, and nothing else: not a game's own "NAME.tmp", nor a name that only
// looks close, nor a file still being written, nor anything a link leads to
// (it may lie outside the tree), nor what lies deeper than the search goes.
TEST_F(FileManagerTest, OnlyLeftoverPendingFilesAreRemoved)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir + "/save";
    const std::string outside = m_dir + "/elsewhere";
    std::string deepest = folder;
    for (int depth = 0; depth < Zelta::kLeftoverSearchDepth; ++depth) deepest += "/d";
    fs::create_directories(deepest + "/d");
    fs::create_directories(folder + "/sub/slots");
    fs::create_directories(outside);
    struct Case {
        std::string name;
        bool leftover;
        std::string in = "";  // the folder below the save folder
    } cases[] = {
        {"game.sav.~0123456789ab.tmp", true},
        {"system.dat.~ffffffffffff.tmp", true},
        {std::string(237, 'n') + ".~00000000abcd.tmp", true},
        {"game.sav.tmp", false},
        {"game.sav.202401011230.tmp", false},
        {"game.sav.~0123456789AB.tmp", false},
        {"game.sav.~0123456789a.tmp", false},
        {".~0123456789ab.tmp", false},
        {"game.sav.~0123456789ab.tmp.bak", false},
        {"slot.dat.~0123456789ab.tmp", true, "/sub"},
        {"slot.dat.tmp", false, "/sub"},
        {"slot.dat.~00000000beef.tmp", true, "/sub/slots"},
        {"at.the.bound.~0123456789ab.tmp", true, deepest.substr(folder.size())},
        {"past.the.bound.~0123456789ab.tmp", false, deepest.substr(folder.size()) + "/d"},
    };
    for (const Case& c : cases) {
        std::ofstream(folder + c.in + "/" + c.name) << "x";
        if (c.in.empty()) {
            EXPECT_EQ(Zelta::IsReplacementName(c.name), c.leftover) << c.name;
        }
    }
    // Links lead out of the tree: to a folder, and to a file, both named
    // as the search would look into or remove them.
    std::ofstream(outside + "/linked.sav.~0123456789ab.tmp") << "x";
    std::ofstream(outside + "/target.sav") << "x";
    fs::create_directory_symlink(outside, folder + "/sub/linked");
    fs::create_symlink(outside + "/target.sav", folder + "/link.sav.~0123456789ab.tmp");
    // Being written: their writers hold them.
    std::vector<int> held;
    for (const std::string& name : {folder + "/held.sav.~0123456789ab.tmp", folder + "/sub/held.sav.~0123456789ab.tmp"}) {
        std::ofstream(name) << "x";
        held.push_back(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }

    EXPECT_EQ(Zelta::RemoveLeftoverReplacements(folder + "/"), 6);
    for (const int fd : held) ::close(fd);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder + c.in + "/" + c.name), !c.leftover) << c.in << "/" << c.name;
    for (const std::string& kept : {folder + "/held.sav.~0123456789ab.tmp", folder + "/sub/held.sav.~0123456789ab.tmp",
                                    outside + "/linked.sav.~0123456789ab.tmp", outside + "/target.sav"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(folder + "/link.sav.~0123456789ab.tmp"));
}

// A killed run's record of the folders it made pending files in leads the
// start-up to them, wherever they lie (outside the tree, deeper than the
// search goes): each is cleared alone, as the tree is, and the record goes.
// A record whose run still holds it is not read, and stays; a name cut
// short by the kill leads nowhere.
TEST_F(FileManagerTest, ARecordOfFoldersLeadsToLeftoversOutsideTheSearch)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir + "/save";
    const std::string outside = m_dir + "/out";
    std::string deep = folder;
    for (int depth = 0; depth <= Zelta::kLeftoverSearchDepth; ++depth) deep += "/d";
    fs::create_directories(deep + "/below");
    fs::create_directories(outside + "/below");
    const std::string record = folder + "/" + Zelta::kReplacementRecordName;
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the record held by its run" : "the record a killed run left");
        const std::vector<std::string> leftovers = {deep + "/deep.dat.~0123456789ab.tmp",
                                                    outside + "/lk.~0123456789ab.tmp"};
        const std::vector<std::string> kept = {deep + "/below/below.dat.~0123456789ab.tmp",
                                               outside + "/below/below.dat.~0123456789ab.tmp", outside + "/lk"};
        for (const std::string& file : leftovers) std::ofstream(file) << "x";
        for (const std::string& file : kept) std::ofstream(file) << "x";
        std::ofstream(record, std::ios::binary) << deep << '\0' << outside << '\0' << outside << "/below";
        const int holder = held ? ::open(record.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (held) {
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        EXPECT_EQ(Zelta::RemoveLeftoverReplacements(folder), held ? 0 : 2);
        if (holder >= 0) ::close(holder);
        for (const std::string& file : leftovers) EXPECT_EQ(fs::exists(file), held) << file;
        for (const std::string& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::exists(record), held);
    }
}

// Whatever another program put at the record's name is neither waited on,
// followed, nor read further than a run writes: a pipe, a folder or a link
// there leaves the start and the saves as they would be with no record (the
// thing stays as it was), and a huge forged record is read to its bound
// only, so a folder it names past that is not cleared.
TEST_F(FileManagerTest, WhatLiesAtTheRecordsNameIsNeverWaitedOnFollowedOrReadWhole)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir + "/save";
    const std::string near = m_dir + "/near";
    const std::string far = m_dir + "/far";
    const std::string elsewhere = m_dir + "/elsewhere";
    for (const std::string& f : {folder, near, far, elsewhere}) fs::create_directories(f);
    const std::string record = folder + "/" + Zelta::kReplacementRecordName;
    const std::string nearLeftover = near + "/n.dat.~0123456789ab.tmp";
    const std::string farLeftover = far + "/f.dat.~0123456789ab.tmp";
    const struct {
        const char* name;
        std::function<void()> put;
        bool nearCleared;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); }, false},
        {"a folder", [&] { fs::create_directory(record); }, false},
        {"a link to a record", [&] {
             std::ofstream(elsewhere + "/list", std::ios::binary) << near << '\0';
             fs::create_symlink(elsewhere + "/list", record);
         }, false},
        {"a huge record", [&] {
             {
                 std::ofstream(record, std::ios::binary) << near << '\0';
             }
             // Sparse: past a gigabyte of zeros, another folder's name.
             const int fd = ::open(record.c_str(), O_WRONLY | O_CLOEXEC);
             const std::string named = far + '\0';
             ASSERT_EQ(pwrite(fd, named.data(), named.size(), off_t{1} << 30), static_cast<ssize_t>(named.size()));
             ::close(fd);
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(record);
        std::ofstream(nearLeftover) << "x";
        std::ofstream(farLeftover) << "x";
        c.put();
        const bool wasFile = fs::is_regular_file(fs::symlink_status(record));
        {
            ZeltaTest::Deadline bound(std::string("the start-up and a save to pass what lies at the record's name (") +
                                          c.name + ")",
                                      std::chrono::seconds(60));
            Zelta::RemoveLeftoverReplacements(folder);
            Zelta::RecordReplacementFolders(folder);
            EXPECT_EQ(Zelta::ReplaceFileContent(elsewhere + "/slot.dat", "saved", 5), 0);
        }
        EXPECT_EQ(fs::exists(nearLeftover), !c.nearCleared);
        EXPECT_TRUE(fs::exists(farLeftover)) << "a name past what a run writes was read";
        if (!wasFile) {
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(record))) << "what was there is kept";
            EXPECT_TRUE(fs::is_symlink(record) == (std::string(c.name) == "a link to a record"));
        }
        EXPECT_EQ(ZeltaTest::ReadWholeFile(elsewhere + "/slot.dat"), "saved");
        Zelta::RecordReplacementFolders(m_dir + "/nowhere");
    }
}

// The record is removed only once the folders it lists are cleared: a start
// killed at any removal of a leftover leaves it for the next start.
TEST_F(FileManagerTest, TheRecordOutlivesTheClearingOfItsFolders)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir + "/save";
    const std::string outside = m_dir + "/out";
    fs::create_directories(folder);
    fs::create_directories(outside);
    const std::string record = folder + "/" + Zelta::kReplacementRecordName;
    std::ofstream(record, std::ios::binary) << outside << '\0';
    std::ofstream(outside + "/a.dat.~0123456789ab.tmp") << "x";
    std::ofstream(folder + "/b.dat.~0123456789ab.tmp") << "x";
    std::vector<bool> recordThere;
    g_beforeARemoval = [&] { recordThere.push_back(fs::exists(record)); };
    EXPECT_EQ(Zelta::RemoveLeftoverReplacements(folder), 2);
    g_beforeARemoval = nullptr;
    EXPECT_EQ(recordThere, (std::vector<bool>{true, true})) << "the record went before the folders it lists";
    EXPECT_FALSE(fs::exists(record));
}

// A copy of the game killed while another runs leaves its record behind,
// and the running copy takes it over at its next save: the folders the
// killed copy listed are cleared then, and stay listed until they are, so
// the running copy's orderly end, which removes the record, leaves none of
// the killed copy's files behind.
TEST_F(FileManagerTest, ARecordTakenOverHasItsFoldersCleared)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir + "/save";
    const std::string killed = m_dir + "/outA";
    const std::string running = m_dir + "/outB";
    for (const std::string& f : {folder, killed, running}) fs::create_directories(f);
    // The running copy started before the other was killed: nothing to clear.
    EXPECT_EQ(Zelta::RemoveLeftoverReplacements(folder), 0);
    Zelta::RecordReplacementFolders(folder);
    const std::string record = folder + "/" + Zelta::kReplacementRecordName;
    std::ofstream(record, std::ios::binary) << killed << '\0';
    const std::string leftover = killed + "/x.dat.~0123456789ab.tmp";
    std::ofstream(leftover) << "x";
    EXPECT_EQ(Zelta::ReplaceFileContent(running + "/slot.dat", "saved", 5), 0);
    EXPECT_FALSE(fs::exists(leftover)) << "the killed copy's file outlives the record";
    EXPECT_EQ(ZeltaTest::ReadWholeFile(record), killed + '\0' + running + '\0');
    Zelta::RecordReplacementFolders(m_dir + "/nowhere");
}

// A save folder spelled as nothing ("file:///") is the folder the program
// works in, the game's: its record is read and kept there, never at the
// root of the disk.
TEST_F(FileManagerTest, AnEmptySaveFolderIsTheWorkingFolder)
{
    namespace fs = std::filesystem;
    const std::string outside = m_dir + "/out";
    fs::create_directories(m_dir + "/game");
    fs::create_directories(outside);
    const fs::path before = fs::current_path();
    fs::current_path(m_dir + "/game");
    std::ofstream(Zelta::kReplacementRecordName, std::ios::binary) << outside << '\0';
    std::ofstream("slot.dat.~0123456789ab.tmp") << "x";
    std::ofstream(outside + "/a.dat.~0123456789ab.tmp") << "x";
    EXPECT_EQ(Zelta::RemoveLeftoverReplacements(""), 2);
    Zelta::RecordReplacementFolders("");
    EXPECT_EQ(Zelta::ReplaceFileContent(outside + "/b.dat", "b", 1), 0);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(Zelta::kReplacementRecordName), outside + '\0');
    Zelta::RecordReplacementFolders(m_dir + "/nowhere");
    fs::current_path(before);
    EXPECT_EQ(ZeltaTest::FolderEntries(outside), std::vector<std::string>{"b.dat"});
}

// A run that cannot keep its record (its save folder is not there yet, or
// something other than a file stands at the record's name) says so, once,
// with the folder left out and what that costs: a file a kill leaves is not
// removed at the next start outside the save folder's tree, and is all the
// same inside it, which the next start searches. Its saves go on.
TEST_F(FileManagerTest, AFolderThatCannotBeListedIsSaidOnce)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string save;     // the save folder
        std::string written;  // the folder the saves are written in
        std::string said;     // what follows the reason
    };
    const std::string lost = "a file a kill leaves there is not removed at the next start";
    const std::string kept = "a file a kill leaves there is removed at the next start all the same, which searches "
                             "the save folder's tree";
    const Case cases[] = {
        {"no save folder", m_dir + "/save", m_dir + "/out", lost},
        {"a folder at the record's name, outside", m_dir + "/held", m_dir + "/out", lost},
        {"a folder at the record's name, below the save folder", m_dir + "/held", m_dir + "/held/a/b", kept},
        {"a folder at the record's name, the save folder", m_dir + "/held", m_dir + "/held", kept},
    };
    fs::create_directories(m_dir + "/held/" + Zelta::kReplacementRecordName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.written);
        Zelta::RecordReplacementFolders(c.save);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Zelta::ReplaceFileContent(c.written + "/a.dat", "a", 1), 0);
        EXPECT_EQ(Zelta::ReplaceFileContent(c.written + "/b.dat", "b", 1), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        Zelta::RecordReplacementFolders(m_dir + "/nowhere");
        const std::string line = c.written + " is not listed in " + c.save + "/" + Zelta::kReplacementRecordName;
        const size_t at = said.find(line);
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
        const size_t end = said.find('\n', at);
        EXPECT_EQ(said.substr(end - c.said.size(), c.said.size()), c.said) << said;
    }
}

// Why a folder is left out of the record is said as it is: the disk the
// record is on is full, another copy of the game running holds the record,
// or the record holds as much as a run writes. A name a failed write cut
// short is taken back, so the record stays a list of whole names.
TEST_F(FileManagerTest, WhyAFolderIsNotListedIsSaid)
{
    namespace fs = std::filesystem;
    const std::string written = m_dir + "/out";
    fs::create_directories(written);
    struct Case {
        const char* name;
        std::function<void(const std::string& record)> before;  // done to the record's folder
        std::string why;
        std::string left;  // what the record holds after
    };
    std::optional<ZeltaTest::SmallFileSystem> small;
    int holder = -1;
    const Case cases[] = {
        {"a full disk",
         [&](const std::string&) { ASSERT_TRUE(small->fillLeaving(0)); },
         "it cannot be written: No space left on device", ""},
        {"held by another copy",
         [&](const std::string& record) {
             holder = ::open(record.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(holder, 0);
             ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
         },
         "another copy of the game that is running holds it", ""},
        {"as long as a run writes",
         [&](const std::string& record) {
             // Sparse: the small disk holds none of it.
             std::ofstream(record, std::ios::binary).flush();
             fs::resize_file(record, 1 << 20);
         },
         "the list is full", std::string(1 << 20, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        small.emplace(64 * 1024);
        ASSERT_FALSE(small->path().empty()) << small->error();
        const std::string save = small->path() + "/save";
        fs::create_directories(save);
        const std::string record = save + "/" + Zelta::kReplacementRecordName;
        c.before(record);
        Zelta::RecordReplacementFolders(save);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Zelta::ReplaceFileContent(written + "/a.dat", "a", 1), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        Zelta::RecordReplacementFolders(m_dir + "/nowhere");
        EXPECT_NE(said.find(written + " is not listed in " + record + " (" + c.why + "): "), std::string::npos)
            << said;
        EXPECT_TRUE(ZeltaTest::ReadWholeFile(record) == c.left) << ZeltaTest::ReadWholeFile(record).size();
        if (holder >= 0) ::close(holder);
        holder = -1;
        small.reset();
    }
}

// A file at the longest path the system takes (4095 bytes, with a name of
// one byte) is replaced all the same: its pending file is made and moved
// through its folder, not named by a path longer than the system takes.
TEST_F(FileManagerTest, AFileAtTheLongestPathIsReplaced)
{
    std::string folder = m_dir;
    while (folder.size() < 4000) folder += "/" + std::string(std::min<size_t>(200, 4000 - folder.size()), 'f');
    folder += "/" + std::string(4095 - 2 - folder.size() - 1, 'g');
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/x";
    ASSERT_EQ(target.size(), 4095u);
    for (const char* content : {"first", "second"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(Zelta::ReplaceFileContent(target, content, std::strlen(content)), 0) << std::strerror(errno);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(target), content);
    }
    Zelta::CFileReplacement replacement;
    ASSERT_EQ(replacement.BeginUpdate(target), 0);
    const int fd = replacement.WriterDescriptor();
    ASSERT_EQ(pwrite(fd, "third!", 6, 0), 6);
    EXPECT_EQ(replacement.Publish(), 0);
    EXPECT_EQ(replacement.Continue(), 0);
    ::close(fd);
    replacement.Discard();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(target), "third!");
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fdopendir(at);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{"x"});
}

// The file a replacement writes is held from the moment it exists until it
// takes the path: a cleanup running meanwhile (another run's start-up)
// never takes it for a leftover, however the replacement began, and one
// that comes between the file's creation and its lock makes the
// replacement take another. What takes the path is exactly what its writer
// wrote, never a file someone put under the pending name.
TEST_F(FileManagerTest, APendingFileIsHeldFromItsCreation)
{
    const std::string target = m_dir + "/game.sav";
    const std::string source = m_dir + "/source.sav";
    std::ofstream(source, std::ios::binary) << "copied";
    const int sourceFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(sourceFd, 0);
    struct Begin {
        const char* name;
        std::function<int(Zelta::CFileReplacement&)> begin;
        const char* started;  // what the pending file holds when begun
    };
    const Begin begins[] = {
        {"a new file", [&](Zelta::CFileReplacement& r) { return r.Begin(target); }, ""},
        {"an update", [&](Zelta::CFileReplacement& r) { return r.BeginUpdate(target); }, "old"},
        {"a copy", [&](Zelta::CFileReplacement& r) { return r.BeginCopy(target, sourceFd); }, "copied"},
    };
    enum class Meanwhile { Nothing, CleanupBeforeTheLock, AnotherFileUnderItsName };
    for (const Begin& b : begins) {
        for (const Meanwhile meanwhile :
             {Meanwhile::Nothing, Meanwhile::CleanupBeforeTheLock, Meanwhile::AnotherFileUnderItsName}) {
            SCOPED_TRACE(std::string(b.name) + (meanwhile == Meanwhile::Nothing ? "" :
                                                meanwhile == Meanwhile::CleanupBeforeTheLock ? ", cleanup before the lock" :
                                                                                               ", another file"));
            std::ofstream(target, std::ios::binary) << "old";
            Zelta::CFileReplacement replacement;
            g_cleanedBeforeTheLock = -1;
            if (meanwhile == Meanwhile::CleanupBeforeTheLock) g_cleanupBeforeTheLock = m_dir;
            ASSERT_EQ(b.begin(replacement), 0);
            if (meanwhile == Meanwhile::CleanupBeforeTheLock) {
                EXPECT_EQ(g_cleanedBeforeTheLock, 1) << "it came between";
            }
            const std::string pending = replacement.PendingPath();
            EXPECT_EQ(Zelta::RemoveLeftoverReplacements(m_dir), 0);
            ASSERT_EQ(ZeltaTest::ReadWholeFile(pending), b.started);
            const int fd = replacement.WriterDescriptor();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(replacement.WriterDescriptor(), -1) << "one writer";
            EXPECT_EQ(pwrite(fd, "new", 3, 0), 3);
            const bool replaced = meanwhile == Meanwhile::AnotherFileUnderItsName;
            if (replaced) {
                ::unlink(pending.c_str());
                std::ofstream(pending, std::ios::binary) << "someone else's";
            }
            EXPECT_EQ(replacement.Publish(), replaced ? -1 : 0);
            ::close(fd);
            replacement.Discard();
            const std::string written = std::string("new") + (b.started[0] ? b.started + 3 : "");
            EXPECT_EQ(ZeltaTest::ReadWholeFile(target), replaced ? "old" : written);
            // Nor is another's file removed in its place.
            EXPECT_EQ(std::filesystem::exists(pending), replaced);
            ::unlink(pending.c_str());
        }
    }
    ::close(sourceFd);
    EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), (std::vector<std::string>{"game.sav", "source.sav"}));
}

// After it published, a writer goes on in a private copy of what it
// published, made only when asked for: until then nothing lies beside the
// file and anybody may read it; afterwards the writer's own descriptor
// names the copy, so the published file stays as it is until the next
// publish. A descriptor that is no longer the one the writer was given is
// never redirected.
TEST_F(FileManagerTest, AWriterGoesOnInACopyOfWhatItPublished)
{
    const std::string target = m_dir + "/game.sav";
    Zelta::CFileReplacement replacement;
    ASSERT_EQ(replacement.Begin(target), 0);
    const int fd = replacement.WriterDescriptor();
    ASSERT_EQ(pwrite(fd, "first", 5, 0), 5);
    ASSERT_EQ(replacement.Publish(), 0);
    EXPECT_TRUE(replacement.Published());
    EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), std::vector<std::string>{"game.sav"});
    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0) << "readable while its writer holds it";
    ::close(reader);

    ASSERT_EQ(replacement.Continue(), 0);
    EXPECT_FALSE(replacement.Published());
    EXPECT_EQ(ZeltaTest::ReadWholeFile(replacement.PendingPath()), "first");
    EXPECT_EQ(pwrite(fd, "FIRST and more", 14, 0), 14);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(target), "first");
    ASSERT_EQ(replacement.Publish(), 0);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(target), "FIRST and more");

    ::close(fd);
    EXPECT_EQ(replacement.Continue(), -1);
    EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), std::vector<std::string>{"game.sav"});

    // The number of a descriptor its writer closed goes to the next open
    // file, whatever it is: that one keeps what it names, and the writer
    // goes on in no copy.
    const std::string other = m_dir + "/other.dat";
    std::ofstream(other, std::ios::binary) << "unrelated";
    const struct {
        const char* name;
        const std::string& takenBy;
        const char* reads;
    } cases[] = {
        {"another file", other, "unrelated"},
        {"another open of the published file", target, "published"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Zelta::CFileReplacement writer;
        ASSERT_EQ(writer.Begin(target), 0);
        const int given = writer.WriterDescriptor();
        ASSERT_EQ(pwrite(given, "published", 9, 0), 9);
        ASSERT_EQ(writer.Publish(), 0);
        ::close(given);
        const int taken = ::open(c.takenBy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(taken, 0);
        if (taken != given) {
            ASSERT_EQ(dup2(taken, given), given);
            ::close(taken);
        }
        EXPECT_EQ(writer.Continue(), -1);
        EXPECT_TRUE(writer.Published());
        struct stat named, open;
        ASSERT_EQ(fstat(given, &open), 0);
        ASSERT_EQ(::stat(c.takenBy.c_str(), &named), 0);
        EXPECT_EQ(open.st_ino, named.st_ino);
        char bytes[16] = {};
        EXPECT_EQ(pread(given, bytes, sizeof bytes, 0), static_cast<ssize_t>(std::strlen(c.reads)));
        EXPECT_STREQ(bytes, c.reads);
        ::close(given);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(target), "published");
        EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), (std::vector<std::string>{"game.sav", "other.dat"}));
    }
}

// Another run of the game may look for a save at any moment, also right as
// a writer moves it into place: from the moment its name appears the file is
// there to be read, whole, however it was put there.
TEST_F(FileManagerTest, APublishedFileIsReadableFromTheMomentItsNameAppears)
{
    const std::string target = m_dir + "/game.sav";
    const struct {
        const char* name;
        bool overwrite;
        bool oneStepMove;
    } cases[] = {
        {"over the old file", true, true},
        {"where no file is", false, true},
        {"where no file is, without a one-step move", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overwrite) std::ofstream(target, std::ios::binary) << "old";
        else ::unlink(target.c_str());
        Zelta::CFileReplacement replacement;
        ASSERT_EQ(replacement.Begin(target), 0);
        const int fd = replacement.WriterDescriptor();
        ASSERT_EQ(pwrite(fd, "new content", 11, 0), 11);
        std::string seen = "<not looked at>";
        g_watchedName = target;
        g_lookWhenTheNameAppears = [&] {
            Ref<IFile> file = Open("file:///" + target, 0);
            seen = file->IsOpened() ? ReadAll(file.Get()) : "<missing>";
        };
        g_noOneStepMove = !c.oneStepMove;
        EXPECT_EQ(replacement.Publish(c.overwrite), 0);
        g_lookWhenTheNameAppears = nullptr;
        g_noOneStepMove = false;
        EXPECT_EQ(seen, "new content");
        ::close(fd);
    }
    EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), std::vector<std::string>{"game.sav"});
}

// The same on the real path, with nothing stepped in: one writer replaces a
// file over and over while a reader with its own open files looks for it
// again and again. Not one look may find it missing or see part of a file.
TEST_F(FileManagerTest, AFileReplacedOverAndOverIsAlwaysThereAndWhole)
{
    const std::string target = m_dir + "/game.sav";
    constexpr size_t kSize = 4096;
    ASSERT_EQ(Zelta::ReplaceFileContent(target, std::string(kSize, 'a').data(), kSize), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            const std::string content(kSize, static_cast<char>('a' + i % 26));
            if (Zelta::ReplaceFileContent(target, content.data(), content.size()) == 0) ++published;
        }
    });
    int looks = 0, missing = 0, torn = 0;
    // Enough looks that many of them fall on a replacement.
    while (looks < 2000 || published < 200) {
        ++looks;
        Ref<IFile> file = Open("file:///" + target, 0);
        if (!file->IsOpened()) {
            ++missing;
            continue;
        }
        const std::string content = ReadAll(file.Get());
        if (content.size() != kSize || content.find_first_not_of(content[0]) != std::string::npos) ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(missing, 0) << "of " << looks << " looks during " << published << " replacements";
    EXPECT_EQ(torn, 0) << "of " << looks << " looks";
    EXPECT_EQ(ZeltaTest::FolderEntries(m_dir), std::vector<std::string>{"game.sav"});
}

// A save another program holds locked (a backup tool, a sync client, a
// second run's reader) is read all the same: a published file is never
// written in place, so no lock on it guards a half-written file, and a save
// that looked missing would start the game over.
TEST_F(FileManagerTest, APublishedFileIsReadWhateverLockAnotherHolds)
{
    const std::string target = m_dir + "/game.sav";
    ASSERT_EQ(Zelta::ReplaceFileContent(target, "saved", 5), 0);
    for (const int lock : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(lock == LOCK_EX ? "held alone" : "shared");
        // Its own open file, as another program's is.
        const int other = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, lock | LOCK_NB), 0);
        Ref<IFile> file = Open("file:///" + target, 0);
        ASSERT_TRUE(file->IsOpened()) << "read as missing";
        EXPECT_EQ(ReadAll(file.Get()), "saved");
        file.Reset();
        // The next save replaces it meanwhile, and is read.
        EXPECT_EQ(Zelta::ReplaceFileContent(target, "saved again", 11), 0);
        Ref<IFile> again = Open("file:///" + target, 0);
        ASSERT_TRUE(again->IsOpened());
        EXPECT_EQ(ReadAll(again.Get()), "saved again");
        ::close(other);
        ASSERT_EQ(Zelta::ReplaceFileContent(target, "saved", 5), 0);
    }
}

TEST_F(FileManagerTest, FileTimes)
{
    const std::string path = m_dir + "/dated.sav";
    std::ofstream(path) << "x";
    // 2021-03-04 05:06:07.890 local time.
    tm local {};
    local.tm_year = 121;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const timespec times[2] = {{mktime(&local), 890000000}, {mktime(&local), 890000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    Zelta::DateTime when {};
    EXPECT_EQ(m_manager->GetFileTime("", &when), -1);
    EXPECT_EQ(m_manager->GetFileTime((m_dir + "/none").c_str(), &when), 0);
    for (const std::string& query : {path, m_dir + "/*.sav"}) {
        when = {};
        ASSERT_EQ(m_manager->GetFileTime(query.c_str(), &when), 1) << query;
        EXPECT_EQ(when.year, 2021);
        EXPECT_EQ(when.month, 3);
        EXPECT_EQ(when.dayOfWeek, 4) << "a Thursday";
        EXPECT_EQ(when.day, 4);
        EXPECT_EQ(when.hour, 5);
        EXPECT_EQ(when.minute, 6);
        EXPECT_EQ(when.second, 7);
        EXPECT_EQ(when.milliseconds, 890);
    }
    // The file written beside a file being replaced is the engine's own.
    Zelta::CFileReplacement replacing;
    ASSERT_EQ(replacing.Begin(path), 0);
    EXPECT_EQ(m_manager->GetFileTime((m_dir + "/*.tmp").c_str(), &when), 0);
    // A [ in a pattern is itself.
    std::ofstream(m_dir + "/a[1].dat") << "a";
    std::ofstream(m_dir + "/bx.dat") << "b";
    EXPECT_EQ(m_manager->GetFileTime((m_dir + "/a[1]*.dat").c_str(), &when), 1);
    EXPECT_EQ(m_manager->GetFileTime((m_dir + "/b[xy]*").c_str(), &when), 0);
}

// A replacement takes its path with the time its writer gave it: room set
// aside past what was written is given back at the publish, which changes
// no byte, and so no date.
TEST_F(FileManagerTest, APublishedFileKeepsTheTimeItsWriterGaveIt)
{
    const std::string path = m_dir + "/kept time.sav";
    const timespec dated = {1614834367, 890000000};
    for (const uint64_t room : {uint64_t{0}, uint64_t{1} << 20}) {
        SCOPED_TRACE(room ? "with room set aside" : "without room set aside");
        Zelta::CFileReplacement replacement;
        ASSERT_EQ(replacement.Begin(path), 0);
        const int fd = replacement.WriterDescriptor();
        ASSERT_GE(fd, 0);
        if (room) {
            ASSERT_EQ(replacement.Reserve(room), 0);
        }
        ASSERT_EQ(pwrite(fd, "saved", 5, 0), 5);
        const timespec times[2] = {dated, dated};
        ASSERT_EQ(futimens(fd, times), 0);
        ::close(fd);
        ASSERT_EQ(replacement.Publish(), 0);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 5);
        EXPECT_EQ(info.st_mtim.tv_sec, dated.tv_sec);
        EXPECT_EQ(info.st_mtim.tv_nsec, dated.tv_nsec);
    }
}

// The signals the game lets go (SIGPIPE: a write to a reader gone; SIGXFSZ:
// one past the file size it may write) end no game, whose own such write
// fails; and every program it starts has both at their default actions,
// however it is started (system(), which a script's `system` calls; popen;
// a spawn; fork and exec; the desktop's opener), so that such a program is
// ended by them as it would be started from a shell. Run in a process of its
// own, with the handlers in place as the game puts them (the X connection's
// after the rest).
TEST_F(FileManagerTest, EveryProgramTheGameStartsHasTheSignalsItLetsGoAtTheirDefaults)
{
    const std::string opener = m_dir + "/opener.sh";
    const auto recorded = [&](const std::string& way) { return m_dir + "/ignored-" + way; };
    std::ofstream(opener) << "#!/bin/sh\ngrep SigIgn /proc/$$/status > '" << recorded("opener") << "'\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    m_manager->SetUrlOpener(opener);
    const char* const ways[] = {"system", "popen", "spawn", "exec", "opener"};
    const auto recording = [&](const std::string& way) {
        return "grep SigIgn /proc/self/status > '" + recorded(way) + "'";
    };
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        Zelta::Platform::InstallCloseSignals();
        Zelta::Platform::CatchBrokenPipes();
        const auto wait = [](pid_t pid) {
            int status = 0;
            while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        };
        (void)!std::system(recording("system").c_str());
        if (std::FILE* read = popen(recording("popen").c_str(), "r")) pclose(read);
        std::string command = recording("spawn");
        char shell[] = "/bin/sh", option[] = "-c";
        char* argv[] = {shell, option, command.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) == 0) wait(pid);
        command = recording("exec");
        argv[2] = command.data();
        pid = fork();
        if (pid == 0) {
            execv(shell, argv);
            _exit(127);
        }
        wait(pid);
        m_manager->OpenURL("https://example.invalid/");
        m_manager->WaitForLaunchedPrograms();

        std::string said;
        const auto status = [](int s) {
            return WIFSIGNALED(s) ? std::string("ended by ") + sigabbrev_np(WTERMSIG(s))
                                  : "exit " + std::to_string(WEXITSTATUS(s));
        };
        // A writer into a pipe whose reader has gone: the shell tells how
        // it ended.
        (void)!std::system(("(yes; echo $? > '" + m_dir + "/yes') | true").c_str());
        said += "a started writer to a reader gone: " + ZeltaTest::ReadWholeFile(m_dir + "/yes");
        int ends[2];
        if (pipe(ends) == 0) {
            close(ends[0]);
            said += std::string("the game's write to a reader gone: ") +
                    (write(ends[1], "x", 1) < 0 ? std::strerror(errno) : "written") + "\n";
        }
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = open((m_dir + "/large").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const ssize_t first = write(fd, "0123456789abcdef", 16);
        said += "the game's write past its size: " + std::to_string(first) + " then " +
                (write(fd, "x", 1) < 0 ? std::strerror(errno) : "written") + "\n";
        // The shell runs the command, or becomes it.
        const int larger = std::system(("exec head -c 16 /dev/zero > '" + m_dir + "/larger'").c_str());
        said += "a started writer past its size: " + status(larger) + "\n";
        (void)!write(report[1], said.data(), said.size());
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        said.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? std::string("ended by ") + sigabbrev_np(WTERMSIG(status)) : "") << "\n" << said;
    EXPECT_EQ(said, "a started writer to a reader gone: 141\n"
                    "the game's write to a reader gone: Broken pipe\n"
                    "the game's write past its size: 8 then File too large\n"
                    "a started writer past its size: ended by XFSZ\n");
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        const std::string line = ZeltaTest::ReadWholeFile(recorded(way));
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
        EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
    }
}

TEST_F(FileManagerTest, OpenUrlPassesTheAddressAsOneArgument)
{
    // A stand-in opener that records its arguments, one per line.
    const std::string opener = m_dir + "/opener.sh", record = m_dir + "/args.txt";
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << "'\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    m_manager->SetUrlOpener(opener);

    const char* address = "https://example.invalid/a b;touch pwned&x=$(id)";
    EXPECT_EQ(m_manager->OpenURL(address), 0);
    m_manager->WaitForLaunchedPrograms();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(record), std::string(address) + "\n");

    EXPECT_EQ(m_manager->OpenURL("<TEMP>\\manual.pdf"), 0);
    m_manager->WaitForLaunchedPrograms();
    EXPECT_EQ(ZeltaTest::ReadWholeFile(record), Zelta::FilePaths::TempFolder() + "manual.pdf\n");

    // A disk path goes as it is; one taken from the working folder is kept
    // from reading as an option or an address.
    struct Disk {
        std::string path, given;
    };
    const Disk disks[] = {
        {m_dir + "/My\\Game<TMP>?/a b", m_dir + "/My\\Game<TMP>?/a b"},
        {"-x", "./-x"},
        {"https:\\a", "./https:\\a"},
    };
    for (const Disk& disk : disks) {
        EXPECT_EQ(m_manager->OpenDiskAddress(Zelta::DiskPath(disk.path)), 0) << disk.path;
        m_manager->WaitForLaunchedPrograms();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(record), disk.given + "\n");
    }
    EXPECT_EQ(m_manager->OpenDiskAddress(Zelta::DiskPath()), -1);

    EXPECT_EQ(m_manager->OpenURL("--help"), -1);
    EXPECT_EQ(m_manager->OpenURL(""), -1);
    // An opener that cannot be run says so, naming what was to be opened.
    m_manager->SetUrlOpener(m_dir + "/no-such-opener");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_manager->OpenURL("https://example.invalid/"), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"https://example.invalid/\" cannot be opened: " + m_dir +
                        "/no-such-opener: No such file or directory"),
              std::string::npos)
        << said;
}

// An opener that starts and fails at once (xdg-open with nothing to open the
// address with) is reaped when it ends, though nothing ticks the manager: the
// launcher's buttons open pages before the game's frames begin.
TEST_F(FileManagerTest, AnOpenerThatEndsIsReapedWithoutATick)
{
    const std::string opener = m_dir + "/failing-opener.sh", pidFile = m_dir + "/opener.pid";
    std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << pidFile << ".tmp' && mv '" << pidFile << ".tmp' '" << pidFile
                          << "'\nexit 3\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    m_manager->SetUrlOpener(opener);
    ASSERT_EQ(m_manager->OpenURL("https://example.invalid/"), 0);

    // A child that has ended but is not reaped stays in /proc as a zombie.
    std::string pid;
    bool gone = false;
    for (int step = 0; step < 3000 && !gone; ++step) {
        if (pid.empty()) pid = ZeltaTest::ReadWholeFile(pidFile);
        if (!pid.empty()) gone = !std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(pid.empty()) << "the opener did not run";
    EXPECT_TRUE(gone) << "the opener " << pid << " is left a zombie";
}

}  // namespace
