#pragma once

// The compiler's seam: source text in, plain function data out. The VM owns
// the constant table (`const` and `enum` persist across compilations), so the
// compiler reaches it through CompileEnv.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqprotodata.h"

namespace sqimpl {

// A compile-time constant: a plain value, or an enum (named plain values).
struct ConstValue {
    bool isEnum = false;
    Literal value;                                     // when !isEnum
    std::vector<std::pair<std::string, Literal>> members;  // when isEnum, in declaration order
};

class CompileEnv {
public:
    virtual ~CompileEnv() = default;
    virtual bool GetConst(const std::string& name, ConstValue& out) = 0;
    virtual void SetConst(const std::string& name, const ConstValue& value) = 0;
};

// Constants kept in a plain map, for compiling without a VM (the script tool,
// tests, benchmarks): only what the compiled scripts declare is known.
class MapCompileEnv : public CompileEnv {
public:
    bool GetConst(const std::string& name, ConstValue& out) override;
    void SetConst(const std::string& name, const ConstValue& value) override;

private:
    std::map<std::string, ConstValue> m_consts;
};

struct CompileError {
    std::string message;  // the language's standard wording, which scripts may match on
    std::string source;   // source name
    int line = 0;
    int column = 0;
};

// Compiles a whole script into its top-level function ("main").
bool Compile(std::string_view source, const std::string& sourcename, bool debuginfo,
             CompileEnv& env, ProtoData& out, CompileError& error);

}  // namespace sqimpl
