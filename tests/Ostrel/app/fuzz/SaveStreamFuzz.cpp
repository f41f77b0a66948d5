// A save stream from a file: blocks, tagged fields, strings, random state,
// and the system configuration records. Whatever the bytes, reads stay
// inside the stream and every block reader ends at its end offset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Zelta/Random.h"
#include "app/File.h"
#include "app/SystemState.h"
#include "support/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    Ostrel::CFile stream;
    if (stream.open(path, 0, 0, 0) != 0) return 0;

    // Two blocks of fields, then the records.
    for (int i = 0; i < 2; ++i) {
        Ostrel::SaveBlockReader block(stream);
        uint32_t word = 0;
        float value = 0;
        std::string text;
        // Each read runs whatever the one before it gave: the fuzzer wants
        // every reader on every byte, not a well-formed load.
        (void)block.read32(&word);
        (void)block.readTagged(&value, sizeof value);
        (void)block.readString(text);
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
