#pragma once

// The player's display and quality settings, stored in "system.dat" under
// the save root together with the extended configuration record.

#include <cstdint>

#include "app/Object.h"

namespace Ostrel {

class CFile;

// No device makes a back buffer wider or taller than this.
constexpr int kMaxScreenSide = 16384;

// True when a window and its back buffer can have this size: each side from
// 1 to kMaxScreenSide.
bool isScreenSize(int width, int height);

// An object that writes and reads its own record.
class CSerializeObject : public CObject {
public:
    virtual int write(CFile& stream) = 0;
    virtual int read(CFile& stream) = 0;
};

class CAppSystemState : public CSerializeObject {
public:
    static constexpr uint32_t kVersion = 257;
    static constexpr unsigned kRecordSize = 91;

    CAppSystemState(int width, int height);

    // The 91-byte record; 0, or -1 when a write wrote nothing.
    int write(CFile& stream) override;
    // 0 and exists := 1 after a whole record, else -1 with the defaults.
    int read(CFile& stream) override;
    // Quality presets 0 to 3; any other index changes nothing. Always 0.
    int applyPreset(unsigned index);
    // Hands the record to the engine: frame rate, screen mode, and a screen
    // reset when the size or anti-aliasing changed.
    void apply();
    // The application defaults (also what a failed read leaves).
    void setDefaults();

    int exists = 0;
    int resetRequested = 0;
    int applyRequested = 0;
    uint32_t startTime = 0;
    int width;
    int height;
    int FullScreen = 0;
    int FixedAspect = 1;
    int FrameRate = 60;
    int AntiAliasType = 4;
    int SceneDegreeSizeRatio = 2;
    int UseSoftFocus = 1;
    int UseHDR = 1;
    int UseToneMapping = 1;
    int UseDOF = 1;
    int reserved1 = 1;
    float reserved2 = 0.02f;
    int UseShadow = 1;
    int UseSelfShadow = 1;
    int ShadowQuality = 1;
    int PointLightNum = 2;
    int reserved3 = 1;
    int reserved4 = 1;

    // Run-time switches of the screen effects, written by the scene script
    // object; never saved.
    int runSoftFocus = 0;
    int runReserved = 0;
    int runHDRBloom = 0;
    int runToneMapping = 0;
    int runDOF = 0;
    int runFog = 0;
};

}  // namespace Ostrel

// The extended configuration record: update-check and eco flags.
class CVorhalExConfigSerializer : public Ostrel::CSerializeObject {
public:
    static constexpr unsigned kRecordSize = 17;

    int write(Ostrel::CFile& stream) override;
    // Always 0; a foreign record leaves the fields as they were.
    int read(Ostrel::CFile& stream) override;

    int32_t updateCheck = 1;
    int32_t ecoMode = 0;
};
