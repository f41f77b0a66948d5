#pragma once

// The launcher: before the window opens the player chooses window or full
// screen and the screen size, reads the system information, opens the
// manual, the pages and the save folder, and starts or quits the game.

#include <array>
#include <cstdint>
#include <string>

#include "Zelta/Core.h"
#include "Zelta/Dialog.h"
#include "Zelta/FileManager.h"

namespace Ostrel {

struct LauncherSize {
    int width;
    int height;
};

// The sizes the launcher offers, in the order its list shows them.
inline constexpr std::array<LauncherSize, 12> kLauncherSizes = {{{640, 360},
                                                                 {800, 450},
                                                                 {1024, 576},
                                                                 {1280, 720},
                                                                 {1600, 900},
                                                                 {1920, 1080},
                                                                 {2240, 1260},
                                                                 {2560, 1440},
                                                                 {2880, 1620},
                                                                 {3200, 1800},
                                                                 {3520, 1980},
                                                                 {3840, 2160}}};
constexpr int kLauncherDefaultSize = 3;

// The launcher's state for one start of the program.
struct LaunchPage {
    // The save folder the setting spells, spelt once; the game folder (the
    // working folder) as the system names it. The buttons open them as
    // they are on the disk.
    Zelta::DiskPath saveFolder;
    Zelta::DiskPath programFolder;
    std::string systemInfo;
    Zelta::ICore* core = nullptr;
    int32_t fullScreen = 0;
    int32_t sizeIndex = kLauncherDefaultSize;
    int32_t updateCheck = 1;
    int32_t ecoMode = 0;
    // The output under the dialog when it was confirmed, as the engine's
    // output list names it, and its rectangle {left, top, width, height}.
    std::string monitorDevice;
    int32_t monitorRect[4] = {0, 0, 1920, 1080};
};
extern LaunchPage launchPage;

// Control ids of the launcher dialog.
enum LauncherControl {
    kLauncherStart = 1,
    kLauncherQuit = 2,
    kLauncherSizeList = 1004,
    kLauncherWindowed = 1005,
    kLauncherFullScreen = 1006,
    kLauncherSystemInfo = 1007,
    kLauncherManual = 1008,
    kLauncherSupportPage = 1009,
    kLauncherProductPage = 1010,
    kLauncherSaveFolder = 1012,
    kLauncherUpdateCheck = 1013,
    // Never part of the dialog: the eco flag reads as unchecked.
    kLauncherEcoMode = 1014,
    kLauncherPicture = 1026,
};

// The dialog's layout.
const Zelta::DialogTemplate& launcherDialogTemplate();

// Answers the dialog: fills it from launchPage and, on start, takes the
// player's choices back into launchPage.
class LauncherDialogProc : public Zelta::IDialogProcedure {
public:
    void OnInitDialog(Zelta::IDialog& dialog) override;
    int OnCommand(Zelta::IDialog& dialog, int id) override;
    virtual ~LauncherDialogProc() = default;
};

// How the launcher shows its dialog: the engine's modal dialog unless a test
// scripts one. Returns the dialog's result, -1 when nothing could be shown.
using LauncherDialogRunner = int (*)(const Zelta::DialogTemplate&, Zelta::IDialogProcedure&);
extern LauncherDialogRunner launcherDialogRunner;

// Addresses the launcher's buttons open (build settings).
const char* launcherProductPage();
const char* launcherSupportPage();

}  // namespace Ostrel
