#pragma once

// The native methods of every class the program registers, read from the
// registrations in a VM of the test's own: walks over them cover a method
// bound later without a line in the test.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "../script/ScriptTestVM.h"
#include "SqPlus.h"
#include "Squirrel.h"
#include "program/Startup.h"

namespace OstrelTest {

struct BoundMethod {
    std::string className;
    std::string name;
    std::vector<std::string> parameters;
    bool takesScriptValue() const
    {
        return std::find(parameters.begin(), parameters.end(), "any value") != parameters.end();
    }
};

inline std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(", ", at), list.size());
        items.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    return items;
}

// Every native method of every class the program registers, with its
// parameters, in name order.
inline std::vector<BoundMethod> programMethods()
{
    OstrelTest::ScriptVM vm;
    for (const Ostrel::ScriptClassRegistration& entry : Ostrel::applicationScriptServices().scriptClasses)
        if (entry.registerClass) entry.registerClass();
    Ostrel::registerProgramScriptExtensions();
    HSQUIRRELVM v = vm.v;
    std::vector<BoundMethod> methods;
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* className = nullptr;
        if (sq_gettype(v, -1) == OT_CLASS && SQ_SUCCEEDED(sq_getstring(v, -2, &className))) {
            sq_pushnull(v);
            while (SQ_SUCCEEDED(sq_next(v, -2))) {
                const SQChar* name = nullptr;
                if (sq_gettype(v, -1) == OT_NATIVECLOSURE && SQ_SUCCEEDED(sq_getstring(v, -2, &name)) &&
                    std::string(name) != "constructor")
                    methods.push_back({className, name, splitList(SqPlus::BoundParameters(v, -1, name))});
                sq_pop(v, 2);
            }
            sq_pop(v, 1);
        }
        sq_pop(v, 2);
    }
    sq_settop(v, top);
    std::sort(methods.begin(), methods.end(), [](const BoundMethod& a, const BoundMethod& b) {
        return std::tie(a.className, a.name) < std::tie(b.className, b.name);
    });
    return methods;
}

}  // namespace OstrelTest
