#include "app/SystemState.h"

#include <array>
#include <cstring>

#include "Zelta/Core.h"
#include "Zelta/Core.h"
#include "app/AppServices.h"
#include "app/File.h"

namespace Ostrel {
namespace {

constexpr char kMagic[7] = {'O', 'S', 'T', 'R', 'E', 'L', '\0'};
constexpr char kExtendedMagic[9] = {'M', 'O', 'R', 'V', 'I', 'K', 'E', 'X', '\0'};

struct Preset {
    int antiAlias, sceneRatio, softFocus, hdr, toneMapping, dof, shadow, selfShadow, shadowQuality, pointLights;
};
constexpr Preset kPresets[4] = {
    {8, 1, 1, 1, 1, 1, 1, 1, 3, 16},
    {4, 2, 1, 1, 1, 1, 1, 1, 3, 8},
    {2, 2, 1, 0, 0, 1, 1, 1, 2, 4},
    {2, 0, 0, 0, 0, 0, 0, 0, 1, 2},
};

// The fields after width and height, in file order; nullptr marks the
// constant word that is written as 1 and read into scratch.
template <class State>
auto recordFields(State& s)
{
    return std::array<void*, 18>{&s.FullScreen, &s.FixedAspect,   &s.FrameRate,    &s.AntiAliasType,
                                 &s.SceneDegreeSizeRatio,          &s.UseSoftFocus, &s.UseHDR,
                                 &s.UseToneMapping, &s.UseDOF,     nullptr,         &s.reserved1,
                                 &s.reserved2, &s.UseShadow,       &s.UseSelfShadow, &s.ShadowQuality,
                                 &s.PointLightNum, &s.reserved3,   &s.reserved4};
}

// What a damaged file may not hand to the engine besides a size no window
// can take: the frame clock counts whole milliseconds, so a rate past 1000
// cannot be kept (0 turns the wait off); the renderer knows anti-alias types
// 0 to 16 and lights up to 16.
constexpr int kMaxFrameRate = 1000;
constexpr int kMaxAntiAliasType = 16;
constexpr int kMaxPointLights = 16;

bool within(int value, int low, int high)
{
    return value >= low && value <= high;
}

}  // namespace

bool isScreenSize(int width, int height)
{
    return within(width, 1, kMaxScreenSide) && within(height, 1, kMaxScreenSide);
}

CAppSystemState::CAppSystemState(int width_, int height_) : width(width_), height(height_) {}

void CAppSystemState::setDefaults()
{
    FrameRate = 60;
    UseSoftFocus = 1;
    AntiAliasType = 2;
    SceneDegreeSizeRatio = 2;
    UseShadow = 1;
    UseSelfShadow = 1;
    ShadowQuality = 2;
    UseHDR = 0;
    UseToneMapping = 0;
    UseDOF = 1;
    reserved1 = 1;
    PointLightNum = 4;
    reserved2 = 4.0f;
    reserved3 = 1;
    reserved4 = 1;
}

int CAppSystemState::write(CFile& stream)
{
    if (stream.write(kMagic, sizeof kMagic) == 0) return -1;
    const uint32_t version = kVersion;
    if (!stream.write32(&version)) return -1;
    if (!stream.write32(&width) || !stream.write32(&height)) return -1;
    const int32_t constant = 1;
    for (void* field : recordFields(*this))
        if (!stream.write32(field ? field : &constant)) return -1;
    return 0;
}

int CAppSystemState::read(CFile& stream)
{
    auto fail = [this] {
        setDefaults();
        return -1;
    };
    char magic[sizeof kMagic] = {};
    if (stream.read(magic, sizeof magic) != sizeof magic) return fail();
    if (strncmp(magic, kMagic, sizeof magic) != 0) return fail();
    uint32_t version = 0;
    if (!stream.read32(&version) || version != kVersion) return fail();
    int32_t size[2];
    if (stream.read(size, 8) != 8) return fail();
    // A size no window can take keeps the one held, as a missing file does.
    if (isScreenSize(size[0], size[1])) {
        width = size[0];
        height = size[1];
    }
    int32_t scratch = 0;
    for (void* field : recordFields(*this))
        if (!stream.read32(field ? field : &scratch)) return fail();
    // A value out of range is damage in that field alone: it takes its
    // default and the player's other choices stay.
    CAppSystemState defaults(width, height);
    defaults.setDefaults();
    if (!within(FrameRate, 0, kMaxFrameRate)) FrameRate = defaults.FrameRate;
    if (!within(AntiAliasType, 0, kMaxAntiAliasType)) AntiAliasType = defaults.AntiAliasType;
    if (!within(PointLightNum, 0, kMaxPointLights)) PointLightNum = defaults.PointLightNum;
    exists = 1;
    return 0;
}

int CAppSystemState::applyPreset(unsigned index)
{
    if (index >= 4) return 0;
    const Preset& p = kPresets[index];
    AntiAliasType = p.antiAlias;
    SceneDegreeSizeRatio = p.sceneRatio;
    UseSoftFocus = p.softFocus;
    UseHDR = p.hdr;
    UseToneMapping = p.toneMapping;
    UseDOF = p.dof;
    UseShadow = p.shadow;
    UseSelfShadow = p.selfShadow;
    ShadowQuality = p.shadowQuality;
    PointLightNum = p.pointLights;
    FrameRate = 60;
    reserved1 = 1;
    reserved2 = 4.0f;
    reserved3 = 1;
    reserved4 = 1;
    return 0;
}

void CAppSystemState::apply()
{
    applyRequested = 0;
    Zelta::ICore* core = appCore();
    if (!core) return;
    core->SetFrameRate(static_cast<unsigned>(FrameRate));
    const int sizeKept = core->ChangeScreenMode(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                FullScreen, FixedAspect);
    const int antiAliasKept = core->IsAntiAliasType(AntiAliasType);
    if (sizeKept == 0 || antiAliasKept == 0) {
        core->SetFrameRate(static_cast<unsigned>(FrameRate));
        core->ResetScreen();
    }
}

}  // namespace Ostrel

int CVorhalExConfigSerializer::write(Ostrel::CFile& stream)
{
    if (stream.write(Ostrel::kExtendedMagic, sizeof Ostrel::kExtendedMagic) == 0) return -1;
    if (!stream.write32(&updateCheck) || !stream.write32(&ecoMode)) return -1;
    return 0;
}

int CVorhalExConfigSerializer::read(Ostrel::CFile& stream)
{
    char magic[sizeof Ostrel::kExtendedMagic] = {};
    if (stream.read(magic, sizeof magic) != sizeof magic) return 0;
    if (strncmp(magic, Ostrel::kExtendedMagic, sizeof magic) != 0) return 0;
    if (stream.read32(&updateCheck)) stream.read32(&ecoMode);
    return 0;
}
