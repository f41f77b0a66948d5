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

namespace {

int construct(const char* name, HSQUIRRELVM v)
{
    return SqPlus::PostConstruct<SQProcess>(v, new SQProcess(name), &SqPlus::ReleaseObject<SQProcess>);
}

}  // namespace

void SQProcess::registerClass()
{
    SqPlus::SQClassDef<SQProcess> definition("SQProcess");
    SquirrelObject& c = definition.RegisterDefaultConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterConstructor(v, c, &construct);
    SqPlus::RegisterMethod(v, c, &SQProcess::create, "create");
    SqPlus::RegisterMethod(v, c, &SQProcess::serialize, "serialize");
    SqPlus::RegisterMethod(v, c, &SQProcess::deserialize, "deserialize");
}

}  // namespace Ostrel::Squirrel
