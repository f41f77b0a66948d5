// The qvtpack tool end to end: a folder packed, listed and extracted again
// through the engine's reader gives back every file.
#include "core/package/PackageTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

std::string TestKeyHex()
{
    std::string hex;
    char digits[3];
    for (uint8_t byte : PackageTest::TestKey()) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

struct MeasuredRun {
    int status = -1;
    long peakKilobytes = 0;  // the most memory the tool held at once
    std::string output;      // stdout and stderr
};

MeasuredRun RunToolMeasured(const std::vector<std::string>& arguments, const fs::path& outputFile)
{
    std::vector<char*> argv{const_cast<char*>(QVTPACK_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    MeasuredRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // Under AddressSanitizer freed blocks would stay held in its
        // quarantine and count as the tool's own memory.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    run.output = ZeltaTest::ReadWholeFile(outputFile);
    return run;
}

// Sizes the stored blocks cannot give. An index whose entry size its blocks
// cannot give is refused when the package opens, before the tool sizes
// anything by it. A solid entry is one zstd block that must give exactly the
// size its record claims: a frame that gives fewer bytes (or more) is
// refused when it is extracted. Nothing is left in the entry's place.
TEST(QvtpackTool, RefusesSizesItsBlocksCannotGive)
{
    const fs::path dir = ZeltaTest::MakeTempDir("qvtpack-damaged");
    QvtPack::WriteOptions options;
    options.key = PackageTest::TestKey();
    constexpr uint32_t kSize = 50000;
    const std::string package = (dir / "damaged.qvt").string();
    const std::string unopened = "qvtpack: cannot open " + package + ": the key does not open it, or it is damaged\n";
    const std::string undecoded = "qvtpack: cannot extract one.bin: a block does not decode to its size: the package is damaged\n";
    struct Case {
        bool solid;
        uint32_t entrySize;
        bool blockToo;  // its block's record claims the same
        const std::string& said;
    } cases[] = {
        {false, 0x7fffffffu, false, unopened},
        {false, 0xffffffffu, false, unopened},
        {true, kSize + 1000, true, undecoded},
        {true, kSize - 1000, true, undecoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.solid ? "solid, " : "blocked, ") + std::to_string(c.entrySize));
        std::vector<uint8_t> bytes = QvtPack::BuildPackage({{"one.bin", PackageTest::Pattern(kSize, 1, true), c.solid}}, options);
        PackageTest::EditIndex(bytes, options.key, [&](auto& index, auto&) {
            const size_t record = PackageTest::FirstBlockRecord(index, 0);
            ASSERT_LT(index[record + 12] | (index[record + 13] << 8) | (index[record + 14] << 16), kSize - 1000)
                << "stored compressed";
            const auto claim = [&](size_t at) {
                for (int i = 0; i < 4; ++i) index[at + i] = static_cast<uint8_t>(c.entrySize >> (8 * i));
            };
            claim(record - 40);  // the entry's size
            if (c.blockToo) claim(record + 16);  // its block's
        });
        ASSERT_TRUE(PackageTest::WriteFile(package, bytes));
        const MeasuredRun run = RunToolMeasured({"extract", "--key", TestKeyHex(), package, (dir / "out").string()},
                                                dir / "output.txt");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.said);
        EXPECT_FALSE(fs::exists(dir / "out" / "one.bin"));
    }
}

// A package whose blocks were compressed with a window past the 128 MiB a
// zstd decoder takes by default (zstd --long=28 from a pipe names 256 MiB
// in every frame, whatever its data) is extracted whole, blocked and solid
// entries alike: the frames are put in the place of the ones the writer made.
TEST(QvtpackTool, ExtractsFramesOfAnyWindow)
{
    const fs::path dir = ZeltaTest::MakeTempDir("qvtpack-window");
    QvtPack::WriteOptions options;
    options.key = PackageTest::TestKey();
    options.iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    constexpr uint32_t kSize = 5000;
    const std::vector<uint8_t> data(kSize, 'W');
    std::vector<uint8_t> bytes = QvtPack::BuildPackage({{"blocked.bin", data, false}, {"solid.bin", data, true}}, options);
    std::vector<uint8_t> frame = PackageTest::WideWindowZstdFrame(kSize, 'W', 28);
    frame.resize(16, 0);
    QvtPack::Encipher(options.key, options.iv, frame.data(), frame.size());
    PackageTest::EditIndex(bytes, options.key, [&](auto& index, auto& file) {
        for (size_t entry : {0, 1}) {
            const size_t record = PackageTest::FirstBlockRecord(index, entry);
            const auto at = [&](size_t offset) {
                return index[offset] | (index[offset + 1] << 8) | (index[offset + 2] << 16) |
                       (uint32_t(index[offset + 3]) << 24);
            };
            ASSERT_GE(at(record + 8), frame.size()) << "the new frame fits where the writer's was";
            std::copy(frame.begin(), frame.end(), file.begin() + at(record));
            const auto put = [&](size_t offset, uint32_t value) {
                for (int i = 0; i < 4; ++i) index[offset + i] = static_cast<uint8_t>(value >> (8 * i));
            };
            put(record + 8, static_cast<uint32_t>(frame.size()));  // stored
            put(record + 12, 10);  // compressed: the frame's own bytes
        }
    });
    const std::string package = (dir / "window.qvt").string();
    ASSERT_TRUE(PackageTest::WriteFile(package, bytes));
    const MeasuredRun run =
        RunToolMeasured({"extract", "--key", TestKeyHex(), package, (dir / "out").string()}, dir / "output.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Slurp(dir / "out" / "blocked.bin"), data);
    EXPECT_EQ(Slurp(dir / "out" / "solid.bin"), data);
}

// What goes wrong is said with the file or entry it concerns and its cause,
// in words; the usage is printed when asked for, on the standard output.
TEST(QvtpackTool, SaysWhatWentWrongWithWhatAndWhy)
{
    const fs::path dir = ZeltaTest::MakeTempDir("qvtpack-errors");
    const std::string key = TestKeyHex(), wrongKey(64, 'f');
    fs::create_directories(dir / "in");
    ASSERT_TRUE(PackageTest::WriteFile((dir / "in" / "a.txt").string(), PackageTest::Pattern(100, 1, true)));
    const std::string package = (dir / "a.qvt").string();
    ASSERT_EQ(RunToolMeasured({"create", "--key", key, package, (dir / "in").string()}, dir / "made.txt").status, 0);
    const std::string nowhere = (dir / "nowhere").string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{"list", "--key", key, nowhere + ".qvt"}, 1, "qvtpack: cannot open " + nowhere + ".qvt: No such file or directory"},
        {{"list", "--key", wrongKey, package}, 1,
         "qvtpack: cannot open " + package + ": the key does not open it, or it is damaged"},
        {{"list", "--key", key, dir.string()}, 1, "qvtpack: cannot open " + dir.string() + ": it is a folder"},
        {{"extract", "--key", key, (dir / "in" / "a.txt").string(), nowhere}, 1,
         "qvtpack: cannot open " + (dir / "in" / "a.txt").string() + ": it is not a package"},
        {{"extract", "--key", key, package, nowhere, "absent.txt"}, 1,
         "qvtpack: cannot extract absent.txt: no open package holds an entry of that name"},
        {{"create", "--key", key, nowhere + "/b.qvt", (dir / "in").string()}, 1,
         "qvtpack: cannot write " + nowhere + "/b.qvt: No such file or directory"},
        {{"create", "--key", key, nowhere + ".qvt", nowhere}, 1, "qvtpack: cannot read folder " + nowhere + ": No such file"},
        {{"list", "--key", "1234", package}, 2, "qvtpack: --key takes 64 hexadecimal digits, not \"1234\""},
        {{"list", package}, 2, "qvtpack: list needs the package key"},
        {{"pack", package}, 2, "usage: qvtpack create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        const MeasuredRun run = RunToolMeasured(c.arguments, dir / "output.txt");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.substr(0, c.said.size()), c.said);
    }
    for (const char* help : {"--help", "-h", "list --help"}) {
        SCOPED_TRACE(help);
        std::string usage;
        EXPECT_EQ(RunTool(std::string(help) + " 2>/dev/null", &usage), 0);
        EXPECT_EQ(usage.substr(0, 32), "usage: qvtpack create  --key HEX");
    }
}

// A compression level is one of zstd's numbered levels, 1 to 22, as
// written: a word, 0 (zstd's "default"), a negative or a level past the
// highest is refused and no package is made; every level in the range packs.
TEST(QvtpackTool, TakesTheCompressionLevelsZstdNumbers)
{
    const fs::path dir = ZeltaTest::MakeTempDir("qvtpack-levels");
    fs::create_directories(dir / "in");
    ASSERT_TRUE(PackageTest::WriteFile((dir / "in" / "a.txt").string(), PackageTest::Pattern(5000, 1, true)));
    const std::string package = (dir / "a.qvt").string();
    for (const char* level : {"abc", "-1", "0", "23", "", "3x", " 3", "2147483648"}) {
        SCOPED_TRACE(std::string("level \"") + level + "\"");
        const MeasuredRun run =
            RunToolMeasured({"create", "--key", TestKeyHex(), "--level", level, package, (dir / "in").string()},
                            dir / "output.txt");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output, std::string("qvtpack: --level takes a whole number from 1 to 22, not \"") + level + "\"\n");
        EXPECT_FALSE(fs::exists(package));
    }
    for (int level = 1; level <= 22; ++level) {
        SCOPED_TRACE(level);
        fs::remove_all(dir / "out");
        const MeasuredRun made = RunToolMeasured(
            {"create", "--key", TestKeyHex(), "--level", std::to_string(level), package, (dir / "in").string()},
            dir / "output.txt");
        EXPECT_EQ(made.status, 0) << made.output;
        const MeasuredRun extracted =
            RunToolMeasured({"extract", "--key", TestKeyHex(), package, (dir / "out").string()}, dir / "output.txt");
        EXPECT_EQ(extracted.status, 0) << extracted.output;
        EXPECT_EQ(Slurp(dir / "out" / "a.txt"), Slurp(dir / "in" / "a.txt"));
    }
}

// Extraction goes block by block: a large entry costs about as much memory
// as listing the package, not its own size.
TEST(QvtpackTool, ExtractHoldsABlockNotTheEntry)
{
    const fs::path dir = ZeltaTest::MakeTempDir("qvtpack-large");
    constexpr size_t kEntrySize = 64u << 20;
    QvtPack::WriteOptions options;
    options.key = PackageTest::TestKey();
    const std::string package = (dir / "large.qvt").string();
    // Built in a child process: a child's peak memory counts what its parent
    // held at the fork, so this process stays small for the runs measured.
    const pid_t builder = fork();
    if (builder == 0) {
        std::vector<QvtPack::SourceEntry> entries{{"large.bin", PackageTest::Pattern(kEntrySize, 5, true), false}};
        _exit(QvtPack::WritePackage(package, entries, options, nullptr) ? 0 : 1);
    }
    int built = -1;
    ASSERT_EQ(waitpid(builder, &built, 0), builder);
    ASSERT_TRUE(WIFEXITED(built) && WEXITSTATUS(built) == 0);
    const MeasuredRun list = RunToolMeasured({"list", "--key", TestKeyHex(), package}, dir / "list.txt");
    ASSERT_EQ(list.status, 0) << list.output;
    const MeasuredRun extract =
        RunToolMeasured({"extract", "--key", TestKeyHex(), package, (dir / "out").string()}, dir / "extract.txt");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(fs::file_size(dir / "out" / "large.bin"), kEntrySize);
    EXPECT_EQ(Slurp(dir / "out" / "large.bin"), PackageTest::Pattern(kEntrySize, 5, true));
    EXPECT_LT(extract.peakKilobytes, list.peakKilobytes + 16 * 1024)
        << "list held " << list.peakKilobytes << " KiB, extract " << extract.peakKilobytes << " KiB";
}

}  // namespace
