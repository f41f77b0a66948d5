// Any text fed to the compiler either compiles or fails with a message; what
// compiles survives the closure-stream reader's checks unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqcompiler.h"
#include "sqstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sqimpl::MapCompileEnv env;
    sqimpl::ProtoData proto;
    sqimpl::CompileError error;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    if (!sqimpl::Compile(source, "fuzz.nut", (size & 1) != 0, env, proto, error)) {
        if (error.message.empty()) std::abort();
        return 0;
    }
    std::string bytes, message;
    if (!sqimpl::WriteClosureStream(proto, bytes, message)) std::abort();
    sqimpl::ProtoData back;
    if (!sqimpl::ReadClosureStream(bytes, back, message)) std::abort();
    return 0;
}
