#include "program/Startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/package/PackageReader.h"
#include "Zelta/FileManager.h"
#include "Zelta/FileReplace.h"
#include "Zelta/Platform.h"
#include "Zelta/RegularFile.h"
#include "app/AppServices.h"
#include "app/ScriptHost.h"
#include "app/Settings.h"
#include "app/SystemState.h"
#include "app/Task.h"
#include "app/script/SQSampler1D.h"
#include "particle/SQSmoke.h"
#include "app/script/SqPlus.h"

#ifndef QUILLMERE_DEFAULT_PACKAGE_KEY
#error "QUILLMERE_DEFAULT_PACKAGE_KEY must be given by the build"
#endif

namespace Ostrel {

int skipLauncher = 0;
uint8_t aesNiAvailable = 0;
int soundType = -1;
int defaultCodePage = kCodePageShiftJis;
std::string savePathRoot;
std::string systemFileName = "system.dat";
std::string appVersion = "0.00";
int defaultPipelineEnabled = 0;
int useEnglishMessages = 0;
int ecoMode = 0;
std::vector<PendingMount> pendingMounts;

namespace {

namespace pr = Zelta::PackageReader;

constexpr const char* kStartupCaption = "起動エラー";
constexpr const char* kSettingsFailure = "システム情報の読み込みに失敗しました";
constexpr const char* kBuiltInKeySource = "the key this program was built with";
// A key is 64 digits; room for any white space around them.
constexpr uint64_t kLongestKeyFile = 4096;
constexpr const char* kFixedPackages[] = {kScriptPackage, "cg.qvt",       "dx.qvt",     "font.qvt",
                                          "sound.qvt",  "voice.qvt",    "particle.qvt", "system.qvt"};

std::string trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string lowerAsciiLetters(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The whole "Setting.ini" out of "system.qvt", through the reader compiled
// into the program (the engine does not exist yet). On a failure, why holds
// its reason: the box has one text for all of them, and a wrong folder, a
// wrong key and a damaged package are mended differently.
bool readSettingsEntry(const PackageKey& key, const std::string& keySource, std::string& text, std::string& why)
{
    text.clear();
    why.clear();
    pr::PackageCloseAll();
    bool ok = false;
    const int opened = pr::PackageOpen("system.qvt", key.data());
    if (opened == pr::kPackageOk) {
        pr::PackageStream* stream = nullptr;
        if (pr::PackageOpenEntry("Setting.ini", &stream) == pr::kPackageOk) {
            std::vector<uint8_t> bytes;
            ok = pr::PackageLoadEntryGrowing(stream, 1, bytes) == pr::kPackageOk;
            // Whole, NUL bytes included, without the padding: the reading
            // stops at the first NUL, and what it left out is said.
            if (ok) text.assign(bytes.begin(), bytes.end() - 1);
            else why = "Setting.ini in system.qvt is damaged";
            pr::PackageCloseEntry(&stream);
        } else {
            why = "system.qvt holds no Setting.ini";
        }
    } else if (const std::string reason = pr::PackageOpenFailureReason("system.qvt", opened); reason.empty()) {
        std::error_code error;
        why = "there is no system.qvt in " + std::filesystem::current_path(error).string() +
              ": the program starts in the game folder";
    } else {
        why = "system.qvt cannot be opened with " + keySource;
        if (keySource == kBuiltInKeySource) why += " (the game folder has no package.key)";
        why += ": " + reason;
    }
    pr::PackageCloseAll();
    return ok;
}

void startupErrorBox(const char* text)
{
    Zelta::ShowMessageBox(text, kStartupCaption, Zelta::MB_ICONERROR);
}

void mountOrQueue(const std::string& name, const PackageKey& key)
{
    const unsigned length = static_cast<unsigned>(key.size());
    if (CApp::instance && CApp::instance->fileManager) {
        const int keyLength = static_cast<int>(length);
        CApp::instance->fileManager->Mount(name.c_str(), key.data(), &keyLength);
    } else {
        queueMount(name.c_str(), key.data(), &length);
    }
}

// A writer killed while it wrote (a save, the settings) left the file it
// wrote beside the one it was to replace: in the save folder, in a folder a
// game made inside it at any depth, or wherever a link led the save. Under
// the single-instance lock no other run writes there, so every file named
// the way the engine names those that no writer holds, in the save folder's
// tree and in the folders the last run listed, is a leftover; nothing else
// is touched. This run lists its own folders in turn.
void removeLeftoverPendingFiles(const std::string& saveRoot)
{
    // A plain save path names package entries: nothing of it is on disk.
    if (!Zelta::IsDiskPath(saveRoot)) return;
    std::string folder = saveRoot;
    Zelta::ExpandPathMacros(folder);
    Zelta::RemoveLeftoverReplacements(folder);
    Zelta::RecordReplacementFolders(folder);
}

// The folders the instance lock may live in, in the order they are tried.
std::vector<std::string> lockFolders()
{
    std::vector<std::string> folders;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) folders.push_back(runtime);
    const char* temporary = std::getenv("TMPDIR");
    folders.push_back(temporary && *temporary ? temporary : "/tmp");
    return folders;
}

}  // namespace

void queueMount(const char* name, const void* key, const unsigned* length)
{
    PendingMount mount;
    mount.name = name ? name : "";
    if (key && length && *length) {
        const auto* bytes = static_cast<const uint8_t*>(key);
        mount.key.assign(bytes, bytes + *length);
    }
    pendingMounts.push_back(std::move(mount));
}

void setSavePathRoot(const char* path)
{
    savePathRoot = path ? path : "";
    if (!savePathRoot.empty() && savePathRoot.back() != '/') savePathRoot += '/';
}

std::optional<PackageKey> parsePackageKey(const std::string& text)
{
    const std::string hex = trimmed(text);
    if (hex.size() != 64) return std::nullopt;
    PackageKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            unsigned nibble;
            if (c >= '0' && c <= '9') nibble = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') nibble = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') nibble = static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
            value = value * 16 + nibble;
        }
        key[i] = static_cast<uint8_t>(value);
    }
    return key;
}

std::optional<PackageKey> loadPackageKey(std::string& error, std::string* keySource)
{
    std::string source;
    std::string text;
    // An empty variable counts as unset, as the other variables the program
    // reads do: a launcher that passes on a key it was not given exports it
    // empty, and the game's package.key must still be found.
    if (const char* variable = std::getenv("QUILLMERE_PACKAGE_KEY"); variable && *variable) {
        source = "the environment variable QUILLMERE_PACKAGE_KEY";
        text = variable;
    } else if (Zelta::RegularFile file = Zelta::RegularFile::Open("package.key", O_RDONLY, kLongestKeyFile);
               !file.Absent()) {
        // Only nothing at the name means there is no key file: one that is
        // there and cannot be read (the user may not, a link to nothing, a
        // pipe, a folder) stops the start, never left for the built-in key.
        // A pipe or a device is never waited on, and no more is read than a
        // key with its white space takes.
        source = "the file package.key";
        std::vector<uint8_t> bytes;
        if (file.Get() < 0 || !file.ReadAll(bytes)) {
            if (keySource) *keySource = source;
            error = "The package key in " + source + " cannot be read: " + file.Why() + ".";
            return std::nullopt;
        }
        text.assign(bytes.begin(), bytes.end());
    } else {
        source = kBuiltInKeySource;
        text = QUILLMERE_DEFAULT_PACKAGE_KEY;
    }
    if (keySource) *keySource = source;
    std::optional<PackageKey> key = parsePackageKey(text);
    if (!key) error = "The package key in " + source + " is not 64 hexadecimal digits.";
    return key;
}

std::vector<std::string> listPatchPackages(const std::string& folder)
{
    namespace fs = std::filesystem;
    // A patch is mounted under its lower-cased name, once however many files
    // differ only in letter case; the package reader finds the file on disk
    // whatever its case. Whatever else is under such a name (a pipe, a
    // folder, a link to a device) is listed too: its mount is refused and
    // said, as for every package left out.
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string lower = lowerAsciiLetters(it->path().filename().string());
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".qvt") == 0) names.insert(lower);
    }
    std::vector<std::string> packages;
    for (const std::string& name : names) packages.push_back(folder + "/" + name);
    return packages;
}

bool decodeSettingsText(const std::string& bytes, WideString& text)
{
    const std::string untilNul(bytes.c_str());
    return multiByteToWide(kCodePageUtf8, untilNul, text) == 0 || multiByteToWide(kCodePageShiftJis, untilNul, text) == 0;
}

std::string settingsEncodingProblem(const std::string& bytes)
{
    const bool byteOrderMark =
        bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    const std::string encodings = "only UTF-8 and CP932 are read";
    if (byteOrderMark)
        return "Setting.ini was not read: it is UTF-16 text (it begins with a UTF-16 byte-order mark) and " +
               encodings + ", so every setting takes its default";
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return std::string();
    return "Setting.ini is read only up to byte " + std::to_string(nul) + ", a NUL byte, as UTF-16 text holds (" +
           encodings + ")";
}

StartupSettings readStartupSettings(const CIniLoader& ini)
{
    StartupSettings s;
    s.width = ini.getInt("Init", "SCREEN_WIDTH", 1280);
    s.height = ini.getInt("Init", "SCREEN_HEIGHT", 720);
    s.windowName = ini.getString("Init", "WINDOW_NAME", "OstrelEngineStudio");
    const std::string sound = ini.getString("Init", "SOUND_TYPE", "Default");
    if (sound == "CRIAdx2") s.soundType = 1;
    else if (sound == "DirectSound") s.soundType = 0;
    else if (sound == "XAudio2") s.soundType = 2;
    else s.soundType = -1;
    s.codePage = ini.getString("Init", "CODE_PAGE", "SJIS") == "UTF8" ? kCodePageUtf8 : kCodePageShiftJis;
    s.savePath = ini.getString("App", "SAVE_PATH", "dev/Save");
    s.version = ini.getString("App", "VERSION", "0.00");
    for (int i = 0; i < ini.getFontCount(); ++i) {
        const std::string path = ini.getString("Font", ini.getFontKey(i).c_str(), "");
        if (!path.empty()) s.fontFiles.push_back(path);
    }
    return s;
}

SingleInstanceLock::SingleInstanceLock()
{
    for (const std::string& folder : lockFolders()) {
        const std::string path = folder + "/QuillmereMutex";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            m_path = path;
            m_failure.clear();
            return;
        }
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (fd >= 0 && error == EWOULDBLOCK) {
            m_heldByAnother = true;
            m_path = path;
            m_failure.clear();
            return;
        }
        m_failure += (m_failure.empty() ? "" : "; ") + path + ": " + std::strerror(error);
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

void SingleInstanceLock::release()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int createApplication(int width, int height, const char* windowName, Zelta::HINSTANCE module,
                      CInitializeCallback* callback)
{
    releaseAndClear(CApp::instance);
    CApp::instance = new CApp(windowName, width, height, module);
    return CApp::instance->initialize(callback);
}

Zelta::LRESULT appWindowProcHook(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam)
{
    CApp* app = CApp::instance;
    switch (message) {
    case Zelta::WM_DESTROY:
        Zelta::PostQuitMessage(0);
        break;
    case Zelta::WM_KILLFOCUS:
        if (app) app->hasFocus = 0;
        return 0;
    case Zelta::WM_SYSKEYDOWN:
    case Zelta::WM_MOUSEMOVE:
    case Zelta::WM_LBUTTONDOWN:
    case Zelta::WM_LBUTTONUP:
    case Zelta::WM_RBUTTONDOWN:
    case Zelta::WM_RBUTTONUP:
        return 0;
    case Zelta::WM_SETCURSOR:
        if (wParam == kCursorArrow || wParam == kCursorHand) Zelta::SetCursorShape(static_cast<int>(wParam));
        return 0;
    default:
        break;
    }
    if (app && app->topTask()) return app->topTask()->windowProc(window, message, wParam, lParam);
    return Zelta::DefWindowProc(window, message, wParam, lParam);
}

int appFrameHook()
{
    CApp* app = CApp::instance;
    if (!app || !app->keyboard || !app->squirrel) return 0;
    constexpr int kF2 = 60;
    if (app->keyboard->IsKeyUp(kF2)) {
        const int state = app->squirrel->runState();
        if (state != kScriptRunning && state != kScriptSuspended) app->reset();
    }
    return 0;
}

int isEcoMode()
{
    return ecoMode;
}

namespace {

// The size of the monitor that holds the game window, null when it cannot be
// read (no window, or no monitor holds it).
SquirrelObject getActiveMonitorInfo()
{
    Zelta::RECT monitor{};
    if (!CApp::instance || !CApp::instance->core ||
        Zelta::GetWindowMonitorRect(CApp::instance->core->GetWindowHandle(), &monitor) != 0)
        return SquirrelObject();
    SquirrelObject table = SquirrelContext::CreateTable();
    table.SetSlotInteger("width", monitor.right - monitor.left);
    table.SetSlotInteger("height", monitor.bottom - monitor.top);
    return table;
}

}  // namespace

void registerProgramScriptExtensions()
{
    HSQUIRRELVM v = SquirrelContext::GetVM();
    SqPlus::RegisterGlobalFunction(v, &isEcoMode, "IsEcoMode");
    SqPlus::RegisterGlobalFunction(v, &getActiveMonitorInfo, "GetActiveMonitorInfo");
    Squirrel::SQSampler1D::registerClass();
    Squirrel::SQSmoke::registerClass();
}

int programMain(int argc, char** argv)
{
    // A terminal's Ctrl+C or a TERM signal closes the window the way its
    // close button does, so the game shuts down through its close path; a
    // launcher or message box open at the time closes first, as its own
    // close button would. A second signal ends the program at once.
    Zelta::Platform::InstallCloseSignals();
    // A display named that cannot be opened ends the start at once, before
    // the lock: run unseen, the game would hold it with no way to close.
    std::string displayError;
    if (Zelta::Platform::CheckDisplay(&displayError) < 0) {
        std::fprintf(stderr, "quillmere_Trial: %s\n", displayError.c_str());
        return kExitNoDisplay;
    }
    SingleInstanceLock instanceLock;
    if (instanceLock.heldByAnother()) {
        std::fprintf(stderr, "quillmere_Trial: another copy of the game is running (its lock: %s)\n",
                     instanceLock.path().c_str());
        return kExitAnotherInstance;
    }
    if (!instanceLock.held())
        std::fprintf(stderr, "quillmere_Trial: starting without the single-instance lock (%s)\n",
                     instanceLock.failure().c_str());

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--nodlg") == 0) skipLauncher = 1;

    std::string keyError;
    std::string keySource;
    const std::optional<PackageKey> key = loadPackageKey(keyError, &keySource);
    if (!key) {
        instanceLock.release();
        startupErrorBox(keyError.c_str());
        return kExitBadPackageKey;
    }
    pr::PackageSetProcessorAes(pr::PackageDetectProcessorAes());
    aesNiAvailable = pr::PackageHasProcessorAes() ? 1 : 0;

    std::string settingsBytes;
    WideString settingsText;
    std::string settingsFailure;
    bool settingsRead = readSettingsEntry(*key, keySource, settingsBytes, settingsFailure);
    if (settingsRead && !decodeSettingsText(settingsBytes, settingsText)) {
        settingsFailure = "Setting.ini in system.qvt is neither UTF-8 nor CP932 text";
        settingsRead = false;
    }
    if (!settingsRead) {
        std::fprintf(stderr, "quillmere_Trial: %s\n", settingsFailure.c_str());
        instanceLock.release();
        startupErrorBox(kSettingsFailure);
        return kExitNoSettings;
    }
    CIniLoader ini;
    ini.parse(settingsText);
    // Every setting the program reads is asked for here, once: whatever no
    // query took sets nothing.
    const StartupSettings settings = readStartupSettings(ini);
    // The rules stay as the game's settings files expect them; what they
    // leave out, and what the game has no use for, is said, so that a
    // setting that is not taken can be found. Text in an encoding that is
    // not read is said as such, first; where no whole line of it was read,
    // the reasons of its lines would only mislead.
    const std::string encodingProblem = settingsEncodingProblem(settingsBytes);
    if (!encodingProblem.empty()) std::fprintf(stderr, "quillmere_Trial: %s\n", encodingProblem.c_str());
    if (encodingProblem.empty() || std::find(settingsText.begin(), settingsText.end(), u'\n') != settingsText.end())
        for (const CIniLoader::SkippedLine& line : ini.unreadLines())
            std::fprintf(stderr, "quillmere_Trial: Setting.ini line %d (%s) %s: %s\n", line.number, line.text.c_str(),
                         line.taken ? "was read otherwise than written" : "was not read", line.reason.c_str());

    for (const char* package : kFixedPackages) mountOrQueue(package, *key);
    for (const std::string& patch : listPatchPackages()) mountOrQueue(patch, *key);

    systemFileName = "system.dat";
    setSavePathRoot(settings.savePath.c_str());
    // Without the lock another run may be writing there: its files stay.
    if (instanceLock.held()) removeLeftoverPendingFiles(savePathRoot);
    soundType = settings.soundType;
    appVersion = settings.version;
    defaultCodePage = settings.codePage;
    defaultPipelineEnabled = 0;
    useEnglishMessages = 0;

    auto* serializer = new CVorhalExConfigSerializer();
    auto* callback = new CVorhalInitCallback(nullptr, serializer);
    const int created = createApplication(settings.width, settings.height, settings.windowName.c_str(), nullptr,
                                          callback);
    delete callback;
    int status = kExitPlayed;
    if (created != 0) {
        if (created == kStartNoSound) status = kExitNoSound;
        // The display or the window taken away as the engine started is
        // the game closed, not an engine that cannot start.
        else if (created < 0 && !Zelta::Platform::DesktopLost()) status = kExitEngineFailed;
        if (CApp::instance) {
            CApp::instance->finalize();
            releaseAndClear(CApp::instance);
        }
    } else {
        CApp* app = CApp::instance;
        ecoMode = serializer->ecoMode;
        if (app->squirrel->registrationHook() != &registerProgramScriptExtensions) registerProgramScriptExtensions();
        app->squirrel->setRegistrationHook(&registerProgramScriptExtensions);
        app->frameHook = &appFrameHook;
        app->core->SetWindowProcHook(&appWindowProcHook);
        // A font file that cannot be registered is left out; the game goes on
        // (one that is not there is said).
        if (app->fontManager)
            for (const std::string& font : settings.fontFiles)
                sayIfNotFound(app->fontManager->AddFontFile(font.c_str()), "font file", font);
        std::printf("quillmere_Trial: \"%s\" %dx%d, running\n", app->getName().c_str(), app->width, app->height);
        std::fflush(stdout);
        int ran = 0;
        while ((ran = app->run()) == 1) app->reset();
        if (ran < 0 || app->endedByScriptFailure()) status = kExitScriptFailed;
        app->finalize();
        releaseAndClear(CApp::instance);
    }
    serializer->release();
    pendingMounts.clear();
    return status;
}

}  // namespace Ostrel
