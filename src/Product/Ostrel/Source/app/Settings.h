#pragma once

// Process-wide settings of the game program, set by the program entry from
// "Setting.ini" and the command line, and the packages waiting to be
// mounted until the application exists.

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel {

// The package the game's scripts, its main script among them, ship in.
inline constexpr char kScriptPackage[] = "script.qvt";

extern int skipLauncher;
extern uint8_t aesNiAvailable;
extern int soundType;
extern int defaultCodePage;
extern std::string savePathRoot;
extern std::string systemFileName;
extern std::string appVersion;
extern int defaultPipelineEnabled;
extern int useEnglishMessages;
extern int ecoMode;

struct PendingMount {
    std::string name;
    std::vector<uint8_t> key;
};
extern std::vector<PendingMount> pendingMounts;

// Appends {name, key}; the key is copied only when key is given and its
// length is not 0.
void queueMount(const char* name, const void* key, const unsigned* length);
// The save root, kept ending in "/". An empty path leaves the root empty
// (the system configuration then is neither saved nor loaded).
void setSavePathRoot(const char* path);

}  // namespace Ostrel
