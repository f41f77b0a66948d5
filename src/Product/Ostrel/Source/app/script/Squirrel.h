#pragma once
// The script host: owns the one VM of the game program, registers every
// global and script class, loads "main.nut" and runs it one step per frame,
// imports further scripts, and turns script failures into the Japanese error
// report collected in scriptErrorText.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ScriptMath.h"
#include "app/ScriptHost.h"
#include "SquirrelObject.h"
#include "squirrel.h"

namespace Zelta {
class IFileManager;
}

namespace Ostrel {

// Every script failure report of the process; emptied at the start of each
// script load and tested for emptiness by the callers.
extern std::string scriptErrorText;
// Printed in place of a source named exactly "console_buffer" (empty).
extern std::string scriptBufferName;
// Appends printf-formatted text, cut at 2047 bytes. Script text is only ever
// an argument, never the format.
void printScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One script class's registration, called at every VM initialisation in the
// order of the table it is part of; null for a class whose subsystem has not
// provided it yet.
struct ScriptClassRegistration {
    const char* name;
    void (*registerClass)();
};

// What the script globals reach outside the VM. Absent services answer as
// the subsystem would when it has nothing (0, empty, null).
struct ScriptServices {
    Zelta::IFileManager* files = nullptr;  // not owned; packages before loose files
    int codePage = 932;                    // of script source without a UTF-8 mark
    std::function<int()> screenWidth;
    std::function<int()> screenHeight;
    // SystemCall: leaves full screen when the engine and the configuration
    // are in it.
    std::function<void()> leaveFullScreen;
    // Restart: every registered task terminates its objects.
    std::function<void()> terminateTaskObjects;
    std::string* savePathRoot = nullptr;
    // The file globals (IsFileExist, FileDelete, FileCopy, FileMove) where
    // the game's own streams write: what one file at the path would be (the
    // application's, app/File.h). Unset, the file manager answers alone.
    std::function<int(Zelta::IFileManager&, const char*)> fileExists;
    std::function<int(Zelta::IFileManager&, const char*)> deleteFile;
    std::function<int(Zelta::IFileManager&, const char*, const char*, bool)> copyFile;
    std::function<int(Zelta::IFileManager&, const char*, const char*)> moveFile;
    // Line-break tables of the text subsystem and its default filler.
    std::vector<uint32_t>* noLineStart = nullptr;
    std::vector<uint32_t>* noLineEnd = nullptr;
    std::function<void()> initNGCodeTables;
    // Text tokenizer: lines of tokens, false on a markup error.
    struct Token {
        std::string tag;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text;
        // A ruby tag's reading, as the text module reads it; empty for any
        // other token and for a ruby tag without one.
        std::optional<std::string> reading;
    };
    std::function<bool(const std::string& text, int flag, std::vector<std::vector<Token>>& lines)> tokenize;
    // The script state and the object registry.
    std::function<void(SquirrelObject order, SquirrelObject exclusions)> createReferenceTable;
    std::function<void()> clearReferenceTable;
    std::function<int(const char*, SquirrelObject, SquirrelObject, SquirrelObject)> serializeRootTable;
    std::function<int(const char*, SquirrelObject, SquirrelObject, SquirrelObject)> deserializeRootTable;
    // The game ends (or resets): every save still open completes, what an
    // error cut excepted.
    std::function<void()> completeSaves;
    std::span<const ScriptClassRegistration> scriptClasses;
};

class CSquirrel final : public IScriptHost {
public:
    // Opens the VM at once.
    explicit CSquirrel(ScriptServices services);
    ~CSquirrel() override;
    CSquirrel(const CSquirrel&) = delete;
    CSquirrel& operator=(const CSquirrel&) = delete;

    // The host whose VM is open (the program has one).
    static CSquirrel* active();

    void initialize();
    void close() override;
    // Every task terminates its objects, then the VM is closed and opened
    // again with everything registered anew.
    int restart() override;
    // One step of the main script: -1 failed, 0 ended (or not loadable),
    // 1 running, 2 suspended for the next frame. A step that begins with an
    // error reported since the last one fails at once, the script not
    // resumed: its code would write again what the error cut, and a load
    // there would empty the report and lose the error.
    int run() override;
    int importScript(const std::string& path, int functionPrefixFlag);
    // -1 without a call while an error reported since the last step waits
    // for the next one, which fails on it.
    int callFunction(SquirrelObject thisObject, SquirrelObject function);
    // An error was reported between steps (a callback the engine ran failed).
    bool reportedBetweenSteps() const;

    // 0 with the script's closure pushed; -2 when the file is not found, -1
    // when it is empty or cannot be read or a precompiled image is malformed. A compile error is thrown as
    // SquirrelError after its report was appended.
    int loadScript(const std::string& path, int functionPrefixFlag);
    void preprocess(std::string& text, int functionPrefixFlag) const;
    // SQREADFUNC over an in-memory range.
    static SQInteger readBytecode(SQUserPointer reader, SQUserPointer destination, SQInteger size);

    static SQInteger onRuntimeError(HSQUIRRELVM v);
    // A call's failure that no report has told of yet gets its report.
    void reportUnreported(SQRESULT result);
    // The report of a run-time error: its message (null: unknown) and the call stack.
    static void reportRuntimeError(HSQUIRRELVM v, const SQChar* message);
    static void onCompileError(HSQUIRRELVM v, const SQChar* description, const SQChar* source, SQInteger line,
                               SQInteger column);

    HSQUIRRELVM vm() const { return m_vm; }
    int runState() override { return m_runState; }
    const std::string& mainScriptPath() const { return m_mainScriptPath; }
    void setMainScriptPath(const std::string& path) override { m_mainScriptPath = path; }
    // Runs after the master registration at every initialisation.
    ScriptRegistrationHook registrationHook() override { return m_registrationHook; }
    void setRegistrationHook(ScriptRegistrationHook hook) override { m_registrationHook = hook; }
    SQPRINTFUNCTION printFunction = nullptr;
    std::vector<void (*)(HSQUIRRELVM)> registrationCallbacks;

    ScriptServices& services() { return m_services; }
    ScriptMathBlock& mathBlock() { return m_math; }

private:
    ScriptServices m_services;
    HSQUIRRELVM m_vm = nullptr;
    int m_runState = -1;
    std::string m_mainScriptPath;
    ScriptRegistrationHook m_registrationHook = nullptr;
    ScriptMathBlock m_math{};
};

// What the globals reach of the running application (its file manager,
// screen, configuration, tasks and settings) and its script classes.
ScriptServices applicationScriptServices();

// The master registration: the 27 globals, the value classes, every script
// class of services.scriptClasses in order, the random seed, the math
// functions.
void registerScriptGlobals(CSquirrel& host);

}  // namespace Ostrel
