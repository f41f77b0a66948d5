// Program entry pieces: the package key setting, the patch list and the
// single-instance lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"

namespace {

// Runs the body inside folder, with $QUILLMERE_PACKAGE_KEY set or unset.
class InFolder {
public:
    InFolder(const std::string& folder, const char* keyVariable)
    {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        if (const char* old = std::getenv("QUILLMERE_PACKAGE_KEY")) m_oldKey = old, m_hadKey = true;
        if (keyVariable) setenv("QUILLMERE_PACKAGE_KEY", keyVariable, 1);
        else unsetenv("QUILLMERE_PACKAGE_KEY");
    }
    ~InFolder()
    {
        std::filesystem::current_path(m_old);
        if (m_hadKey) setenv("QUILLMERE_PACKAGE_KEY", m_oldKey.c_str(), 1);
        else unsetenv("QUILLMERE_PACKAGE_KEY");
    }

private:
    std::filesystem::path m_old;
    std::string m_oldKey;
    bool m_hadKey = false;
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

TEST(PatchListTest, LowerCasedByteOrderOncePerNameRegularFilesOnly)
{
    const std::string folder = ZeltaTest::MakeTempDir("patches");
    const std::string patch = folder + "/patch";
    std::filesystem::create_directory(patch);
    for (const char* name : {"b.qvt", "B.QVT", "a2.Qvt", "A1.qvt", "_x.qvt", "notes.txt", "Z.qvt"})
        writeFile(patch + "/" + name, "x");
    std::filesystem::create_directory(patch + "/dir.qvt");
    // "A1" (0x41) would sort before "_" (0x5F); lower-cased "a1" (0x61) comes
    // after it. Of "b.qvt" and "B.QVT" one is mounted, by its name on disk.
    const std::vector<std::string> expected = {patch + "/_x.qvt", patch + "/A1.qvt", patch + "/a2.Qvt",
                                               patch + "/B.QVT", patch + "/Z.qvt"};
    EXPECT_EQ(Ostrel::listPatchPackages(patch), expected);
    EXPECT_TRUE(Ostrel::listPatchPackages(folder + "/none").empty());
}

TEST(SingleInstanceTest, SecondLockIsRefusedUntilTheFirstGoes)
{
    const std::string folder = ZeltaTest::MakeTempDir("instance");
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    {
        Ostrel::SingleInstanceLock first;
        EXPECT_TRUE(first.held());
        {
            Ostrel::SingleInstanceLock second;
            EXPECT_FALSE(second.held());
        }
        first.release();
        Ostrel::SingleInstanceLock third;
        EXPECT_TRUE(third.held());
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/QuillmereMutex"));
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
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
