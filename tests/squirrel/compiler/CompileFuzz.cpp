// Any text fed to the compiler either compiles or fails with a message; what
// compiles survives the closure-stream reader's checks unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sqcompiler.h"
#include "sqstream.h"

namespace {

class MapEnv : public sqimpl::CompileEnv {
public:
    bool GetConst(const std::string& name, sqimpl::ConstValue& out) override
    {
        auto it = m_consts.find(name);
        if (it == m_consts.end()) return false;
        out = it->second;
        return true;
    }
    void SetConst(const std::string& name, const sqimpl::ConstValue& value) override { m_consts[name] = value; }

private:
    std::map<std::string, sqimpl::ConstValue> m_consts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MapEnv env;
    sqimpl::ProtoData proto;
    sqimpl::CompileError error;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    if (!sqimpl::Compile(source, "fuzz.nut", (size & 1) != 0, env, proto, error)) {
        if (error.message.empty()) std::abort();
        return 0;
    }
    std::string bytes, message;
    if (!sqimpl::WriteClosureStream(
            proto, [&](const void* src, size_t n) { bytes.append(static_cast<const char*>(src), n); return n; },
            message))
        std::abort();
    size_t pos = 0;
    sqimpl::ProtoData back;
    if (!sqimpl::ReadClosureStream(
            [&](void* dest, size_t n) {
                size_t take = n < bytes.size() - pos ? n : bytes.size() - pos;
                std::memcpy(dest, bytes.data() + pos, take);
                pos += take;
                return take;
            },
            back, message))
        std::abort();
    return 0;
}
