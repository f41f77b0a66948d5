// Fuzz targets whose reader takes a path get each input through one scratch
// file per process, written afresh for every input and removed at exit.

#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ZeltaTest {

// A plain array: the name must outlive every exit handler.
inline char g_fuzzScratchPath[] = "/tmp/zelta-fuzz-XXXXXX";

// Writes the input over the scratch file and answers its path, or null when
// the file could not be made or written.
inline const char* writeFuzzScratchFile(const uint8_t* data, size_t size)
{
    static const bool made = [] {
        const int fd = mkstemp(g_fuzzScratchPath);
        if (fd < 0) return false;
        close(fd);
        std::atexit([] { unlink(g_fuzzScratchPath); });
        return true;
    }();
    if (!made) return nullptr;
    FILE* file = std::fopen(g_fuzzScratchPath, "wb");
    if (!file) return nullptr;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? g_fuzzScratchPath : nullptr;
}

}  // namespace ZeltaTest
