#pragma once
// Runs a main.nut held in in-memory files through a script host, for tests
// that drive script classes and globals from scripts.

#include <string>

#include "MemoryFiles.h"
#include "Squirrel.h"
#include "SquirrelObject.h"

namespace OstrelTest {

// What the script left in ::out (empty when that is not a string), or
// "error: " and the detail line of the error report when it failed.
inline std::string RunMainScript(Ostrel::CSquirrel& host, MemoryFiles& files, const std::string& source)
{
    files.files["media/script/main.nut"] = source;
    host.setMainScriptPath("media/script/main.nut");
    host.restart();
    if (host.run() < 0) {
        const std::string prefix = "エラーの詳細：";
        const std::string& text = Ostrel::scriptErrorText;
        if (text.rfind(prefix, 0) != 0) return "error: " + text;
        return "error: " + text.substr(prefix.size(), text.find('\n') - prefix.size());
    }
    const SQChar* out = SquirrelContext::GetRootTable().GetSlotValue("out").ToString();
    return out ? out : "";
}

}  // namespace OstrelTest
