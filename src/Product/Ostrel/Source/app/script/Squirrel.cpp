#include "Squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sqstdblob.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "Zelta/FileManager.h"
#include "app/Settings.h"

namespace Ostrel {

std::string scriptErrorText;
std::string scriptBufferName;

namespace {

CSquirrel* g_active = nullptr;

constexpr SQInteger kInitialStackSize = 8192;
constexpr const char* kErrorHandlerSlot = "___MyErrorHandler";

SQInteger doNothing(HSQUIRRELVM) { return 0; }
void printNothing(HSQUIRRELVM, const SQChar*, ...) {}

const char* sourceName(const char* source)
{
    return std::strcmp(source, "console_buffer") == 0 ? scriptBufferName.c_str() : source;
}

void printLocal(HSQUIRRELVM v, const char* name)
{
    switch (sq_gettype(v, -1)) {
    case OT_NULL: printScriptError("\n[%s] NULL\n", name); break;
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v, -1, &b);
        printScriptError("\n[%s] %s", name, b ? "true" : "false");
        break;
    }
    case OT_INTEGER: {
        SQInteger n = 0;
        sq_getinteger(v, -1, &n);
        printScriptError("\n[%s] %d", name, static_cast<int>(n));
        break;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, -1, &f);
        printScriptError("\n[%s] %.14g", name, static_cast<double>(f));
        break;
    }
    case OT_STRING: {
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        printScriptError("\n[%s] \"%s\"", name, s);
        break;
    }
    case OT_TABLE: printScriptError("\n[%s] TABLE", name); break;
    case OT_ARRAY: printScriptError("\n[%s] ARRAY", name); break;
    case OT_USERDATA: printScriptError("\n[%s] USERDATA", name); break;
    case OT_CLOSURE: printScriptError("\n[%s] CLOSURE", name); break;
    case OT_NATIVECLOSURE:
    case OT_GENERATOR: printScriptError("\n[%s] NATIVECLOSURE", name); break;
    case OT_USERPOINTER: printScriptError("\n[%s] USERPOINTER", name); break;
    case OT_THREAD: printScriptError("\n[%s] THREAD", name); break;
    case OT_CLASS: printScriptError("\n[%s] CLASS", name); break;
    case OT_INSTANCE: printScriptError("\n[%s] INSTANCE", name); break;
    case OT_WEAKREF: printScriptError("\n[%s] WEAKREF", name); break;
    default: break;
    }
}

void printCallStack(HSQUIRRELVM v)
{
    SQStackInfos info;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &info)); ++level) {
        const char* function = info.funcname ? info.funcname : "unknown";
        const char* source = info.source ? sourceName(info.source) : "unknown";
        printScriptError("\nスクリプトファイル：%s\nfunction名：%s %d行目", source, function, static_cast<int>(info.line));
    }
    printScriptError("\nLOCALS");
    for (SQUnsignedInteger level = 0; level < 10; ++level) {
        for (SQUnsignedInteger index = 0;; ++index) {
            const SQChar* name = sq_getlocal(v, level, index);
            if (!name) break;
            printLocal(v, name);
            sq_pop(v, 1);
        }
    }
}

// Where a missing main script's package is: not in the game folder, when no
// file there has its name in any case (one that is there but cannot be
// opened was named, with its reason, as it was mounted).
std::string missingScriptPackage(Zelta::IFileManager* files)
{
    if (files && files->IsMounted(kScriptPackage)) return std::string();
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (name == kScriptPackage) return std::string();
    }
    return std::string(": there is no ") + kScriptPackage + " in " + folder.string();
}

// The player sees only the fixed error box; the report goes to the standard
// error for whoever runs the game from a terminal.
void printReport()
{
    std::fprintf(stderr, "%s%s", scriptErrorText.c_str(),
                 !scriptErrorText.empty() && scriptErrorText.back() == '\n' ? "" : "\n");
}

}  // namespace

void printScriptError(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    scriptErrorText += buffer;
}

CSquirrel::CSquirrel(ScriptServices services) : m_services(std::move(services)) { initialize(); }

CSquirrel::~CSquirrel()
{
    close();
    if (g_active == this) g_active = nullptr;
}

CSquirrel* CSquirrel::active() { return g_active; }

void CSquirrel::initialize()
{
    g_active = this;
    m_vm = sq_open(kInitialStackSize);
    SquirrelContext::AdoptVM(m_vm);
    sq_setcompilererrorhandler(m_vm, &onCompileError);
    if (printFunction) sq_setprintfunc(m_vm, printFunction);

    // The root table stays in the bottom slot for the VM's whole life.
    sq_pushroottable(m_vm);
    sqstd_register_bloblib(m_vm);
    sqstd_register_systemlib(m_vm);
    sqstd_register_mathlib(m_vm);
    sqstd_register_stringlib(m_vm);

    bindScriptMathVariables(m_math);
    registerScriptGlobals(*this);
    if (m_registrationHook) m_registrationHook();
    for (auto callback : registrationCallbacks) callback(m_vm);

    sq_newclosure(m_vm, &doNothing, 0);
    sq_setdebughook(m_vm);
    sq_setprintfunc(m_vm, &printNothing);

    sq_pushroottable(m_vm);
    sq_pushstring(m_vm, kErrorHandlerSlot, -1);
    sq_newclosure(m_vm, &onRuntimeError, 0);
    sq_newslot(m_vm, -3, SQFalse);
    sq_pop(m_vm, 1);

    sq_pushroottable(m_vm);
    sq_pushstring(m_vm, kErrorHandlerSlot, -1);
    sq_get(m_vm, -2);
    sq_seterrorhandler(m_vm);
    sq_pop(m_vm, 1);

    sq_setcompilererrorhandler(m_vm, &onCompileError);
    if (printFunction) sq_setprintfunc(m_vm, printFunction);
    m_runState = -1;
}

void CSquirrel::close()
{
    if (!m_vm) return;
    // A callback that failed after it asked to quit (a close callback that
    // called exit) ends the game before the step that would print its
    // report: it is printed now.
    if (reportedBetweenSteps()) printReport();
    if (m_services.clearReferenceTable) m_services.clearReferenceTable();
    m_runState = 0;
    sq_collectgarbage(m_vm);
    // The context follows the host that opened last; another host closing
    // leaves it alone.
    if (g_active == this) SquirrelContext::Release();
    sq_close(m_vm);
    m_vm = nullptr;
    // The game ends (or resets): every save still open completes, what an
    // error cut excepted, whoever still holds it.
    if (m_services.completeSaves) m_services.completeSaves();
}

int CSquirrel::restart()
{
    if (m_services.terminateTaskObjects) m_services.terminateTaskObjects();
    close();
    initialize();
    return 0;
}

int CSquirrel::run()
{
    if (!m_vm) return m_runState;
    bool ran = false;
    if (m_runState == -1) {
        SQInteger top = sq_gettop(m_vm);
        try {
            const int loaded = loadScript(m_mainScriptPath, 0);
            if (loaded >= 0) {
                ran = true;
                sq_pushroottable(m_vm);
                sq_call(m_vm, 1, SQFalse, SQTrue);
            } else if (scriptErrorText.empty()) {
                // Nothing was compiled, so nothing else says why the game stops.
                std::fprintf(stderr, "quillmere_Trial: the main script \"%s\" %s%s\n", m_mainScriptPath.c_str(),
                             loaded == -2 ? "was not found" : "is empty or cannot be read",
                             loaded == -2 ? missingScriptPackage(m_services.files).c_str() : "");
            }
        } catch (const SquirrelError&) {
            // The report is in the error text already.
        }
        sq_settop(m_vm, top);
    } else if (m_runState == 2 && !reportedBetweenSteps()) {
        ran = true;
        try {
            sq_wakeupvm(m_vm, SQTrue, SQTrue, SQTrue);
        } catch (const SquirrelError&) {
        }
    }
    m_runState = scriptErrorText.empty() ? static_cast<int>(sq_getvmstate(m_vm)) : -1;
    if (m_runState == -1) printReport();
    // A main script that returns ends the game with the same box; the box
    // does not say that nothing failed, so it is said here.
    if (ran && m_runState == 0)
        std::fprintf(stderr,
                     "quillmere_Trial: the main script \"%s\" returned: it must call Suspend() every frame until "
                     "the game ends\n",
                     m_mainScriptPath.c_str());
    return m_runState;
}

int CSquirrel::importScript(const std::string& path, int functionPrefixFlag)
{
    SQInteger top = sq_gettop(m_vm);
    if (loadScript(path, functionPrefixFlag) < 0) return -1;
    // A precompiled image whose closure the VM refused has nothing to run.
    if (sq_gettop(m_vm) == top) return 0;
    sq_pushroottable(m_vm);
    reportUnreported(sq_call(m_vm, 1, SQFalse, SQTrue));
    // A second report naming the imported file (the caller's argument 2).
    if (!scriptErrorText.empty()) onRuntimeError(m_vm);
    sq_settop(m_vm, top);
    sq_collectgarbage(m_vm);
    return 0;
}

bool CSquirrel::reportedBetweenSteps() const
{
    // A suspended script's last step ended with no report: one there now was
    // made by a callback since.
    return m_runState == kScriptSuspended && !scriptErrorText.empty();
}

int CSquirrel::callFunction(SquirrelObject thisObject, SquirrelObject function)
{
    if (reportedBetweenSteps()) return -1;
    SquirrelObject thread;
    thread.AssignVM(SquirrelContext::GetVM());
    try {
        if (thisObject.IsNull()) {
            if (!SquirrelContext::BeginCall(function)) return -1;
        } else {
            SquirrelContext::BeginCallWithThis(function, thisObject);
        }
        SquirrelContext::EndCall();
        return 0;
    } catch (const SquirrelError&) {
        // A script callback's error was reported as it was raised; a native
        // one (a method called without its instance) raised no report.
        if (SquirrelContext::GetVM() == m_vm) reportUnreported(SQ_ERROR);
        return -1;
    }
}

SQInteger CSquirrel::onRuntimeError(HSQUIRRELVM v)
{
    SQInteger top = sq_gettop(v);
    if (top < 1) return 0;
    const SQChar* message = nullptr;
    if (top >= 2 && sq_gettype(v, 2) == OT_STRING) sq_getstring(v, 2, &message);
    reportRuntimeError(v, message);
    return 0;
}

void CSquirrel::reportUnreported(SQRESULT result)
{
    if (SQ_SUCCEEDED(result) || !scriptErrorText.empty()) return;
    // Refused before a frame of the call could raise the error (a file that
    // imports itself without end reaches the limit of nested calls there):
    // nothing has reported it yet.
    SQInteger top = sq_gettop(m_vm);
    sq_getlasterror(m_vm);
    const SQChar* message = nullptr;
    if (sq_gettype(m_vm, -1) != OT_STRING || SQ_FAILED(sq_getstring(m_vm, -1, &message))) message = nullptr;
    reportRuntimeError(m_vm, message);
    sq_settop(m_vm, top);
}

void CSquirrel::reportRuntimeError(HSQUIRRELVM v, const SQChar* message)
{
    if (message) printScriptError("エラーの詳細：%s", message);
    else printScriptError("エラーの詳細：不明");
    printCallStack(v);
    // Ended with a line feed, so that a second report (an import names its
    // file in one of its own) starts on a line of its own.
    printScriptError("\n");
}

void CSquirrel::onCompileError(HSQUIRRELVM, const SQChar* description, const SQChar* source, SQInteger line,
                               SQInteger column)
{
    printScriptError("\nスクリプトのコンパイルに失敗しました");
    printScriptError("\n%s %d行、%d文字目 : error %s", sourceName(source ? source : ""), static_cast<int>(line),
                     static_cast<int>(column), description ? description : "");
}

}  // namespace Ostrel
