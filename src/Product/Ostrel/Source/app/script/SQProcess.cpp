/*
 * Keeps one string per object for scripts: create replaces it and returns 0, while serialize and
 * deserialize can be called with a file object's name but leave the string as it was.
 */
#include "SQProcess.h"

#include "SqPlus.h"

namespace Ostrel::Squirrel {

int SQProcess::create(const char* text)
{
    m_processName = text;
    return 0;
}

void SQProcess::serialize(const char*) {}
void SQProcess::deserialize(const char*) {}

void SQProcess::registerClass()
{
    SqPlus::SQClassDef<SQProcess> definition("SQProcess");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &SQProcess::create, "create");
    SqPlus::RegisterMethod(v, c, &SQProcess::serialize, "serialize");
    SqPlus::RegisterMethod(v, c, &SQProcess::deserialize, "deserialize");
}

}  // namespace Ostrel::Squirrel
