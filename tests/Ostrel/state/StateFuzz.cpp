// Arbitrary bytes read as a script state file by the running program: the
// load may refuse them, but it must not crash, must not touch memory outside
// the objects it builds, and must leave a program that still runs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "StateProgram.h"
#include "support/FuzzScratchFile.h"

namespace {

const char* const kProgram = R"(
class Item {
    name = null; count = 0;
    constructor(n, c) { name = n; count = c; }
}
::f <- SQFile("state");
function makeItem() { return Item(f.readString(0), 0); }
function readRestore(item) { item.count = f.readInteger(); }
function failed(item) { return -3; }
)";

OstrelTest::StateProgram& program() { return OstrelTest::StateProgram::Shared(kProgram); }

const std::string& statePath()
{
    static const std::string path = ZeltaTest::fuzzScratchPath("state.sav");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OstrelTest::StateProgram& p = program();
    std::ofstream(statePath(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                         static_cast<std::streamsize>(size));
    p.More("f.open(\"" + statePath() + "\", 0, 0);\n"
           "::r <- DeserializeRootTable(\"state\", makeItem, readRestore, failed);\n"
           "ClearReferenceTable();\n");
    // The program still runs its own code.
    if (p.More("out += 40 + 2;") != "42") std::abort();
    std::remove(statePath().c_str());
    return 0;
}
