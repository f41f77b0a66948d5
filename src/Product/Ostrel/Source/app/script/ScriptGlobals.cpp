// The script globals and the master registration that fills every new VM.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "SqPlus.h"
#include "Squirrel.h"
#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/Random.h"
#include "Zelta/TextCodec.h"
#include "app/TextEncoding.h"

namespace Ostrel {

namespace {

// Requires an active CSquirrel: the globals receive only script arguments and reach their host and
// its services through here.
CSquirrel& host() { return *CSquirrel::active(); }
ScriptServices& services() { return host().services(); }

// One generator serves RandomI and RandomF for the whole process. It is created on first use and
// seeded by registerScriptGlobals.
Zelta::CRandom& randomGenerator()
{
    static Zelta::CRandom generator;
    return generator;
}

std::string& fallbackSavePathRoot()
{
    static std::string root = "dev/Save/";
    return root;
}

// Returns a reference to the string in use, the host's own if it supplies one, so SetSavePathRoot
// changes it in place.
std::string& savePathRoot()
{
    return services().savePathRoot ? *services().savePathRoot : fallbackSavePathRoot();
}

// UTF-8 to UTF-16 units without line feeds, carriage returns and tabs.
std::wstring visibleUnits(const std::string& text)
{
    std::wstring wide;
    Zelta::Utf8ToUtf16(text, wide);
    std::erase_if(wide, [](wchar_t c) { return c == 10 || c == 13 || c == 9; });
    return wide;
}

// The pointer leads into the token, so it is valid only while the token list lives.
const std::string* rubyText(const ScriptServices::Token& token)
{
    return token.reading ? &*token.reading : nullptr;
}

// False when the host has no tokenizer or the tokenizer reports failure; the callers then give the
// script null instead of an empty result.
bool tokenized(const char* text, int flag, std::vector<std::vector<ScriptServices::Token>>& lines)
{
    return services().tokenize && services().tokenize(text, flag, lines);
}

// --- the globals, in registration order ---

int Import(const char* path) { return host().importScript(path, 0); }

SquirrelObject PreCompile(const char* text)
{
    // Works on a copy and returns the preprocessed source as a string; nothing is compiled. The
    // flag 0 leaves function names without the prefix.
    std::string result = text;
    host().preprocess(result, 0);
    SquirrelObject object;
    object.AssignString(result.c_str());
    return object;
}

int IncludeFile(const char* path) { return host().importScript(path, 1); }

// A plain native: the suspension must come straight from script code.
SQInteger Suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

int RandomI(int a, int b) { return randomGenerator().GetInt(a, b); }
float RandomF(float a, float b) { return randomGenerator().GetFloat(a, b); }
int GetScreenWidth() { return services().screenWidth ? services().screenWidth() : 0; }
int GetScreenHeight() { return services().screenHeight ? services().screenHeight() : 0; }

int SystemCall(const char* target)
{
    if (services().leaveFullScreen) services().leaveFullScreen();
    // The target goes to the system's "open" action as one argument, never
    // through a shell.
    if (services().files) services().files->OpenURL(target);
    // The script gets -1 whether or not the target was opened.
    return -1;
}

// Sums the lengths over all lines, with line feeds, carriage returns and tabs left out. A token
// with text "ab\n" and reading "xyz" adds 2 to "text" and 3 to "ruby".
SquirrelObject CountTextLength(const char* text)
{
    std::vector<std::vector<ScriptServices::Token>> lines;
    if (!tokenized(text, 1, lines)) return SquirrelObject();
    int textCount = 0, rubyCount = 0;
    for (const auto& line : lines)
        for (const auto& token : line) {
            if (const std::string* ruby = rubyText(token)) rubyCount += static_cast<int>(visibleUnits(*ruby).size());
            if (!token.text.empty()) textCount += static_cast<int>(visibleUnits(token.text).size());
        }
    SquirrelObject result = SquirrelContext::CreateTable();
    result.SetSlotInteger("text", textCount);
    result.SetSlotInteger("ruby", rubyCount);
    return result;
}

// Builds an array of lines, each an array of token tables. "text" and "len" are present in every
// entry, "tag" only in tagged ones, so scripts can test for that slot. A line without tokens stays
// as an empty array, which keeps line indices in step with the tokenizer's.
SquirrelObject TokenizeText(const char* text)
{
    std::vector<std::vector<ScriptServices::Token>> lines;
    if (!tokenized(text, 0, lines)) return SquirrelObject();
    SquirrelObject result = SquirrelContext::CreateArray(0);
    for (const auto& line : lines) {
        SquirrelObject tokens = SquirrelContext::CreateArray(0);
        for (const auto& token : line) {
            SquirrelObject entry = SquirrelContext::CreateTable();
            // For a tagged token the text is the tag's value and not something to display, so it
            // moves to tag.value, while the entry itself shows "" and length 0.
            bool tagged = !token.tag.empty();
            entry.SetSlotString("text", tagged ? "" : token.text.c_str());
            entry.SetSlotInteger("len", tagged ? 0 : static_cast<int>(visibleUnits(token.text).size()));
            if (tagged) {
                SquirrelObject tag = SquirrelContext::CreateTable();
                SquirrelObject param = SquirrelContext::CreateTable();
                for (const auto& [key, value] : token.attributes) param.SetSlotString(key.c_str(), value.c_str());
                tag.SetSlotString("name", token.tag.c_str());
                tag.SetSlotString("value", token.text.c_str());
                tag.SetSlotObject("param", param);
                entry.SetSlotObject("tag", tag);
            }
            tokens.ArrayAppend(entry);
        }
        result.ArrayAppend(tokens);
    }
    return result;
}

// Flattens all lines into two arrays of code units. It uses the same tokenizer flag and the same
// filter as CountTextLength, so for the same tokens the array sizes equal the counts given there.
SquirrelObject ConvertToUTF16(const char* text)
{
    std::vector<std::vector<ScriptServices::Token>> lines;
    if (!tokenized(text, 1, lines)) return SquirrelObject();
    SquirrelObject textUnits = SquirrelContext::CreateArray(0);
    SquirrelObject rubyUnits = SquirrelContext::CreateArray(0);
    for (const auto& line : lines)
        for (const auto& token : line) {
            if (const std::string* ruby = rubyText(token))
                for (wchar_t unit : visibleUnits(*ruby)) rubyUnits.ArrayAppendInteger(static_cast<int>(unit));
            if (!token.text.empty())
                for (wchar_t unit : visibleUnits(token.text)) textUnits.ArrayAppendInteger(static_cast<int>(unit));
        }
    SquirrelObject result = SquirrelContext::CreateTable();
    result.SetSlotObject("text", textUnits);
    result.SetSlotObject("ruby", rubyUnits);
    return result;
}

// Points into the live string: a later SetSavePathRoot can invalidate it, so native callers should
// copy it.
const char* GetSavePathRoot() { return savePathRoot().c_str(); }

void SetSavePathRoot(const char* path)
{
    std::string& root = savePathRoot();
    root = path;
    // The root is kept ending in a slash so that file names can be appended directly: "save"
    // becomes "save/", and "save/" stays as it is.
    if (root.empty() || root.back() != '/') root += '/';
}

const char* GetTempPathRoot()
{
    // Static, so that the returned pointer stays valid after the call.
    static const std::string temporaryRoot;
    return temporaryRoot.c_str();
}

// Reports success as 1 and a missing file manager as 0, unlike FileDelete and FileMove, which
// answer -1 without one. A copy service set by the host takes precedence, and its answer is passed
// on unchanged.
int FileCopy(const char* source, const char* destination, int failIfExists)
{
    if (!services().files) return 0;
    // Only the low byte counts: 1 means fail if the destination exists, while 256 has a zero low
    // byte and means false.
    const bool fail = (failIfExists & 0xFF) != 0;
    if (services().copyFile) return services().copyFile(*services().files, source, destination, fail);
    const int failAnswer = fail ? 1 : 0;
    return services().files->CopyFile(source, destination, &failAnswer) == 1 ? 1 : 0;
}

int FileDelete(const char* path)
{
    if (!services().files) return -1;
    if (services().deleteFile) return services().deleteFile(*services().files, path);
    return services().files->DeleteFile(path);
}

int FileMove(const char* source, const char* destination)
{
    if (!services().files) return -1;
    if (services().moveFile) return services().moveFile(*services().files, source, destination);
    return services().files->MoveFile(source, destination);
}

int CompareSqObject(SquirrelObject a, SquirrelObject b)
{
    const HSQOBJECT& x = a.GetObjectHandle();
    const HSQOBJECT& y = b.GetObjectHandle();
    switch (x._type) {
    case OT_NULL: return y._type == OT_NULL ? 1 : 0;
    case OT_FLOAT: return x._unVal.fFloat == y._unVal.fFloat ? 1 : 0;
    case OT_INTEGER:
    case OT_BOOL: return x._unVal.nInteger == y._unVal.nInteger ? 1 : 0;
    // Tables, arrays and instances compare by identity: two separate tables with equal contents
    // give 0. Equal strings give 1, because Squirrel keeps a single object for each string value.
    default: return x._unVal.raw == y._unVal.raw ? 1 : 0;
    }
}

void CreateReferenceTable(SquirrelObject order, SquirrelObject exclusions)
{
    if (services().createReferenceTable) services().createReferenceTable(order, exclusions);
}

void ClearReferenceTable()
{
    if (services().clearReferenceTable) services().clearReferenceTable();
}

int SerializeRootTable(const char* file, SquirrelObject a, SquirrelObject b, SquirrelObject c)
{
    // Without the service the script gets -1, the same as for deserializing, so a host that sets
    // neither still offers both globals.
    return services().serializeRootTable ? services().serializeRootTable(file, a, b, c) : -1;
}

int DeserializeRootTable(const char* file, SquirrelObject a, SquirrelObject b, SquirrelObject c)
{
    return services().deserializeRootTable ? services().deserializeRootTable(file, a, b, c) : -1;
}

void ResetNGCode()
{
    if (services().initNGCodeTables) services().initNGCodeTables();
}

void addNGCodes(std::vector<uint32_t>* table, const SquirrelObject& codes)
{
    // Anything but a string (null included) adds nothing.
    const char* text = codes.ToString();
    if (!table || !text) return;
    // Characters outside the basic plane go in as their two surrogate units.
    WideString wide;
    utf8ToWide(text, wide, true);
    for (char16_t unit : wide) {
        uint32_t code = static_cast<uint32_t>(unit);
        // Skipping codes already present makes repeated calls harmless: "aab" adds two codes to an
        // empty table, and adding it again changes nothing.
        if (std::find(table->begin(), table->end(), code) == table->end()) table->push_back(code);
    }
}

void AddNGCode_HeadOfLine(SquirrelObject codes) { addNGCodes(services().noLineStart, codes); }
void AddNGCode_EndOfLine(SquirrelObject codes) { addNGCodes(services().noLineEnd, codes); }

int IsFileExist(const char* path)
{
    if (!services().files) return 0;
    if (services().fileExists) return services().fileExists(*services().files, path);
    // Without a service for this, the file is opened for reading to find out. The answer must be
    // taken before Release, after which the file object may no longer be used.
    Zelta::IFile* file = services().files->Open(path, 0, Zelta::FILE_OPEN_READ, 0);
    if (!file) return 0;
    int opened = file->IsOpened();
    file->Release();
    return opened;
}

}  // namespace

// Runs once for each new VM. The globals go in first, then the math value classes, the host's
// script classes and last the script math functions.
void registerScriptGlobals(CSquirrel& host)
{
    HSQUIRRELVM v = host.vm();
    using SqPlus::RegisterGlobalFunction;
    RegisterGlobalFunction(v, &Import, "Import");
    RegisterGlobalFunction(v, &PreCompile, "PreCompile");
    RegisterGlobalFunction(v, &IncludeFile, "IncludeFile");
    // Registered by hand because Suspend must return sq_suspendvm's result to the VM itself. With
    // the root table, name and closure on the stack, -3 is the root table; newslot pops the other
    // two and the final pop removes the table.
    sq_pushroottable(v);
    sq_pushstring(v, "Suspend", -1);
    sq_newclosure(v, &Suspend, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    RegisterGlobalFunction(v, &RandomI, "RandomI");
    RegisterGlobalFunction(v, &RandomF, "RandomF");
    RegisterGlobalFunction(v, &GetScreenWidth, "GetScreenWidth");
    RegisterGlobalFunction(v, &GetScreenHeight, "GetScreenHeight");
    RegisterGlobalFunction(v, &SystemCall, "SystemCall");
    RegisterGlobalFunction(v, &CountTextLength, "CountTextLength");
    RegisterGlobalFunction(v, &TokenizeText, "TokenizeText");
    RegisterGlobalFunction(v, &ConvertToUTF16, "ConvertToUTF16");
    RegisterGlobalFunction(v, &GetSavePathRoot, "GetSavePathRoot");
    RegisterGlobalFunction(v, &SetSavePathRoot, "SetSavePathRoot");
    RegisterGlobalFunction(v, &GetTempPathRoot, "GetTempPathRoot");
    RegisterGlobalFunction(v, &FileCopy, "FileCopy");
    RegisterGlobalFunction(v, &FileDelete, "FileDelete");
    RegisterGlobalFunction(v, &FileMove, "FileMove");
    RegisterGlobalFunction(v, &CompareSqObject, "CompareSqObject");
    RegisterGlobalFunction(v, &CreateReferenceTable, "CreateReferenceTable");
    RegisterGlobalFunction(v, &ClearReferenceTable, "ClearReferenceTable");
    RegisterGlobalFunction(v, &SerializeRootTable, "SerializeRootTable");
    RegisterGlobalFunction(v, &DeserializeRootTable, "DeserializeRootTable");
    RegisterGlobalFunction(v, &ResetNGCode, "ResetNGCode");
    RegisterGlobalFunction(v, &AddNGCode_HeadOfLine, "AddNGCode_HeadOfLine");
    RegisterGlobalFunction(v, &AddNGCode_EndOfLine, "AddNGCode_EndOfLine");
    RegisterGlobalFunction(v, &IsFileExist, "IsFileExist");

    registerMathValueClasses();
    for (const ScriptClassRegistration& entry : host.services().scriptClasses)
        if (entry.registerClass) entry.registerClass();
    // The generator is shared, so filling another VM reseeds it for every user. The seed counts
    // whole seconds: two registrations within the same second start from the same seed.
    randomGenerator().Seed(static_cast<int>(static_cast<std::uint32_t>(std::time(nullptr))));
    registerScriptMathFunctions();
}

}  // namespace Ostrel
