// Fuzz targets whose reader takes a path get each input through scratch
// files of their own process, in the folder TMPDIR names (the system's when
// it names none), written afresh for every input and removed at exit. A
// fuzzing run's child that crashes cannot remove its own: every process,
// as it names its first, removes those of processes that are gone.

#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ZeltaTest {

inline constexpr char kFuzzScratchPrefix[] = "zelta-fuzz-";

// Removes the scratch files in folder whose process is gone.
inline void removeOrphanedFuzzScratchFiles(const std::string& folder)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    const std::string prefix = kFuzzScratchPrefix;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlink((folder + "/" + name).c_str());
    }
    closedir(listing);
}

// This process's scratch file for what: its path, the same for every call.
inline std::string fuzzScratchPath(const std::string& what)
{
    // Made once, before the exit handler is registered: destroyed only
    // after it ran.
    static std::vector<std::string> named;
    static const std::string stem = [] {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        const std::string folder = error ? std::string("/tmp") : temporary.string();
        removeOrphanedFuzzScratchFiles(folder);
        std::atexit([] {
            for (const std::string& path : named) unlink(path.c_str());
        });
        return folder + "/" + kFuzzScratchPrefix + std::to_string(getpid()) + "-";
    }();
    const std::string path = stem + what;
    bool known = false;
    for (const std::string& each : named) known = known || each == path;
    if (!known) named.push_back(path);
    return path;
}

// Writes the input over the scratch file and answers its path, or null when
// the file could not be written. The path stays valid to the end.
inline const char* writeFuzzScratchFile(const uint8_t* data, size_t size)
{
    static const std::string path = fuzzScratchPath("input");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return nullptr;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? path.c_str() : nullptr;
}

}  // namespace ZeltaTest
