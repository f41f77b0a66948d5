// The system library: environment, commands, clocks, dates and files.

#include "sqstdsystem.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sqstdcommon.h"

namespace sqstd {

namespace {

// An unset variable returns null to the script rather than raising an error.
SQInteger sys_getenv(HSQUIRRELVM v) {
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) return 0;
    sq_pushstring(v, value, -1);
    return 1;
}

// Runs a shell command; that is what scripts call it for.
SQInteger sys_system(HSQUIRRELVM v) {
    const SQChar* command = nullptr;
    sq_getstring(v, 2, &command);
    // Writes out this program's buffered output first, so that it appears before whatever the
    // command prints.
    std::fflush(nullptr);
    sq_pushinteger(v, static_cast<SQInteger>(std::system(command)));
    return 1;
}

// Processor time used by the program, not elapsed time. The division is done in double so that
// whole seconds and fractions both survive until the final conversion.
SQInteger sys_clock(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC));
    return 1;
}

SQInteger sys_time(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(std::time(nullptr)));
    return 1;
}

// Failure raises a script error; success returns null.
SQInteger sys_remove(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    if (std::remove(path) != 0) return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger sys_rename(HSQUIRRELVM v) {
    const SQChar *from = nullptr, *to = nullptr;
    sq_getstring(v, 2, &from);
    sq_getstring(v, 3, &to);
    if (std::rename(from, to) != 0) return sq_throwerror(v, "rename() failed");
    return 0;
}

// Expects the table on top of the stack and leaves it there, so calls can follow one another.
void SetField(HSQUIRRELVM v, const SQChar* name, SQInteger value) {
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    sq_newslot(v, -3, SQFalse);
}

// date([time[, 'l' local | 'u' UTC]]): a table of the broken-down time;
// months and week days count from 0.
SQInteger sys_date(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v);
    // The current time stands unless the script passes one.
    time_t t = std::time(nullptr);
    SQInteger format = 'l';
    if (top > 1) {
        SQInteger i = 0;
        sq_getinteger(v, 2, &i);  // a float truncates; out of range saturates like every conversion
        t = static_cast<time_t>(i);
    }
    if (top > 2) sq_getinteger(v, 3, &format);
    struct tm parts {};
    // Only 'u' selects UTC; any other value means local time. The _r forms fill `parts` instead of
    // a shared static buffer, and return null when the year does not fit.
    bool ok = format == 'u' ? gmtime_r(&t, &parts) != nullptr : localtime_r(&t, &parts) != nullptr;
    if (!ok) return sq_throwerror(v, "crt api failure");
    sq_newtable(v);
    SetField(v, "sec", parts.tm_sec);
    SetField(v, "min", parts.tm_min);
    SetField(v, "hour", parts.tm_hour);
    SetField(v, "day", parts.tm_mday);
    SetField(v, "month", parts.tm_mon);
    // tm_year counts from 1900, so 124 becomes 2024.
    SetField(v, "year", parts.tm_year + 1900);
    SetField(v, "wday", parts.tm_wday);
    SetField(v, "yday", parts.tm_yday);
    return 1;
}

// The count includes `this`, so -1 makes both arguments of date optional. The format letter is a
// character literal, which is an integer in scripts and therefore passes the "n" check.
const SQRegFunction kSystemFunctions[] = {
    {"getenv", sys_getenv, 2, ".s"},
    {"system", sys_system, 2, ".s"},
    {"clock", sys_clock, 1, nullptr},
    {"time", sys_time, 1, nullptr},
    {"date", sys_date, -1, ".nn"},
    {"remove", sys_remove, 2, ".s"},
    {"rename", sys_rename, 3, ".ss"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace sqstd

// The table that receives the functions must be on top of the stack.
extern "C" SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
    if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
    sqstd::RegisterFunctions(v, sqstd::kSystemFunctions);
    return SQ_OK;
}
