#pragma once
// Runs a snippet as the main script of a host, in a fresh VM.

#include <memory>
#include <span>
#include <string>

#include "MemoryFiles.h"
#include "Squirrel.h"
#include "SquirrelObject.h"

namespace OstrelTest {

// A host over the in-memory files that registers the given script classes,
// started once.
inline std::unique_ptr<Ostrel::CSquirrel> MakeHost(MemoryFiles& files,
                                                   std::span<const Ostrel::ScriptClassRegistration> classes)
{
    Ostrel::ScriptServices services;
    services.files = &files;
    services.scriptClasses = classes;
    auto host = std::make_unique<Ostrel::CSquirrel>(services);
    host->restart();
    return host;
}

// The script's global "out" after its first step, or "error: " and the
// first line of the report when the step failed. The source is marked as
// UTF-8 (unmarked source is read in the configured code page).
inline std::string RunMainScript(Ostrel::CSquirrel& host, MemoryFiles& files, const std::string& source)
{
    files.files["media/script/main.nut"] = "\xEF\xBB\xBF::out <- \"\"\n" + source;
    host.restart();
    host.setMainScriptPath("media/script/main.nut");
    if (host.run() >= 0) {
        const SQChar* out = SquirrelContext::GetRootTable().GetSlotValue("out").ToString();
        return out ? out : "";
    }
    const std::string prefix = "エラーの詳細：";
    const std::string& text = Ostrel::scriptErrorText;
    if (text.rfind(prefix, 0) != 0) return "error: " + text;
    return "error: " + text.substr(prefix.size(), text.find('\n') - prefix.size());
}

}  // namespace OstrelTest
