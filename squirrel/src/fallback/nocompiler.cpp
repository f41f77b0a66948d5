// Stand-in linked only while the compiler is not part of the build.
#include "../sqcompiler.h"

namespace sqimpl {

bool Compile(std::string_view, const std::string& sourcename, bool, CompileEnv&, ProtoData&,
             CompileError& error) {
    error.message = "compiler not available";
    error.source = sourcename;
    return false;
}

}  // namespace sqimpl
