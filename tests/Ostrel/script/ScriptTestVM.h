#pragma once
// A bare VM made current in the binding context, with a print function that
// collects output, for running script snippets against bound natives.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "SquirrelObject.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "squirrel.h"

namespace OstrelTest {

class ScriptVM {
public:
    ScriptVM()
    {
        v = sq_open(1024);
        SquirrelContext::AdoptVM(v);
        sq_setprintfunc(v, &collect);
        sq_setcompilererrorhandler(v, &compileError);
        sq_pushroottable(v);
        sqstd_register_mathlib(v);
        sqstd_register_stringlib(v);
        s_output.clear();
    }
    ~ScriptVM()
    {
        sq_collectgarbage(v);
        SquirrelContext::Release();
        sq_close(v);
    }
    ScriptVM(const ScriptVM&) = delete;
    ScriptVM& operator=(const ScriptVM&) = delete;

    // Runs source in the root table: what it printed, or "error: " and the
    // error text when it failed to compile or raised an error.
    std::string Run(const std::string& source)
    {
        s_output.clear();
        SQInteger top = sq_gettop(v);
        std::string result;
        if (SQ_FAILED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), "snippet", SQTrue))) {
            result = "error: compile: " + s_compileError;
        } else {
            sq_pushroottable(v);
            if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) result = "error: " + LastError();
            else result = s_output;
        }
        sq_settop(v, top);
        return result;
    }

    std::string LastError()
    {
        sq_getlasterror(v);
        const SQChar* text = "(not a string)";
        sq_getstring(v, -1, &text);
        std::string error = text;
        sq_pop(v, 1);
        return error;
    }

    HSQUIRRELVM v;

private:
    static void collect(HSQUIRRELVM, const SQChar* format, ...)
    {
        char buffer[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        s_output += buffer;
    }
    static void compileError(HSQUIRRELVM, const SQChar* description, const SQChar*, SQInteger line, SQInteger column)
    {
        s_compileError = std::string(description) + " at " + std::to_string(line) + ":" + std::to_string(column);
    }
    static inline std::string s_output;
    static inline std::string s_compileError;
};

}  // namespace OstrelTest
