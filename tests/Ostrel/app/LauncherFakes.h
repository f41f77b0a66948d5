#pragma once

// The engine as the launcher sees it: outputs with names, the machine's
// description texts, window icons, and a file manager that records the
// folders made and the targets opened.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "program/App.h"
#include "app/File.h"
#include "program/Launcher.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "support/TestEnvironment.h"

namespace OstrelTest {

// Engine root with two outputs and the machine's description texts.
class LauncherCore : public FakeCore {
public:
    std::vector<std::string> outputs = {"DP-1", "HDMI-2"};
    int selectedOutput = -1;
    int iconCalls = 0;
    bool iconsGiven = false;

    char* GetOSName(char* out, unsigned size) override { return put(out, size, "Debian 12"); }
    char* GetProcessorName(char* out, unsigned size) override { return put(out, size, "CPU x8"); }
    char* GetMemorySize(char* out, unsigned size) override { return put(out, size, "16 GB"); }
    // Asked before the window opens, the graphics texts cost a GL context.
    int graphicsTextQueries = 0;
    char* GetDirectXVersion(char* out, unsigned size) override
    {
        ++graphicsTextQueries;
        return put(out, size, "OpenGL 3.3");
    }
    char* GetDisplayDeviceName(char* out, unsigned size) override
    {
        ++graphicsTextQueries;
        return put(out, size, "llvmpipe");
    }
    char* GetDisplayMemory(char* out, unsigned size) override { return put(out, size, "1024 MB"); }
    int GetVertexShaderModelText(char* out, int size) override { return put(out, unsigned(size), "VS5.0") ? 5 : 0; }
    int GetPixelShaderModelText(char* out, int size) override { return put(out, unsigned(size), "PS5.0") ? 5 : 0; }
    unsigned GetOutputCount() override { return static_cast<unsigned>(outputs.size()); }
    int GetOutputName(const unsigned* index, char* buffer, unsigned* size) override
    {
        if (*index >= outputs.size()) return -2;
        std::snprintf(buffer, *size, "%s", outputs[*index].c_str());
        return 0;
    }
    int SelectOutput(const unsigned* index) override
    {
        selectedOutput = static_cast<int>(*index);
        return 0;
    }
    int SetWindowIcons(Zelta::HICON big, Zelta::HICON small) override
    {
        ++iconCalls;
        iconsGiven = big && small;
        return 0;
    }

private:
    static char* put(char* out, unsigned size, const char* text)
    {
        std::snprintf(out, size, "%s", text);
        return out;
    }
};

class RecordingFiles : public FakeFileManager {
public:
    std::vector<std::string> created;
    std::vector<std::string> opened;
    int CreateDirectory(const char* path) override
    {
        created.push_back(path);
        return 0;
    }
    // Addresses and disk paths, in the order the buttons opened them.
    int OpenURL(const char* target) override
    {
        opened.push_back(target);
        return 0;
    }
    int OpenDiskAddress(const Zelta::DiskPath& path) override
    {
        opened.push_back(path.Text());
        return 0;
    }
};


// The system configuration a run before this one stored.
struct Stored {
    int width, height, fullScreen;
    int updateCheck, ecoMode;
};

// An application over the launcher's engine, its save root a fresh folder,
// and the program's extended configuration; the dialog runner is restored
// afterwards.
class LauncherAppFixture : public testing::Test {
protected:
    void SetUp() override
    {
        root = ZeltaTest::MakeTempDir("launcher");
        Ostrel::setSavePathRoot(root.c_str());
        Ostrel::skipLauncher = 0;
        // The settings size is in the list: with no system.dat it is shown.
        app = new Ostrel::CApp("Test", 800, 450, nullptr);
        Ostrel::CApp::instance = app;
        app->core = &core;
        files.AddRef();
        app->fileManager = Zelta::Ref<Zelta::IFileManager>::Adopt(&files);
        serializer = new CVorhalExConfigSerializer();
        savedRunner = Ostrel::launcherDialogRunner;
    }

    void TearDown() override
    {
        Ostrel::launcherDialogRunner = savedRunner;
        Ostrel::skipLauncher = 0;
        FakeEngineScope engine(core);
        app->finalize();
        Ostrel::CApp::instance = nullptr;
        app->release();
        serializer->release();
    }

    // Writes system.dat as an earlier run would have.
    void store(const Stored& stored)
    {
        auto* ext = new CVorhalExConfigSerializer();
        ext->updateCheck = stored.updateCheck;
        ext->ecoMode = stored.ecoMode;
        Ostrel::releaseAndClear(app->extConfig);
        app->extConfig = ext;
        app->systemState->width = stored.width;
        app->systemState->height = stored.height;
        app->systemState->FullScreen = stored.fullScreen;
        // Every quality switch on, and a frame rate and aspect of the player's.
        app->systemState->applyPreset(0);
        app->systemState->UseToneMapping = 1;
        app->systemState->FrameRate = 30;
        app->systemState->FixedAspect = 0;
        ASSERT_EQ(app->saveSystemConfig(), 0);
        Ostrel::releaseAndClear(app->extConfig);
        app->systemState->setDefaults();
    }

    int launch()
    {
        CVorhalInitCallback callback(nullptr, serializer);
        return callback.onInitialize(&core);
    }

    std::string systemFile() const { return ZeltaTest::ReadWholeFile(root + "/system.dat"); }

    // The record as the file holds it now.
    struct Saved {
        Ostrel::CAppSystemState state{0, 0};
        CVorhalExConfigSerializer ext;
    };
    std::unique_ptr<Saved> readBack() const
    {
        auto saved = std::make_unique<Saved>();
        saved->ext.updateCheck = saved->ext.ecoMode = 99;
        Ostrel::CFile stream;
        stream.open((root + "/system.dat").c_str(), 0, 0, 0);
        const int read = saved->state.read(stream);
        saved->ext.read(stream);
        EXPECT_EQ(read, 0);
        return saved;
    }

    std::string root;
    LauncherCore core;
    RecordingFiles files;
    Ostrel::CApp* app = nullptr;
    CVorhalExConfigSerializer* serializer = nullptr;
    Ostrel::LauncherDialogRunner savedRunner = nullptr;
};

}  // namespace OstrelTest
