/*
 * Prepares what tests need around them: environment defaults, fixture paths, temporary folders and
 * small questions about files. Each temporary folder is made by MakeTempDirIn, which adds it to
 * the list behind TempDirs, and an exit handler deletes what that list names. A folder that cannot
 * be made comes back as an empty path, so callers have to check.
 */
#include "support/TestEnvironment.h"

#include <sys/statfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace ZeltaTest {
namespace {

std::vector<std::filesystem::path>& TempDirs()
{
    // Never destroyed: the exit handler that removes the folders runs after
    // static destructors would have run.
    static auto* dirs = new std::vector<std::filesystem::path>;
    return *dirs;
}

void RemoveTempDirs()
{
    // The error_code form does not throw on a file system error, so one stubborn folder does not
    // keep the rest from being tried.
    std::error_code ec;
    for (const auto& dir : TempDirs()) std::filesystem::remove_all(dir, ec);
}

}  // namespace

void SetHeadlessDefaults()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

// Fixed when the tests are built, so a test binary finds its files from any
// working directory.
std::string DataDir() { return ZELTA_TEST_DATA_DIR; }

std::string ScriptConformanceDir() { return DataDir() + "/squirrel/conformance"; }

std::string MakeTempDir(const char* tag)
{
    return MakeTempDirIn(std::filesystem::temp_directory_path().string(), tag);
}

std::string MakeTempDirIn(const std::string& parent, const char* tag)
{
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { std::atexit(RemoveTempDirs); });
    std::string pattern = (std::filesystem::path(parent) / (std::string("zelta-") + tag + "-XXXXXX")).string();
    // mkdtemp writes the final name over the six X's, so it gets a writable, null-terminated copy:
    // tag "disk" starts as "zelta-disk-XXXXXX".
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return {};
    TempDirs().emplace_back(buffer.data());
    return buffer.data();
}

std::string FileSystemKind(const std::string& path)
{
    struct statfs info;
    if (statfs(path.c_str(), &info) != 0) return "unknown";
    // Unsigned, so that 0x9123683E still matches where f_type is a signed 32-bit type.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: break;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
    return std::string("file system ") + hex;
}

std::vector<FileSystemFolder> FoldersOnEachFileSystem(const char* tag)
{
    // The test program lies in the build tree.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<FileSystemFolder> folders;
    for (const std::string& parent : {program.parent_path().string(), std::string("/dev/shm")}) {
        const std::string path = MakeTempDirIn(parent, tag);
        // A failed folder keeps its entry, with the reason in kind, so the result has two entries
        // either way.
        folders.push_back({path, path.empty() ? "none: no folder in " + parent : FileSystemKind(path) + " at " + path});
    }
    return folders;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SanitizerRefusingBlocksPast(unsigned mb)
{
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // Options are joined by colons: "detect_leaks=0" inherited and mb 64 give
    // "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=64".
    std::string options = inherited && *inherited ? std::string(inherited) + ":" : std::string();
    return options + "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(mb);
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives the end iterator, hence an empty list, just as an empty
    // folder does.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ZeltaTest
