/*
 * Gives scripts the SQDes object and binds its methods to the script machine. A reset is only a
 * request: it raises a flag in the application's system state and returns, so the calling script
 * runs on. The debug text and frame rate methods reach the application at each call and cope with
 * its absence, while the dropped file and log methods do nothing or return a fixed answer.
 */
#include "SQDes.h"

#include "SqPlus.h"
#include "program/App.h"
#include "app/SystemState.h"
#include "Zelta/Core.h"
#include "Zelta/NumberCast.h"

namespace Ostrel::Squirrel {

SQDes::SQDes(const std::string& name) : CTaskObject(name) {}

void SQDes::reset()
{
    // This value is both what update returns and what getRunStates reports.
    m_runState = 1;
    // The application restarts the scripts once this frame is drawn.
    if (CApp::instance && CApp::instance->systemState) CApp::instance->systemState->resetRequested = 1;
}

// The name is copied into a std::string, so the script's own string need not outlive the call, but
// it must not be null.
void SQDes::setRunFileName(const char* name) { m_runFileName = name; }
int SQDes::isDroppedFile() { return 0; }
const char* SQDes::getDroppedFileName() { return nullptr; }
const char* SQDes::getLatestDroppedFileName() { return nullptr; }
void SQDes::setLatestDroppedFileName(const char*) {}
void SQDes::clearLog() {}
int SQDes::getRunStates() { return m_runState; }

void SQDes::drawDebugString(int x, int y, float r, float g, float b, const char* text)
{
    const int position[2] = {x, y};
    // Each channel is scaled and then cut to its low byte, not clamped: 1.0 gives 255, but 2.0
    // gives 510 and so 254. The saturating cast keeps a huge float from overflowing the int before
    // the mask is applied.
    const unsigned char colour[3] = {static_cast<unsigned char>(Zelta::SaturatingCast<int>(r * 255.0f) & 0xFF),
                                     static_cast<unsigned char>(Zelta::SaturatingCast<int>(g * 255.0f) & 0xFF),
                                     static_cast<unsigned char>(Zelta::SaturatingCast<int>(b * 255.0f) & 0xFF)};
    // The script's text is shown as it is, never used as a format.
    if (CApp::instance) CApp::instance->drawDebugText(position, colour, "%s", text);
}

float SQDes::getDetectFps()
{
    // The core is tested as well as the application, and 0 is the answer when either is absent.
    return CApp::instance && CApp::instance->core ? CApp::instance->core->GetMeasuredFps() : 0.0f;
}

void SQDes::printLogWarning(const char*) {}
void SQDes::printLogError(const char*) {}

void SQDes::registerClass()
{
    SqPlus::SQClassDef<SQDes> definition("SQDes");
    // Every method below is added to this class object. The strings are the names scripts call, so
    // changing one breaks the scripts that use it, while a C++ method can be renamed freely.
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &SQDes::reset, "reset");
    SqPlus::RegisterMethod(v, c, &SQDes::setRunFileName, "setRunFileName");
    SqPlus::RegisterMethod(v, c, &SQDes::isDroppedFile, "isDroppedFile");
    SqPlus::RegisterMethod(v, c, &SQDes::getDroppedFileName, "getDroppedFileName");
    SqPlus::RegisterMethod(v, c, &SQDes::getLatestDroppedFileName, "getLatestDroppedFileName");
    SqPlus::RegisterMethod(v, c, &SQDes::setLatestDroppedFileName, "setLatestDroppedFileName");
    SqPlus::RegisterMethod(v, c, &SQDes::clearLog, "clearLog");
    SqPlus::RegisterMethod(v, c, &SQDes::getRunStates, "getRunStates");
    SqPlus::RegisterMethod(v, c, &SQDes::drawDebugString, "drawDebugString");
    SqPlus::RegisterMethod(v, c, &SQDes::getDetectFps, "getDetectFps");
    SqPlus::RegisterMethod(v, c, &SQDes::printLogWarning, "printLogWarning");
    SqPlus::RegisterMethod(v, c, &SQDes::printLogError, "printLogError");
}

}  // namespace Ostrel::Squirrel
