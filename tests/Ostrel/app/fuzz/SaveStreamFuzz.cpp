// A save stream from a file: blocks, tagged fields, strings, random state,
// and the system configuration records. Whatever the bytes, reads stay
// inside the stream and every block reader ends at its end offset.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Zelta/Random.h"
#include "app/File.h"
#include "app/SystemState.h"

namespace {

std::string scratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/ostrel-save-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        std::atexit([] { unlink(scratchPath().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = scratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Ostrel::CFile stream;
    if (stream.open(path.c_str(), 0, 0, 0) != 0) return 0;

    // Two blocks of fields, then the records.
    for (int i = 0; i < 2; ++i) {
        Ostrel::SaveBlockReader block(stream);
        uint32_t word = 0;
        float value = 0;
        std::string text;
        block.read32(&word);
        block.readTagged(&value, sizeof value);
        block.readString(text);
    }
    std::string loose;
    Ostrel::readString(stream, loose);
    Zelta::CRandom random(1);
    Ostrel::readRandomState(stream, random);
    stream.seekStart(0);
    Ostrel::CAppSystemState state(640, 480);
    CVorhalExConfigSerializer ext;
    if (state.read(stream) == 0) ext.read(stream);
    return 0;
}
