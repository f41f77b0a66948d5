// Stand-in script host: in place until the Squirrel host is built. It runs
// no script and always answers "suspended", so the root task keeps running
// frames. Delete this file when the real host defines createScriptHost().

#include "app/App.h"
#include "app/ScriptHost.h"

namespace Ostrel {
namespace {

class CScriptHostStandIn final : public IScriptHost {
public:
    int run() override { return kScriptSuspended; }
    int runState() override { return kScriptSuspended; }
    void setMainScriptPath(const std::string& path) override { m_mainScript = path; }
    int restart() override
    {
        if (CApp::instance) CApp::instance->terminateTasks();
        if (m_hook) m_hook();
        return 0;
    }
    void close() override {}
    ScriptRegistrationHook registrationHook() override { return m_hook; }
    void setRegistrationHook(ScriptRegistrationHook hook) override { m_hook = hook; }

private:
    std::string m_mainScript;
    ScriptRegistrationHook m_hook = nullptr;
};

}  // namespace

std::unique_ptr<IScriptHost> createScriptHost()
{
    return std::make_unique<CScriptHostStandIn>();
}

}  // namespace Ostrel
