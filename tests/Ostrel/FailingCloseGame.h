#pragma once
// A game whose close callback fails after it rewrote the save the main
// script rewrites every frame, through the same object: the program tests
// close it by signals and through its window.

#include <map>
#include <string>

namespace OstrelTest {

// The script files of the game. Its save is "slot.dat" in the game folder:
// each frame writes [0x5A5A, n] over it, the callback [0xF1F1, 0xF2F2,
// 0xF3F3], then ends with `failure` (a statement). With importEachFrame the
// main script imports "frame.nut" each time it goes on. The script says
// `running` (a statement) after its third frame; it says `ranOn`, then
// exits, when it runs five frames after the callback did. "broken.nut"
// does not compile.
inline std::map<std::string, std::string> failingCloseGame(const std::string& failure, bool importEachFrame,
                                                           const std::string& running, const std::string& ranOn)
{
    return {{"media/script/main.nut",
             "::app <- SQApp(\"a\")\n"
             "::f <- SQFile(\"f\")\n"
             "::f.open(\"file:///slot.dat\", 1, 0)\n"
             "function onClose() {\n"
             "  ::f.seekStart(0)\n"
             "  foreach (w in [0xF1F1, 0xF2F2, 0xF3F3]) ::f.writeInteger(w)\n"
             "  ::closed <- 0\n"
             "  " + failure + "\n"
             "}\n"
             "app.setCloseCallback(onClose)\n"
             "for (local n = 1; ; n++) {\n"
             "  ::f.seekStart(0)\n"
             "  ::f.writeInteger(0x5A5A)\n"
             "  ::f.writeInteger(n)\n"
             "  if (n == 3) " + running + "\n"
             "  if (\"closed\" in getroottable() && ++::closed == 5) {\n"
             "    " + ranOn + "\n"
             "    app.exit()\n"
             "  }\n"
             "  Suspend()\n" +
                 (importEachFrame ? "  Import(\"frame.nut\")\n" : "") +
                 "}\n"},
            {"media/script/frame.nut", "::frames <- 1\n"},
            {"media/script/broken.nut", "local x = = 1\n"}};
}

}  // namespace OstrelTest
