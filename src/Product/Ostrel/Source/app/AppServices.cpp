/*
 * Keeps one pointer to the application's services and answers the modules through it. The getters
 * read that pointer at the call and forward the question, so their answers follow the latest
 * setAppServices() and nothing is cached here. sayIfNotFound() reaches the file manager the same
 * way to explain a failed load, and hands back the result it was given on every path.
 */
#include "app/AppServices.h"

#include <cstdio>

#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "Zelta/RegularFile.h"

namespace Ostrel {

namespace {

// Borrowed: nothing here deletes the object, so it must be unset with a null before it is
// destroyed.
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

int sayIfNotFound(int result, const char* kind, const std::string& path)
{
    if (result >= 0 || !g_services) return result;
    if (path.find("://") != std::string::npos && !Zelta::IsDiskPath(path)) return result;
    Zelta::IFileManager* files = g_services->fileSystem();
    if (!files) return result;
    // The failed load is probed by opening the path again, only to learn whether the engine can
    // reach it.
    Zelta::IFile* file = files->Open(path.c_str(), 0, Zelta::FILE_OPEN_READ, 0);
    const bool found = file && file->IsOpened();
    if (file) file->Release();
    // The path opens, so the load failed for another reason and a "not found" message would
    // mislead.
    if (found) return result;
    // Something is at a disk path that the engine does not read (a pipe, a
    // folder, a file too large or the user may not read): what it is is
    // said, not that it is missing.
    if (Zelta::IsDiskPath(path)) {
        const Zelta::RegularFile onDisk =
            Zelta::RegularFile::Open(Zelta::SpelledDiskPath(path).c_str(), O_RDONLY, Zelta::kLargestFile);
        // Only a path that is there but gave no descriptor stops here; an absent one falls through
        // to the message below.
        if (!onDisk.Absent() && onDisk.Get() < 0) {
            std::fprintf(stderr, "quillmere_Trial: the %s \"%s\" cannot be read: %s\n", kind, path.c_str(),
                         onDisk.Why().c_str());
            return result;
        }
    }
    std::fprintf(stderr, "quillmere_Trial: the %s \"%s\" was not found\n", kind, path.c_str());
    return result;
}

}  // namespace Ostrel
