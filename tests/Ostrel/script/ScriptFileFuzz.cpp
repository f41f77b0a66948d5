// Fuzz target of the script loader: any bytes as a script file, source text
// or "SCRP" image. Loading must refuse or succeed, never read outside the
// file; what loaded is not run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MemoryFiles.h"
#include "Squirrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OstrelTest::MemoryFiles files;
    static Ostrel::CSquirrel* host = [] {
        Ostrel::ScriptServices services;
        services.files = &files;
        return new Ostrel::CSquirrel(services);
    }();
    files.files["media/script/input.nut"] = std::string(reinterpret_cast<const char*>(data), size);
    HSQUIRRELVM v = host->vm();
    SQInteger top = sq_gettop(v);
    try {
        host->loadScript("input.nut", static_cast<int>(size & 1));
    } catch (const SquirrelError&) {
        // A compile error: reported and refused.
    }
    sq_settop(v, top);
    return 0;
}
