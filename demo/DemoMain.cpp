// zelta_demo: a small program on the engine library. It mounts the demo
// package, runs its main.nut on the script VM and calls the script's
// update(frame) once per engine frame, drawing through the renderer.
//
//   zelta_demo [--package FILE] [--key HEX] [--frames N] [--fps N]
//              [--window WxH] [--screenshot FILE.png]

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Painter.h"
#include "ScriptHost.h"
#include "Zelta/Core.h"
#include "Zelta/Sound.h"
#include "Zelta/FileManager.h"
#include "Zelta/Input.h"
#include "Zelta/Platform.h"

namespace {

using Zelta::Ref;

constexpr unsigned kScreenWidth = 1280;
constexpr unsigned kScreenHeight = 720;
constexpr unsigned kOffscreenFrames = 180;
constexpr int kQuitStatus = -65535;
// Frames the close request gets to come back as the quit after the script
// asks to quit.
constexpr unsigned kCloseFrames = 60;

struct Options {
    std::string package;
    std::string keyHex;
    std::string screenshot;
    unsigned frames = 0;
    bool framesGiven = false;
    unsigned fps = 60;
    unsigned windowWidth = kScreenWidth;
    unsigned windowHeight = kScreenHeight;
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: zelta_demo [--package FILE] [--key HEX] [--frames N] [--fps N] [--window WxH]\n"
                 "                  [--screenshot FILE.png]\n"
                 "  --package     the demo package (default: demo.qvt beside the program)\n"
                 "  --key         its 32-byte key as 64 hexadecimal digits (default: $ZELTA_DEMO_KEY,\n"
                 "                else the key the package was built with)\n"
                 "  --frames      stop after N frames; 0 runs until the script quits\n"
                 "                (default: %u offscreen, 0 in a window)\n"
                 "  --fps         frame rate; 0 runs unpaced (default: 60)\n"
                 "  --window      window size; the 1280x720 screen is letterboxed into it\n"
                 "  --screenshot  write the last frame of the virtual screen as PNG\n",
                 kOffscreenFrames);
    return 2;
}

bool ParseCount(const char* text, unsigned& out)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || text[0] == '-' || value > 1000000000ul) return false;
    out = static_cast<unsigned>(value);
    return true;
}

// "WxH", each side 64 to 8192 pixels.
bool ParseSize(const char* text, unsigned& width, unsigned& height)
{
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    const std::string first(text, x);
    if (!ParseCount(first.c_str(), width) || !ParseCount(x + 1, height)) return false;
    return width >= 64 && height >= 64 && width <= 8192 && height <= 8192;
}

bool ParseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--package") {
            options.package = value;
        } else if (arg == "--key") {
            options.keyHex = value;
        } else if (arg == "--screenshot") {
            options.screenshot = value;
        } else if (arg == "--frames") {
            if (!ParseCount(value, options.frames)) return false;
            options.framesGiven = true;
        } else if (arg == "--window") {
            if (!ParseSize(value, options.windowWidth, options.windowHeight)) return false;
        } else if (arg == "--fps") {
            if (!ParseCount(value, options.fps) || options.fps > 1000) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ParseKey(const std::string& hex, std::array<unsigned char, 32>& key)
{
    if (hex.size() != key.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

std::string ProgramFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// Without a display the engine runs on the window system's offscreen driver
// and the silent audio driver: the same code path, nothing shown.
bool ChooseOffscreen()
{
    if (!std::getenv("SDL_VIDEODRIVER") && !HasDisplay()) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// A close request (the window's close button, or ICore::Quit from the
// script) ends the message loop but leaves the window standing: the
// renderer's GL objects live in the window's context and are given back in
// Finalize, which then closes the window itself.
Zelta::LRESULT WindowHook(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam)
{
    if (message == Zelta::WM_CLOSE || message == Zelta::WM_DESTROY) {
        Zelta::PostQuitMessage(0);
        return 0;
    }
    return Zelta::DefWindowProc(window, message, wParam, lParam);
}

// The engine writes images only to disk names; a path from the command line
// is one, so it is handed over as "file:///" and an absolute path.
std::string DiskName(const std::string& path)
{
    for (const char* marker : {"file:///", "<APPDATA>", "<TEMP>", "<TMP>"})
        if (path.find(marker) != std::string::npos) return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return "file:///" + (error ? path : absolute.string());
}

bool SaveScreenshot(Demo::Painter* painter, const std::string& path)
{
    if (!painter || !painter->SaveScreenshot(DiskName(path).c_str())) {
        std::fflush(stdout);
        std::fprintf(stderr, "zelta_demo: cannot write the screenshot %s%s\n", path.c_str(),
                     painter ? "" : " (nothing is drawn)");
        return false;
    }
    std::printf("zelta_demo: screenshot of the last frame written to %s\n", path.c_str());
    return true;
}

// Everything the run holds from the engine, released in reverse order before
// the root is finalised.
struct Session {
    Ref<Zelta::IFileManager> files;
    Ref<Zelta::IInput> input;
    Ref<Zelta::IKeyboard> keyboard;
    Ref<Zelta::IMouse> mouse;
    Ref<Zelta::ISound> sound;
    std::unique_ptr<Demo::Painter> painter;
    std::unique_ptr<Demo::ScriptHost> script;

    ~Session()
    {
        script.reset();
        painter.reset();
        sound.Reset();
        mouse.Reset();
        keyboard.Reset();
        input.Reset();
        files.Reset();
    }
};

int Run(Zelta::ICore* core, const Options& options, const std::array<unsigned char, 32>& key, bool offscreen)
{
    core->SetTitle("Zelta demo");
    core->SetScreenSize(kScreenWidth, kScreenHeight);
    core->SetScreenMode(options.windowWidth, options.windowHeight, 0, 1);
    core->SetWindowProcHook(&WindowHook);
    core->SetFrameRate(options.fps);
    if (core->Initialize() != 0) {
        std::fprintf(stderr, "zelta_demo: the engine could not open its window and graphics device\n");
        return 1;
    }

    Session session;
    session.files = Ref<Zelta::IFileManager>::Adopt(core->GetFileManager());
    const int keyLength = static_cast<int>(key.size());
    if (!session.files || session.files->Mount(options.package.c_str(), key.data(), &keyLength) != 0) {
        std::fprintf(stderr, "zelta_demo: cannot mount %s (missing, damaged or another key)\n",
                     options.package.c_str());
        return 1;
    }
    session.input = Ref<Zelta::IInput>::Adopt(core->GetInput());
    if (session.input) {
        session.keyboard = Ref<Zelta::IKeyboard>::Adopt(session.input->GetKeyboard());
        session.mouse = Ref<Zelta::IMouse>::Adopt(session.input->GetMouse());
    }
    session.painter.reset(Demo::Painter::Create(core));
    // Sound is optional: without an output the demo runs silent.
    session.sound = Ref<Zelta::ISound>::Adopt(core->GetSound(2));

    const unsigned frameLimit = options.framesGiven ? options.frames : offscreen ? kOffscreenFrames : 0;
    std::printf("zelta_demo: virtual screen %ux%u, %s %ux%u, %s, package %s\n", core->GetRenderWidth(),
                core->GetRenderHeight(), offscreen ? "offscreen" : "window", options.windowWidth,
                options.windowHeight, session.painter ? "drawing" : "not drawing (the engine gives no renderer)",
                options.package.c_str());
    if (frameLimit) std::printf("zelta_demo: stopping after %u frames at most\n", frameLimit);
    std::fflush(stdout);

    Demo::ScriptServices services;
    services.core = core;
    services.files = session.files.Get();
    services.keyboard = session.keyboard.Get();
    services.mouse = session.mouse.Get();
    services.sound = session.sound.Get();
    services.painter = session.painter.get();
    services.offscreen = offscreen;
    session.script = std::make_unique<Demo::ScriptHost>(services);
    if (!session.script->RunEntry("main.nut")) return 1;

    unsigned frame = 0;
    unsigned closingFrames = 0;
    bool shotWritten = false;
    const char* ending = "the frame limit was reached";
    for (;;) {
        if (frameLimit && frame >= frameLimit) break;
        // Once the script has asked to quit it is not called again; the
        // engine runs on until the close request comes back as the quit.
        if (!session.script->QuitRequested()) {
            if (session.painter) session.painter->BeginFrame();
            const bool ok = session.script->CallFrame("update", frame);
            if (session.painter) session.painter->EndFrame();
            if (!ok) return 1;
            ++frame;
            // The picture is taken from the last frame the script draws,
            // while the window and its device are still there.
            const bool last = (frameLimit && frame >= frameLimit) || session.script->QuitRequested();
            if (last && !options.screenshot.empty()) {
                shotWritten = SaveScreenshot(session.painter.get(), options.screenshot);
            }
        } else if (++closingFrames > kCloseFrames) {
            std::fflush(stdout);
            std::fprintf(stderr, "zelta_demo: no quit came back after the script quit\n");
            return 1;
        }
        if (core->Update() == kQuitStatus) {
            ending = session.script->QuitRequested() ? "the script quit" : "the window was closed";
            break;
        }
    }
    std::printf("zelta_demo: ran %u frames, %s\n", frame, ending);

    return options.screenshot.empty() || shotWritten ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, options)) return Usage();
    if (options.package.empty()) options.package = ProgramFolder() + "/demo.qvt";
    if (options.keyHex.empty() && std::getenv("ZELTA_DEMO_KEY")) options.keyHex = std::getenv("ZELTA_DEMO_KEY");
    if (options.keyHex.empty()) options.keyHex = ZELTA_DEMO_DEFAULT_KEY;
    std::array<unsigned char, 32> key{};
    if (!ParseKey(options.keyHex, key)) {
        std::fprintf(stderr, "zelta_demo: the key takes 64 hexadecimal digits\n");
        return 2;
    }
    const bool offscreen = ChooseOffscreen();
    // Ctrl+C or a terminating signal closes the window as its close button
    // does; a second one ends the demo even when a script never returns.
    if (Zelta::Platform::InstallCloseSignals() != 0) {
        std::fprintf(stderr, "zelta_demo: cannot install the close signals\n");
    }

    Zelta::ICore* core = Zelta::CreateZelta();
    if (!core) {
        std::fprintf(stderr, "zelta_demo: the engine did not start\n");
        return 1;
    }
    const int status = Run(core, options, key, offscreen);
    std::fflush(stdout);
    core->Finalize();
    Zelta::ReleaseZelta();
    return status;
}
