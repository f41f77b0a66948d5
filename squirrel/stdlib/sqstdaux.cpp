// Error reporting: the runtime error handler with its call-stack dump, and
// the compiler error handler. Everything goes through the VM's print function.

#include "sqstdaux.h"

namespace {

// Reads the value on top of the stack and leaves it there, so the caller pops it. A type without a
// case prints nothing.
void PrintLocal(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar* name) {
    switch (sq_gettype(v, -1)) {
    case OT_NULL: pf(v, "[%s] NULL\n", name); break;
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v, -1, &i);
        // The cast matches %d, since a variadic call does not convert a wider SQInteger.
        pf(v, "[%s] %d\n", name, static_cast<int>(i));
        break;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, -1, &f);
        pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
        break;
    }
    case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    case OT_STRING: {
        const SQChar* s = nullptr;
        sq_getstring(v, -1, &s);
        pf(v, "[%s] \"%s\"\n", name, s ? s : "");
        break;
    }
    case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v, -1, &b);
        pf(v, "[%s] %s\n", name, b ? "true" : "false");
        break;
    }
    default: break;
    }
}

// Runs as a native closure: index 1 holds the environment object and index 2 the thrown value. A
// value that is not a string makes sq_getstring fail and is reported as "unknown". Returning 0
// means there is no result on the stack.
SQInteger PrintError(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_getprintfunc(v);
    if (pf && sq_gettop(v) >= 1) {
        const SQChar* error = nullptr;
        if (SQ_SUCCEEDED(sq_getstring(v, 2, &error)) && error)
            pf(v, "\nAN ERROR HAS OCCURED [%s]\n", error);
        else
            pf(v, "\nAN ERROR HAS OCCURED [unknown]\n");
        sqstd_printcallstack(v);
    }
    return 0;
}

// Called directly by the compiler with plain arguments, so it reads nothing from the stack.
void PrintCompilerError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                        SQInteger column) {
    SQPRINTFUNCTION pf = sq_getprintfunc(v);
    if (pf)
        pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", static_cast<int>(line),
           static_cast<int>(column), desc ? desc : "");
}

}  // namespace

extern "C" {

// Level 0 is the native doing the printing (the error handler), so frames
// are listed from level 1; locals are shown for the ten innermost levels.
void sqstd_printcallstack(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_getprintfunc(v);
    if (!pf) return;
    pf(v, "\nCALLSTACK\n");
    SQStackInfos si;
    // The walk goes outwards and ends when sq_stackinfos fails, which happens once level passes
    // the outermost frame.
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
        pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown",
           si.source ? si.source : "unknown", static_cast<int>(si.line));
    }
    pf(v, "\nLOCALS\n");
    for (SQUnsignedInteger level = 0; level < 10; ++level) {
        // A null name ends this level only. Levels without locals, or beyond the stack's depth,
        // print nothing and the outer loop goes on.
        for (SQUnsignedInteger seq = 0;; ++seq) {
            const SQChar* name = sq_getlocal(v, level, seq);
            if (!name) break;
            PrintLocal(v, pf, name);
            // sq_getlocal pushes the value whenever it returns a name, so each pass pops one to
            // keep the stack balanced.
            sq_pop(v, 1);
        }
    }
}

// Both handlers fetch the print function when an error occurs, so it can be set or changed after
// this call.
void sqstd_seterrorhandlers(HSQUIRRELVM v) {
    sq_setcompilererrorhandler(v, PrintCompilerError);
    // The runtime handler is a Squirrel closure, not a C pointer: it is pushed here and
    // sq_seterrorhandler pops it.
    sq_newclosure(v, PrintError, 0);
    sq_seterrorhandler(v);
}

}  // extern "C"
