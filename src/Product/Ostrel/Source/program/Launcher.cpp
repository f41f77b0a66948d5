// The launcher's part of start-up: hands the extended configuration to the
// application, reads the stored configuration, shows the launcher dialog
// (unless "--nodlg" was given or there is no screen) and stores what the
// player chose.

#include "program/Launcher.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "Zelta/FileManager.h"
#include "program/App.h"
#include "program/LauncherImages.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"

#ifndef QUILLMERE_PRODUCT_PAGE
#define QUILLMERE_PRODUCT_PAGE ""
#endif
#ifndef QUILLMERE_SUPPORT_PAGE
#define QUILLMERE_SUPPORT_PAGE ""
#endif

namespace Ostrel {

// Process-wide and shared: onInitialize fills it, LauncherDialogProc shows it and writes the
// choices back, and storeChoices reads it once the dialog has ended.
LaunchPage launchPage;
LauncherDialogRunner launcherDialogRunner = Zelta::RunModalDialog;

namespace {

// Starts with a slash because OnCommand appends it directly to the text of programFolder.
constexpr const char* kManualFile = "/Readme.txt";
constexpr unsigned kTextBufferSize = 1024;
// The size kept when the chosen one needs a bigger screen than the player's.
constexpr LauncherSize kFallbackSize = {1280, 720};
constexpr int kLargestPlainWidth = 1920;

using Zelta::DialogControl;

// After the caption come left, top, width and height in the units of kTemplate's 418 by 237.
// Frames and the picture need no case in OnCommand, and the frames share the id -1 because no code
// looks them up.
const DialogControl kControls[] = {
    {kLauncherStart, Zelta::DIALOG_DEFAULT_BUTTON, "ゲームを起動する", 249, 27, 78, 23, 0},
    {kLauncherQuit, Zelta::DIALOG_BUTTON, "終了する", 333, 27, 78, 22, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "画面設定", 6, 138, 229, 54, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "スクリーンモード", 13, 151, 101, 36, 0},
    {kLauncherWindowed, Zelta::DIALOG_RADIO, "ウィンドウ", 19, 162, 45, 10, 1},
    {kLauncherFullScreen, Zelta::DIALOG_RADIO, "フルスクリーン", 19, 175, 57, 10, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "画面サイズ", 120, 150, 108, 36, 0},
    {kLauncherSizeList, Zelta::DIALOG_COMBO_BOX, "", 126, 164, 96, 83, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "WEB", 6, 198, 228, 30, 0},
    {kLauncherUpdateCheck, Zelta::DIALOG_CHECK_BOX, "最新アップデートをチェックする", 13, 212, 110, 10, 0},
    {kLauncherProductPage, Zelta::DIALOG_BUTTON, "WEB商品紹介ページへ", 126, 210, 102, 14, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "マニュアル", 246, 72, 162, 119, 0},
    {kLauncherSystemInfo, Zelta::DIALOG_TEXT_BOX, "", 252, 84, 150, 65, 0},
    {kLauncherManual, Zelta::DIALOG_BUTTON, "マニュアルを開く", 252, 155, 150, 14, 0},
    {kLauncherSupportPage, Zelta::DIALOG_BUTTON, "動作に支障がある方はこちら", 252, 172, 150, 14, 0},
    {-1, Zelta::DIALOG_GROUP_BOX, "その他", 246, 196, 162, 31, 0},
    {kLauncherSaveFolder, Zelta::DIALOG_BUTTON, "セーブフォルダを開く", 258, 208, 138, 14, 0},
    {kLauncherPicture, Zelta::DIALOG_PICTURE, "", 6, 6, 228, 127, 0},
};

// The control count is computed from the array, so a control added to kControls is picked up
// without a change here.
const Zelta::DialogTemplate kTemplate = {"Quillmere 体験版 起動設定", 418, 237, kControls,
                                         sizeof kControls / sizeof kControls[0]};

// The file manager the application took from the engine before the launcher.
Zelta::IFileManager* fileManager()
{
    // Null while no application exists, so each caller tests the result before using it.
    return CApp::instance ? CApp::instance->fileManager.Get() : nullptr;
}

// What the system's opener answers changes nothing for the launcher.
void openPage(const char* address)
{
    if (Zelta::IFileManager* files = fileManager()) files->OpenURL(address);
}

void openOnDisk(const Zelta::DiskPath& path)
{
    if (Zelta::IFileManager* files = fileManager()) files->OpenDiskAddress(path);
}

// Builds one block of text with a line per getter, in table order. Two tables and two loops are
// needed because the shader getters take a signed length and return an int, so their member
// pointers have another type.
std::string systemInformation(Zelta::ICore* core)
{
    using TextGetter = char* (Zelta::ICore::*)(char*, unsigned);
    using ShaderGetter = int (Zelta::ICore::*)(char*, int);
    static constexpr TextGetter kTexts[] = {
        &Zelta::ICore::GetOSName,         &Zelta::ICore::GetProcessorName,     &Zelta::ICore::GetMemorySize,
        &Zelta::ICore::GetDirectXVersion, &Zelta::ICore::GetDisplayDeviceName, &Zelta::ICore::GetDisplayMemory,
    };
    static constexpr ShaderGetter kShaders[] = {&Zelta::ICore::GetVertexShaderModelText,
                                                &Zelta::ICore::GetPixelShaderModelText};
    std::string text;
    char buffer[kTextBufferSize];
    // The last byte is forced to NUL so that a getter that fills the whole buffer still leaves a
    // terminated string. The separator goes in front of a text, not behind it, so the block has no
    // trailing line break; an empty answer after the first text shows as a blank line.
    auto append = [&]() {
        buffer[kTextBufferSize - 1] = '\0';
        if (!text.empty()) text += "\r\n";
        text += buffer;
    };
    for (TextGetter getter : kTexts) {
        // Without this, a getter that writes nothing would repeat the answer of the one before it.
        buffer[0] = '\0';
        (core->*getter)(buffer, kTextBufferSize);
        append();
    }
    for (ShaderGetter getter : kShaders) {
        buffer[0] = '\0';
        (core->*getter)(buffer, static_cast<int>(kTextBufferSize));
        append();
    }
    return text;
}

Zelta::DiskPath currentFolder()
{
    char buffer[PATH_MAX];
    // getcwd fails when the folder has been removed or its path does not fit the buffer; the
    // result is then an empty path.
    if (!getcwd(buffer, sizeof buffer)) return {};
    return Zelta::DiskPath(buffer);
}

// Only an exact match of both numbers counts. A stored 1280x720 gives 3, while 1366x768 gives -1
// and the caller keeps the default entry.
int sizeIndexOf(int width, int height)
{
    for (size_t i = 0; i < kLauncherSizes.size(); ++i) {
        if (kLauncherSizes[i].width == width && kLauncherSizes[i].height == height) return static_cast<int>(i);
    }
    return -1;
}

// The size to store for the player's choice: a size wider than the largest
// common screen that the monitor under the dialog cannot hold falls back.
LauncherSize chosenSize(const LaunchPage& page)
{
    // A selection outside the table (none made) keeps the default size.
    const bool known = page.sizeIndex >= 0 && page.sizeIndex < static_cast<int>(kLauncherSizes.size());
    const LauncherSize size = kLauncherSizes[known ? page.sizeIndex : kLauncherDefaultSize];
    // All three tests must hold. On a 1920x1080 monitor 2560x1440 becomes 1280x720; on a 2560x1080
    // monitor it is kept, since its width fits. 1920x1080 and smaller sizes are kept on every
    // monitor. Elements 2 and 3 of monitorRect are width and height, not right and bottom.
    if (size.width > kLargestPlainWidth && size.width > page.monitorRect[2] && size.height > page.monitorRect[3])
        return kFallbackSize;
    return size;
}

// Makes the output with this name the engine's selected one. The first match wins, and when no
// name matches the selection stays as it was.
void selectOutputByName(Zelta::ICore* core, const std::string& device)
{
    const unsigned count = core->GetOutputCount();
    for (unsigned index = 0; index < count; ++index) {
        char name[kTextBufferSize] = {};
        // Passed by address, so it is set to the full buffer size again for each output.
        unsigned length = kTextBufferSize;
        if (core->GetOutputName(&index, name, &length) != 0) continue;
        name[kTextBufferSize - 1] = '\0';
        if (device == name) {
            core->SelectOutput(&index);
            return;
        }
    }
}

// Runs only after the dialog was confirmed. The folder, the output and every field are set first
// because saveSystemConfig comes last; a field changed after that call would miss this save.
void storeChoices(CApp* app, Zelta::ICore* core, CVorhalExConfigSerializer* serializer)
{
    std::string common = savePathRoot;
    // setSavePathRoot already ends a non-empty root with a slash, and this keeps a second one out:
    // "dev/Save/" gives "dev/Save/common".
    if (common.empty() || common.back() != '/') common += '/';
    common += "common";
    if (Zelta::IFileManager* files = fileManager()) files->CreateDirectory(common.c_str());

    // The name is empty when the dialog could not tell its monitor; the engine's own choice of
    // output then stands.
    if (!launchPage.monitorDevice.empty()) selectOutputByName(core, launchPage.monitorDevice);

    CAppSystemState& state = *app->systemState;
    state.FullScreen = launchPage.fullScreen;
    const LauncherSize size = chosenSize(launchPage);
    state.width = size.width;
    state.height = size.height;
    // The launcher leaves the quality settings to the game's own menus.
    for (int* field : {&state.AntiAliasType, &state.SceneDegreeSizeRatio, &state.UseSoftFocus, &state.UseHDR,
                       &state.ShadowQuality, &state.UseSelfShadow, &state.UseShadow, &state.UseDOF,
                       &state.PointLightNum}) {
        *field = 0;
    }
    // programMain keeps its own pointer to this object and reads ecoMode from it after start-up,
    // so the values set here also reach the running game.
    if (serializer) {
        serializer->updateCheck = launchPage.updateCheck;
        serializer->ecoMode = launchPage.ecoMode;
    }
    app->saveSystemConfig();
}

void setWindowIcons(Zelta::ICore* core)
{
    // Made once: the window keeps them for the life of the process.
    static Zelta::HICON large = Zelta::CreateIconFromPng(kLauncherIconLarge.data, kLauncherIconLarge.size);
    static Zelta::HICON small = Zelta::CreateIconFromPng(kLauncherIconSmall.data, kLauncherIconSmall.size);
    core->SetWindowIcons(large, small);
}

}  // namespace

const Zelta::DialogTemplate& launcherDialogTemplate()
{
    return kTemplate;
}

const char* launcherProductPage()
{
    return QUILLMERE_PRODUCT_PAGE;
}

const char* launcherSupportPage()
{
    return QUILLMERE_SUPPORT_PAGE;
}

// Copies launchPage into the controls. Any fullScreen value other than 0 ticks the full-screen
// button.
void LauncherDialogProc::OnInitDialog(Zelta::IDialog& dialog)
{
    dialog.SetIcon(kLauncherIconLarge.data, kLauncherIconLarge.size);
    dialog.SetCheck(launchPage.fullScreen == 0 ? kLauncherWindowed : kLauncherFullScreen, 1);
    // Items are added in table order, so the list's selection number is also the index into
    // kLauncherSizes. The list must be filled before SetSelection can pick an entry.
    for (const LauncherSize& size : kLauncherSizes) {
        const std::string item = std::to_string(size.width) + "x" + std::to_string(size.height);
        dialog.AddItem(kLauncherSizeList, item.c_str());
    }
    dialog.SetSelection(kLauncherSizeList, launchPage.sizeIndex);
    dialog.SetText(kLauncherSystemInfo, launchPage.systemInfo.c_str());
    dialog.EnableControl(kLauncherUpdateCheck, 0);
    dialog.SetCheck(kLauncherEcoMode, launchPage.ecoMode);
    dialog.SetPicture(kLauncherPicture, kLauncherPictureImage.data, kLauncherPictureImage.size);
}

// Returns 1 for a command it handled and 0 for the rest. Only start and quit end the dialog; the
// buttons that open something leave it up. Only start writes to launchPage, so quitting discards
// what was changed in the controls.
int LauncherDialogProc::OnCommand(Zelta::IDialog& dialog, int id)
{
    switch (id) {
    case kLauncherStart: {
        // Two separate tests: if neither button is ticked, the earlier value stays.
        if (dialog.GetCheck(kLauncherWindowed)) launchPage.fullScreen = 0;
        if (dialog.GetCheck(kLauncherFullScreen)) launchPage.fullScreen = 1;
        // May lie outside the table when nothing is selected; chosenSize checks the range before
        // indexing.
        launchPage.sizeIndex = dialog.GetSelection(kLauncherSizeList);
        launchPage.updateCheck = dialog.GetCheck(kLauncherUpdateCheck);
        launchPage.ecoMode = dialog.GetCheck(kLauncherEcoMode);
        // Put in place before GetMonitor is asked, so that chosenSize has a screen to compare with
        // if the call fails: 2560x1440 is then judged against 1920x1080 and falls back.
        const int32_t fallback[4] = {0, 0, 1920, 1080};
        std::memcpy(launchPage.monitorRect, fallback, sizeof fallback);
        std::string name;
        int rect[4];
        if (dialog.GetMonitor(name, rect)) {
            launchPage.monitorDevice = name;
            std::memcpy(launchPage.monitorRect, rect, sizeof rect);
        }
        // The runner hands this number back to onInitialize, where anything above 0 means start
        // and store, and 0 means quit.
        dialog.End(1);
        return 1;
    }
    case kLauncherQuit:
        dialog.End(0);
        return 1;
    case kLauncherManual:
        openOnDisk(Zelta::DiskPath(launchPage.programFolder.Text() + kManualFile));
        return 1;
    case kLauncherSupportPage:
        openPage(launcherSupportPage());
        return 1;
    case kLauncherProductPage:
        openPage(launcherProductPage());
        return 1;
    case kLauncherSaveFolder:
        openOnDisk(launchPage.saveFolder);
        return 1;
    default:
        return 0;
    }
}

}  // namespace Ostrel

// Returns 1 to go on with the start and 0 when the player quit. The order matters: the
// configuration object is attached, launchPage is reset to defaults, the stored values replace
// them, and only then is the dialog shown.
int CVorhalInitCallback::onInitialize(Zelta::ICore* core)
{
    using namespace Ostrel;
    CApp* app = CApp::instance;
    if (!app || !core) return 1;
    if (serializer) {
        // The application gives up its old object and takes a reference of its own to the new one.
        // programMain still holds the first reference and releases it at its end, so the addRef
        // keeps the two owners independent.
        releaseAndClear(app->extConfig);
        app->extConfig = serializer;
        serializer->addRef();
    }

    launchPage.core = core;
    launchPage.saveFolder = Zelta::SpelledDiskPath(savePathRoot);
    launchPage.systemInfo.clear();
    launchPage.fullScreen = 0;
    launchPage.sizeIndex = kLauncherDefaultSize;
    launchPage.updateCheck = 1;
    launchPage.ecoMode = 0;
    launchPage.monitorDevice.clear();
    const int32_t defaultRect[4] = {0, 0, 1920, 1080};
    std::memcpy(launchPage.monitorRect, defaultRect, sizeof defaultRect);

    // Has to run before the reads below, which take their values from the serializer and
    // systemState.
    app->loadSystemConfig();
    if (serializer) {
        launchPage.updateCheck = serializer->updateCheck;
        launchPage.ecoMode = serializer->ecoMode;
    }
    launchPage.fullScreen = app->systemState->FullScreen;
    // A stored size the list does not offer leaves the default selected, and the stored size
    // itself is untouched unless the player confirms the dialog.
    if (const int index = sizeIndexOf(app->systemState->width, app->systemState->height); index >= 0)
        launchPage.sizeIndex = index;

    launchPage.programFolder = currentFolder();

    // Stays 1 when the dialog is skipped or cannot be shown, so the game starts with the stored
    // settings and storeChoices is not called.
    int result = 1;
    if (!skipLauncher) {
        // Only the dialog shows these texts. Before the window opens the
        // graphics texts need a context of their own, and making one loads
        // the GL driver: a start without the dialog must not pay for it.
        launchPage.systemInfo = systemInformation(core);
        LauncherDialogProc procedure;
        const int shown = launcherDialogRunner(launcherDialogTemplate(), procedure);
        // Without a screen to show it on, or one that cannot show it
        // legibly, start-up goes on as with "--nodlg".
        if (shown >= 0) {
            result = shown;
            // Quitting gives 0 and leaves the stored configuration as it was.
            if (result != 0) storeChoices(app, core, serializer);
        } else if (shown == -2) {
            std::fprintf(stderr, "quillmere_Trial: the launcher cannot be shown; the game starts with the stored "
                                 "settings, as with --nodlg\n");
        }
    }
    setWindowIcons(core);
    return result;
}
