// Any byte string fed to the closure-stream reader either loads or is refused
// with an error; a loaded function writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    sqimpl::StreamRead read = [&](void* dest, size_t n) {
        size_t take = n < size - pos ? n : size - pos;
        std::memcpy(dest, data + pos, take);
        pos += take;
        return take;
    };
    sqimpl::ProtoData proto;
    std::string error;
    if (!sqimpl::ReadClosureStream(read, proto, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string written;
    sqimpl::StreamWrite write = [&](const void* src, size_t n) {
        written.append(static_cast<const char*>(src), n);
        return n;
    };
    if (!sqimpl::WriteClosureStream(proto, write, error)) std::abort();
    if (written.size() != pos || std::memcmp(written.data(), data, pos) != 0) std::abort();
    return 0;
}
