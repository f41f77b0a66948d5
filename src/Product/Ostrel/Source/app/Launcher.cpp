// The launcher's part of start-up: hands the extended configuration to the
// application and reads the stored configuration. The dialog itself is not
// built yet, so start-up always goes on as with "--nodlg".

#include "app/App.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/SystemState.h"

int CVorhalInitCallback::onInitialize(Zelta::ICore* /*core*/)
{
    Ostrel::CApp* app = Ostrel::CApp::instance;
    if (!app) return 1;
    if (serializer) {
        Ostrel::releaseAndClear(app->extConfig);
        app->extConfig = serializer;
        serializer->addRef();
    }
    app->loadSystemConfig();
    return 1;
}
