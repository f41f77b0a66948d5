// Program entry pieces: the package key setting, the patch list and the
// single-instance lock.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/Settings.h"
#include "program/Startup.h"
#include "support/OrdinaryUser.h"
#include "support/TestEnvironment.h"
#include "support/TestTimeLimit.h"

namespace {

// Sets an environment variable for the scope (unset for null), then puts the
// old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Runs the body inside folder, with $QUILLMERE_PACKAGE_KEY set or unset.
class InFolder {
public:
    InFolder(const std::string& folder, const char* keyVariable)
        : m_old(std::filesystem::current_path()), m_key("QUILLMERE_PACKAGE_KEY", keyVariable)
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
    ScopedVariable m_key;
};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(PackageKeyTest, ParsesSixtyFourHexDigitsWithSpaceAround)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {kHex, true},
        {"  " + kHex + "\n", true},
        {kHex.substr(1), false},
        {kHex + "0", false},
        {kHex.substr(0, 63) + "g", false},
        {kHex.substr(0, 32) + " " + kHex.substr(32, 31), false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto key = Ostrel::parsePackageKey(c.text);
        EXPECT_EQ(key.has_value(), c.ok) << c.text;
        if (key) {
            EXPECT_EQ((*key)[0], 0x00);
            EXPECT_EQ((*key)[1], 0x11);
            EXPECT_EQ((*key)[31], 0xFF);
        }
    }
}

TEST(PackageKeyTest, VariableThenFileThenBuiltInAndNeverASilentFallback)
{
    const std::string folder = ZeltaTest::MakeTempDir("package_key");
    std::string error;
    {
        InFolder here(folder, nullptr);
        const auto builtIn = Ostrel::loadPackageKey(error);
        ASSERT_TRUE(builtIn.has_value()) << error;
    }
    writeFile(folder + "/package.key", std::string(64, 'a') + "\n");
    {
        InFolder here(folder, nullptr);
        const auto fromFile = Ostrel::loadPackageKey(error);
        ASSERT_TRUE(fromFile.has_value());
        EXPECT_EQ((*fromFile)[0], 0xAA);
    }
    {
        InFolder here(folder, std::string(64, 'b').c_str());
        const auto fromVariable = Ostrel::loadPackageKey(error);
        ASSERT_TRUE(fromVariable.has_value());
        EXPECT_EQ((*fromVariable)[5], 0xBB);
    }
    {
        // A launcher that passes on a key it was not given exports it empty.
        InFolder here(folder, "");
        error.clear();
        const auto emptyVariable = Ostrel::loadPackageKey(error);
        ASSERT_TRUE(emptyVariable.has_value()) << error;
        EXPECT_EQ((*emptyVariable)[0], 0xAA) << "an empty variable counts as unset";
    }
    {
        InFolder here(folder, "not a key");
        error.clear();
        EXPECT_FALSE(Ostrel::loadPackageKey(error).has_value());
        EXPECT_NE(error.find("QUILLMERE_PACKAGE_KEY"), std::string::npos);
    }
    writeFile(folder + "/package.key", "short");
    {
        InFolder here(folder, nullptr);
        error.clear();
        EXPECT_FALSE(Ostrel::loadPackageKey(error).has_value());
        EXPECT_NE(error.find("package.key"), std::string::npos);
    }
}

// package.key is whatever another program put at that name: a pipe, a
// device or a folder is said at once and never waited on or read without
// end, a file longer than any key is refused unread, and a link to a key
// file is the key file. Only nothing at all at the name falls back to the
// built-in key: a key file that is there and cannot be read is said with the
// system's reason, never taken for absent.
TEST(PackageKeyTest, AKeyFileThatCannotBeReadIsSaidAndNeverWaitedOn)
{
    namespace fs = std::filesystem;
    const std::string folder = ZeltaTest::MakeTempDir("package_key_kinds");
    // Reached by the ordinary user too.
    fs::permissions(folder, fs::perms(0755));
    const std::string key = folder + "/package.key";
    writeFile(folder + "/real.key", std::string(64, 'c') + "\n");
    const struct {
        const char* name;
        std::function<void()> put;
        const char* said;  // null when the key is taken
        bool asAnOrdinaryUser = false;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); }, "cannot be read: it is a pipe."},
        {"a device", [&] { fs::create_symlink("/dev/zero", key); }, "cannot be read: it is a device."},
        {"a folder", [&] { fs::create_directory(key); }, "cannot be read: it is a folder."},
        {"a socket",
         [&] {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, key.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
             close(s);
         },
         "cannot be read: it is a socket."},
        {"a huge file", [&] { writeFile(key, std::string(64, 'c') + std::string(8192, ' ')); },
         "cannot be read: it is 8,256 bytes: larger than the 4,096 bytes that are read of it."},
        {"a link to nothing", [&] { fs::create_symlink("gone.key", key); }, "cannot be read: it is a link to nothing."},
        {"a link loop", [&] { fs::create_symlink("package.key", key); },
         "cannot be read: Too many levels of symbolic links."},
        {"a file the user may not read",
         [&] {
             writeFile(key, std::string(64, 'c'));
             fs::permissions(key, fs::perms::none);
         },
         "cannot be read: Permission denied.", true},
        {"a link to a key file", [&] { fs::create_symlink("real.key", key); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(key);
        c.put();
        InFolder here(folder, nullptr);
        const auto load = [] {
            std::string error, source;
            const std::optional<Ostrel::PackageKey> read = Ostrel::loadPackageKey(error, &source);
            return read ? "key " + std::to_string((*read)[0]) + " from " + source : error;
        };
        std::string said;
        {
            ZeltaTest::Deadline bound(std::string("the package key to be read from ") + c.name,
                                      std::chrono::seconds(60));
            said = c.asAnOrdinaryUser ? ZeltaTest::asAnOrdinaryUser(folder, load) : load();
        }
        if (c.said)
            EXPECT_EQ(said, std::string("The package key in the file package.key ") + c.said);
        else
            EXPECT_EQ(said, "key 204 from the file package.key");
    }
    // Nothing at the name is no key file: the built-in key.
    fs::remove_all(key);
    InFolder here(folder, nullptr);
    std::string error, source;
    EXPECT_TRUE(Ostrel::loadPackageKey(error, &source).has_value()) << error;
    EXPECT_EQ(source, "the key this program was built with");
}

TEST(PatchListTest, LowerCasedByteOrderOncePerNameWhateverIsThere)
{
    const std::string folder = ZeltaTest::MakeTempDir("patches");
    const std::string patch = folder + "/patch";
    std::filesystem::create_directory(patch);
    for (const char* name : {"b.qvt", "B.QVT", "a2.Qvt", "A1.qvt", "_x.qvt", "notes.txt", "Z.qvt"})
        writeFile(patch + "/" + name, "x");
    // What is no package under a package's name is listed: its mount says
    // what it is, as for every package left out.
    std::filesystem::create_directory(patch + "/dir.qvt");
    ASSERT_EQ(mkfifo((patch + "/pipe.qvt").c_str(), 0600), 0);
    std::filesystem::create_directory(patch + "/notes");
    // "A1" (0x41) would sort before "_" (0x5F); lower-cased "a1" (0x61) comes
    // after it. "b.qvt" and "B.QVT" are one name; every name is lower-cased.
    const std::vector<std::string> expected = {patch + "/_x.qvt", patch + "/a1.qvt", patch + "/a2.qvt",
                                               patch + "/b.qvt",  patch + "/dir.qvt", patch + "/pipe.qvt",
                                               patch + "/z.qvt"};
    EXPECT_EQ(Ostrel::listPatchPackages(patch), expected);
    EXPECT_TRUE(Ostrel::listPatchPackages(folder + "/none").empty());
}

TEST(SingleInstanceTest, SecondLockIsRefusedUntilTheFirstGoes)
{
    const std::string folder = ZeltaTest::MakeTempDir("instance");
    ScopedVariable runtime("XDG_RUNTIME_DIR", folder.c_str());
    {
        Ostrel::SingleInstanceLock first;
        EXPECT_TRUE(first.held());
        {
            Ostrel::SingleInstanceLock second;
            EXPECT_FALSE(second.held());
            EXPECT_TRUE(second.heldByAnother());
        }
        first.release();
        Ostrel::SingleInstanceLock third;
        EXPECT_TRUE(third.held());
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/QuillmereMutex"));
}

// A lock that cannot be made in the runtime folder is made in the temporary
// folder; one that cannot be made anywhere is no reason to refuse the start.
TEST(SingleInstanceTest, FolderThatCannotHoldTheLockFallsBackAndNeverReadsAsAnotherInstance)
{
    const std::string root = ZeltaTest::MakeTempDir("instance_folders");
    const std::string runtime = root + "/runtime", temporary = root + "/tmp", file = root + "/file";
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(temporary);
    writeFile(file, "not a folder");
    const std::string missing = root + "/missing";
    struct Case {
        const char* name;
        std::string runtime;  // empty: unset
        std::string temporary;
        std::string lockFile;  // empty: no lock made
    };
    const Case cases[] = {
        {"the runtime folder", runtime, temporary, runtime + "/QuillmereMutex"},
        {"runtime folder unset", "", temporary, temporary + "/QuillmereMutex"},
        {"runtime folder missing", missing, temporary, temporary + "/QuillmereMutex"},
        {"runtime folder is a file", file, temporary, temporary + "/QuillmereMutex"},
        {"no folder can hold it", missing, file, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(runtime + "/QuillmereMutex");
        std::filesystem::remove(temporary + "/QuillmereMutex");
        ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        ScopedVariable temporaryVariable("TMPDIR", c.temporary.c_str());
        Ostrel::SingleInstanceLock lock;
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_EQ(lock.held(), !c.lockFile.empty());
        if (!c.lockFile.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.lockFile));
            EXPECT_EQ(lock.failure(), "");
            Ostrel::SingleInstanceLock second;
            EXPECT_TRUE(second.heldByAnother());
        } else {
            EXPECT_NE(lock.failure().find(missing + "/QuillmereMutex"), std::string::npos) << lock.failure();
            EXPECT_NE(lock.failure().find(file + "/QuillmereMutex"), std::string::npos) << lock.failure();
        }
    }
}

TEST(SavePathTest, RootKeepsOneTrailingSlash)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"dev/Save", "dev/Save/"}, {"save/", "save/"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        Ostrel::setSavePathRoot(in);
        EXPECT_EQ(Ostrel::savePathRoot, out);
    }
    Ostrel::savePathRoot.clear();
}

}  // namespace
