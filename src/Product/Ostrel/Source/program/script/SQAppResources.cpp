// SQApp's resource methods: packages, files and sound groups; textures in
// the owner task's cache, text textures, fonts and particle definitions.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SQApp.h"
#include "SQAppSeams.h"
#include "core/package/PackageReader.h"
#include "animation/SoundGroups.h"
#include "program/App.h"
#include "app/File.h"
#include "app/Maths.h"
#include "Zelta/Core.h"
#include "Zelta/DateTime.h"
#include "Zelta/FileManager.h"
#include "Zelta/NumberCast.h"
#include "Zelta/Sound.h"
#include "Zelta/Texture.h"

namespace Ostrel::Squirrel {

namespace {

namespace pr = Zelta::PackageReader;

CApp& app() { return *CApp::instance; }

// The file manager packages are mounted on: the engine root's own.
Zelta::IFileManager* mountManager()
{
    if (app().core)
        if (Zelta::IFileManager* files = app().core->PeekFileManager()) return files;
    return app().fileManager.Get();
}

uint32_t packChannel(float value) { return static_cast<uint32_t>(Zelta::SaturatingCast<int>(value * 255.0f)) & 0xFFu; }

// r | g << 8 | b << 16 from a table of float channels; a missing channel
// takes fallback. No channel is clamped.
uint32_t packColour(const SquirrelObject& table, float fallback)
{
    auto channel = [&](const char* key) {
        return table.HasSlot(key) ? table.GetSlotValue(key).ToFloat() : fallback;
    };
    return packChannel(channel("r")) | packChannel(channel("g")) << 8 | packChannel(channel("b")) << 16;
}

std::string stringValue(const SquirrelObject& value)
{
    const char* s = value.GetType() == OT_STRING ? value.ToString() : nullptr;
    return s ? s : "";
}

// Reads key into out when the table has it (numeric conversion).
void readInt(const SquirrelObject& table, const char* key, int& out)
{
    if (table.HasSlot(key)) out = table.GetSlotValue(key).ToInteger();
}

// The sizes a table hands the typesetter and the font renderer, clipped to
// what a texture can show, so that no sum of them overflows: a pixel length
// (a margin, a field, a spacing, an offset) is within ±kMostPixels, a font
// size within [1, kMostFontPixels], as large as the rasteriser draws.
constexpr int kMostPixels = 16384;
constexpr int kMostFontPixels = 4096;

// Reads key as readInt does, clipped to [lowest, highest]; each clipped key
// is added to `clipped` for the one message its reader says.
void readSize(const SquirrelObject& table, const char* key, int& out, int lowest, int highest,
              std::string& clipped)
{
    if (!table.HasSlot(key)) return;
    const int read = table.GetSlotValue(key).ToInteger();
    out = std::clamp(read, lowest, highest);
    if (out != read)
        clipped += std::string(clipped.empty() ? "" : ", ") + key + " " + std::to_string(read) + " to " +
                   std::to_string(out);
}
void readLength(const SquirrelObject& table, const char* key, int& out, std::string& clipped)
{
    readSize(table, key, out, -kMostPixels, kMostPixels, clipped);
}
void readFontSize(const SquirrelObject& table, const char* key, int& out, std::string& clipped)
{
    readSize(table, key, out, 1, kMostFontPixels, clipped);
}
void sayClipped(const char* method, const std::string& clipped)
{
    if (!clipped.empty())
        std::fprintf(stderr, "quillmere_Trial: %s clips what its table asks past what a texture shows: %s\n", method,
                     clipped.c_str());
}

SquirrelObject stringArray(const std::vector<std::string>& list)
{
    SquirrelObject array = SquirrelContext::CreateArray(0);
    for (const std::string& s : list) array.ArrayAppendString(s.c_str());
    return array;
}

// The duration of a fade: the time truncated, its low 32 bits unsigned.
unsigned fadeDuration(float time) { return static_cast<uint32_t>(Zelta::SaturatingCast<int64_t>(time)); }

}  // namespace

// ---------------------------------------------------------------------------
// Parameter tables

void TextTextureParams::read(const SquirrelObject& t)
{
    if (t.GetType() != OT_TABLE) return;
    std::string clipped;
    readFontSize(t, "ruby_size", rubySize, clipped);
    readFontSize(t, "text_size", textSize, clipped);
    readInt(t, "weight", weight);
    if (t.HasSlot("alpha_bias")) alphaBias = colorByte(t.GetSlotValue("alpha_bias").ToFloat());
    if (t.HasSlot("typing_area")) {
        SquirrelObject a = t.GetSlotValue("typing_area");
        if (a.GetType() == OT_TABLE) {
            readLength(a, "x", area[0], clipped);
            readLength(a, "y", area[1], clipped);
            readLength(a, "w", area[2], clipped);
            readLength(a, "h", area[3], clipped);
        }
    }
    // The top-level keys are crossed over: "x" moves the area's y and "y"
    // its x. Scripts written for the program rely on it.
    readLength(t, "x", area[1], clipped);
    readLength(t, "y", area[0], clipped);
    readLength(t, "width", width, clipped);
    readLength(t, "height", height, clipped);
    readLength(t, "row_space", rowSpace, clipped);
    readLength(t, "pitch_full", pitchFull, clipped);
    readLength(t, "pitch_half", pitchHalf, clipped);
    readLength(t, "ruby_offset", rubyOffset, clipped);
    if (t.HasSlot("ruby_margine_rate")) rubyMarginRate = t.GetSlotValue("ruby_margine_rate").ToFloat();
    if (t.HasSlot("shadow_power")) {
        const float power = t.GetSlotValue("shadow_power").ToFloat();
        shadowAlpha = power <= 1.1754944e-38f ? 0u : colorByte(power);
    }
    readLength(t, "shadow_offset", shadowOffset, clipped);
    if (t.HasSlot("shadow_color")) {
        SquirrelObject c = t.GetSlotValue("shadow_color");
        shadowColor = c.GetType() == OT_TABLE ? packColour(c, 0.0f) : 0u;
    }
    if (t.HasSlot("font_color")) {
        SquirrelObject c = t.GetSlotValue("font_color");
        fontColor = c.GetType() == OT_TABLE ? packColour(c, 1.0f) : 0x00FFFFFFu;
    }
    readInt(t, "shadow_type", shadowType);
    readInt(t, "charset", charset);
    readInt(t, "typing_type", typingType);
    if (t.HasSlot("text")) text = stringValue(t.GetSlotValue("text"));
    sayClipped("loadTextTexture", clipped);
}

void TextTextureParams::shadowDelta(int& dx, int& dy) const
{
    dx = dy = 0;
    if (shadowType == 0) return;
    if (shadowType == 15) {
        dx = shadowOffset;
        return;
    }
    if (shadowType & 1) dx -= shadowOffset;
    if (shadowType & 2) dx += shadowOffset;
    if (shadowType & 4) dy -= shadowOffset;
    if (shadowType & 8) dy += shadowOffset;
}

void SystemFontParams::read(const SquirrelObject& t)
{
    if (t.GetType() != OT_TABLE) return;
    if (t.HasSlot("name")) name = stringValue(t.GetSlotValue("name"));
    if (t.HasSlot("system_font_name")) faceName = stringValue(t.GetSlotValue("system_font_name"));
    std::string clipped;
    readFontSize(t, "size", size, clipped);
    sayClipped("loadSystemFont", clipped);
    readInt(t, "weight", weight);
    readInt(t, "charset", charset);
    readInt(t, "vertical", vertical);
    readInt(t, "noAA", noAA);
    if (t.HasSlot("bias")) bias = colorByte(t.GetSlotValue("bias").ToFloat());
}

// ---------------------------------------------------------------------------
// Packages, files and sound

bool parseHexKey(const char* text, std::string& key)
{
    key.clear();
    const size_t n = std::strlen(text);
    if (n == 0 || n % 2 != 0) return true;
    key.assign(n / 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else {
            key.clear();
            return false;
        }
        unsigned char& byte = reinterpret_cast<unsigned char&>(key[i / 2]);
        byte = static_cast<unsigned char>(i % 2 == 0 ? digit << 4 : byte | digit);
    }
    return true;
}

int SQApp::mountFile(const char* path, const char* keyText)
{
    const std::string package = path ? path : "";
    // Every refusal names the package and why; the answer is -1 as ever.
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "quillmere_Trial: mountFile answers -1: the package \"%s\" is not mounted: %s\n",
                     package.c_str(), why.c_str());
        return -1;
    };
    std::string key;
    if (!parseHexKey(keyText, key)) {
        // The packer and package.key take either case; a key copied from
        // them in lower case is refused here, so that is said.
        const char* bad = keyText;
        while ((*bad >= '0' && *bad <= '9') || (*bad >= 'A' && *bad <= 'F')) ++bad;
        const unsigned char c = static_cast<unsigned char>(*bad);
        const std::string held =
            c > ' ' && c < 0x7F ? "\"" + std::string(1, *bad) + "\"" : "a byte " + std::to_string(c);
        const char* why =
            c >= 'a' && c <= 'f'
                ? "a lower-case digit, and mountFile takes hexadecimal digits in upper case only (0-9, A-F)"
                : "which is not a hexadecimal digit (mountFile takes 0-9 and A-F)";
        return refuse("its key holds " + held + " at digit " + std::to_string(bad - keyText + 1) + ", " + why);
    }
    const size_t digits = std::strlen(keyText);
    if (digits != 2 * pr::kPackageKeySize)
        return refuse(digits == 0 ? "its key is empty, and a package key is 64 hexadecimal digits"
                                  : "its key has " + std::to_string(digits) +
                                        " digits, and a package key has 64 hexadecimal digits");
    Zelta::IFileManager* files = mountManager();
    if (!files) return -1;
    if (files->IsMounted(path)) return refuse("it is mounted already (unmountFile lets it go)");
    const int length = static_cast<int>(key.size());
    const int mounted = files->Mount(path, key.data(), &length);
    // A package that is there and cannot be opened is said by the engine,
    // with why; one that is not there, or whose name the engine takes for
    // no package's, is said here, as a script asked for it.
    if (mounted < 0 && package.find(".qvt") == std::string::npos) {
        const std::string there = pr::PackageOpenFailureReason(package.c_str(), pr::kPackageCannotOpen);
        if (there == "it is a folder") return refuse(there);
        const std::string rule = "its name has no \".qvt\" in it (in lower case), which every package's name has";
        return refuse(there.empty() ? rule : "it is there, but " + rule);
    }
    if (mounted < 0 && pr::PackageOpenFailureReason(package.c_str(), pr::kPackageCannotOpen).empty()) {
        if (package.rfind("file:///", 0) == 0)
            return refuse("there is no such file: a package is named by its path from the game folder, without "
                          "\"file:///\" (\"" + package.substr(8) + "\")");
        return refuse("there is no such file in the game folder");
    }
    return mounted;
}

int SQApp::unmountFile(const char* path)
{
    Zelta::IFileManager* files = mountManager();
    return files ? files->Unmount(path) : -1;
}

int SQApp::isMounted(const char* path)
{
    Zelta::IFileManager* files = mountManager();
    return files && files->IsMounted(path) ? 1 : 0;
}

int SQApp::injectSoundFile(const char* name) { return app().sound ? app().sound->InjectSoundFile(name) : -2; }

int SQApp::ejectSoundFile(const char* name) { return app().sound ? app().sound->EjectSoundFile(name) : -2; }

int SQApp::createDirectory(const char* path)
{
    return app().fileManager ? createFolder(*app().fileManager, path) : -1;
}

SquirrelObject SQApp::getFileTime(const char* path)
{
    Zelta::DateTime time{};
    const int found = app().fileManager ? pathTime(*app().fileManager, path, &time) : 0;
    // A file that was not found leaves every date field 0.
    if (found != 1) time = Zelta::DateTime{};
    SquirrelObject table = SquirrelContext::CreateTable();
    table.SetSlotInteger("is_exist", found);
    table.SetSlotInteger("year", time.year);
    table.SetSlotInteger("month", time.month);
    table.SetSlotInteger("day", time.day);
    table.SetSlotInteger("weekday", time.dayOfWeek);
    table.SetSlotInteger("hour", time.hour);
    table.SetSlotInteger("min", time.minute);
    table.SetSlotInteger("sec", time.second);
    return table;
}

void SQApp::defineSoundGroup(const char* name)
{
    if (app().soundGroups) app().soundGroups->defineSoundGroup(name);
}

void SQApp::setSoundTypeVolume(int type, float volume, float time, int tempo)
{
    if (!app().soundGroups) return;
    const unsigned duration = fadeDuration(time);
    volume = std::clamp(volume, 0.0f, 1.0f);
    SoundTypeVolume& entry = app().soundGroups->getSoundTypeVolume(type)->second;
    entry.volume->setAction(entry.volume->nowNoPower, volume, duration, tempo);
    // A running fade marks itself changed at each controller update.
    if (duration == 0) entry.isFading = 1;
}

void SQApp::setSoundGroupVolume(const char* name, float volume, float time, int tempo)
{
    SoundGroup* group = app().soundGroups ? app().soundGroups->findSoundGroup(name) : nullptr;
    if (!group) return;
    const unsigned duration = fadeDuration(time);
    volume = std::min(std::max(volume, 0.0f), 1.0f);
    group->volume.setAction(group->volume.nowNoPower, volume, duration, tempo);
    group->isFading = 1;
}

// ---------------------------------------------------------------------------
// Textures, text textures, fonts and particles

int SQApp::loadTexture(const char* name)
{
    return getOwnerTask() && getOwnerTask()->preloadTexture(name) == 0 ? 1 : 0;
}

int SQApp::loadTextTexture(const char* face, SquirrelObject paramTable, const char* name)
{
    TextTextureParams params;
    params.read(paramTable);
    if (!std::strstr(name, "text://")) {
        // The name is a file whose content, up to its first zero byte, is
        // the text; an unreadable file makes nothing.
        CFile file;
        if (file.open(name, 0, 0, 0) < 0 || !file.isOpened()) return 0;
        const unsigned size = file.getFileSize();
        std::vector<char> bytes(size + 1, '\0');
        if (file.read(bytes.data(), size) < size) return 0;
        params.text = bytes.data();
    }
    if (params.text.empty()) return 0;
    Zelta::ITexture* texture = Seam::typesetText(params, face);
    if (texture) {
        // The cache adds its own reference and keeps a texture cached under
        // the name before; a refused one is destroyed here.
        if (getOwnerTask()) getOwnerTask()->addTexture(name, texture);
        texture->Release();
    }
    return 1;
}

void SQApp::unloadTexture(const char* name)
{
    if (getOwnerTask()) getOwnerTask()->unloadTexture(name);
}

int SQApp::loadFont(const char* name, const char* directory)
{
    return Seam::loadBitmapFont(name, directory) >= 0 ? 1 : 0;
}

int SQApp::loadSystemFont(SquirrelObject paramTable)
{
    SystemFontParams params;
    params.read(paramTable);
    return Seam::loadSystemFont(params) >= 0 ? 1 : 0;
}

void SQApp::clearFontCache(const char* name) { Seam::clearFontCache(name); }

void SQApp::unloadFont(const char* name) { Seam::unloadFont(name); }

// Particle definitions are loaded by the particles themselves; these two are
// kept for scripts that still call them.
int SQApp::loadParticle(const char*) { return -1; }
int SQApp::unloadParticle(const char*) { return -1; }

SquirrelObject SQApp::getParticleNameList(const char* name) { return stringArray(Seam::particleNameList(name)); }

SquirrelObject SQApp::getParticleFileList() { return stringArray(Seam::particleFileList()); }

SquirrelObject SQApp::getParticleParameter(const char* name) { return Seam::particleParameterTable(name); }

void SQApp::setParticleDebugDrawEnable(int, int) {}

}  // namespace Ostrel::Squirrel
