#include "app/AppServices.h"

#include "Zelta/Core.h"

namespace Ostrel {

namespace {

IAppServices* g_services = nullptr;

}  // namespace

IAppServices* appServices()
{
    return g_services;
}

void setAppServices(IAppServices* services)
{
    g_services = services;
}

Zelta::ICore* appCore()
{
    return g_services ? g_services->engineCore() : nullptr;
}

Zelta::IGraphics* appGraphics()
{
    return g_services ? g_services->graphicsDevice() : nullptr;
}

Zelta::ISound* appSound()
{
    return g_services ? g_services->soundManager() : nullptr;
}

int appScreenWidth()
{
    return g_services ? g_services->screenWidth() : 0;
}

int appScreenHeight()
{
    return g_services ? g_services->screenHeight() : 0;
}

CTask* appTopTask()
{
    return g_services ? g_services->topTask() : nullptr;
}

unsigned appTime()
{
    Zelta::ICore* core = appCore();
    return core ? core->GetTime() : 0u;
}

CFontPool* appFontPool()
{
    return g_services ? g_services->sharedFontPool() : nullptr;
}

CSoundGroupController* appSoundGroups()
{
    return g_services ? g_services->volumeGroups() : nullptr;
}

CTextureWacher* appTextureWatcher()
{
    return g_services ? g_services->surfaceWatcher() : nullptr;
}

}  // namespace Ostrel
