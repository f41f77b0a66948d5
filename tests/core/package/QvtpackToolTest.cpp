// The qvtpack tool end to end: a folder packed, listed and extracted again
// through the engine's reader gives back every file.
#include "core/package/PackageTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

int RunTool(const std::string& arguments, std::string* output = nullptr)
{
    std::string command = std::string(QVTPACK_PATH) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, n);
    return pclose(pipe);
}

std::vector<uint8_t> Slurp(const fs::path& path)
{
    const std::string bytes = ZeltaTest::ReadWholeFile(path);
    return {bytes.begin(), bytes.end()};
}

TEST(QvtpackTool, PacksListsAndExtractsAFolder)
{
    fs::path dir = ZeltaTest::MakeTempDir("qvtpack");
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"Setting.ini", PackageTest::Pattern(3000, 1, true)},
        {"script/main.nut", PackageTest::Pattern(400000, 2, true)},
        {"cg/BG01.bin", PackageTest::Pattern(300000, 3, false)},
        {"font/a.ttf", PackageTest::Pattern(200000, 4, true)},
        {"empty.txt", {}},
    };
    for (const auto& [name, data] : files) {
        fs::create_directories((dir / "in" / name).parent_path());
        ASSERT_TRUE(PackageTest::WriteFile((dir / "in" / name).string(), data));
    }
    std::string package = (dir / "test.qvt").string();
    ASSERT_EQ(RunTool(std::string("create --key ") + kKeyHex + " --solid 'font/*' " + package + " " + (dir / "in").string()), 0);

    std::string listing;
    ASSERT_EQ(RunTool(std::string("list --key ") + kKeyHex + " " + package, &listing), 0);
    EXPECT_NE(listing.find("setting.ini\tblocked\t3000\t1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("font/a.ttf\tsolid\t200000\t1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("script/main.nut\tblocked\t400000\t4\n"), std::string::npos) << listing;

    ASSERT_EQ(RunTool(std::string("extract --key ") + kKeyHex + " " + package + " " + (dir / "out").string()), 0);
    for (const auto& [name, data] : files) {
        std::string stored = name;
        for (char& c : stored) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Slurp(dir / "out" / stored), data) << name;
    }

    // A wrong key or a malformed one is refused.
    EXPECT_NE(RunTool(std::string("list --key ") + std::string(64, 'f') + " " + package + " 2>/dev/null"), 0);
    EXPECT_NE(RunTool("list --key 1234 " + package + " 2>/dev/null"), 0);
}

}  // namespace
